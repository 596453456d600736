// Every output is durable before it is reported: read from the call log of
// the fault injector (tests/fault_injector.c, OLDFMT_FAULT_LOG) preloaded into
// the real programs. For each output file: its temporary's bytes synced
// (fsync or fdatasync of it, or a syncfs of its filesystem) after its last
// write and before its rename; the rename; the folder holding it synced after
// the rename, and so is the folder holding each folder made for it; all of
// that before the line that reports it is printed. Checking that a failed
// sync is reported (the fault matrix) does not show that a sync happens.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kinds/tool_profile.h"
#include "sample/samples.h"
#include "tests/test_util.h"

namespace oldfmt {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

#ifdef OLDFMT_FAULT_INJECTOR

// One line of the log: "<function> <result> <errno> <fd> <path> [<more>]".
struct Call {
    std::string function;
    long result = 0;
    std::string error;  // "-" when it succeeded
    std::string path;   // the path named, or the descriptor's
    std::string more;   // a rename's new path, the bytes written to stdout or stderr
    int fd = -1;
};

// The log's fields escape their bytes as \xNN.
std::string unescape(const std::string& field) {
    if (field == "-") return "";
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] == 'x') {
            out.push_back(static_cast<char>(std::stoi(field.substr(i + 2, 2), nullptr, 16)));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

std::vector<Call> read_log(const std::string& path) {
    const Bytes bytes = test::read_bytes(path);
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    std::vector<Call> calls;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Call c;
        std::string result, fd, path_field, more;
        fields >> c.function >> result >> c.error >> fd >> path_field >> more;
        c.result = std::stol(result);
        c.fd = fd == "-" ? -1 : std::stoi(fd);
        c.path = unescape(path_field);
        c.more = unescape(more);
        calls.push_back(std::move(c));
    }
    return calls;
}

std::string describe(const std::vector<Call>& calls) {
    std::string text;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Call& c = calls[i];
        if (c.function == "read" || c.function == "stat" || c.function == "lstat" || c.function == "fstat") continue;
        text += std::to_string(i) + ": " + c.function + " " + std::to_string(c.result) + " " + c.error + " " + c.path +
                (c.more.empty() ? "" : " -> " + c.more.substr(0, 120)) + "\n";
    }
    return text;
}

struct LoggedRun {
    test::RunResult result;
    std::vector<Call> calls;
};

// Runs a built program with the injector preloaded and its log on, plus
// `environment` ("NAME=value"), and reads the log.
LoggedRun run_logged(const fs::path& log, const std::string& program, const std::vector<std::string>& args,
                     std::vector<std::string> environment = {}) {
    fs::remove(log);
    environment.push_back(std::string("LD_PRELOAD=") + OLDFMT_FAULT_INJECTOR);
    environment.push_back("OLDFMT_FAULT_LOG=" + log.string());
    LoggedRun run;
    run.result = test::run_binary(program, args, environment);
    run.calls = read_log(log.string());
    return run;
}

std::string parent_of(const std::string& path) { return fs::path(path).parent_path().string(); }

bool is_data_sync(const Call& c) { return (c.function == "fsync" || c.function == "fdatasync") && c.result == 0; }
bool is_rename(const Call& c) { return c.function.rfind("rename", 0) == 0 && c.result == 0; }

bool same_filesystem(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// The index of the first write to stdout that prints `line` (whole, at the
// start of a line), or the log's size.
std::size_t printed_at(const std::vector<Call>& calls, const std::string& line) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Call& c = calls[i];
        if (c.function != "write" || c.fd != 1) continue;
        const std::size_t at = c.more.find(line);
        if (at != std::string::npos && (at == 0 || c.more[at - 1] == '\n')) return i;
    }
    return calls.size();
}

bool synced_between(const std::vector<Call>& calls, const std::string& folder, std::size_t after, std::size_t before) {
    for (std::size_t i = after + 1; i < before; ++i)
        if (is_data_sync(calls[i]) && calls[i].path == folder) return true;
    return false;
}

