// `oldfmt convert` for collections as they are kept, end to end on the real
// binary: outputs that keep their inputs' times, --update re-runs (also after
// a run killed part way), --include/--exclude on the walks of convert, info
// and check, --in-place --backup, and standard input and output. Expected
// bytes come from the kinds' tools.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "sample/samples.h"
#include "tests/json_lines.h"
#include "tests/test_util.h"

namespace oldfmt::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the built oldfmt program as a child process on small trees of sample files in a temporary
// folder, then checks exit status, printed results, file bytes and file times. Trees come from
// make_tree, which keeps each input, its output and its sample together. The expected bytes come
// from tool_bytes, which runs the sample's own tool on the same input. Tests that repeat a run
// depend on the order: a first run lays down outputs, the test disturbs some files, and a second
// run must react to just those. Exit status 0 stands for success, 1 for a file that was not
// delivered, and 2 for a refused command line.
RunResult oldfmt(const std::vector<std::string>& args, const std::vector<std::string>& environment = {}) {
    return run_binary(tool_path("oldfmt"), args, environment);
}

// The samples that convert or copy once identified (the others are skipped).
bool delivered(const std::string& name) {
    // rfind(prefix, 0) can match at position 0 alone, so it is a "starts with" test:
    // "tonebank_v1.bin" is turned away. "_short" is looked for anywhere in the name, and
    // snapshot_v14.bin is ruled out by its exact name.
    return name.rfind("tonebank", 0) != 0 && name.rfind("patternscene", 0) != 0 &&
           name.find("_short") == std::string::npos && name != "snapshot_v14.bin";
}

// Keeps the order of make_samples, so front() or samples[0] in a test is the first sample there
// that passes delivered().
std::vector<sample::SampleFile> delivered_samples() {
    std::vector<sample::SampleFile> out;
    for (auto& s : sample::make_samples())
        if (delivered(s.name)) out.push_back(std::move(s));
    return out;
}

// What the sample's tool writes for `input`.
Bytes tool_bytes(const sample::SampleFile& s, const std::string& input, const TempDir& scratch) {
    const std::string out = scratch / "tool-output";
    // The scratch name is the same for every call, so the old result goes first; otherwise a tool
    // that wrote nothing would seem to have produced the previous sample's bytes.
    fs::remove(out);
    const RunResult r = run_binary(tool_path(s.tool->tool_name), {"5.45", input, out});
    EXPECT_EQ(r.status, 0) << s.name << r.out;
    return read_bytes(out);
}

// The first `count` of `samples` that their tools change (not copied).
std::vector<const sample::SampleFile*> converting_samples(const std::vector<sample::SampleFile>& samples,
                                                          std::size_t count, const TempDir& scratch) {
    std::vector<const sample::SampleFile*> converting;
    for (const auto& s : samples) {
        if (converting.size() == count) break;
        write_data_file(scratch / "probe", *s.tool, s.body);
        fs::remove(scratch / "probed");
        if (run_binary(tool_path(s.tool->tool_name), {"5.45", scratch / "probe", scratch / "probed"}).status == 0 &&
            read_bytes(scratch / "probed") != read_bytes(scratch / "probe"))
            converting.push_back(&s);
    }
    fs::remove(scratch / "probe");
    fs::remove(scratch / "probed");
    return converting;
}

