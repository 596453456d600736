// The `oldfmt` command end to end: outputs byte-equal to the nine tools',
// identification and its refusals, statuses and exit codes, JSON parsed back,
// awkward file names. (Runs killed part way: crash_safety_test.cpp.)
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/bytes.h"
#include "sample/samples.h"
#include "tests/json_lines.h"
#include "tests/test_util.h"

namespace oldfmt::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

RunResult oldfmt(const std::vector<std::string>& args) { return run_binary(tool_path("oldfmt"), args); }

// Writes every sample into `dir`; returns name -> sample.
std::map<std::string, sample::SampleFile> write_samples(const std::string& dir) {
    std::map<std::string, sample::SampleFile> out;
    for (auto& s : sample::make_samples()) {
        EXPECT_TRUE(sample::write_sample(dir, s));
        out.emplace(s.name, std::move(s));
    }
    return out;
}

// What the kind's tool writes for `input`, or nothing when it writes nothing.
std::optional<Bytes> tool_output(const std::string& tool, const std::string& input, const TempDir& scratch) {
    const std::string out = scratch / "tool-output";
    fs::remove(out);
    run_binary(tool_path(tool), {"5.45", input, out});
    if (!fs::exists(out)) return std::nullopt;
    return read_bytes(out);
}

// Which files of the samples are converted or copied when the kind is
// identified, and why the others are skipped.
std::string expected_status(const std::string& name) {
    if (name.rfind("tonebank", 0) == 0 || name.rfind("patternscene", 0) == 0 || name.find("_short") != std::string::npos ||
        name == "snapshot_v14.bin")
        return "unknown_kind";
    return "ok";
}

// A mixed folder, one level of it in a subfolder: every output is the bytes
// the kind's tool writes; unknown files are skipped and leave no output.
TEST(OldfmtCli, ConvertedFolderMatchesTheTools) {
    TempDir dir;
    const auto samples = write_samples(dir / "in");
    fs::create_directories(dir / "in/sub");
    fs::rename(dir / "in/keyss_v13.bin", dir / "in/sub/keyss_v13.bin");
    const RunResult r = oldfmt({"convert", "--release", "5.45", "-r", "-j", "2", "--json", "-o", dir / "out", dir / "in"});
    EXPECT_EQ(r.status, 1) << r.err;  // some files are skipped
    const auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), samples.size() + 1);
    std::map<std::string, int> counts;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const json& o = lines[i];
        const std::string path = o["path"];
        const std::string name = fs::path(path).filename();
        SCOPED_TRACE(name);
        const sample::SampleFile& s = samples.at(name);
        EXPECT_EQ(o["status"], expected_status(name));
        const std::string output = (name == "keyss_v13.bin" ? dir / "out/sub/" : dir / "out/") + name;
        if (o["status"] == "ok") {
            EXPECT_EQ(o["kind"], s.tool->kind_name);
            EXPECT_EQ(o["output"], output);
            const auto expected = tool_output(s.tool->tool_name, path, dir);
            ASSERT_TRUE(expected.has_value());
            EXPECT_EQ(read_bytes(output), *expected);
            EXPECT_EQ(o["out_size"], expected->size());
            EXPECT_EQ(o["action"], s.body[3] == s.tool->target_id ? "copy" : "convert");
        } else {
            EXPECT_EQ(o["action"], "skip");
            EXPECT_TRUE(o["output"].is_null());
            EXPECT_FALSE(fs::exists(output));
            EXPECT_TRUE(o["error"].is_string());
        }
        ++counts[o["action"].get<std::string>()];
        for (const char* key : {"from_version", "to_version", "in_size", "out_size", "kind"}) EXPECT_TRUE(o.contains(key));
    }
    const json& summary = lines.back();
    EXPECT_EQ(summary["summary"], true);
    EXPECT_EQ(summary["converted"], counts["convert"]);
    EXPECT_EQ(summary["copied"], counts["copy"]);
    EXPECT_EQ(summary["skipped"], counts["skip"]);
    EXPECT_EQ(summary["failed"], 0);
    // Results in input order: sorted paths.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i)
        EXPECT_LT(lines[i - 1]["path"].get<std::string>(), lines[i]["path"].get<std::string>());
}

