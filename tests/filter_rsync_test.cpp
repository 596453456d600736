// --include/--exclude on a walk take what rsync takes: for every form of
// pattern, the files that `oldfmt info -r` lists are those that `rsync -n -r`
// would send, with the same rules on the same tree.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "tests/json_lines.h"
#include "tests/test_util.h"

namespace oldfmt::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string shell_quoted(const std::string& s) {
    std::string out = "'";
    for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool have_rsync() { return std::system("rsync --version >/dev/null 2>&1") == 0; }

// The files that rsync would send from `tree` with `rules` (folders left out).
std::set<std::string> rsync_files(const std::string& tree, const std::string& dest,
                                  const std::vector<std::string>& rules) {
    std::string command = "rsync -n -r --out-format=%n";
    for (const std::string& r : rules) command += " " + shell_quoted(r);
    command += " " + shell_quoted(tree + "/") + " " + shell_quoted(dest + "/") + " 2>&1";
    std::set<std::string> files;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return files;
    }
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << text;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.back() != '/') files.insert(line);
    return files;
}

std::set<std::string> oldfmt_files(const std::string& tree, const std::vector<std::string>& rules) {
    std::vector<std::string> args{"info", "-r", "--json"};
    args.insert(args.end(), rules.begin(), rules.end());
    args.push_back(tree);
    const RunResult r = run_binary(tool_path("oldfmt"), args);
    std::set<std::string> files;
    for (const json& o : json_lines(r.out))
        if (o.contains("path")) files.insert(fs::relative(o["path"].get<std::string>(), tree).string());
    return files;
}

// A tree of odd names: one file and one folder of the same name at
// different depths, names holding wildcards, a backslash, a space, digits.
void make_tree(const std::string& tree) {
    for (const char* name :
         {"foo", "foo.dat", "bar.txt", "7.dat", "a1.dat", "CAPS.DAT", "back\\slash.dat", "star*.dat", "br[ack.dat",
          "fooXbar", "dir/a.dat", "dir/b.txt", "dir/foo", "dir/sub/c.dat", "dir/sub/deep/d.dat", "dir/sub/deep/foo",
          "sub/c.dat", "sub/foo.dat", "x/foo/f.dat", "x/y/foo", "x/y/bar.txt", "x/cache/z.dat", "cache/z.dat",
          "2024/m.dat", "2024/12/n.dat", "zz", "qq/r.dat",
          "dirx/q.dat", "a b/sp ace.dat", "a-z/h.dat", "keep/dir/k.dat"}) {
        const fs::path p = fs::path(tree) / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "not a data file\n";
    }
}

// Each string is a rule: "+PATTERN" an --include, "-PATTERN" an --exclude.
const std::vector<std::vector<std::string>> rule_sets = {
    {},
    // Last component, literal and wild.
    {"-foo"}, {"-foo.dat"}, {"-*.dat"}, {"-*.DAT"}, {"-*"}, {"-?.dat"}, {"-??.dat"}, {"-f*"}, {"-*o"},
    {"-*.*"}, {"-a b"}, {"-sp ace.dat"},
    // Sets, negated sets, ranges and classes.
    {"-[0-9].dat"}, {"-[!0-9]*.dat"}, {"-[^a-z]*"}, {"-[ab]*"}, {"-[]]*"}, {"-[a-]*"}, {"-[[:digit:]]*"},
    {"-[[:alpha:]]1.dat"}, {"-[[:upper:]]*"}, {"-[![:lower:]]*"}, {"-[[:alnum:]][[:digit:]]*"},
    {"-[[:punct:]]*"}, {"-*[[:space:]]*"}, {"-[[:xdigit:]]*"}, {"-[[:digit:]][[:digit:]]*/"},
    {"-[[:bogus:]]*"}, {"-[[:digit:]"}, {"-br[ack.dat"}, {"-br\\[ack.dat"}, {"-[x"},
    // Backslashes: an escape with a wildcard, itself without.
    {"-star\\*.dat"}, {"-\\f\\o\\o"}, {"-\\fo*"}, {"-back\\slash.dat"}, {"-back\\\\slash*"},
    {"-back\\slash*"},
    // Folders only.
    {"-dir/"}, {"-foo/"}, {"-sub/"}, {"-*/"}, {"-d*/"}, {"-/dir/"}, {"-/foo/"},
    // Anchored.
    {"-/foo"}, {"-/dir"}, {"-/dir/sub"}, {"-/dir/*.dat"}, {"-/*.dat"}, {"-/*/foo"}, {"-/x/*/foo"}, {"-/"},
    // A '/' inside: the last components.
    {"-sub/c.dat"}, {"-sub/*"}, {"-y/foo"}, {"-*/foo"}, {"-x/y"}, {"-deep/foo"}, {"-dir/foo"},
    {"-*/*/*.dat"}, {"-[^/][^/]"}, {"-a[/]b"},
    // "**" and "***".
    {"-**.dat"}, {"-**/foo"}, {"-**foo"}, {"-/**/foo"}, {"-dir/**"}, {"-dir/**/foo"}, {"-/dir/**/foo"},
    {"-dir/***"}, {"-/dir/***"}, {"-sub/***"}, {"-**/sub/***"}, {"-***"}, {"-d**t"}, {"-x**/foo"},
    {"-dir**"}, {"-**/deep/"}, {"-*/**/*.dat"}, {"-a*/**"},
    // The first match decides; a folder left out is not walked.
    {"+*/", "+*.dat", "-*"}, {"+*.dat", "-*"}, {"+dir/", "+dir/sub/", "+dir/sub/c.dat", "-*"},
    {"+dir/***", "-*"}, {"+/dir/***", "-*"}, {"+foo", "-*"}, {"-*.dat", "+foo.dat"}, {"+foo.dat", "-*.dat"},
    {"+keep/***", "+*/", "-*"}, {"+**/deep/***", "+*/", "-*"}, {"+[[:digit:]]*/", "+*.dat", "-*/", "-*.txt"},
    {"-x/", "+**/foo"}, {"+*/", "+**/foo", "-*"},
    // A pattern that begins with "+ " or "- " is a rule of that kind from
    // either option, and "!" clears the rules before it.
    {"-+ foo.dat", "-*.dat"}, {"+- *.txt"}, {"+- dir/", "+*"}, {"-+ */", "-+ *.dat", "-*"}, {"-+foo", "-*.txt"},
    {"-*.dat", "-!", "-*.txt"}, {"+*.dat", "-*", "+!"}, {"-foo", "+!", "-- bar.txt"}, {"-+  foo.dat", "-*.dat"},
};