timespec mtime_of(const std::string& path) {
    // Zeroed so that a failed stat, which is recorded but does not stop the test, returns time 0
    // rather than indeterminate values.
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

// Returns void because ASSERT macros need it; a failure leaves this function but not the calling
// test.
void set_mtime(const std::string& path, time_t sec, long nsec) {
    // UTIME_OMIT leaves the access time as it is; only the second entry, the modification time, is
    // set.
    const timespec times[2] = {{0, UTIME_OMIT}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Exact to the nanosecond, so an output whose time was cut to whole seconds does not pass.
bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Outcome by input path, from convert --json lines (the summary left out).
std::map<std::string, std::string> outcomes(const std::vector<json>& lines) {
    std::map<std::string, std::string> out;
    // Keyed by the path exactly as printed. Callers look inputs up with at(), so an input without
    // a result line throws and fails the test.
    for (const json& o : lines)
        if (!o.contains("summary")) out[o["path"].get<std::string>()] = o["outcome"].get<std::string>();
    return out;
}

// Every delivered sample under in/ and in/sub/, each with its own odd time.
struct Tree {
    // Parallel lists: outputs[i] is where inputs[i] lands when in/ is converted into out/.
    std::vector<std::string> inputs, outputs;
    // The pointers refer to elements of `samples` below. They stay good when a Tree is moved,
    // since the vector's buffer moves along, but a copied Tree would still point into the one it
    // was copied from. Nothing may be added to `samples` once they are taken.
    std::map<std::string, const sample::SampleFile*> sample_of;  // input -> sample
    std::vector<sample::SampleFile> samples = delivered_samples();
};

Tree make_tree(const TempDir& dir, int copies = 1) {
    Tree t;
    long n = 0;
    // Copy 0 uses in/ and in/sub/ themselves and later copies add a folder: with copies = 2 the
    // files lie in "", "sub", "c1" and "sub/c1", four times the sample list.
    for (int copy = 0; copy < copies; ++copy)
        for (const char* folder : {"", "sub"}) {
            const std::string sub = (fs::path(folder) / (copy ? "c" + std::to_string(copy) : "")).string();
            fs::create_directories(dir / ("in/" + sub));
            for (const sample::SampleFile& s : t.samples) {
                EXPECT_TRUE(sample::write_sample(dir / ("in/" + sub), s));
                // `sub` may be empty or end in a slash. Normalizing gives the plain spelling,
                // which must equal the path the program prints, because results are found by
                // string comparison.
                const std::string input = (fs::path(dir / "in") / sub / s.name).lexically_normal().string();
                // Both parts move with n: file 0 gets 1500000000.123456789 and file 1 gets
                // 1500000001.123456788. No two inputs share a time, so an output given another
                // input's time is noticed.
                set_mtime(input, 1500000000 + n, 123456789 - n);
                ++n;
                t.inputs.push_back(input);
                t.outputs.push_back((fs::path(dir / "out") / sub / s.name).lexically_normal().string());
                t.sample_of[input] = &s;
            }
        }
    return t;
}

// Every output holds the bytes its tool writes for its input.
void expect_tool_bytes(const Tree& t, const TempDir& dir) {
    // Each sample's tool runs once, on the first input with that name, and its bytes then serve
    // every copy in the other folders.
    std::map<std::string, Bytes> by_name;  // the same sample gives the same bytes
    for (std::size_t i = 0; i < t.inputs.size(); ++i) {
        const sample::SampleFile& s = *t.sample_of.at(t.inputs[i]);
        auto it = by_name.find(s.name);
        // The tool's scratch file goes directly into `dir`, beside in/ and out/, so it never
        // becomes an input or an output of the run being checked.
        if (it == by_name.end()) it = by_name.emplace(s.name, tool_bytes(s, t.inputs[i], dir)).first;
        EXPECT_EQ(read_bytes(t.outputs[i]), it->second) << t.outputs[i];
    }
}

TEST(OldfmtRerun, OutputsKeepTheirInputsTimesUnlessToldNot) {
    TempDir dir;
    const Tree t = make_tree(dir);
    RunResult r = oldfmt({"convert", "--release", "5.45", "-r", "-o", dir / "out", dir / "in"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Compares with the input's time on disk rather than a remembered number, so this holds for
    // whatever time make_tree gave it.
    for (std::size_t i = 0; i < t.inputs.size(); ++i)
        EXPECT_TRUE(same_time(mtime_of(t.outputs[i]), mtime_of(t.inputs[i]))) << t.outputs[i];
    expect_tool_bytes(t, dir);

    // Without: the time of the run.
    r = oldfmt({"convert", "--release", "5.45", "-r", "--no-keep-time", "-o", dir / "now", dir / "in"});
    ASSERT_EQ(r.status, 0) << r.err;
    const timespec written = mtime_of(dir / ("now/" + t.samples[0].name));
    // The inputs are dated just after 1500000000, so a time kept by mistake falls below this bound
    // while the time of a present-day run lies above it.
    EXPECT_GT(written.tv_sec, 1600000000);

    // In place: the original's time.
    const std::string one = t.inputs[0];
    // Taken before the run, since converting in place replaces the very file whose time is to be
    // kept.
    const timespec before = mtime_of(one);
    r = oldfmt({"convert", "--release", "5.45", "--in-place", one});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_time(mtime_of(one), before));
}

TEST(OldfmtRerun, UpdateRedoesOnlyWhatChangedOrIsMissing) {
    TempDir dir;
    const Tree t = make_tree(dir);
    ASSERT_EQ(oldfmt({"convert", "--release", "5.45", "-r", "-o", dir / "out", dir / "in"}).status, 0);
    // One input changed (a newer time), one output gone, one output touched,
    // and one input changed within the second of its output's time.
    ASSERT_GT(t.inputs.size(), 4u);
    const std::string changed = t.inputs[1], lost = t.inputs[2], touched = t.inputs[3], within = t.inputs[4];
    set_mtime(changed, 1700000000, 5);
    fs::remove(t.outputs[2]);
    set_mtime(t.outputs[3], 1700000000, 0);
    const timespec kept = mtime_of(t.outputs[4]);
    set_mtime(within, kept.tv_sec, kept.tv_nsec == 999999999 ? 0 : 999999999);
    const RunResult r =
        oldfmt({"convert", "--release", "5.45", "-r", "--update", "--json", "-o", dir / "out", dir / "in"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto lines = json_lines(r.out);
    const auto got = outcomes(lines);
    std::size_t up_to_date = 0;
    for (std::size_t i = 0; i < t.inputs.size(); ++i) {
        const std::string& in = t.inputs[i];
        const bool redone = in == changed || in == lost || in == touched || in == within;
        EXPECT_EQ(got.at(in) == "up_to_date", !redone) << in << ": " << got.at(in);
        up_to_date += !redone;
    }
    for (const json& o : lines) {
        if (o.contains("summary") || o["outcome"] != "up_to_date") continue;
        // The library's record of a file not read, and the output it has.
        EXPECT_EQ(o["action"], "keep");
        EXPECT_EQ(o["status"], "ok");
        EXPECT_TRUE(o["in_size"].is_null() && o["kind"].is_null() && o["losses"].is_null());
        EXPECT_TRUE(o["output"].is_string());
    }
    EXPECT_EQ(lines.back()["up_to_date"], up_to_date);
    EXPECT_EQ(lines.back()["converted"].get<std::size_t>() + lines.back()["copied"].get<std::size_t>(), 4u);
    expect_tool_bytes(t, dir);
    for (std::size_t i = 0; i < t.inputs.size(); ++i)
        EXPECT_TRUE(same_time(mtime_of(t.outputs[i]), mtime_of(t.inputs[i]))) << t.outputs[i];

    // The text summary counts them too; a dry run finds the same.
    const RunResult text = oldfmt({"convert", "--release", "5.45", "-r", "--update", "-o", dir / "out", dir / "in"});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find(t.inputs[0] + ": up to date\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("0 converted, 0 copied, 0 skipped, 0 failed, " + std::to_string(t.inputs.size()) +
                            " up to date\n"),
              std::string::npos)
        << text.out;
}

#ifdef OLDFMT_FAULT_INJECTOR

// One line of the injector's log: its function and the path it names.
std::vector<std::pair<std::string, std::string>> logged_calls(const std::string& log) {
    std::vector<std::pair<std::string, std::string>> calls;
    const Bytes bytes = read_bytes(log);
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string function, result, error, fd, path;
        // Fields are separated by white space, so the path is the fifth word and must not contain
        // spaces itself. A line with fewer fields leaves the path empty.
        fields >> function >> result >> error >> fd >> path;
        calls.emplace_back(function, path);
    }
    return calls;
}

// An input found up to date is never opened: stat only.
TEST(OldfmtRerun, UpdateOpensNoInputThatIsUpToDate) {
    TempDir dir;
    const Tree t = make_tree(dir);
    ASSERT_EQ(oldfmt({"convert", "--release", "5.45", "-r", "-o", dir / "out", dir / "in"}).status, 0);
    // Also proves the log works: if opens were not recorded at all, the check for input 0 would
    // fail instead of the test passing on an empty log.
    set_mtime(t.inputs[0], 1700000000, 0);  // this one is converted again
    const std::string log = dir / "log";
    const RunResult r = oldfmt({"convert", "--release", "5.45", "-r", "--update", "-j", "2", "-o", dir / "out", dir / "in"},
                               {std::string("LD_PRELOAD=") + OLDFMT_FAULT_INJECTOR, "OLDFMT_FAULT_LOG=" + log});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::set<std::string> opened;
    // A prefix test, so variants such as openat and open64 count as well as open.
    for (const auto& [function, path] : logged_calls(log))
        if (function.rfind("open", 0) == 0) opened.insert(path);
    for (std::size_t i = 0; i < t.inputs.size(); ++i) {
        // The log may hold the path as given or with symbolic links resolved, for instance when
        // the temporary folder lies behind a link, so either spelling counts as opened.
        const bool was_opened = opened.count(fs::weakly_canonical(t.inputs[i]).string()) + opened.count(t.inputs[i]) > 0;
        EXPECT_EQ(was_opened, i == 0) << t.inputs[i];
    }
}

// A run killed part way (SIGKILL at the rename of its 12th output) and run
// again with --update converts only what was left, and every output then
// holds its tool's bytes.
TEST(OldfmtRerun, UpdateAfterAKilledRunConvertsOnlyWhatWasLeft) {
    TempDir dir;
    const Tree t = make_tree(dir, 2);
    ASSERT_GT(t.inputs.size(), 40u);
    // One job keeps the renames in sequence, so no other output is in flight when the twelfth
    // rename is reached and the number finished is exact.
    const RunResult killed =
        oldfmt({"convert", "--release", "5.45", "-r", "-j", "1", "-o", dir / "out", dir / "in"},
               {std::string("LD_PRELOAD=") + OLDFMT_FAULT_INJECTOR, "OLDFMT_FAULT_CALL=rename", "OLDFMT_FAULT_N=12",
                "OLDFMT_FAULT_ACTION=kill"});
    // -1 is the status of a child that did not exit by itself; a normal exit here would mean the
    // kill never happened and the rest would prove nothing.
    ASSERT_EQ(killed.status, -1) << "not killed: " << killed.out;
    std::set<std::string> done;
    for (const std::string& output : t.outputs)
        if (fs::exists(output)) done.insert(output);
    // An output appears under its own name only by its rename, so a kill at the twelfth leaves 12
    // - 1 = 11 files, all whole.
    EXPECT_EQ(done.size(), 11u);

    const RunResult r =
        oldfmt({"convert", "--release", "5.45", "-r", "--update", "--json", "-o", dir / "out", dir / "in"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto lines = json_lines(r.out);
    const auto got = outcomes(lines);
    for (std::size_t i = 0; i < t.inputs.size(); ++i) {
        const bool was_done = done.count(t.outputs[i]) > 0;
        const std::string& outcome = got.at(t.inputs[i]);
        // The outputs present after the kill, and just those, must be skipped. This needs their
        // times to have been set before the rename; an output renamed first and dated later could
        // be redone here.
        EXPECT_EQ(outcome == "up_to_date", was_done) << t.inputs[i] << ": " << outcome;
        if (!was_done) {
            EXPECT_TRUE(outcome == "converted" || outcome == "copied") << outcome;
        }
    }
    EXPECT_EQ(lines.back()["up_to_date"], 11);
    EXPECT_EQ(lines.back()["converted"].get<std::size_t>() + lines.back()["copied"].get<std::size_t>(),
              t.inputs.size() - 11);
    expect_tool_bytes(t, dir);
}

// On a filesystem without hard links (link() refused), the original is kept
// as a copy, written and synced before the original is replaced.
TEST(OldfmtRerun, BackupIsACopyWhereHardLinksAreRefused) {
    TempDir dir;
    const auto samples = delivered_samples();
    const auto converting = converting_samples(samples, 1, dir);
    ASSERT_EQ(converting.size(), 1u);
    const sample::SampleFile& s = *converting[0];
    for (const auto& [control, suffix] : {std::pair{"--backup", ".orig"}, std::pair{"--backup=numbered", ".~1~"}}) {
        SCOPED_TRACE(control);
        const std::string file = dir / "x.bin";
        write_data_file(file, *s.tool, s.body);
        const Bytes original = read_bytes(file);
        const Bytes converted = tool_bytes(s, file, dir);
        const std::string log = dir / "log";
        fs::remove(log);
        const RunResult r = oldfmt({"convert", "--release", "5.45", "--in-place", control, file},
                                   {std::string("LD_PRELOAD=") + OLDFMT_FAULT_INJECTOR, "OLDFMT_FAULT_CALL=link",
                                    "OLDFMT_FAULT_N=1", "OLDFMT_FAULT_ACTION=EPERM", "OLDFMT_FAULT_LOG=" + log});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(read_bytes(file), converted);
        const std::string backup = file + suffix;
        EXPECT_EQ(read_bytes(backup), original);
        // The copy's bytes synced and renamed into place before the original is replaced.
        std::size_t copy_synced = 0, copy_renamed = 0, replaced = 0, n = 0;
        const Bytes bytes = read_bytes(log);
        std::istringstream lines(std::string(bytes.begin(), bytes.end()));
        for (std::string line; std::getline(lines, line); ++n) {
            std::istringstream fields(line);
            std::string function, result, error, fd, path, more;
            fields >> function >> result >> error >> fd >> path >> more;
            if (error != "-") continue;
            if (function == "fsync" && path.find(backup + ".oldfmt-tmp.") != std::string::npos) copy_synced = n;
            if (function.rfind("rename", 0) == 0 && more == backup) copy_renamed = n;
            if (function.rfind("rename", 0) == 0 && more == file) replaced = n;
        }
        EXPECT_TRUE(0 < copy_synced && copy_synced < copy_renamed && copy_renamed < replaced)
            << copy_synced << " " << copy_renamed << " " << replaced;
        fs::remove(backup);
    }
}


// Names in `folder` (recursively) that are staged temporaries.
std::vector<std::string> temporaries_in(const std::string& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.path().filename().string().find(".oldfmt-tmp.") != std::string::npos) out.push_back(e.path().string());
    return out;
}

// The staged temporaries of a run killed at many points (SIGKILL at the Nth
// call of a function) are all removed by the next run, which says how many;
// it then writes every output.
TEST(OldfmtRerun, TheNextRunRemovesTheTemporariesOfAKilledRun) {
    struct Case {
        const char* call;
        int n;
        const char* jobs;
        bool json, update;
    };
    const Case cases[] = {
        {"rename", 1, "1", true, false}, {"rename", 2, "4", false, true}, {"rename", 40, "1", false, false},
        {"rename", 76, "2", true, true}, {"write", 30, "4", true, false}, {"syncfs", 1, "1", false, true},
        {"open", 100, "4", false, false},
    };
    TempDir dir;
    const Tree t = make_tree(dir, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("SIGKILL at ") + c.call + " " + std::to_string(c.n));
        fs::remove_all(dir / "out");
        const RunResult killed = oldfmt({"convert", "--release", "5.45", "-r", "-j", c.jobs, "-o", dir / "out", dir / "in"},
                                        {std::string("LD_PRELOAD=") + OLDFMT_FAULT_INJECTOR, std::string("OLDFMT_FAULT_CALL=") + c.call,
                                         "OLDFMT_FAULT_N=" + std::to_string(c.n), "OLDFMT_FAULT_ACTION=kill"});
        ASSERT_EQ(killed.status, -1) << "not killed: " << killed.out;
        const std::size_t left = temporaries_in(dir / "out").size();
        EXPECT_GT(left, 0u);
        // Neither the temporaries nor their lock file are taken as inputs.
        const RunResult listed = oldfmt({"info", "-r", dir / "out"});
        EXPECT_EQ(listed.out.find(".oldfmt-"), std::string::npos) << listed.out;
        std::vector<std::string> args = {"convert", "--release", "5.45", "-r", "-o", dir / "out", dir / "in"};
        if (c.json) args.insert(args.begin() + 1, "--json");
        if (c.update) args.insert(args.begin() + 1, "--update");
        const RunResult r = oldfmt(args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        if (c.json) {
            EXPECT_EQ(json_lines(r.out).back()["stale_temporaries_removed"], left);
        } else {
            EXPECT_EQ(r.err, "oldfmt: convert: removed " + std::to_string(left) +
                                 " temporary files left by runs that did not finish\n");
        }
        EXPECT_EQ(temporaries_in(dir / "out"), std::vector<std::string>{});
        for (const auto& e : fs::recursive_directory_iterator(dir / "out"))
            EXPECT_EQ(e.path().filename().string().find(".oldfmt-"), std::string::npos) << e.path();
        expect_tool_bytes(t, dir);
    }
}

// A run held still (SIGSTOP at its Nth rename) keeps its temporaries while
// another runs into the same folder, then finishes and writes every output.
TEST(OldfmtRerun, ARunNeverRemovesTheTemporariesOfALiveOne) {
    TempDir dir;
    const Tree t = make_tree(dir, 2);
    for (const int n : {1, 30}) {
        fs::remove_all(dir / "out");
        const std::string env[] = {std::string("LD_PRELOAD=") + OLDFMT_FAULT_INJECTOR, "OLDFMT_FAULT_CALL=rename",
                                   "OLDFMT_FAULT_N=" + std::to_string(n), "OLDFMT_FAULT_ACTION=SIGSTOP"};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const pid_t held = spawn_binary(tool_path("oldfmt"), {"convert", "--release", "5.45", "-r", "-o", dir / "out", dir / "in"},
                                        &actions, nullptr, {env, env + 4});
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_GT(held, 0);
        int wstatus = 0;
        ASSERT_EQ(waitpid(held, &wstatus, WUNTRACED), held);
        ASSERT_TRUE(WIFSTOPPED(wstatus));
        const std::vector<std::string> staged = temporaries_in(dir / "out");
        EXPECT_GT(staged.size(), 0u);

        const RunResult other = oldfmt({"convert", "--json", "--release", "5.45", "-r", "-o", dir / "out", dir / "in"});
        EXPECT_EQ(other.status, 0) << other.out << other.err;
        EXPECT_EQ(json_lines(other.out).back()["stale_temporaries_removed"], 0);
        EXPECT_EQ(temporaries_in(dir / "out"), staged);

        ::kill(held, SIGCONT);
        ASSERT_EQ(waitpid(held, &wstatus, 0), held);
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
        EXPECT_EQ(temporaries_in(dir / "out"), std::vector<std::string>{});
        expect_tool_bytes(t, dir);
    }
}

// SIGTERM or SIGINT at many points of a run (sent by the injector at the Nth
// call of a function, so no timing is involved): the run ends by the signal,
// every line of its report is whole, every output on disk has its line, and
// no temporary is left.
TEST(OldfmtRerun, AStoppedRunTellsEveryOutputItWroteInWholeLines) {
    struct Case {
        const char* signal;
        const char* call;
        int n;
        bool json;
        const char* jobs;
    };
    const Case cases[] = {
        {"SIGTERM", "rename", 1, true, "1"},   {"SIGTERM", "rename", 7, true, "4"},
        {"SIGTERM", "rename", 30, true, "1"},  {"SIGINT", "rename", 45, false, "4"},
        {"SIGTERM", "rename", 70, false, "1"}, {"SIGINT", "write", 1, true, "1"},
        {"SIGTERM", "write", 2, true, "4"},    {"SIGINT", "fsync", 3, false, "2"},
        {"SIGTERM", "open", 40, true, "4"},    {"SIGINT", "open", 150, false, "1"},
    };
    TempDir dir;
    const Tree t = make_tree(dir, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.signal) + " at " + c.call + " " + std::to_string(c.n));
        fs::remove_all(dir / "out");
        std::vector<std::string> args = {"convert", "--release", "5.45", "-r", "-j", c.jobs, "-o", dir / "out", dir / "in"};
        if (c.json) args.insert(args.begin() + 1, "--json");
        const RunResult r = oldfmt(args, {std::string("LD_PRELOAD=") + OLDFMT_FAULT_INJECTOR, std::string("OLDFMT_FAULT_CALL=") + c.call,
                                          "OLDFMT_FAULT_N=" + std::to_string(c.n), std::string("OLDFMT_FAULT_ACTION=") + c.signal});
        EXPECT_EQ(r.status, -1) << "not ended by the signal: " << r.out << r.err;
        EXPECT_TRUE(r.out.empty() || r.out.back() == '\n') << r.out;
        std::set<std::string> told;  // inputs whose line says they were written
        if (c.json) {
            for (const json& o : json_lines(r.out)) {
                if (o.contains("outcome") && (o["outcome"] == "converted" || o["outcome"] == "copied"))
                    told.insert(o["path"].get<std::string>());
            }
        } else {
            std::istringstream lines(r.out);
            for (std::string line; std::getline(lines, line);)
                for (const std::string& input : t.inputs)
                    if (line.rfind(input + ":", 0) == 0 && line.find("failed") == std::string::npos) told.insert(input);
        }
        for (std::size_t i = 0; i < t.inputs.size(); ++i)
            if (fs::exists(t.outputs[i])) {
                EXPECT_EQ(told.count(t.inputs[i]), 1u) << t.outputs[i] << " has no line in\n" << r.out;
            }
        EXPECT_EQ(temporaries_in(dir / "out"), std::vector<std::string>{});
    }
}

#endif

// The JSON paths of a run, relative to `root`, without the summary.
std::set<std::string> paths_of(const std::string& out, const std::string& root) {
    // Relative to the root, so the same set can be compared with the walks of different commands
    // and with the files under the output folder.
    std::set<std::string> paths;
    for (const json& o : json_lines(out))
        if (o.contains("path")) paths.insert(fs::relative(o["path"].get<std::string>(), root).string());
    return paths;
}

TEST(OldfmtRerun, IncludeAndExcludeChooseTheFilesOfEveryWalk) {
    TempDir dir;
    const auto samples = delivered_samples();
    const sample::SampleFile& s = samples.front();
    const std::string in = dir / "in";
    for (const char* name : {"a.dat", "b.dat", "notes.txt", "sub/c.dat", "sub/d.txt", "old/e.dat", "sub/old/f.dat"}) {
        fs::create_directories(fs::path(in) / fs::path(name).parent_path());
        write_data_file((fs::path(in) / name).string(), *s.tool, s.body);
    }
    // Proof that a folder left out is not walked: the link in it is not met.
    fs::create_symlink("a.dat", fs::path(in) / "old/link");

    struct Case {
        std::vector<std::string> rules;
        std::set<std::string> taken;
        std::size_t links;
    };
    const Case cases[] = {
        {{}, {"a.dat", "b.dat", "notes.txt", "sub/c.dat", "sub/d.txt", "old/e.dat", "sub/old/f.dat"}, 1},
        {{"--exclude", "*.txt"}, {"a.dat", "b.dat", "sub/c.dat", "old/e.dat", "sub/old/f.dat"}, 1},
        // A folder left out by name, at any depth, is not walked.
        {{"--exclude", "old/"}, {"a.dat", "b.dat", "notes.txt", "sub/c.dat", "sub/d.txt"}, 0},
        // Anchored: only the top one.
        {{"--exclude=/old/"}, {"a.dat", "b.dat", "notes.txt", "sub/c.dat", "sub/d.txt", "sub/old/f.dat"}, 0},
        // The first rule that matches decides.
        {{"--include", "b.dat", "--exclude", "*.dat"}, {"b.dat", "notes.txt", "sub/d.txt"}, 1},
        {{"--exclude", "*.dat", "--include", "b.dat"}, {"notes.txt", "sub/d.txt"}, 1},
        // Only .dat files, folders walked.
        {{"--include", "*/", "--include", "*.dat", "--exclude", "*"},
         {"a.dat", "b.dat", "sub/c.dat", "old/e.dat", "sub/old/f.dat"}, 0},
        // A pattern with a '/': an ending of the path.
        {{"--exclude", "sub/*.dat"}, {"a.dat", "b.dat", "notes.txt", "sub/d.txt", "old/e.dat", "sub/old/f.dat"}, 1},
        {{"--exclude", "sub/**"}, {"a.dat", "b.dat", "notes.txt", "old/e.dat"}, 1},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& r : c.rules) shown += r + " ";
        SCOPED_TRACE(shown);
        const std::string out = dir / "out";
        // Outputs of the previous case would otherwise be counted in `written` below.
        fs::remove_all(out);
        std::vector<std::string> convert{"convert", "--release", "5.45", "-r", "--json", "-o", out};
        std::vector<std::string> info{"info", "-r", "--json"}, check{"check", "--release", "5.45", "-r", "--json"};
        for (auto* args : {&convert, &info, &check}) {
            // The rules go in as one block in their given order, since the order decides which
            // rule wins, and before the folder they apply to.
            args->insert(args->end(), c.rules.begin(), c.rules.end());
            args->push_back(in);
        }
        const RunResult converted = oldfmt(convert);
        EXPECT_EQ(paths_of(converted.out, in), c.taken) << converted.out;
        EXPECT_EQ(json_lines(converted.out).back()["links_not_followed"], c.links);
        EXPECT_EQ(paths_of(oldfmt(info).out, in), c.taken);
        EXPECT_EQ(paths_of(oldfmt(check).out, in), c.taken);
        // Outputs only for what was taken.
        std::set<std::string> written;
        if (fs::exists(out))
            for (const auto& e : fs::recursive_directory_iterator(out))
                if (e.is_regular_file()) written.insert(fs::relative(e.path(), out).string());
        // Outputs keep the layout of the inputs, so their paths below out/ must be the same set as
        // the inputs' paths below in/.
        EXPECT_EQ(written, c.taken);
    }
}

TEST(OldfmtRerun, InPlaceBackupKeepsEachOriginal) {
    TempDir dir;
    const auto samples = delivered_samples();
    const auto converting = converting_samples(samples, 1, dir);
    ASSERT_EQ(converting.size(), 1u);
    const sample::SampleFile& s = *converting[0];
    const std::string file = dir / "d/x.bin";
    fs::create_directories(dir / "d");
    write_data_file(file, *s.tool, s.body);
    set_mtime(file, 1500000000, 42);
    const Bytes original = read_bytes(file);
    const Bytes converted = tool_bytes(s, file, dir);
    write_bytes(dir / "d/x.bin.orig", {1, 2, 3});  // an older backup: replaced

    RunResult r = oldfmt({"convert", "--release", "5.45", "-r", "--in-place", "--backup", dir / "d"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_bytes(file), converted);
    EXPECT_EQ(read_bytes(dir / "d/x.bin.orig"), original);
    EXPECT_TRUE(same_time(mtime_of(dir / "d/x.bin.orig"), {1500000000, 42}));
    EXPECT_TRUE(same_time(mtime_of(file), {1500000000, 42}));

    // Again with the suffix given: the backups of the first run are not
    // inputs of a run with their suffix, and a file the run leaves as it is
    // (already converted) is neither written nor backed up.
    r = oldfmt({"convert", "--release", "5.45", "-r", "--json", "--in-place", "--suffix=.orig", dir / "d"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(paths_of(r.out, dir / "d"), std::set<std::string>{"x.bin"});
    EXPECT_EQ(read_bytes(dir / "d/x.bin.orig"), original);
    r = oldfmt({"convert", "--release", "5.45", "--in-place", "--suffix=~", file});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(file + "~"));
    EXPECT_EQ(read_bytes(file), converted);

    // An original that cannot be kept (a folder holds the name) is not
    // replaced, and its result says why.
    const std::string other = dir / "e/y.bin";
    fs::create_directories(dir / "e/y.bin.orig/inside");
    write_data_file(other, *s.tool, s.body);
    r = oldfmt({"convert", "--release", "5.45", "--in-place", "--backup", other});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_bytes(other), original);
    EXPECT_NE(r.out.find(other + ": failed (write_error): cannot keep the original as " + other + ".orig: "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(fs::directory_iterator(dir / "e/y.bin.orig").operator*().path().filename(), "inside");
    for (const auto& e : fs::directory_iterator(dir / "e"))
        EXPECT_EQ(e.path().filename().string().find(".oldfmt-tmp."), std::string::npos) << "temporary left behind";
}

// The names in `folder`, sorted.
std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Every --backup control over three runs in place: the first converts x.bin
// and keeps its original, the second and third find it converted and leave
// it and its backup alone; y.bin, already at the target, is never written
// nor backed up. Then a new original in x.bin: numbered keeps both, simple
// keeps the newer (the true original of that change), existing goes on as
// it started. Originals are compared with copies taken before the first run.
TEST(OldfmtRerun, RepeatedInPlaceBackupsKeepEveryOriginal) {
    TempDir dir;
    const auto samples = delivered_samples();
    const std::vector<const sample::SampleFile*> converting = converting_samples(samples, 2, dir);
    ASSERT_EQ(converting.size(), 2u);
    const sample::SampleFile &first = *converting[0], &second = *converting[1];
    write_data_file(dir / "first", *first.tool, first.body);
    write_data_file(dir / "second", *second.tool, second.body);
    const Bytes original = read_bytes(dir / "first"), newer = read_bytes(dir / "second");
    const Bytes converted = tool_bytes(first, dir / "first", dir);
    const Bytes newer_converted = tool_bytes(second, dir / "second", dir);

    struct Case {
        std::vector<std::string> options;
        std::string backup;        // the name of x.bin's first backup; empty: none
        std::string newer_backup;  // where the second original goes
        std::string older_kept;    // where the first one is then ("" when replaced or none)
    };
    const Case cases[] = {
        {{"--backup"}, "x.bin.orig", "x.bin.orig", ""},
        {{"--backup=existing"}, "x.bin.orig", "x.bin.orig", ""},
        {{"--backup=nil"}, "x.bin.orig", "x.bin.orig", ""},
        {{"--backup=simple"}, "x.bin.orig", "x.bin.orig", ""},
        {{"--backup=never"}, "x.bin.orig", "x.bin.orig", ""},
        {{"--backup=numbered"}, "x.bin.~1~", "x.bin.~2~", "x.bin.~1~"},
        {{"--backup=t"}, "x.bin.~1~", "x.bin.~2~", "x.bin.~1~"},
        {{"--backup=simple", "--suffix=.bak"}, "x.bin.bak", "x.bin.bak", ""},
        {{"--suffix=.bak"}, "x.bin.bak", "x.bin.bak", ""},
        {{"--backup=none"}, "", "", ""},
        {{"--backup=off"}, "", "", ""},
        {{}, "", "", ""},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& o : c.options) shown += o + " ";
        SCOPED_TRACE(shown);
        const std::string d = dir / "d";
        fs::remove_all(d);
        fs::create_directories(d);
        write_bytes(d + "/x.bin", original);
        write_bytes(d + "/y.bin", converted);  // already at the target: copied
        const auto run = [&] {
            std::vector<std::string> args{"convert", "--release", "5.45", "-r", "--json", "--in-place"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.push_back(d);
            const RunResult r = oldfmt(args);
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            return outcomes(json_lines(r.out));
        };
        std::set<std::string> names{"x.bin", "y.bin"};
        if (!c.backup.empty()) names.insert(c.backup);
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE(round);
            const auto got = run();
            const std::map<std::string, std::string> want{{d + "/x.bin", round == 1 ? "converted" : "copied"},
                                                          {d + "/y.bin", "copied"}};
            EXPECT_EQ(got, want);  // the backups are not inputs
            EXPECT_EQ(read_bytes(d + "/x.bin"), converted);
            EXPECT_EQ(read_bytes(d + "/y.bin"), converted);
            if (!c.backup.empty()) {
                EXPECT_EQ(read_bytes(d + "/" + c.backup), original);
            }
            EXPECT_EQ(names_in(d), names);
        }
        // A new original in x.bin: its change keeps it.
        write_bytes(d + "/x.bin", newer);
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            run();
            EXPECT_EQ(read_bytes(d + "/x.bin"), newer_converted);
            if (!c.newer_backup.empty()) {
                names.insert(c.newer_backup);
                EXPECT_EQ(read_bytes(d + "/" + c.newer_backup), newer);
            }
            if (!c.older_kept.empty()) {
                EXPECT_EQ(read_bytes(d + "/" + c.older_kept), original);
            }
            EXPECT_EQ(names_in(d), names);
        }
    }

    // existing: numbered once a numbered backup is there, the simple one
    // left as it is.
    const std::string d = dir / "e";
    fs::create_directories(d);
    write_bytes(d + "/x.bin", original);
    write_bytes(d + "/x.bin.orig", {1, 2, 3});
    write_bytes(d + "/x.bin.~1~", {4, 5});
    const RunResult r = oldfmt({"convert", "--release", "5.45", "-r", "--in-place", "--backup", d});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_bytes(d + "/x.bin"), converted);
    EXPECT_EQ(read_bytes(d + "/x.bin.~2~"), original);
    EXPECT_EQ(read_bytes(d + "/x.bin.~1~"), (Bytes{4, 5}));
    EXPECT_EQ(read_bytes(d + "/x.bin.orig"), (Bytes{1, 2, 3}));
    EXPECT_EQ(names_in(d), (std::set<std::string>{"x.bin", "x.bin.orig", "x.bin.~1~", "x.bin.~2~"}));
}

// Runs `oldfmt` with standard input from `in` (or /dev/null) and standard
// output into a file; returns the result with the bytes of standard output.
RunResult oldfmt_with_streams(const std::vector<std::string>& args, const std::string& in, const TempDir& dir) {
    // Files instead of pipes: the child can write any amount without anyone reading meanwhile.
    // Both names are reused by later calls, which truncate them, so the results are copied into
    // the RunResult before returning.
    const std::string out = dir / "stream-out", err = dir / "stream-err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = spawn_binary(tool_path("oldfmt"), args, &actions);
    posix_spawn_file_actions_destroy(&actions);
    RunResult r;
    int wstatus = 0;
    if (pid > 0) waitpid(pid, &wstatus, 0);
    // Gives -1 for a child ended by a signal, so that a crash cannot be taken for exit status 1.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    const Bytes o = read_bytes(out), e = read_bytes(err);
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    return r;
}

TEST(OldfmtRerun, StandardInputAndOutput) {
    TempDir dir;
    std::map<std::string, sample::SampleFile> samples;
    // The key is copied from s.name before s is moved from, because a pair builds its first member
    // before its second.
    for (auto& s : sample::make_samples()) samples.emplace(s.name, std::move(s));
    const sample::SampleFile& s = samples.at("dmess_v9.bin");
    ASSERT_TRUE(sample::write_sample(dir.path().string(), s));
    const std::string file = dir / s.name;
    const Bytes expected = tool_bytes(s, file, dir);
    const std::string as_bytes(expected.begin(), expected.end());

    struct Case {
        std::vector<std::string> args;
        std::string stdin_file;
    };
    // The first two name the file and get an empty standard input; the last two name "-" and get
    // the file there. "-o -" and "--stdout" must give the same bytes either way.
    const Case ways[] = {
        {{"convert", "--release", "5.45", "-o", "-", file}, ""},
        {{"convert", "--release", "5.45", "--stdout", file}, ""},
        {{"convert", "--release", "5.45", "-o", "-", "-"}, file},
        {{"convert", "--release", "5.45", "--json", "--stdout", "-"}, file},
    };
    for (const Case& c : ways) {
        SCOPED_TRACE(c.args.back() + (c.stdin_file.empty() ? "" : " < file"));
        const RunResult r = oldfmt_with_streams(c.args, c.stdin_file, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        // A plain comparison with a message, so that a failure does not print two long binary
        // strings.
        EXPECT_TRUE(r.out == as_bytes) << "standard output is not the tool's bytes";
        // The report on standard error, JSON included.
        if (std::find(c.args.begin(), c.args.end(), "--json") != c.args.end()) {
            const auto lines = json_lines(r.err);
            // One result and the summary; since standard output carries the data, neither may go
            // there.
            ASSERT_EQ(lines.size(), 2u) << r.err;
            EXPECT_EQ(lines[0]["outcome"], "converted");
            EXPECT_EQ(lines[0]["path"], "-");
            EXPECT_EQ(lines[1]["converted"], 1);
        } else {
            EXPECT_NE(r.err.find(": converted 9 -> 7 (oldfmt_fxscene)"), std::string::npos) << r.err;
        }
    }

    // A file that is skipped or fails writes nothing there, and exits 1.
    ASSERT_TRUE(sample::write_sample(dir.path().string(), samples.at("tonebank_v0.bin")));
    RunResult r = oldfmt_with_streams({"convert", "--release", "5.45", "-o", "-", dir / "tonebank_v0.bin"}, "", dir);
    EXPECT_EQ(r.status, 1);
    // Nothing at all may be written before the file is known to be deliverable, because bytes sent
    // down a pipe cannot be taken back.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("skipped (unknown_kind)"), std::string::npos) << r.err;
    r = oldfmt_with_streams({"convert", "--release", "5.45", "-o", "-", "-"}, "", dir);  // empty
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");

    // More than the largest data file: that file's failure.
    const std::string big = dir / "big";
    {
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // One byte past the limit, the smallest size that must be refused. ftruncate extends the
        // file with zeros without the test writing them out.
        ASSERT_EQ(::ftruncate(fd, OLDFMT_MAX_FILE_SIZE + 1), 0);
        ::close(fd);
    }
    r = oldfmt_with_streams({"convert", "--release", "5.45", "-o", "-", "-"}, big, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The result names its input "-", as there is no path to give.
    EXPECT_NE(r.err.find("-: failed (too_large): standard input holds more than"), std::string::npos) << r.err;

    // info and check read standard input too.
    r = oldfmt_with_streams({"info", "--json", "-"}, file, dir);
    // With info and check the report goes to standard output again, because no data file is
    // written there.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json_lines(r.out).at(0)["version"], 9);
    r = oldfmt_with_streams({"check", "--release", "5.45", "--json", "-"}, file, dir);
    EXPECT_EQ(r.status, 1);  // version 9 is above what 5.45 loads
    EXPECT_EQ(json_lines(r.out).at(0)["kind"], "dmess");
}

// The command's own JSON lines (the up-to-date one) escape every control
// character of a name, 0x1F included, so a parser reads them.
TEST(OldfmtRerun, UpToDateLinesOfNamesWithControlCharactersAreJson) {
    TempDir dir;
    const Tree t = make_tree(dir);
    const std::string odd = dir / "in/unit\x1fsep\x01.bin";
    fs::copy_file(t.inputs[0], odd);
    ASSERT_EQ(oldfmt({"convert", "--release", "5.45", "-r", "-o", dir / "out", dir / "in"}).status, 0);
    const RunResult r =
        oldfmt({"convert", "--release", "5.45", "-r", "--update", "--json", "-o", dir / "out", dir / "in"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), t.inputs.size() + 2) << r.out;
    EXPECT_EQ(outcomes(lines).at(odd), "up_to_date") << r.out;
}

// Empty or cut input, by name or on standard input, is a data file too short
// to hold its header: unreadable, and no checksum said to hold.
TEST(OldfmtRerun, EmptyAndShortInputHaveNoChecksumThatHolds) {
    TempDir dir;
    write_bytes(dir / "empty.bin", Bytes{});
    write_bytes(dir / "short.bin", Bytes(47, 0));
    const std::pair<std::vector<std::string>, std::string> ways[] = {
        {{"-"}, ""},  // /dev/null
        {{"-"}, dir / "empty.bin"},
        {{"-"}, dir / "short.bin"},
        {{dir / "empty.bin"}, ""},
        {{dir / "short.bin"}, ""},
    };
    for (const auto& [paths, in] : ways) {
        SCOPED_TRACE(paths[0] + " < " + in);
        std::vector<std::string> args{"info", "--json"};
        args.insert(args.end(), paths.begin(), paths.end());
        RunResult r = oldfmt_with_streams(args, in, dir);
        EXPECT_EQ(r.status, 1);
        const auto lines = json_lines(r.out);
        ASSERT_EQ(lines.size(), 1u) << r.out;
        EXPECT_EQ(lines[0]["status"], "unreadable");
        EXPECT_EQ(lines[0]["checksum_ok"], false);
        args.erase(args.begin() + 1);
        r = oldfmt_with_streams(args, in, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("  container: unreadable"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(", ok\n"), std::string::npos) << r.out;
    }
}

// A data file is never written to a terminal.
TEST(OldfmtRerun, StandardOutputRefusesATerminal) {
    TempDir dir;
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
    // ptsname returns a static buffer that a later call may overwrite, so the name is copied at
    // once.
    const std::string terminal = ::ptsname(master);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string err = dir / "err";
    posix_spawn_file_actions_addopen(&actions, 1, terminal.c_str(), O_WRONLY | O_NOCTTY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = spawn_binary(tool_path("oldfmt"), {"convert", "--release", "5.45", "-o", "-", "-"}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    int wstatus = 0;
    // The master side stays open until the child has ended; closing it earlier would hang up the
    // terminal the child has as standard output.
    waitpid(pid, &wstatus, 0);
    ::close(master);
    // Status 2, as for a wrong command line, and not the 1 of a file that failed.
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 2);
    const Bytes e = read_bytes(err);
    EXPECT_EQ(std::string(e.begin(), e.end()),
              "oldfmt: convert: refusing to write a data file to a terminal; redirect standard output, or give -o "
              "OUTDIR\n");
}

TEST(OldfmtRerun, UsageErrors) {
    TempDir dir;
    write_bytes(dir / "a", {1});
    write_bytes(dir / "b", {1});
    const std::vector<std::vector<std::string>> cases = {
        {"convert", "--release", "5.45", "--in-place", "--update", dir / "a"},
        {"convert", "--release", "5.45", "-o", dir / "o", "--update", "--no-keep-time", dir / "a"},
        {"convert", "--release", "5.45", "-o", dir / "o", "--backup", dir / "a"},
        {"convert", "--release", "5.45", "--in-place", "--backup=x/y", dir / "a"},
        // A suffix is no CONTROL, and nothing is empty without a word.
        {"convert", "--release", "5.45", "--in-place", "--backup=.orig", dir / "a"},
        {"convert", "--release", "5.45", "--in-place", "--backup=", dir / "a"},
        {"convert", "--release", "5.45", "--in-place", "--backup=numberedx", dir / "a"},
        {"convert", "--release", "5.45", "--in-place", "--suffix=", dir / "a"},
        {"convert", "--release", "5.45", "--in-place", "--suffix", "", dir / "a"},
        {"convert", "--release", "5.45", "--in-place", "--suffix=x/y", dir / "a"},
        {"convert", "--release", "5.45", "-o", dir / "o", "--suffix=.bak", dir / "a"},
        {"convert", "--release", "5.45", "-o", "-", dir / "a", dir / "b"},
        {"convert", "--release", "5.45", "-o", "-", "-r", dir.path().string()},
        {"convert", "--release", "5.45", "--stdout", "--in-place", dir / "a"},
        {"convert", "--release", "5.45", "-o", dir / "o", "-"},
        {"convert", "--release", "5.45", "-o", "-", "-", dir / "a"},
        {"info", "-", dir / "a"},
        {"check", "--release", "5.45", dir / "a", "-"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const std::string& a : args) shown += a + " ";
        const RunResult r = oldfmt(args);
        EXPECT_EQ(r.status, 2) << shown << r.out << r.err;
        EXPECT_FALSE(fs::exists(dir / "o")) << shown;
        // Every usage error of convert is told as its other messages are.
        if (args[0] == "convert") {
            EXPECT_EQ(r.err.rfind("oldfmt: convert: ", 0), 0u) << shown << r.err;
        }
        EXPECT_EQ(names_in(dir.path().string()), (std::set<std::string>{"a", "b"})) << shown;
    }
    // The reasons of the backup errors.
    const auto err = [&](const std::vector<std::string>& args, const std::vector<std::string>& environment = {}) {
        const RunResult r = oldfmt(args, environment);
        EXPECT_EQ(r.status, 2) << r.err;
        return r.err.substr(0, r.err.find('\n'));
    };
    EXPECT_EQ(err({"convert", "--release", "5.45", "--in-place", "--backup=.orig", dir / "a"}),
              "oldfmt: convert: unknown backup control .orig (none, off, numbered, t, existing, nil, simple or never); "
              "give a suffix with --suffix=SUFFIX");
    EXPECT_EQ(err({"convert", "--release", "5.45", "--in-place", "--backup=", dir / "a"}),
              "oldfmt: convert: --backup= needs a CONTROL (none, off, numbered, t, existing, nil, simple or never); "
              "give a suffix with --suffix=SUFFIX");
    EXPECT_EQ(err({"convert", "--release", "5.45", "--in-place", "--suffix=", dir / "a"}),
              "oldfmt: convert: --suffix needs a suffix that is not empty and has no /");
    EXPECT_EQ(err({"convert", "--release", "5.45", "--in-place", "--backup", dir / "a"}, {"VERSION_CONTROL=bad"}),
              "oldfmt: convert: unknown backup control bad in VERSION_CONTROL (none, off, numbered, t, existing, nil, "
              "simple or never)");
    EXPECT_EQ(err({"convert", "--release", "5.45", "-o", dir / "o", dir / "a", "-"}),
              "oldfmt: convert: - (standard input) can only be the one input");
}

// VERSION_CONTROL gives the control of --backup alone, SIMPLE_BACKUP_SUFFIX
// the suffix; --backup=CONTROL and --suffix still decide.
TEST(OldfmtRerun, BackupControlFromTheEnvironment) {
    TempDir dir;
    const auto samples = delivered_samples();
    const auto converting = converting_samples(samples, 1, dir);
    ASSERT_EQ(converting.size(), 1u);
    const sample::SampleFile& s = *converting[0];
    struct Case {
        std::vector<std::string> options, environment;
        std::string backup;
    };
    const Case cases[] = {
        {{"--backup"}, {"VERSION_CONTROL=numbered"}, "x.bin.~1~"},
        {{"--backup"}, {"VERSION_CONTROL="}, "x.bin.orig"},
        {{"--backup=simple"}, {"VERSION_CONTROL=numbered"}, "x.bin.orig"},
        {{"--backup"}, {"SIMPLE_BACKUP_SUFFIX=.old"}, "x.bin.old"},
        {{"--backup"}, {"SIMPLE_BACKUP_SUFFIX=a/b"}, "x.bin.orig"},
        {{"--suffix=.bak"}, {"SIMPLE_BACKUP_SUFFIX=.old"}, "x.bin.bak"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.environment[0]);
        const std::string d = dir / "d";
        fs::remove_all(d);
        fs::create_directories(d);
        write_data_file(d + "/x.bin", *s.tool, s.body);
        const Bytes original = read_bytes(d + "/x.bin");
        std::vector<std::string> args{"convert", "--release", "5.45", "--in-place"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(d + "/x.bin");
        const RunResult r = oldfmt(args, c.environment);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(names_in(d), (std::set<std::string>{"x.bin", c.backup}));
        EXPECT_EQ(read_bytes(d + "/" + c.backup), original);
    }
}

}  // namespace
}  // namespace oldfmt::test