// --kind converts only where the kind's layout holds; --force does what the
// kind's tool does with any file, refusals included.
TEST(OldfmtCli, NamedKindIsCheckedUnlessForcedThenMatchesTheTool) {
    TempDir dir;
    const auto samples = write_samples(dir / "in");
    struct Case {
        const char* file;
        const char* kind;
        bool force;
        const char* status;
        const char* tool;  // whose output must match; nullptr: no output
    };
    const Case cases[] = {
        // A snapshot taken through the keyframe tool.
        {"snapshot_v13.bin", "keyframe", false, "kind_mismatch", nullptr},
        {"snapshot_v13.bin", "oldfmt_timeline", true, "ok", "oldfmt_timeline"},
        {"snapshot_v13.bin", "snapshot", false, "ok", "oldfmt_scene"},
        {"tonebank_v1.bin", "tonebank", false, "ok", "oldfmt_tonebank"},
        {"patternscene_vFF.bin", "patternscene", false, "ok", "oldfmt_patternscene"},
        {"initstat_v13_short.bin", "initstat", false, "kind_mismatch", nullptr},
        {"initstat_v13_short.bin", "initstat", true, "cannot_convert", nullptr},
        {"keyss_v13.bin", "setup", true, "unsupported_version", nullptr},  // its zlib stream read as a plain body
        {"keymem_v5.bin", "keyss", true, "unreadable", nullptr},           // a plain body does not inflate
        {"setup_v14.bin", "keymem", true, "unsupported_version", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " as " + c.kind + (c.force ? " --force" : ""));
        const std::string out = dir / "out";
        fs::remove_all(out);
        std::vector<std::string> args = {"convert", "--release", "5.45", "--kind", c.kind, "--json", "-o", out, dir / ("in/" + std::string(c.file))};
        if (c.force) args.push_back("--force");
        const RunResult r = oldfmt(args);
        const auto lines = json_lines(r.out);
        ASSERT_EQ(lines.size(), 2u) << r.out << r.err;
        EXPECT_EQ(lines[0]["status"], c.status);
        EXPECT_EQ(r.status, c.tool ? 0 : 1);
        // Forced past a layout that is known and does not hold.
        const std::string file = c.file;
        EXPECT_EQ(lines[0]["kind_mismatch_ignored"],
                  c.force && (file == "snapshot_v13.bin" || file == "initstat_v13_short.bin"));
        const auto expected = tool_output(c.tool ? c.tool : oldfmt_kind_get(samples.at(c.file).tool->kind)->tool_name,
                                          dir / ("in/" + std::string(c.file)), dir);
        if (c.tool) {
            ASSERT_TRUE(expected.has_value());
            EXPECT_EQ(read_bytes(out + "/" + c.file), *expected);
        } else {
            EXPECT_FALSE(fs::exists(out + "/" + c.file));
        }
    }
}

TEST(OldfmtCli, ExitStatusesAndUsageErrors) {
    TempDir dir;
    const auto samples = write_samples(dir.path().string());
    const std::string good = dir / "keyss_v13.bin";
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"convert", "--release", "5.45", "-o", dir / "o1", good}, 0},
        {{"convert", "--release", "5.45", "-o", dir / "o2", good, dir / "missing.bin"}, 1},
        {{"convert", "--release", "5.45", "-o", dir / "o3", dir.path().string()}, 1},  // a folder without -r
        {{"convert", "--release", "5.45", good}, 2},                                     // neither -o nor --in-place
        {{"convert", "--release", "5.45", "-o", dir / "o4", "--in-place", good}, 2},
        {{"convert", "--release", "5.41", "-o", dir / "o5", good}, 2},
        {{"convert", "--release", "5.45", "--kind", "nokind", "-o", dir / "o6", good}, 2},
        {{"convert", "--release", "5.45", "--force", "-o", dir / "o7", good}, 2},  // --force needs --kind
        {{"convert", "--release", "5.45", "-j", "0", "-o", dir / "o8", good}, 2},
        {{"info", good}, 0},
        {{"info", dir / "missing.bin"}, 1},
        {{"check", "--release", "5.45", good}, 1},  // version 13
        {{"check", "--release", "5.45", dir / "keyss_v9.bin"}, 0},
        {{"frobnicate"}, 2},
        {{}, 2},
        {{"--version"}, 0},
        {{"convert", "--help"}, 0},
        {{"kinds"}, 0},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const RunResult r = oldfmt(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.status == 1) {
            // Each failure is told once: in its result on stdout.
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(r.out.find("failed (") != std::string::npos || r.out.find("FAILS for") != std::string::npos ||
                        r.out.find("error: ") != std::string::npos)
                << r.out;
        }
    }
    EXPECT_FALSE(fs::exists(dir / "o4"));
    EXPECT_FALSE(fs::exists(dir / "o5"));
    const RunResult missing = oldfmt({"convert", "--release", "5.45", "-o", dir / "o9", dir / "missing.bin"});
    EXPECT_EQ(missing.out, dir / "missing.bin" + ": failed (unreadable): No such file or directory\n"
                                                 "0 converted, 0 copied, 0 skipped, 1 failed\n");
    EXPECT_EQ(missing.err, "");
}