// The --include/--exclude arguments of a rule set, and how a failure shows it.
std::vector<std::string> arguments_of(const std::vector<std::string>& set, std::string& shown) {
    std::vector<std::string> args;
    for (const std::string& r : set) {
        args.push_back((r[0] == '+' ? "--include=" : "--exclude=") + r.substr(1));
        shown += args.back() + " ";
    }
    return args;
}

TEST(FilterAsRsync, EveryFormOfPatternTakesWhatRsyncTakes) {
    if (!have_rsync()) GTEST_SKIP() << "rsync is not installed";
    TempDir dir;
    const std::string tree = dir / "tree";
    make_tree(tree);
    for (const auto& set : rule_sets) {
        std::string shown;
        const std::vector<std::string> args = arguments_of(set, shown);
        SCOPED_TRACE(shown);
        EXPECT_EQ(oldfmt_files(tree, args), rsync_files(tree, dir / "dest", args));
    }
    EXPECT_GE(rule_sets.size(), 80u);
}

// An archive's entries are matched on their names as a walk gives them: a
// tar made from "." (every name begins with "./") and a zip of the same tree
// take what rsync takes from the tree.
TEST(FilterAsRsync, ArchiveEntriesTakeWhatRsyncTakesFromTheTree) {
#ifndef OLDFMT_ARCHIVES_BUILT
    GTEST_SKIP() << "built without archives";
#endif
    if (!have_rsync()) GTEST_SKIP() << "rsync is not installed";
    if (std::system("bsdtar --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "bsdtar is not installed";
    TempDir dir;
    const std::string tree = dir / "tree";
    make_tree(tree);
    for (const std::string format : {"ustar", "zip"}) {
        const std::string archive = dir / (format == "zip" ? "tree.zip" : "tree.tar");
        ASSERT_EQ(std::system(("cd " + shell_quoted(tree) + " && bsdtar --format " + format + " -cf " +
                               shell_quoted(archive) + " .")
                                  .c_str()),
                  0);
        for (const auto& set : rule_sets) {
            std::string shown = format + ": ";
            std::vector<std::string> args = arguments_of(set, shown);
            SCOPED_TRACE(shown);
            const std::set<std::string> expected = rsync_files(tree, dir / "dest", args);
            args.insert(args.begin(), {"info", "--json"});
            args.push_back(archive);
            std::set<std::string> taken;
            for (const json& o : json_lines(run_binary(tool_path("oldfmt"), args).out)) {
                if (!o.contains("path")) continue;
                std::string name = o["path"].get<std::string>().substr(archive.size() + 1);  // after "ARCHIVE!"
                if (name.compare(0, 2, "./") == 0) name.erase(0, 2);
                taken.insert(name);
            }
            EXPECT_EQ(taken, expected);
        }
    }
}

}  // namespace
}  // namespace oldfmt::test