// Checks the order above for `output`, reported by the stdout write at
// `printed` (the log's size: when the program returned).
void expect_durable_before(const std::vector<Call>& calls, const std::string& output, std::size_t printed) {
    SCOPED_TRACE(output);
    std::size_t renamed = calls.size();
    for (std::size_t i = 0; i < printed; ++i)
        if (is_rename(calls[i]) && calls[i].more == output) {
            EXPECT_EQ(renamed, calls.size()) << "renamed twice";
            renamed = i;
        }
    ASSERT_LT(renamed, printed) << "not renamed into place before it was reported:\n" << describe(calls);
    const std::string temporary = calls[renamed].path;
    EXPECT_NE(temporary.find(".oldfmt-tmp."), std::string::npos) << temporary;

    // Its bytes durable after the last write and before the rename.
    std::size_t written = calls.size();
    for (std::size_t i = 0; i < renamed; ++i)
        if (calls[i].function == "write" && calls[i].path == temporary && calls[i].result > 0) written = i;
    ASSERT_LT(written, renamed) << "no write of " << temporary << " logged";
    bool data_synced = false;
    for (std::size_t i = written + 1; i < renamed && !data_synced; ++i) {
        const Call& c = calls[i];
        data_synced = (is_data_sync(c) && c.path == temporary) ||
                      (c.function == "syncfs" && c.result == 0 && same_filesystem(parent_of(c.path), parent_of(output)));
    }
    EXPECT_TRUE(data_synced) << "the bytes of " << temporary << " were not synced before its rename:\n"
                             << describe(calls);

    // The rename durable: the folder holding it synced after it.
    EXPECT_TRUE(synced_between(calls, parent_of(output), renamed, printed))
        << "the folder of " << output << " was not synced between its rename and its report:\n" << describe(calls);

    // Each folder made for it durable: the folder holding it synced after it was made.
    for (std::size_t i = 0; i < printed; ++i) {
        const Call& c = calls[i];
        if ((c.function != "mkdir" && c.function != "mkdirat") || c.result != 0 || output.rfind(c.path + "/", 0) != 0)
            continue;
        EXPECT_TRUE(synced_between(calls, parent_of(c.path), i, printed))
            << "the folder holding the new folder " << c.path << " was not synced before the report:\n"
            << describe(calls);
    }
}

std::size_t count_calls(const std::vector<Call>& calls, const std::string& function) {
    std::size_t n = 0;
    for (const Call& c : calls) n += c.function == function && c.result == 0;
    return n;
}

// A data file that a tool copies as it is: its body at the tool's target version.
Bytes copy_body(const ToolProfile& tool) {
    Bytes body(3000);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 29 + 3);
    body[3] = static_cast<std::uint8_t>(tool.target_id);
    return body;
}

// Each tool into a folder that does not exist yet: the folders it makes,
// the output's bytes and its name are durable before "...OK!".
TEST(OutputSyncOrder, ToolsMakeOutputsAndTheirNewFoldersDurableBeforeSayingOK) {
    for (int k = 0; k < OLDFMT_KIND_COUNT; ++k) {
        const ToolProfile& tool = tool_profile(static_cast<oldfmt_kind>(k));
        SCOPED_TRACE(tool.tool_name);
        test::TempDir root;
        const fs::path base = fs::canonical(root.path());
        const std::string input = (base / "in.bin").string();
        const std::string output = (base / "new" / "sub" / "out.bin").string();
        test::write_data_file(input, tool, copy_body(tool));
        const LoggedRun run = run_logged(base / "log", test::tool_path(tool.tool_name), {"5.45", input, output});
        ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
        const std::string ok = test::tool_line(tool, "...OK!");
        const std::size_t printed = printed_at(run.calls, ok);
        ASSERT_LT(printed, run.calls.size()) << "no \"...OK!\" line logged:\n" << describe(run.calls);
        EXPECT_EQ(count_calls(run.calls, "mkdir") + count_calls(run.calls, "mkdirat"), 2u) << describe(run.calls);
        expect_durable_before(run.calls, output, printed);
    }
}