// info and check read back as JSON; a damaged checksum shows and fails check.
TEST(OldfmtCli, InfoAndCheckAsJson) {
    TempDir dir;
    write_samples(dir.path().string());
    Bytes damaged = read_bytes(dir / "snapshot_user_v13.bin");
    damaged[37] ^= 1;
    write_bytes(dir / "damaged.bin", damaged);
    write_bytes(dir / "garbage.bin", Bytes(10, 0xAB));
    RunResult r = oldfmt({"info", "--json", dir / "snapshot_user_v13.bin", dir / "damaged.bin", dir / "garbage.bin",
                          dir / "tonebank_v1.bin"});
    EXPECT_EQ(r.status, 1);  // garbage.bin does not read
    auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["container"], "compressed");
    EXPECT_EQ(lines[0]["user_mark"], 'U');
    EXPECT_EQ(lines[0]["version"], 13);
    EXPECT_EQ(lines[0]["kinds"], json::array({"snapshot"}));
    EXPECT_EQ(lines[0]["checksum_ok"], true);
    EXPECT_EQ(lines[0]["checksum_stored"], lines[0]["checksum_computed"]);
    EXPECT_EQ(lines[0]["reader_result"], lines[0]["body_length"]);
    EXPECT_TRUE(lines[0]["error"].is_null());
    EXPECT_EQ(lines[1]["checksum_ok"], false);
    EXPECT_NE(lines[1]["checksum_stored"], lines[1]["checksum_computed"]);
    EXPECT_TRUE(lines[2]["container"].is_null());
    EXPECT_EQ(lines[2]["reader_result"], -2);  // stored length 0xABABABAB
    EXPECT_EQ(lines[2]["kinds"], json::array());
    EXPECT_TRUE(lines[2]["error"].is_string());
    EXPECT_EQ(lines[3]["container"], "plain");
    EXPECT_EQ(lines[3]["kinds"], json::array());

    // Converted outputs load in the older release; the damaged one does not.
    ASSERT_EQ(oldfmt({"convert", "--release", "5.45", "-o", dir / "out", dir / "snapshot_user_v13.bin"}).status, 0);
    r = oldfmt({"check", "--release", "5.45", "--json", dir / "out/snapshot_user_v13.bin", dir / "damaged.bin",
                dir / "tonebank_v1.bin"});
    EXPECT_EQ(r.status, 1);
    lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["ok"], true);
    EXPECT_EQ(lines[0]["layout"], "holds");
    EXPECT_EQ(lines[1]["ok"], false);
    EXPECT_EQ(lines[1]["checksum_ok"], false);
    EXPECT_EQ(lines[2]["ok"], false);  // tonebank is never guessed
    r = oldfmt({"check", "--release", "5.45", "--kind", "tonebank", dir / "tonebank_v1.bin"});
    EXPECT_EQ(r.status, 0) << r.out;
}

