// `--help`, `-h` and `--version` on the nine real tool binaries: given alone
// they print the usage or the version on standard output and exit 0; in any
// other argument list they are ordinary arguments, as before.
#include <gtest/gtest.h>

#include <sstream>

#include "oldfmt/oldfmt.h"
#include "tests/test_util.h"

namespace oldfmt {
namespace {

using test::RunResult;
using test::TempDir;

// What each tool's usage must say, written out here rather than taken from
// the table the usage is made from.
struct Expected {
    const char* tool;
    const char* what;       // the opening sentence, up to the release span
    const char* container;  // the container sentence
    bool converts;          // lists exit status 252
};
const Expected kExpected[] = {
    {"oldfmt_timeline", "Convert keyframe data files from format version 13 back to version 9", "compressed", true},
    {"oldfmt_powerup", "Convert initstat data files from format version 13 back to version 9", "plain", true},
    {"oldfmt_sysprefs", "Convert setup data files from format version 14 back to version 11", "plain", true},
    {"oldfmt_scene", "Convert snapshot data files from format version 13 back to version 9", "compressed", true},
    {"oldfmt_layerscene", "Convert keyss data files from format version 13 back to version 9", "compressed", true},
    {"oldfmt_fxscene", "Convert dmess data files from format version 9 back to version 7", "compressed", true},
    {"oldfmt_layerbank", "Convert keymem data files from format version 5 back to version 3", "plain", true},
    {"oldfmt_tonebank", "Copy tonebank data files of format version 1 or older", "plain", false},
    {"oldfmt_patternscene", "Copy patternscene data files of format version 4 or older", "compressed", false},
};

// The usage with its lines joined by blanks, so that phrases can be found
// wherever the lines were broken.
std::string joined(const std::string& text) {
    std::string flat;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        if (!flat.empty()) flat += ' ';
        flat += line.substr(start);
    }
    return flat;
}

TEST(ToolHelp, HelpAndHOptionPrintTheUsage) {
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(e.tool);
        const RunResult help = test::run_binary(test::tool_path(e.tool), {"--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        const std::string& text = help.out;
        EXPECT_EQ(text.rfind(std::string("Usage: ") + e.tool + " RELEASE INPUT OUTPUT\n", 0), 0u) << text;
        const std::string flat = joined(text);
        EXPECT_NE(flat.find(e.what), std::string::npos) << text;
        EXPECT_NE(flat.find("releases 5.42 to 5.49 read"), std::string::npos) << text;
        EXPECT_NE(flat.find(std::string("Data files of this kind are ") + e.container + " containers"),
                  std::string::npos)
            << text;
        EXPECT_NE(flat.find("5.42, 5.43, 5.44, 5.45, 5.46, 5.47, 5.48 or 5.49"), std::string::npos) << text;
        EXPECT_NE(flat.find(std::string(e.tool) + " cannot tell data kinds apart"), std::string::npos) << text;
        EXPECT_NE(flat.find("'oldfmt convert' identifies the kind of each file"), std::string::npos) << text;

        // The exit statuses in the order of the tools' documentation, 252
        // only for the tools that convert.
        const std::size_t table = text.find("\nExit status:\n");
        ASSERT_NE(table, std::string::npos) << text;
        std::string statuses;
        std::istringstream rows(text.substr(table + 14));
        for (std::string row; std::getline(rows, row);)
            if (row.size() > 2 && row[2] != ' ') statuses += row.substr(2, row.find(' ', 2) - 2) + " ";
        EXPECT_EQ(statuses, e.converts ? "0 255 254 253 252 251 " : "0 255 254 253 251 ");

        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;

        const RunResult h = test::run_binary(test::tool_path(e.tool), {"-h"});
        EXPECT_EQ(h.status, 0);
        EXPECT_EQ(h.out, help.out);
        EXPECT_EQ(h.err, "");
    }
}

TEST(ToolHelp, VersionPrintsOneLine) {
    for (const Expected& e : kExpected) {
        const RunResult r = test::run_binary(test::tool_path(e.tool), {"--version"});
        EXPECT_EQ(r.status, 0) << e.tool;
        EXPECT_EQ(r.out, std::string(e.tool) + " (oldfmt) " + OLDFMT_VERSION_STRING + "\n");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_STREQ(OLDFMT_VERSION_STRING, "2.1.0");
}

// Anywhere but alone, the option words are what they always were: a release
// string that no release has, or one argument too many or too few.
TEST(ToolHelp, OptionWordsInOtherArgumentListsAreOrdinaryArguments) {
    TempDir dir;
    const std::string in = dir / "in.bin", out = dir / "out.bin";
    struct Case {
        std::vector<std::string> args;
        bool unsupported_line;
    };
    const Case cases[] = {
        {{"--help", in, out}, true},    {{"-h", in, out}, true},        {{"--version", in, out}, true},
        {{"--help", "x"}, false},       {{"--version", "x"}, false},    {{"-h", "-h"}, false},
        {{"5.45", "--help"}, false},    {{"--HELP"}, false},            {{"-help"}, false},
        {{"--help="}, false},           {{"--versio"}, false},          {{"-V"}, false},
        {{"-h", in, out, "x"}, false},  {{""}, false},
    };
    for (const Expected& e : kExpected) {
        for (const Case& c : cases) {
            const RunResult r = test::run_binary(test::tool_path(e.tool), c.args);
            SCOPED_TRACE(std::string(e.tool) + " " + c.args[0]);
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.out, c.unsupported_line ? std::string(e.tool) + ": not support version...\n" : "");
            EXPECT_EQ(r.err, "");
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace oldfmt