// oldfmt_write_file() from a C host, into folders it makes: durable before
// it returns (the host prints "OK" once it has).
TEST(OutputSyncOrder, WriteFileMakesItsOutputDurableBeforeReturning) {
    test::TempDir root;
    const fs::path base = fs::canonical(root.path());
    const std::string output = (base / "a" / "b" / "out.bin").string();
    const LoggedRun run = run_logged(base / "log", OLDFMT_FAULT_HOST, {output, "5000"});
    ASSERT_EQ(run.result.status, 0) << run.result.out;
    const std::size_t printed = printed_at(run.calls, "OK\n");
    ASSERT_LT(printed, run.calls.size()) << describe(run.calls);
    expect_durable_before(run.calls, output, printed);
}

// `oldfmt convert -j 1 -r -o OUT IN` over files in two folders, OUT made by
// the run: the inputs, and the outputs each goes to.
struct ConvertLayout {
    fs::path base, in, out;
    std::vector<std::string> inputs, outputs;
    std::vector<std::string> args;
};

ConvertLayout convert_layout(const fs::path& base) {
    ConvertLayout l;
    l.base = base;
    l.in = base / "in";
    l.out = base / "out";
    const std::vector<sample::SampleFile> samples = sample::make_samples();
    const char* const folders[] = {"", "sub"};
    std::size_t next = 0;
    for (const char* folder : folders) {
        fs::create_directories(l.in / folder);
        for (int i = 0; i < 3; ++i, ++next) {
            const sample::SampleFile& s = samples.at(next);
            EXPECT_TRUE(sample::write_sample((l.in / folder).string(), s)) << s.name;
            l.inputs.push_back((l.in / folder / s.name).string());
            l.outputs.push_back((l.out / folder / s.name).string());
        }
    }
    l.args = {"convert", "--release", "5.45", "-r", "-j", "1", "-o", l.out.string(), l.in.string()};
    return l;
}

// The line that reports `input` written, else the log's size.
std::size_t reported_written_at(const std::vector<Call>& calls, const std::string& input) {
    const std::size_t converted = printed_at(calls, input + ": converted ");
    return converted < calls.size() ? converted : printed_at(calls, input + ": copied ");
}

// Every output durable before its line is printed, whichever way the batch is
// synced: one syncfs, one fsync per file, or one fsync per file after the
// syncfs failed.
TEST(OutputSyncOrder, ConvertMakesEveryOutputDurableBeforePrintingIt) {
    struct Way {
        const char* name;
        std::vector<std::string> environment;
        const char* sync;  // the call that must have made the bytes durable
    };
    const Way ways[] = {
        {"syncfs", {}, "syncfs"},
        {"fsync each", {"OLDFMT_BATCH_SYNC=fsync"}, "fsync"},
        {"syncfs failing", {"OLDFMT_FAULT_CALL=syncfs", "OLDFMT_FAULT_N=1", "OLDFMT_FAULT_ACTION=EIO"}, "fsync"},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        test::TempDir root;
        const ConvertLayout l = convert_layout(fs::canonical(root.path()));
        const LoggedRun run = run_logged(l.base / "log", test::tool_path("oldfmt"), l.args, way.environment);
        ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
        EXPECT_EQ(run.result.err, "");
        for (std::size_t i = 0; i < l.inputs.size(); ++i) {
            const std::size_t printed = reported_written_at(run.calls, l.inputs[i]);
            ASSERT_LT(printed, run.calls.size()) << "no line for " << l.inputs[i] << ":\n" << run.result.out;
            expect_durable_before(run.calls, l.outputs[i], printed);
        }
        // The folders out and out/sub were made by the run.
        EXPECT_EQ(count_calls(run.calls, "mkdir") + count_calls(run.calls, "mkdirat"), 2u) << describe(run.calls);
        if (std::string(way.sync) == "fsync") {
            // Its bytes synced by an fsync of each temporary, not by a syncfs.
            EXPECT_EQ(count_calls(run.calls, "syncfs"), 0u) << describe(run.calls);
        }
        if (std::string(way.name) == "syncfs failing") {
            std::size_t failed = 0;
            for (const Call& c : run.calls) failed += c.function == "syncfs" && c.error == "EIO";
            EXPECT_EQ(failed, 1u) << "the syncfs() was not failed:\n" << describe(run.calls);
        }
    }
}