// The losses of every sample: info --losses, check --losses and convert
// --lossless say the same, in text and JSON; --lossless writes only what
// loses nothing (and copies), and skips the rest with the summary as reason.
TEST(OldfmtCli, LossesAgreeAcrossInfoCheckAndLosslessConvert) {
    TempDir dir;
    const auto samples = write_samples(dir.path().string());
    std::vector<std::string> paths;
    for (const auto& [name, s] : samples) paths.push_back(dir / name);

    std::vector<std::string> args = {"check", "--json", "--losses", "--release", "5.49"};
    args.insert(args.end(), paths.begin(), paths.end());
    const auto checked = json_lines(oldfmt(args).out);
    args = {"convert", "--json", "--lossless", "--release", "5.49", "-o", dir / "out"};
    args.insert(args.end(), paths.begin(), paths.end());
    const RunResult converted = oldfmt(args);
    EXPECT_EQ(converted.status, 1);  // lossy files are skipped
    const auto results = json_lines(converted.out);
    ASSERT_EQ(checked.size(), paths.size());
    ASSERT_EQ(results.size(), paths.size() + 1);

    std::size_t lossy = 0, whole = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        const json& losses = checked[i]["losses"];
        const json info = json_lines(oldfmt({"info", "--json", "--losses", paths[i]}).out).at(0);
        const json& result = results[i];
        if (losses.is_null()) {  // refused: no report, and nothing converted
            EXPECT_NE(result["status"], "ok");
            EXPECT_NE(result["status"], "lossy");
            continue;
        }
        ASSERT_EQ(info["plans"].size(), 1u);
        EXPECT_EQ(info["plans"][0]["losses"], losses);
        EXPECT_EQ(losses["count"], losses["list"].size());
        std::size_t holding = 0;
        for (const json& l : losses["list"]) holding += l["holds_data"].get<bool>();
        EXPECT_EQ(losses["holding_data"], holding);
        EXPECT_EQ(losses["loses_nothing"], holding == 0);
        // The text gives the same summary, and with --losses one line per loss.
        const RunResult text = oldfmt({"check", "--losses", "--release", "5.49", paths[i]});
        const std::string summary = losses["summary"];
        // The verdict's line, the summary, then one line per loss: each once.
        std::string expected_tail = "\n  losses: " + summary + "\n";
        for (const json& l : losses["list"]) expected_tail += "    " + l["text"].get<std::string>() + "\n";
        ASSERT_GE(text.out.size(), expected_tail.size()) << text.out;
        EXPECT_EQ(text.out.substr(text.out.size() - expected_tail.size()), expected_tail);
        EXPECT_EQ(text.out.find('\n'), text.out.size() - expected_tail.size()) << text.out;
        if (losses["loses_nothing"]) {
            ++whole;
            EXPECT_EQ(summary, "loses nothing");
            EXPECT_EQ(result["status"], "ok");
            EXPECT_TRUE(fs::exists(result["output"].get<std::string>()));
        } else {
            ++lossy;
            EXPECT_EQ(result["status"], "lossy");
            EXPECT_EQ(result["action"], "skip");
            EXPECT_EQ(result["error"], summary);
            EXPECT_TRUE(result["output"].is_null());
            EXPECT_FALSE(fs::exists(dir / ("out/" + fs::path(paths[i]).filename().string())));
        }
    }
    EXPECT_GT(lossy, 0u);
    EXPECT_GT(whole, 0u);
    // Counted as skipped, with the files that no kind holds.
    const auto unknown = std::count_if(results.begin(), results.end(), [](const json& o) {
        return o.contains("status") && o["status"] == "unknown_kind";
    });
    EXPECT_EQ(results.back()["skipped"].get<std::size_t>(), lossy + static_cast<std::size_t>(unknown));

    // The dry run says the same, and a lossy file's text line gives its summary.
    const RunResult dry = oldfmt({"convert", "--lossless", "--dry-run", "--release", "5.49", "-o", dir / "dry",
                                  dir / "keyss_v13.bin", dir / "keyss_v9.bin"});
    EXPECT_EQ(dry.status, 1);
    EXPECT_NE(dry.out.find("keyss_v13.bin: skipped (lossy): drops 148 non-zero bytes in 1 KeyMem block"),
              std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("keyss_v9.bin: would copy"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("dry run: 0 converted, 1 copied, 1 skipped, 0 failed"), std::string::npos) << dry.out;
    EXPECT_FALSE(fs::exists(dir / "dry"));
}

// Names with spaces, a newline, an escape sequence and a byte that is not
// UTF-8: one human line each with the bytes escaped, valid JSON with the
// bytes in path_hex, and the outputs under the very same names.
TEST(OldfmtCli, AwkwardFileNamesMatchTheTool) {
    TempDir dir;
    const auto samples = write_samples(dir / "samples");
    const std::string names[] = {"with space.bin", "new\nline.bin", "esc\033[31mred.bin", "latin\xFF.bin"};
    fs::create_directories(dir / "in");
    for (const std::string& name : names) fs::copy_file(dir / "samples/dmess_v9.bin", dir / ("in/" + name));
    RunResult r = oldfmt({"convert", "--release", "5.45", "-r", "-o", dir / "out", dir / "in"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 5);  // four files, one summary
    EXPECT_EQ(r.out.find('\033'), std::string::npos);
    EXPECT_NE(r.out.find("new'$'\\n''line.bin': converted 9 -> 7 (oldfmt_fxscene)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("esc'$'\\033''[31mred.bin'"), std::string::npos);
    EXPECT_NE(r.out.find("latin'$'\\377''.bin'"), std::string::npos);
    const Bytes expected = *tool_output("oldfmt_fxscene", dir / "samples/dmess_v9.bin", dir);
    for (const std::string& name : names) EXPECT_EQ(read_bytes(dir / ("out/" + name)), expected) << name;

    r = oldfmt({"info", "--json", dir / ("in/" + names[1]), dir / ("in/" + names[3])});
    const auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["path"], dir / ("in/" + names[1]));
    EXPECT_FALSE(lines[0].contains("path_hex"));
    EXPECT_EQ(lines[1]["path"], dir / "in/latin\xEF\xBF\xBD.bin");
    std::string hex;
    for (const char c : dir / ("in/" + names[3])) {
        char text[3];
        std::snprintf(text, sizeof text, "%02x", static_cast<unsigned char>(c));
        hex += text;
    }
    EXPECT_EQ(lines[1]["path_hex"], hex);
}

// What GNU ls prints for `path` with --quoting-style=shell-escape, run by
// the shell (the path passed in the environment, so it needs no quoting).
std::string host_ls_quoted(const std::string& path) {
    ::setenv("OLDFMT_LS_PATH", path.c_str(), 1);
    std::FILE* ls = ::popen("LC_ALL=C.UTF-8 /bin/ls -d --quoting-style=shell-escape -- \"$OLDFMT_LS_PATH\"", "r");
    if (!ls) return "";
    std::string out;
    char chunk[512];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, ls)) > 0;) out.append(chunk, n);
    const int status = ::pclose(ls);
    ::unsetenv("OLDFMT_LS_PATH");
    return status == 0 ? out : "";
}

