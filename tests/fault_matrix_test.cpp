// The fault matrix: the real programs run with a fault injector preloaded
// (tests/fault_injector.c), which fails the Nth call of one I/O function with
// an error, makes it short or interrupted, or kills the process there. For
// every function and every N, until a run passes with no injection reached,
// the files are checked: inputs unchanged, outputs absent or old or all new
// (never partial), no temporary left behind by a run that ended by itself,
// and the failure named in the program's own report.
//
// The bounded matrix (the default) covers one plain and one compressed tool,
// `oldfmt convert -j 2` on 8 files and `oldfmt convert` of an archive over an
// existing output archive (where archives are built); OLDFMT_FAULT_MATRIX=full (make
// stress) runs all nine tools, `oldfmt convert` on 20 files with -o and
// --in-place at -j 1 and -j 2, and oldfmt_write_file() from a C host.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "kinds/tool_profile.h"
#include "sample/samples.h"
#include "tests/test_util.h"

extern char** environ;

namespace oldfmt {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

bool full_matrix() {
    const char* e = std::getenv("OLDFMT_FAULT_MATRIX");
    return e != nullptr && std::string(e) == "full";
}

// The functions the readers and the writer call, and what is done to them.
const std::vector<std::string> kCalls = {"open",  "openat", "read",    "write",  "fsync", "fdatasync", "syncfs", "rename",
                                         "renameat", "close", "mkdir", "mkdirat", "fchmod", "fchown", "unlink", "unlinkat",
                                         "readlink", "stat", "lstat", "fstat", "link", "symlink", "futimens", "fstatat"};
const std::map<std::string, int> kErrors = {{"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EINTR", EINTR}};

struct Totals {
    long points = 0;   // runs in which an error, an interruption or a short transfer was injected
    long crashes = 0;  // runs killed at a call
    long runs = 0;
    long files_checked = 0;
    long files_lost = 0;  // an input changed, or an output neither old nor new
};
Totals totals;

class PrintTotals : public ::testing::Environment {
public:
    void TearDown() override {
        std::printf("fault matrix (%s): %ld injection points x errors tried, %ld crashes simulated, %ld runs, "
                    "%ld files checked, %ld files lost\n",
                    full_matrix() ? "full" : "bounded", totals.points, totals.crashes, totals.runs,
                    totals.files_checked, totals.files_lost);
    }
};
[[maybe_unused]] const auto* const kPrintTotals = ::testing::AddGlobalTestEnvironment(new PrintTotals);

struct Injection {
    std::string call;
    long n = 0;
    std::string action;  // an errno name, "short" or "kill"
    int error() const {
        const auto it = kErrors.find(action);
        return it == kErrors.end() ? 0 : it->second;
    }
};

struct Run {
    int status = -1;  // exit status, or -1 when killed
    std::string out, err;
    bool reached = false;
    std::string marker_path;  // what the injected call named
};

std::string read_text(const fs::path& path) {
    const Bytes b = test::read_bytes(path.string());
    return std::string(b.begin(), b.end());
}

std::optional<Bytes> file_state(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return test::read_bytes(path);
}

// Runs `argv` with the injector preloaded (or not, for `injection` null).
Run run_program(const std::vector<std::string>& argv, const fs::path& scratch, const Injection* injection) {
    const fs::path out = scratch / "stdout", err = scratch / "stderr", marker = scratch / "marker";
    fs::remove(marker);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "OLDFMT_FAULT_", 13) != 0 && std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env.emplace_back(*e);
    if (injection != nullptr) {
        env.push_back(std::string("LD_PRELOAD=") + OLDFMT_FAULT_INJECTOR);
        env.push_back("OLDFMT_FAULT_CALL=" + injection->call);
        env.push_back("OLDFMT_FAULT_N=" + std::to_string(injection->n));
        env.push_back("OLDFMT_FAULT_ACTION=" + injection->action);
        env.push_back("OLDFMT_FAULT_MARKER=" + marker.string());
    }
    std::vector<char*> envp, args;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (std::string& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Run run;
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return run;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = read_text(out);
    run.err = read_text(err);
    if (fs::exists(marker)) {
        run.reached = true;
        std::istringstream line(read_text(marker));
        std::string function, n, action;
        line >> function >> n >> action;
        std::getline(line >> std::ws, run.marker_path);
        while (!run.marker_path.empty() && run.marker_path.back() == '\n') run.marker_path.pop_back();
    }
    ++totals.runs;
    return run;
}

// One file of a case: its bytes before the run and those a clean run writes.
struct Tracked {
    std::string path;                // absolute, links resolved
    std::optional<Bytes> old_bytes;  // none: absent before the run
    std::optional<Bytes> new_bytes;  // none: never written (an input alone)
    std::string key;                 // the name the report gives it
    bool input = false;
};

// What a run reported for each file: true done, false failed. Cases fill it
// from the program's output, checking each line as they go.
using Report = std::map<std::string, bool>;

struct Case {
    std::string name;
    std::vector<std::string> argv;
    fs::path work;                   // every file of the case lives below it
    std::vector<Tracked> files;
    std::vector<std::string> input_folders;  // listed by the program
    std::function<void()> lay_out;   // the files as they are before a run
    Run clean;                       // the run without injection
    // Checks a run's report against the clean one and the injection; returns
    // which files it reported done. `exact` demands the clean report.
    std::function<Report(const Run&, const Injection&, bool exact)> report;
};

bool is_temporary_name(const std::string& name) { return name.find(".oldfmt-tmp.") != std::string::npos; }

// A leftover temporary of a killed run: "<output name>.oldfmt-tmp.XXXXXX"
// beside one of the outputs (the name cut to 200 bytes).
bool documented_temporary(const Case& c, const fs::path& path) {
    static const std::regex suffix(R"(\.oldfmt-tmp\.[A-Za-z0-9]{6}$)");
    const std::string name = path.filename().string();
    std::smatch m;
    if (!std::regex_search(name, m, suffix)) return false;
    const std::string stem = name.substr(0, static_cast<std::size_t>(m.position(0)));
    for (const Tracked& f : c.files) {
        if (!f.new_bytes) continue;
        const fs::path out(f.path);
        if (out.parent_path() == path.parent_path() && out.filename().string().substr(0, 200) == stem) return true;
    }
    return false;
}

std::vector<fs::path> temporaries_below(const fs::path& root) {
    std::vector<fs::path> found;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        if (is_temporary_name(it->path().filename().string())) found.push_back(it->path());
    return found;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string describe(const Case& c, const Injection& in) {
    return c.name + ", " + in.call + " #" + std::to_string(in.n) + " " + in.action;
}

// Checks the files after one run; `report` is null after a crash.
// The permission bits of every file a run replaces, set before each run:
// not those a new file gets, so that a replacement that lost them shows.
constexpr mode_t kReplacedMode = 0604;

void lay_out(const Case& c) {
    c.lay_out();
    for (const Tracked& f : c.files)
        if (f.old_bytes && f.new_bytes) ::chmod(f.path.c_str(), kReplacedMode);
}

void check_files(const Case& c, const Injection& in, const Run& run, const Report* report) {
    // A failed sync of the folder (or opening it to sync it) comes after the
    // rename: the output then holds its new bytes though the run reports it
    // failed.
    const bool folder_sync = (in.call == "fsync" || in.call == "fdatasync" || in.call == "open" || in.call == "openat") &&
                             is_directory(run.marker_path);
    for (const Tracked& f : c.files) {
        ++totals.files_checked;
        const std::optional<Bytes> now = file_state(f.path);
        const bool is_old = now == f.old_bytes, is_new = f.new_bytes && now == f.new_bytes;
        bool ok;
        std::string want;
        if (!f.new_bytes) {
            ok = is_old;
            want = "its old bytes";
        } else if (report == nullptr) {
            ok = is_old || is_new;
            want = "old or new";
        } else {
            const auto it = report->find(f.key);
            const bool done = it != report->end() && it->second;
            ok = done ? is_new : (is_old || (folder_sync && is_new));
            want = done ? "the new bytes (reported done)" : "its old bytes (reported failed)";
        }
        struct stat st;
        if (ok && is_new && f.old_bytes && ::lstat(f.path.c_str(), &st) == 0 && (st.st_mode & 07777) != kReplacedMode)
            ADD_FAILURE() << describe(c, in) << ": " << f.path << " was replaced with mode 0" << std::oct
                          << (st.st_mode & 07777) << std::dec << " instead of its own\nstdout:\n" << run.out;
        if (!ok) {
            ++totals.files_lost;
            ADD_FAILURE() << describe(c, in) << ": " << f.path << " should hold " << want << " but holds "
                          << (now ? std::to_string(now->size()) + " other bytes" : std::string("nothing"))
                          << "\nstdout:\n" << run.out << "stderr:\n" << run.err;
        }
    }
    for (const fs::path& t : temporaries_below(c.work)) {
        if (report != nullptr)
            ADD_FAILURE() << describe(c, in) << ": temporary left by a run that ended by itself: " << t;
        else if (!documented_temporary(c, t))
            ADD_FAILURE() << describe(c, in) << ": a leftover file of an undocumented name: " << t;
    }
}

// Whether an interrupted call must be retried, so the run succeeds exactly:
// every call but close(), which is never retried (the descriptor is gone
// whatever it says).
bool must_retry(const Injection& in) { return in.call != "close"; }

void check_run(const Case& c, const Injection& in, const Run& run) {
    SCOPED_TRACE(describe(c, in));
    if (in.action == "kill" && run.reached) {
        ++totals.crashes;
        EXPECT_EQ(run.status, -1) << "not killed";
        check_files(c, in, run, nullptr);
        return;
    }
    if (run.reached) ++totals.points;
    // Unreached, interrupted (where retried) or short: exactly the clean run.
    const bool exact = !run.reached || in.action == "short" || (in.action == "EINTR" && must_retry(in));
    const Report report = c.report(run, in, exact);
    check_files(c, in, run, &report);
    // A failed sync of an output's data or folder is never reported done.
    if (run.reached && (in.call == "fsync" || in.call == "fdatasync") && in.action != "EINTR") {
        const std::string& p = run.marker_path;
        const auto tmp = p.find(".oldfmt-tmp.");
        bool failed_one = false;
        for (const Tracked& f : c.files) {
            if (!f.new_bytes || report.at(f.key)) continue;
            // A folder's sync: the folder may be gone, as the writer removes
            // the folders it made when their making cannot be made durable.
            if (tmp != std::string::npos ? f.path == p.substr(0, tmp) : is_directory(p) || !std::filesystem::exists(p))
                failed_one = true;
        }
        EXPECT_TRUE(failed_one) << "a failed sync of " << p << " went unreported:\n" << run.out;
    }
}

// OLDFMT_FAULT_CASE=TEXT runs only the cases whose name holds TEXT.
bool selected(const std::string& name) {
    const char* only = std::getenv("OLDFMT_FAULT_CASE");
    return only == nullptr || name.find(only) != std::string::npos;
}

// Every N of every call for each action, until a run reaches no injection.
void run_matrix(Case& c, const std::vector<std::string>& actions) {
    if (!selected(c.name)) return;
    lay_out(c);
    const fs::path scratch = c.work.parent_path() / "scratch";
    fs::create_directories(scratch);
    for (const std::string& action : actions) {
        for (const std::string& call : kCalls) {
            if (action == "short" && call != "read" && call != "write") continue;
            for (long n = 1; n < 100000; ++n) {
                const Injection in{call, n, action};
                lay_out(c);
                const Run run = run_program(c.argv, scratch, &in);
                check_run(c, in, run);
                if (::testing::Test::HasFailure()) return;  // one case's first fault is enough to read
                if (!run.reached) break;
            }
        }
    }
}

// Removes `root` and everything below it, read-only folders included.
void remove_tree(const fs::path& root) {
    std::error_code ec;
    fs::remove_all(root, ec);
}

// ---------------------------------------------------------------------------
// The tools.

using test::size_line;
using test::tool_line;

Bytes copy_body(std::size_t size, int version, int seed) {
    Bytes body(size);
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<std::uint8_t>(i * 37 + 11 + seed * (i / 97));
    body[3] = static_cast<std::uint8_t>(version);
    return body;
}

// A tool copying a body at its target version, to a new output in folders it
// makes, or over an existing output.
Case tool_case(const fs::path& root, const ToolProfile& tool, bool replace) {
    Case c;
    c.name = std::string(tool.tool_name) + (replace ? " replacing an output" : " to a new output");
    c.work = fs::canonical(root) / "work";
    const fs::path input = c.work / "in.bin";
    const fs::path output = replace ? c.work / "out" / "out.bin" : c.work / "new" / "sub" / "out.bin";
    const fs::path stash = fs::canonical(root) / "stash";
    fs::create_directories(stash);
    const Bytes body = copy_body(4000, tool.target_id, 1);
    test::write_data_file((stash / "in.bin").string(), tool, body, test::sample_header('U'));
    test::write_data_file((stash / "old.bin").string(), tool, copy_body(2500, tool.target_id, 5));
    const Bytes in_bytes = test::read_bytes((stash / "in.bin").string());
    const Bytes old_bytes = test::read_bytes((stash / "old.bin").string());
    const fs::path work = c.work;
    c.lay_out = [=] {
        remove_tree(work);
        fs::create_directories(work);
        test::write_bytes(input.string(), in_bytes);
        if (replace) {
            fs::create_directories(output.parent_path());
            test::write_bytes(output.string(), old_bytes);
        }
    };
    c.argv = {test::tool_path(tool.tool_name), "5.45", input.string(), output.string()};

    // The clean run, against what a copy must give: these lines, and the body.
    c.lay_out();
    c.clean = run_program(c.argv, root, nullptr);
    const int n = static_cast<int>(body.size());
    const std::string head = tool_line(tool, "target_id = " + std::to_string(tool.target_id) + " (V5.45)") + size_line(tool, "in", n);
    const std::string success = head + size_line(tool, "out", n) + tool_line(tool, "...OK!");
    EXPECT_EQ(c.clean.status, 0) << c.name;
    EXPECT_EQ(c.clean.out, success) << c.name;
    EXPECT_EQ(test::read_body(output.string(), tool), body) << c.name;
    const Bytes new_bytes = test::read_bytes(output.string());

    c.files = {{input.string(), in_bytes, std::nullopt, "in", true},
               {output.string(), replace ? std::optional<Bytes>(old_bytes) : std::nullopt, new_bytes, "out", false}};
    const std::string write_failed = head + size_line(tool, "out", n) + tool_line(tool, "write error...");
    const std::string read_failed = tool_line(tool, "target_id = " + std::to_string(tool.target_id) + " (V5.45)") +
                                    size_line(tool, "in", -1);
    const std::string read_short = tool_line(tool, "target_id = " + std::to_string(tool.target_id) + " (V5.45)") +
                                   size_line(tool, "in", -3);
    const std::string input_path = input.string();
    c.report = [=](const Run& run, const Injection&, bool exact) {
        Report r{{"in", true}, {"out", false}};
        EXPECT_EQ(run.err, "");
        if (exact || run.status == 0) {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, success);
            r["out"] = run.status == 0;
        } else if (run.status == 251) {
            EXPECT_EQ(run.out, write_failed);
            EXPECT_NE(run.marker_path, input_path) << "a failure to read the input reported as a write error";
        } else {
            // The reader's own code: -1 cannot open, -3 a read that fell short.
            EXPECT_EQ(run.status, 254);
            EXPECT_TRUE(run.out == read_failed || run.out == read_short) << run.out;
            EXPECT_EQ(run.marker_path, input_path) << "a failure elsewhere reported as an unreadable input";
        }
        return r;
    };
    return c;
}

TEST(FaultMatrix, Tools) {
    std::vector<const ToolProfile*> tools;
    if (full_matrix()) {
        for (int k = 0; k < OLDFMT_KIND_COUNT; ++k) tools.push_back(&tool_profile(static_cast<oldfmt_kind>(k)));
    } else {
        tools = {&tool_profile(OLDFMT_KIND_INITSTAT), &tool_profile(OLDFMT_KIND_SNAPSHOT)};
    }
    const std::vector<std::string> actions = {"EIO", "ENOSPC", "EINTR", "short", "kill"};
    for (const ToolProfile* tool : tools) {
        for (const bool replace : {false, true}) {
            test::TempDir root;
            Case c = tool_case(root.path(), *tool, replace);
            if (::testing::Test::HasFailure()) return;
            run_matrix(c, actions);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// ---------------------------------------------------------------------------
// `oldfmt convert` over a folder.

std::string error_text(int error) { return std::strerror(error); }

// The lines of a report, keyed by the input's path ("<path>: ...").
std::map<std::string, std::string> lines_by_input(const std::string& out, const std::vector<std::string>& inputs,
                                                  std::string& summary) {
    std::map<std::string, std::string> lines;
    std::istringstream s(out);
    std::string line;
    while (std::getline(s, line)) {
        bool matched = false;
        for (const std::string& in : inputs)
            if (line.rfind(in + ": ", 0) == 0) {
                lines[in] = line.substr(in.size() + 2);
                matched = true;
            }
        if (!matched) summary = line;
    }
    return lines;
}

Case convert_case(const fs::path& root, std::size_t count, bool in_place, int jobs) {
    Case c;
    c.name = "oldfmt convert " + std::string(in_place ? "--in-place" : "-o") + " -j " + std::to_string(jobs) + " on " +
             std::to_string(count) + " files";
    c.work = fs::canonical(root) / "work";
    const fs::path in_dir = c.work / "in", out_dir = in_place ? in_dir : c.work / "out";

    // Samples of every kind in turn, then copies at the target versions.
    std::vector<sample::SampleFile> samples = sample::make_samples();
    std::vector<sample::SampleFile> chosen;
    for (std::size_t i = 0; chosen.size() < count && i < samples.size(); ++i) chosen.push_back(samples[i]);
    for (int k = 0; chosen.size() < count; k = (k + 1) % OLDFMT_KIND_COUNT) {
        const ToolProfile& tool = tool_profile(static_cast<oldfmt_kind>(k));
        chosen.push_back({"copy_" + std::to_string(chosen.size()) + "_" + tool.tool_name + ".bin", &tool, ' ',
                          copy_body(600 + 40 * chosen.size(), tool.target_id, static_cast<int>(chosen.size()))});
    }
    const fs::path stash = fs::canonical(root) / "stash";
    fs::create_directories(stash);
    std::vector<std::string> names, inputs;
    std::map<std::string, Bytes> in_bytes;
    for (const sample::SampleFile& s : chosen) {
        EXPECT_TRUE(sample::write_sample(stash.string(), s)) << s.name;
        names.push_back(s.name);
        inputs.push_back((in_dir / s.name).string());
        in_bytes[s.name] = test::read_bytes((stash / s.name).string());
    }
    // Every other output exists already, with bytes of its own.
    std::map<std::string, Bytes> old_outputs;
    if (!in_place)
        for (std::size_t i = 0; i < names.size(); i += 2) old_outputs[names[i]] = Bytes(100 + i, static_cast<std::uint8_t>(i));
    const fs::path work = c.work;
    c.lay_out = [=] {
        remove_tree(work);
        fs::create_directories(in_dir);
        for (const auto& [name, bytes] : in_bytes) test::write_bytes((in_dir / name).string(), bytes);
        if (!in_place) {
            fs::create_directories(out_dir);
            for (const auto& [name, bytes] : old_outputs) test::write_bytes((out_dir / name).string(), bytes);
        }
    };
    c.argv = {test::tool_path("oldfmt"), "convert", "--release", "5.45", "-r", "-j", std::to_string(jobs)};
    if (in_place) {
        c.argv.push_back("--in-place");
    } else {
        c.argv.push_back("-o");
        c.argv.push_back(out_dir.string());
    }
    c.argv.push_back(in_dir.string());
    c.input_folders = {in_dir.string()};

    // The clean run: every file written is the one its kind's tool writes.
    c.lay_out();
    c.clean = run_program(c.argv, root, nullptr);
    std::string clean_summary;
    const auto clean_lines = lines_by_input(c.clean.out, inputs, clean_summary);
    EXPECT_EQ(clean_lines.size(), names.size()) << c.clean.out;
    EXPECT_EQ(c.clean.err, "");
    std::map<std::string, Bytes> new_outputs;
    static const std::regex written(R"(^(converted|copied) .*\((oldfmt_[a-z]+)\), \d+ -> \d+ bytes$)");
    const fs::path tool_dir = fs::canonical(root) / "tool-output";
    fs::create_directories(tool_dir);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto it = clean_lines.find(inputs[i]);
        std::smatch m;
        if (it == clean_lines.end() || !std::regex_match(it->second, m, written)) continue;
        new_outputs[names[i]] = test::read_bytes((out_dir / names[i]).string());
        const std::string tool_out = (tool_dir / names[i]).string();
        const test::RunResult by_tool =
            test::run_binary(test::tool_path(m[2].str()), {"5.45", (stash / names[i]).string(), tool_out});
        EXPECT_EQ(by_tool.status, 0) << names[i];
        EXPECT_EQ(test::read_bytes(tool_out), new_outputs[names[i]]) << names[i] << ": not the bytes of " << m[2].str();
    }
    EXPECT_GE(new_outputs.size(), count * 3 / 4) << c.clean.out;

    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const auto nb = new_outputs.find(name);
        const std::optional<Bytes> written_bytes = nb == new_outputs.end() ? std::nullopt : std::optional<Bytes>(nb->second);
        if (in_place) {
            c.files.push_back({inputs[i], in_bytes.at(name), written_bytes, inputs[i], true});
        } else {
            c.files.push_back({inputs[i], in_bytes.at(name), std::nullopt, inputs[i] + " (input)", true});
            const auto old = old_outputs.find(name);
            if (written_bytes || old != old_outputs.end())
                c.files.push_back({(out_dir / name).string(),
                                   old == old_outputs.end() ? std::nullopt : std::optional<Bytes>(old->second),
                                   written_bytes, inputs[i], false});
        }
    }
    const std::map<std::string, std::string> outputs_of = [&] {
        std::map<std::string, std::string> m;
        for (std::size_t i = 0; i < names.size(); ++i) m[inputs[i]] = (out_dir / names[i]).string();
        return m;
    }();
    const int clean_status = c.clean.status;
    const std::string clean_out = c.clean.out;
    c.report = [=](const Run& run, const Injection& in, bool exact) {
        Report r;
        for (const std::string& input : inputs) r[input + " (input)"] = true;
        if (exact) {
            EXPECT_EQ(run.status, clean_status);
            EXPECT_EQ(run.out, clean_out);
        }
        EXPECT_EQ(run.err, "");
        std::string summary;
        const std::string because = error_text(in.error());
        // The folder itself cannot be listed: one line for it, no file touched.
        // (When the stat() that tells a folder from a file fails, the folder
        // is taken for a file, and reading it says so.)
        std::string folder_line = in_dir.string() + ": failed (unreadable): " + because;
        if (in.call == "stat" && run.marker_path == in_dir.string())
            folder_line = in_dir.string() + ": failed (unreadable): " + error_text(EISDIR);
        if (run.out.rfind(folder_line + "\n", 0) == 0) {
            EXPECT_EQ(run.out, folder_line + "\n0 converted, 0 copied, 0 skipped, 1 failed\n");
            EXPECT_EQ(run.marker_path, in_dir.string());
            EXPECT_EQ(run.status, 1);
            for (const std::string& input : inputs) r[input] = false;
            return r;
        }
        const auto lines = lines_by_input(run.out, inputs, summary);
        std::size_t counts[4] = {};  // converted, copied, skipped, failed
        for (const std::string& input : inputs) {
            const auto now = lines.find(input), before = clean_lines.find(input);
            if (now == lines.end() || before == clean_lines.end()) {
                ADD_FAILURE() << "no line for " << input << ":\n" << run.out;
                continue;
            }
            const std::string& line = now->second;
            r[input] = line == before->second && std::regex_match(line, written);
            if (line == before->second) {
                ++counts[line.rfind("converted", 0) == 0 ? 0 : line.rfind("copied", 0) == 0 ? 1 : line.rfind("skipped", 0) == 0 ? 2 : 3];
                continue;
            }
            ++counts[3];
            const std::string write_error = "failed (write_error): cannot write " + outputs_of.at(input) + ": " + because;
            const std::string unreadable = "failed (unreadable): " + because;
            EXPECT_TRUE(line == write_error || line == unreadable) << input << ": " << line;
            if (line == unreadable) {
                EXPECT_EQ(run.marker_path, input) << "a failure elsewhere reported as an unreadable input";
            }
        }
        char expected_summary[128];
        std::snprintf(expected_summary, sizeof expected_summary, "%zu converted, %zu copied, %zu skipped, %zu failed",
                      counts[0], counts[1], counts[2], counts[3]);
        EXPECT_EQ(summary, expected_summary);
        EXPECT_EQ(run.status, counts[2] + counts[3] == 0 ? 0 : 1);
        return r;
    };
    return c;
}

TEST(FaultMatrix, ConvertFolder) {
    struct Config {
        std::size_t count;
        bool in_place;
        int jobs;
    };
    std::vector<Config> configs;
    if (full_matrix())
        configs = {{20, false, 1}, {20, false, 2}, {20, true, 1}, {20, true, 2}};
    else
        configs = {{8, false, 2}};
    const std::vector<std::string> actions =
        full_matrix() ? std::vector<std::string>{"EIO", "ENOSPC", "EINTR", "short", "kill"}
                      : std::vector<std::string>{"EIO", "ENOSPC", "EINTR"};
    for (const Config& config : configs) {
        test::TempDir root;
        Case c = convert_case(root.path(), config.count, config.in_place, config.jobs);
        if (::testing::Test::HasFailure()) return;
        run_matrix(c, actions);
        if (::testing::Test::HasFailure()) return;
    }
}

// ---------------------------------------------------------------------------
// `oldfmt convert` of an archive over an existing output archive.

#ifdef OLDFMT_ARCHIVES_BUILT
Case archive_case(const fs::path& root) {
    Case c;
    c.name = "oldfmt convert of a .tar into an existing .zip";
    c.work = fs::canonical(root) / "work";
    const fs::path stash = fs::canonical(root) / "stash";
    fs::create_directories(stash);
    const std::vector<sample::SampleFile> samples = sample::make_samples();
    std::vector<std::string> args = {"-c", "-f", (c.work / "in.tar").string(), "-C", stash.string()};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(sample::write_sample(stash.string(), samples.at(i)));
        args.push_back(samples.at(i).name);
    }
    const fs::path input = c.work / "in.tar", output = c.work / "out.zip";
    const Bytes old_bytes(5000, 0x33);
    const fs::path work = c.work;
    fs::create_directories(work);
    args.insert(args.begin(), "/usr/bin/bsdtar");
    const Run made = run_program(args, root, nullptr);
    EXPECT_EQ(made.status, 0) << made.err;
    const Bytes in_bytes = test::read_bytes(input.string());
    c.lay_out = [=] {
        remove_tree(work);
        fs::create_directories(work);
        test::write_bytes(input.string(), in_bytes);
        test::write_bytes(output.string(), old_bytes);
    };
    c.argv = {test::tool_path("oldfmt"), "convert", "--release", "5.45", input.string(), "-o", output.string()};
    c.lay_out();
    c.clean = run_program(c.argv, root, nullptr);
    EXPECT_EQ(c.clean.status, 0) << c.clean.out << c.clean.err;
    const Bytes new_bytes = test::read_bytes(output.string());
    c.files = {{input.string(), in_bytes, std::nullopt, "in", true},
               {output.string(), old_bytes, new_bytes, "out", false}};
    c.report = [=](const Run& run, const Injection& in, bool exact) {
        Report r{{"in", true}, {"out", run.status == 0}};
        if (exact || run.status == 0) {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, c.clean.out);
            return r;
        }
        EXPECT_EQ(run.status, 1) << run.err;
        // No entry is told written: the output archive was not (or its
        // folder not synced), for the reason injected.
        EXPECT_EQ(run.out.find(": converted "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(": failed ("), std::string::npos) << run.out;
        const bool told = run.out.find(error_text(in.error())) != std::string::npos;
        EXPECT_TRUE(told) << "the reason is not told:\n" << run.out;
        return r;
    };
    return c;
}

TEST(FaultMatrix, ConvertArchive) {
    test::TempDir root;
    Case c = archive_case(root.path());
    if (::testing::Test::HasFailure()) return;
    run_matrix(c, full_matrix() ? std::vector<std::string>{"EIO", "ENOSPC", "EINTR", "short", "kill"}
                                : std::vector<std::string>{"EIO", "ENOSPC", "EINTR"});
}
#endif

// ---------------------------------------------------------------------------
// oldfmt_write_file() from a C host.

Case host_case(const fs::path& root, bool replace) {
    Case c;
    c.name = std::string("oldfmt_write_file ") + (replace ? "replacing a file" : "to a new file");
    c.work = fs::canonical(root) / "work";
    const fs::path output = replace ? c.work / "out.bin" : c.work / "a" / "b" / "out.bin";
    const std::size_t size = 70000;
    Bytes pattern(size);
    for (std::size_t i = 0; i < size; ++i) pattern[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    const Bytes old_bytes(3000, 0x5A);
    const fs::path work = c.work;
    c.lay_out = [=] {
        remove_tree(work);
        fs::create_directories(work);
        if (replace) test::write_bytes(output.string(), old_bytes);
    };
    c.argv = {OLDFMT_FAULT_HOST, output.string(), std::to_string(size)};
    c.lay_out();
    c.clean = run_program(c.argv, root, nullptr);
    EXPECT_EQ(c.clean.status, 0);
    EXPECT_EQ(c.clean.out, "OK\n");
    EXPECT_EQ(test::read_bytes(output.string()), pattern);
    c.files = {{output.string(), replace ? std::optional<Bytes>(old_bytes) : std::nullopt, pattern, "out", false}};
    c.report = [=](const Run& run, const Injection& in, bool exact) {
        Report r{{"out", run.status == 0}};
        if (exact || run.status == 0) {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, "OK\n");
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "write_error: " + error_text(in.error()) + "\n");
        }
        EXPECT_EQ(run.err, "");
        return r;
    };
    return c;
}

TEST(FaultMatrix, WriteFileFromC) {
    if (!full_matrix()) GTEST_SKIP() << "in the full matrix only (make stress)";
    for (const bool replace : {false, true}) {
        test::TempDir root;
        Case c = host_case(root.path(), replace);
        if (::testing::Test::HasFailure()) return;
        run_matrix(c, {"EIO", "ENOSPC", "EINTR", "short", "kill"});
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
}  // namespace oldfmt