// The input's modification time set on the temporary (futimens) after its
// last write and before its rename, so that an output complete on disk
// always carries it.
void expect_time_set_before_rename(const std::vector<Call>& calls, const std::string& output) {
    SCOPED_TRACE(output);
    std::size_t renamed = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (is_rename(calls[i]) && calls[i].more == output) renamed = i;
    ASSERT_LT(renamed, calls.size()) << describe(calls);
    const std::string& temporary = calls[renamed].path;
    std::size_t written = calls.size(), timed = calls.size();
    for (std::size_t i = 0; i < renamed; ++i) {
        if (calls[i].function == "write" && calls[i].path == temporary && calls[i].result > 0) written = i;
        if (calls[i].function == "futimens" && calls[i].path == temporary && calls[i].result == 0) timed = i;
    }
    EXPECT_TRUE(written < timed && timed < renamed)
        << "the time of " << temporary << " was not set between its last write and its rename:\n" << describe(calls);
}

// Every output of `oldfmt convert` carries its input's time before its
// rename, whichever way the batch is synced.
TEST(OutputSyncOrder, ConvertSetsEachOutputsTimeBeforeItsRename) {
    for (const char* sync : {"syncfs", "fsync"}) {
        SCOPED_TRACE(sync);
        test::TempDir root;
        const ConvertLayout l = convert_layout(fs::canonical(root.path()));
        const LoggedRun run = run_logged(l.base / "log", test::tool_path("oldfmt"), l.args,
                                         {std::string("OLDFMT_BATCH_SYNC=") + sync});
        ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
        for (const std::string& output : l.outputs) expect_time_set_before_rename(run.calls, output);
    }
}

// `oldfmt convert --in-place --backup`: each original kept (a hard link
// NAME.orig, or NAME.~1~ when numbered) and its folder synced before the
// rename that replaces it; the output itself durable before it is reported,
// with its time set before its rename.
TEST(OutputSyncOrder, ConvertKeepsEachBackupDurableBeforeReplacingTheOriginal) {
    for (const auto& [control, suffix] : {std::pair{"--backup", ".orig"}, std::pair{"--backup=numbered", ".~1~"}}) {
        SCOPED_TRACE(control);
        test::TempDir root;
        ConvertLayout l = convert_layout(fs::canonical(root.path()));
        // The layout's samples are already at the target (left as they are);
        // some that convert, beside them.
        std::size_t added = 0;
        for (const sample::SampleFile& s : sample::make_samples()) {
            if (added == 4) break;
            const fs::path probe = l.base / "probe";
            fs::create_directories(probe);
            ASSERT_TRUE(sample::write_sample(probe.string(), s));
            const std::string input = (probe / s.name).string(), output = (l.base / "probed").string();
            fs::remove(output);
            if (test::run_binary(test::tool_path(s.tool->tool_name), {"5.45", input, output}).status != 0 ||
                test::read_bytes(output) == test::read_bytes(input))
                continue;
            const fs::path folder = l.in / (added % 2 ? "sub" : "");
            const std::string name = "converts_" + s.name;
            fs::rename(input, folder / name);
            l.inputs.push_back((folder / name).string());
            ++added;
        }
        fs::remove_all(l.base / "probe");
        fs::remove(l.base / "probed");
        ASSERT_EQ(added, 4u);
        const std::vector<std::string> args = {"convert", "--release", "5.45", "-r", "-j", "1", "--in-place", control,
                                               l.in.string()};
        const LoggedRun run = run_logged(l.base / "log", test::tool_path("oldfmt"), args);
        ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
        std::size_t converted = 0;
        for (const std::string& input : l.inputs) {
            SCOPED_TRACE(input);
            const std::string backup = input + suffix;
            std::size_t linked = run.calls.size(), renamed = run.calls.size();
            for (std::size_t i = 0; i < run.calls.size(); ++i) {
                const Call& c = run.calls[i];
                if (c.function == "link" && c.result == 0 && c.path == input && c.more == backup) linked = i;
                if (is_rename(c) && c.more == input && renamed == run.calls.size()) renamed = i;
            }
            // A file already at the target is left as it is: neither
            // written nor backed up.
            if (printed_at(run.calls, input + ": copied ") < run.calls.size()) {
                EXPECT_EQ(linked, run.calls.size()) << "an unchanged file backed up:\n" << describe(run.calls);
                EXPECT_EQ(renamed, run.calls.size()) << "an unchanged file written:\n" << describe(run.calls);
                continue;
            }
            ++converted;
            ASSERT_LT(linked, run.calls.size()) << "no backup made:\n" << describe(run.calls);
            ASSERT_LT(renamed, run.calls.size()) << describe(run.calls);
            EXPECT_LT(linked, renamed) << "the original was replaced before its backup was made:\n"
                                       << describe(run.calls);
            EXPECT_TRUE(synced_between(run.calls, parent_of(backup), linked, renamed))
                << "the folder of " << backup << " was not synced between the backup and the rename:\n"
                << describe(run.calls);
            const std::size_t printed = reported_written_at(run.calls, input);
            ASSERT_LT(printed, run.calls.size()) << run.result.out;
            expect_durable_before(run.calls, input, printed);
            expect_time_set_before_rename(run.calls, input);
        }
        EXPECT_EQ(converted, 4u) << run.result.out;
    }
}