// The text report quotes a name as `ls --quoting-style=shell-escape` does, so
// ls itself is the oracle; bidirectional formatting characters, which ls
// shows raw, are escaped like the C1 controls. Every line of the report
// starts with a name so shown.
TEST(OldfmtCli, NamesAreQuotedAsLsQuotesThem) {
    TempDir dir;
    write_samples(dir / "samples");
    fs::create_directories(dir / "in");
    const std::string names[] = {
        "plain.bin", "with space.bin", "it's.bin", "it's \"x\".bin", "a~'b", "#first", "last#", "~", "{", "{a}",
        "a?b", "star*", "a\\b", "dollar$x", "back`tick", "semi;colon", "a=b", "amp&", "pipe|", "[x]", "^x", "a@b,%+:]_-",
        "new\nline.bin", "\nlead", "trail\n", "tab\tcr\r", "bell\a\b\v\f", "esc\033[31mred.bin", "del\x7f", "\x01\x1f",
        "it'\n's", "'\n'", "''", "latin\xFF.bin", "cut\xE2\x80", "over\xC0\xAF", "c1\xC2\x80\xC2\x9F", "nbsp\xC2\xA0ok",
        "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC"};
    std::vector<std::string> args{"info"};
    for (const std::string& name : names) {
        fs::copy_file(dir / "samples/dmess_v9.bin", dir / ("in/" + name));
        args.push_back(dir / ("in/" + name));
    }
    const RunResult r = oldfmt(args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& name : names) {
        // The host's ls, never through the emulator that runs the programs
        // under test in a cross build.
        const std::string ls = host_ls_quoted(dir / ("in/" + name));
        ASSERT_FALSE(ls.empty()) << name;
        const std::string quoted = ls.substr(0, ls.size() - 1);
        EXPECT_NE(("\n" + r.out).find("\n" + quoted + ":\n"), std::string::npos) << quoted << "\n" << r.out;
    }
    // Marks, embeddings, overrides and isolates, which reorder what follows.
    const std::pair<std::string, std::string> bidi[] = {
        {"a\xD8\x9C" "b", "'a'$'\\330\\234''b'"},       {"a\xE2\x80\x8E" "b", "'a'$'\\342\\200\\216''b'"},
        {"a\xE2\x80\x8F" "b", "'a'$'\\342\\200\\217''b'"}, {"a\xE2\x80\xAA" "b", "'a'$'\\342\\200\\252''b'"},
        {"txt.\xE2\x80\xAE" "nib.exe", "'txt.'$'\\342\\200\\256''nib.exe'"},
        {"a\xE2\x81\xA6" "b", "'a'$'\\342\\201\\246''b'"}, {"a\xE2\x81\xA9", "'a'$'\\342\\201\\251'"},
        {"\xE2\x80\x8B" "zero-width.bin", "\xE2\x80\x8B" "zero-width.bin"},  // not bidirectional: text
    };
    fs::create_directories(dir / "bidi");
    for (const auto& [name, quoted] : bidi) {
        fs::copy_file(dir / "samples/dmess_v9.bin", dir / ("bidi/" + name));
        const RunResult check = oldfmt({"check", "--release", "5.45", dir / ("bidi/" + name)});
        const std::string prefix = dir / "bidi/";
        const std::string shown = quoted[0] == '\'' ? "'" + prefix + quoted.substr(1) : prefix + quoted;
        EXPECT_EQ(check.out.rfind(shown + ": ", 0), 0u) << check.out;
    }
}

// -r takes regular files only: no symbolic link, no leftover temporary, and
// never the output folder inside the input folder. --in-place keeps the
// permission bits.
TEST(OldfmtCli, RecursionRulesAndInPlaceMatchTheTool) {
    TempDir dir;
    write_samples(dir / "samples");
    fs::create_directories(dir / "in/real");
    fs::copy_file(dir / "samples/keyss_v13.bin", dir / "in/real/a.bin");
    fs::copy_file(dir / "samples/keyss_v13.bin", dir / "in/a.bin.oldfmt-tmp.Ab12Cd");
    fs::create_directory_symlink(dir / "in/real", dir / "in/linked");
    fs::create_symlink(dir / "in/real/a.bin", dir / "in/link.bin");
    RunResult r = oldfmt({"convert", "--release", "5.45", "-r", "--json", "-o", dir / "in/out", dir / "in"});
    EXPECT_EQ(r.status, 0);
    auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0]["path"], dir / "in/real/a.bin");
    // A second run does not take the first run's outputs as inputs.
    r = oldfmt({"convert", "--release", "5.45", "-r", "--json", "-o", dir / "in/out", dir / "in"});
    EXPECT_EQ(json_lines(r.out).size(), 2u) << r.out;

    const std::string file = dir / "in/real/a.bin";
    ::chmod(file.c_str(), 0640);
    const Bytes expected = *tool_output("oldfmt_layerscene", file, dir);
    r = oldfmt({"convert", "--release", "5.45", "--in-place", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(file), expected);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
    // Converted again, now at the target version: copied unchanged.
    EXPECT_EQ(oldfmt({"convert", "--release", "5.45", "--in-place", file}).status, 0);
    EXPECT_EQ(read_bytes(file), expected);
}