// The number the injector gives the first fsync of `folder` after the call at
// `after` (it counts every fsync of the run), or 0 when there is none.
long fsync_number(const std::vector<Call>& calls, const std::string& folder, std::size_t after) {
    long n = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].function != "fsync") continue;
        ++n;
        if (i > after && calls[i].path == folder) return n;
    }
    return 0;
}

// `oldfmt convert` over the layout again, into a new OUT, with fsync number
// `n` failing with EIO.
LoggedRun convert_failing_fsync(const ConvertLayout& l, long n) {
    fs::remove_all(l.out);
    return run_logged(l.base / "log", test::tool_path("oldfmt"), l.args,
                      {"OLDFMT_FAULT_CALL=fsync", "OLDFMT_FAULT_N=" + std::to_string(n), "OLDFMT_FAULT_ACTION=EIO"});
}

// The line that reports output `i` of the layout failed by the EIO.
std::string failed_line(const ConvertLayout& l, std::size_t i) {
    return l.inputs[i] + ": failed (write_error): cannot write " + l.outputs[i] + ": Input/output error\n";
}

// A failed sync of a folder after the renames fails every output renamed into
// it, and none other: each folder in turn, its sync found in a clean run.
TEST(OutputSyncOrder, ConvertFailsEveryOutputOfAFolderWhoseSyncFailed) {
    test::TempDir root;
    const ConvertLayout l = convert_layout(fs::canonical(root.path()));
    const LoggedRun clean = run_logged(l.base / "log", test::tool_path("oldfmt"), l.args);
    ASSERT_EQ(clean.result.status, 0) << clean.result.out;
    std::size_t last_rename = 0;
    for (std::size_t i = 0; i < clean.calls.size(); ++i)
        if (is_rename(clean.calls[i])) last_rename = i;
    for (const std::string& folder : {l.out.string(), (l.out / "sub").string()}) {
        SCOPED_TRACE(folder);
        // The folder's sync after the renames.
        const long nth = fsync_number(clean.calls, folder, last_rename);
        ASSERT_GT(nth, 0) << "no sync of " << folder << " after the renames:\n" << describe(clean.calls);

        const LoggedRun run = convert_failing_fsync(l, nth);
        EXPECT_EQ(run.result.status, 1);
        std::size_t failed = 0;
        for (std::size_t i = 0; i < l.inputs.size(); ++i) {
            if (parent_of(l.outputs[i]) == folder) {
                ++failed;
                EXPECT_NE(run.result.out.find(failed_line(l, i)), std::string::npos)
                    << l.outputs[i] << " was renamed into the folder whose sync failed, yet not reported failed:\n"
                    << run.result.out;
            } else {
                EXPECT_LT(reported_written_at(run.calls, l.inputs[i]), run.calls.size())
                    << l.outputs[i] << " is in another folder:\n" << run.result.out;
            }
        }
        EXPECT_EQ(failed, 3u);
        EXPECT_NE(run.result.out.find("0 skipped, 3 failed\n"), std::string::npos) << run.result.out;
    }
}

// A folder made for an output whose making cannot be made durable (the sync
// of the folder holding it fails) fails that output, and is not left for the
// next output to go into as if it were durable: the next one makes it again
// and syncs it, before it is reported.
TEST(OutputSyncOrder, ConvertMakesAgainAFolderWhoseMakingWasNotDurable) {
    test::TempDir root;
    const ConvertLayout l = convert_layout(fs::canonical(root.path()));
    const LoggedRun clean = run_logged(l.base / "log", test::tool_path("oldfmt"), l.args);
    ASSERT_EQ(clean.result.status, 0) << clean.result.out;
    // The sync of the folder holding OUT, right after OUT was made.
    std::size_t made = clean.calls.size();
    for (std::size_t i = 0; i < clean.calls.size() && made == clean.calls.size(); ++i) {
        const Call& c = clean.calls[i];
        if ((c.function == "mkdir" || c.function == "mkdirat") && c.path == l.out.string()) made = i;
    }
    ASSERT_LT(made, clean.calls.size()) << describe(clean.calls);
    const long nth = fsync_number(clean.calls, l.base.string(), made);
    ASSERT_GT(nth, 0) << describe(clean.calls);
    const LoggedRun run = convert_failing_fsync(l, nth);
    EXPECT_EQ(run.result.status, 1);
    // The one whose staging made OUT fails; every other is written, durably.
    std::size_t failed = 0;
    for (std::size_t i = 0; i < l.inputs.size(); ++i) {
        if (run.result.out.find(failed_line(l, i)) != std::string::npos) {
            ++failed;
            continue;
        }
        const std::size_t printed = reported_written_at(run.calls, l.inputs[i]);
        ASSERT_LT(printed, run.calls.size()) << l.inputs[i] << " not written:\n" << run.result.out;
        expect_durable_before(run.calls, l.outputs[i], printed);
    }
    EXPECT_EQ(failed, 1u) << run.result.out;
}

#ifdef OLDFMT_ARCHIVES_BUILT
// `oldfmt convert` of an archive into an output archive in folders it makes:
// the archive's bytes synced before its rename, its folder (and the folders
// made) synced after, all before the first entry's line is printed.
TEST(OutputSyncOrder, ArchiveWriterMakesTheArchiveDurableBeforePrintingAnEntry) {
    test::TempDir root;
    const fs::path base = fs::canonical(root.path());
    const std::vector<sample::SampleFile> samples = sample::make_samples();
    fs::create_directories(base / "in");
    for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(sample::write_sample((base / "in").string(), samples.at(i)));
    const std::string archive = (base / "in.tar").string();
    const test::RunResult made = test::run_binary("/usr/bin/bsdtar", {"-c", "-f", archive, "-C", (base / "in").string(),
                                                                       samples.at(0).name, samples.at(1).name,
                                                                       samples.at(2).name});
    ASSERT_EQ(made.status, 0) << made.err;
    for (const char* suffix : {".zip", ".tar.gz"}) {
        SCOPED_TRACE(suffix);
        const std::string output = (base / "new" / suffix / (std::string("out") + suffix)).string();
        const LoggedRun run = run_logged(base / "log", test::tool_path("oldfmt"),
                                         {"convert", "--release", "5.45", archive, "-o", output});
        ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
        const std::size_t printed = printed_at(run.calls, archive + "!" + samples.at(0).name + ": ");
        ASSERT_LT(printed, run.calls.size()) << run.result.out << describe(run.calls);
        expect_durable_before(run.calls, output, printed);
        EXPECT_EQ(count_calls(run.calls, "rename") + count_calls(run.calls, "renameat") +
                      count_calls(run.calls, "renameat2"),
                  1u)
            << describe(run.calls);
    }
}
#endif

#else

TEST(OutputSyncOrder, NeedsTheFaultInjector) { GTEST_SKIP() << "no preloaded injector in this build"; }

#endif

}  // namespace
}  // namespace oldfmt