// info -r, check -r and convert -r take the same files in the same order:
// regular files below the folders, in byte order of their paths, odd names
// included, no leftover temporary; links below a folder are left alone, and
// each walk says how many on stderr (convert's JSON summary counts them).
// Without -r a folder is a result of its own that says to give -r.
TEST(OldfmtCli, EveryRecursiveWalkTakesTheSameFilesAndTellsTheLinksLeftAlone) {
    TempDir dir;
    write_samples(dir / "samples");
    const std::string in = dir / "in";
    fs::create_directories(in + "/b/c");
    fs::copy_file(dir / "samples/keyss_v13.bin", in + "/b/c/z.bin");
    fs::copy_file(dir / "samples/dmess_v9.bin", in + "/b/a.bin");
    fs::copy_file(dir / "samples/keyss_v9.bin", in + "/new\nline.bin");
    fs::copy_file(dir / "samples/tonebank_v1.bin", in + "/B.bin");
    fs::copy_file(dir / "samples/keyss_v9.bin", in + "/x.bin.oldfmt-tmp.Ab12Cd");
    fs::create_symlink(in + "/b/a.bin", in + "/link.bin");
    fs::create_directory_symlink(in + "/b", in + "/b/c/up");
    const std::vector<std::string> paths = {in + "/B.bin", in + "/b/a.bin", in + "/b/c/z.bin", in + "/new\nline.bin"};
    const std::string links = ": 2 symbolic links below the folders not followed\n";

    const std::vector<std::vector<std::string>> runs = {
        {"info", "--json", "-r", in},
        {"check", "--release", "5.45", "--json", "-r", in},
        {"convert", "--release", "5.45", "--json", "-r", "--dry-run", "-o", dir / "out", in},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0]);
        const RunResult r = oldfmt(args);
        // B.bin, a tonebank file, is not identified: info says so, the others fail it.
        EXPECT_EQ(r.status, args[0] == "info" ? 0 : 1) << r.err;
        EXPECT_EQ(r.err, "oldfmt: " + args[0] + links);
        const auto lines = json_lines(r.out);
        std::vector<std::string> got;
        for (const json& o : lines)
            if (o.contains("path")) got.push_back(o["path"]);
        EXPECT_EQ(got, paths);
        if (args[0] == "convert") {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back()["links_not_followed"], 2);
        }
    }

    // Text: the same files; a folder of links alone says why nothing was done.
    RunResult r = oldfmt({"info", "-r", in});
    EXPECT_NE(r.out.find(in + "/new'$'\\n''line.bin':\n"), std::string::npos) << r.out;
    fs::create_directories(dir / "links");
    fs::create_symlink(in + "/b/a.bin", dir / "links/one.bin");
    r = oldfmt({"convert", "--release", "5.45", "-r", "-o", dir / "out", dir / "links"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0 converted, 0 copied, 0 skipped, 0 failed\n");
    EXPECT_EQ(r.err, "oldfmt: convert: 1 symbolic link below the folders not followed\n");

    for (const auto& [command, verb] : {std::pair<std::string, std::string>{"info", "inspect"}, {"check", "check"}}) {
        std::vector<std::string> args = {command, in};
        if (command == "check") args.insert(args.begin() + 1, {"--release", "5.45"});
        r = oldfmt(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("is a folder (give -r to " + verb + " the files below it)"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

// New outputs get 0666 less the umask (the umask is never read or changed by
// oldfmt: the kernel applies it); a replaced output keeps its bits.
TEST(OldfmtCli, OutputModes) {
    TempDir dir;
    write_samples(dir / "samples");
    const std::string input = dir / "samples/keyss_v13.bin";
    const std::string output = dir / "out/keyss_v13.bin";
    for (const mode_t mask : {022u, 027u, 077u}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        const ScopedUmask scoped(mask);
        fs::remove(output);
        const RunResult r = oldfmt({"convert", "--release", "5.45", "-o", dir / "out", input});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(mode_of(output), 0666 & ~mask);
    }
    const ScopedUmask scoped(022);
    for (const mode_t mode : {0600u, 0640u, 0755u}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        ASSERT_EQ(::chmod(output.c_str(), mode), 0);
        const RunResult r = oldfmt({"convert", "--release", "5.45", "-o", dir / "out", input});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(mode_of(output), mode);
    }
}

// A file whose checksum does not hold, in each container form: refused by
// convert (no output) and failed by check with the same reason; converted
// with --ignore-checksum into the very bytes the kind's tool writes, and the
// result says that the mismatch was ignored.
TEST(OldfmtCli, ChecksumMismatchIsRefusedUnlessIgnored) {
    TempDir dir;
    const auto samples = write_samples(dir / "samples");
    fs::create_directories(dir / "in");
    struct Case {
        const char* name;
        const char* sample;
        void (*damage)(Bytes&);
        const char* reason;
    };
    const Case cases[] = {
        {"compressed.bin", "keyss_v13.bin", [](Bytes& b) { b[37] ^= 0x10; },
         "the checksum does not hold (stored "},
        {"plain.bin", "initstat_v13.bin", [](Bytes& b) { b[48 + 200] ^= 0x01; },
         "the checksum does not hold (stored "},
        // A compressed file's pad bytes are zeros: the sums agree without them.
        {"no_pad.bin", "snapshot_v13.bin", [](Bytes& b) { b.resize(b.size() - 1); },
         "the checksum does not hold: pad bytes are missing after the stored data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = dir / ("in/" + std::string(c.name));
        Bytes bytes = read_bytes(dir / ("samples/" + std::string(c.sample)));
        if (std::string(c.name) == "no_pad.bin") {
            ASSERT_NE(load_be32(bytes, 40) % 4, 0u) << "the sample needs pad bytes";
        }
        c.damage(bytes);
        write_bytes(input, bytes);
        const std::string out = dir / ("out/" + std::string(c.name));

        RunResult r = oldfmt({"convert", "--release", "5.45", "--json", "-o", dir / "out", input});
        EXPECT_EQ(r.status, 1);
        auto lines = json_lines(r.out);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0]["status"], "checksum_mismatch");
        EXPECT_EQ(lines[0]["kind"], samples.at(c.sample).tool->kind_name);
        EXPECT_EQ(lines[0]["output"], nullptr);
        EXPECT_EQ(lines[0]["error"].get<std::string>().rfind(c.reason, 0), 0u) << lines[0]["error"];
        EXPECT_EQ(lines[1]["failed"], 1);
        EXPECT_FALSE(fs::exists(out));

        r = oldfmt({"check", "--release", "5.45", input});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("FAILS for 5.45: " + std::string(c.reason)), std::string::npos) << r.out;

        r = oldfmt({"convert", "--release", "5.45", "--ignore-checksum", "-o", dir / "out", input});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find(", checksum mismatch ignored\n"), std::string::npos) << r.out;
        const auto expected = tool_output(samples.at(c.sample).tool->tool_name, input, dir);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(read_bytes(out), *expected);
        r = oldfmt({"convert", "--release", "5.45", "--ignore-checksum", "--json", "--dry-run", "-o", dir / "out", input});
        EXPECT_EQ(json_lines(r.out).at(0)["checksum_ignored"], true);
        // Named, forced and ignored: the tool, whatever the file holds.
        fs::remove(out);
        r = oldfmt({"convert", "--release", "5.45", "--kind", samples.at(c.sample).tool->kind_name, "--force",
                    "--ignore-checksum", "-o", dir / "out", input});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(read_bytes(out), *expected);
    }
}

// Outputs are planned before anything is written: two folders with a common
// relative path, the same file twice, or an output that is an input of the
// run, stop the run with a usage error that names them; nothing is written
// and no result is printed.
TEST(OldfmtCli, OutputConflictsStopTheRunBeforeAnyOutput) {
    TempDir dir;
    write_samples(dir / "samples");
    for (const char* folder : {"a", "b"}) {
        fs::create_directories(dir / (std::string(folder) + "/sub"));
        fs::copy_file(dir / "samples/keyss_v13.bin", dir / (std::string(folder) + "/sub/x.bin"));
        fs::copy_file(dir / "samples/dmess_v9.bin", dir / (std::string(folder) + "/" + folder + ".bin"));
    }
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> stderr_parts;
    };
    const Case cases[] = {
        {{"-r", "-o", dir / "out", dir / "a", dir / "b"},
         {dir / "a/sub/x.bin and " + dir / "b/sub/x.bin would both be written to " + dir / "out/sub/x.bin",
          "give one folder argument per output folder"}},
        {{"-o", dir / "out", dir / "a/sub/x.bin", dir / "b/sub/x.bin"},
         {dir / "a/sub/x.bin and " + dir / "b/sub/x.bin would both be written to " + dir / "out/x.bin"}},
        {{"--in-place", dir / "a/a.bin", dir / "a/../a/a.bin"}, {"would both be written to", "or use --in-place"}},
        {{"-r", "-o", dir / "a", dir / "a"}, {dir / "a/sub/x.bin would be written over itself",
                                              "write to a folder that holds no input, or use --in-place"}},
        {{"-o", dir / "a/sub", dir / "b/sub/x.bin", dir / "a/sub/x.bin"},
         {dir / "a/sub/x.bin, the output of " + dir / "b/sub/x.bin" + ", is also an input of this run"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"convert", "--release", "5.45"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = oldfmt(args);
        SCOPED_TRACE(r.err);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        for (const std::string& part : c.stderr_parts) EXPECT_NE(r.err.find(part), std::string::npos) << part;
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
    // Nothing was converted in place either.
    EXPECT_EQ(read_bytes(dir / "a/a.bin"), read_bytes(dir / "samples/dmess_v9.bin"));
    EXPECT_EQ(read_bytes(dir / "a/sub/x.bin"), read_bytes(dir / "samples/keyss_v13.bin"));
    // One folder per output folder: each run has its outputs to itself.
    EXPECT_EQ(oldfmt({"convert", "--release", "5.45", "-r", "-o", dir / "out/a", dir / "a"}).status, 0);
    EXPECT_EQ(oldfmt({"convert", "--release", "5.45", "-r", "-o", dir / "out/b", dir / "b"}).status, 0);
}

// A file of a kind that is never identified says so, and how to name it.
TEST(OldfmtCli, ReasonsSayWhatWasFound) {
    TempDir dir;
    write_samples(dir.path().string());
    RunResult r = oldfmt({"convert", "--release", "5.45", "-o", dir / "out", dir / "tonebank_v1.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, dir / "tonebank_v1.bin" +
                         ": skipped (unknown_kind): no kind's layout holds: a plain container holding a 4096-byte "
                         "body of format version 1; no plain kind's layout is known at that version; tonebank files "
                         "are never recognised from their bytes: if it is one, name the kind with --kind tonebank\n"
                         "0 converted, 0 copied, 1 skipped, 0 failed\n");
    EXPECT_EQ(r.err, "");
    r = oldfmt({"convert", "--release", "5.45", "--kind", "tonebank", "-o", dir / "out", dir / "tonebank_v1.bin"});
    EXPECT_EQ(r.status, 0) << r.out;
    // A body that a known layout almost fits names the layouts tried.
    r = oldfmt({"convert", "--release", "5.45", "-o", dir / "out", dir / "setup_v14_short.bin"});
    EXPECT_NE(r.out.find("a plain container holding a 19091-byte body of format version 14, which the layout of "
                         "setup at that version does not hold; name the kind with --kind"),
              std::string::npos)
        << r.out;
}

}  // namespace
}  // namespace oldfmt::test
