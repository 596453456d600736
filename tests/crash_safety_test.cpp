// A tool, or `oldfmt convert`, stopped by a signal at any moment leaves each
// output path with either its old bytes or the complete new file. SIGKILL may
// leave temporary files, recognisable by their name; SIGINT, SIGTERM and
// SIGHUP leave nothing and end the process by that signal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <regex>

#include "sample/samples.h"
#include "tests/chain_bytes.h"
#include "tests/test_util.h"

namespace oldfmt {
namespace {

using test::Bytes;
using test::TempDir;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// A user snapshot of about 6 MiB: a head and 700 EffectMe records.
Bytes large_snapshot() {
    Bytes body(590);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 13 + 1);
    body[3] = 13;
    for (int r = 0; r < 700; ++r) test::append_record(body, static_cast<std::uint8_t>(1 + r % 4), r < 699, 8888);
    return body;
}

void sleep_for(microseconds delay) {
    const timespec ts{static_cast<time_t>(delay.count() / 1000000), static_cast<long>(delay.count() % 1000000) * 1000};
    nanosleep(&ts, nullptr);
}

bool is_temporary(const std::string& name) { return name.find(".oldfmt-tmp.") != std::string::npos; }

// One run of a tool whose directory is watched for the tool's temporary
// files. The tool starts with SIGINT, SIGTERM and SIGHUP at their default
// dispositions and unblocked, whatever the test process has, except SIGHUP
// when `ignore_hangup` is set.
class WatchedRun {
public:
    WatchedRun(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
               bool ignore_hangup = false) {
        watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(watch_, 0);
        EXPECT_GE(inotify_add_watch(watch_, dir.c_str(), IN_CREATE | IN_MOVED_FROM | IN_DELETE), 0);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults, none;
        sigemptyset(&defaults);
        sigemptyset(&none);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        struct sigaction ignore {}, saved{};
        ignore.sa_handler = SIG_IGN;
        if (ignore_hangup)
            sigaction(SIGHUP, &ignore, &saved);  // an ignored signal stays ignored across exec
        else
            sigaddset(&defaults, SIGHUP);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        started_ = Clock::now();
        pid_ = test::spawn_binary(program, args, &actions, &attr);
        if (ignore_hangup) sigaction(SIGHUP, &saved, nullptr);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~WatchedRun() {
        if (!reaped_) wait();
        if (watch_ >= 0) close(watch_);
    }
    WatchedRun(const WatchedRun&) = delete;
    WatchedRun& operator=(const WatchedRun&) = delete;

    // Waits until the tool has created a temporary file, for at most
    // `timeout`; returns whether it has.
    bool wait_for_temporary(microseconds timeout) {
        return wait_until(timeout, [this] { return temporary_created(); });
    }
    // The same for the rename of a temporary file over the output.
    bool wait_for_rename(microseconds timeout) {
        return wait_until(timeout, [this] { return read_events(), renamed_; });
    }

    // Whether the tool has created a temporary file by now.
    bool temporary_created() {
        read_events();
        return !temporaries.empty();
    }
    // How many temporary files were removed rather than renamed, by now.
    int temporaries_removed() {
        read_events();
        return removed_;
    }

    void kill(int sig) {
        if (pid_ > 0) ::kill(pid_, sig);  // never kill(-1): every process
    }

    // Reaps the tool; returns its wait status.
    int wait() {
        while (pid_ > 0 && waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        return status_;
    }

    Clock::duration since_start() const { return Clock::now() - started_; }

    std::vector<std::string> temporaries;  // names of the temporary files created so far

private:
    template <class Done>
    bool wait_until(microseconds timeout, Done done) {
        const auto end = Clock::now() + timeout;
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{watch_, POLLIN, 0};
            poll(&p, 1, static_cast<int>(std::min<long>(left, 100)));
        }
        return true;
    }

    void read_events() {
        alignas(inotify_event) char events[4096];
        ssize_t n;
        while ((n = read(watch_, events, sizeof events)) > 0) {
            for (char* at = events; at < events + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0 && is_temporary(event->name)) {
                    if (event->mask & IN_CREATE) temporaries.emplace_back(event->name);
                    if (event->mask & IN_MOVED_FROM) renamed_ = true;
                    if (event->mask & IN_DELETE) ++removed_;
                }
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

    int watch_ = -1;
    bool renamed_ = false;
    int removed_ = 0;
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    Clock::time_point started_;
};

// Fails on any file of `dir` not in `expected`. Temporary files are removed
// where `temporaries_allowed`, and are failures otherwise.
void check_directory(const TempDir& dir, const std::vector<std::string>& expected, bool temporaries_allowed) {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) != expected.end()) continue;
        if (temporaries_allowed && is_temporary(name)) {
            std::filesystem::remove(entry.path());
            continue;
        }
        ADD_FAILURE() << "stray file " << name;
        std::filesystem::remove(entry.path());
    }
}

std::string signal_name(int sig) {
    switch (sig) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "signal " + std::to_string(sig);
    }
}

class CrashSafety : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_data_file(dir / "original", tool_profile(OLDFMT_KIND_SNAPSHOT), large_snapshot(), test::sample_header('U'));
        original = test::read_bytes(dir / "original");
        // The complete new file, from an undisturbed run, which also measures
        // the whole run and the time from the temporary's creation to its
        // rename.
        WatchedRun run(tool, {"5.45", dir / "original", dir / "reference"}, dir.path());
        ASSERT_TRUE(run.wait_for_temporary(std::chrono::seconds(60)));
        const auto created = run.since_start();
        ASSERT_TRUE(run.wait_for_rename(std::chrono::seconds(60)));
        write_window = std::chrono::duration_cast<microseconds>(run.since_start() - created);
        const int status = run.wait();
        full_run = std::chrono::duration_cast<microseconds>(run.since_start());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        converted = test::read_bytes(dir / "reference");
        ASSERT_NE(converted, original);
    }

    TempDir dir;
    const std::string tool = test::tool_path("oldfmt_scene");
    Bytes original, converted;
    microseconds full_run{}, write_window{};
    std::mt19937 random{20261216};
    static constexpr int kKills = 25;
    // Kills aimed right at the temporary's creation, at most, when none of
    // the planned ones landed during the write.
    static constexpr int kExtraAimed = 40;

    // Any moment of a run, or a little after it.
    microseconds random_moment() { return random_delay(full_run * 12 / 10); }
    microseconds random_delay(microseconds most) {
        return microseconds(std::uniform_int_distribution<long>(0, most.count())(random));
    }
    // Waits for the moment to signal `run`: a random moment of the run or,
    // when `aimed`, `delay` after its temporary appeared.
    void wait_for_moment(WatchedRun& run, bool aimed, microseconds delay) {
        if (!aimed) return sleep_for(random_moment());
        EXPECT_TRUE(run.wait_for_temporary(full_run * 5 + std::chrono::seconds(5)));
        sleep_for(delay);
    }
};

// SIGKILL at random moments of the run, every other one aimed at the time
// between the temporary's creation and its rename: the output holds its old
// bytes or the complete new file, and only temporaries are left behind. Some
// kills must land during the write for the test to show anything; on a busy
// machine the aimed ones can all come too late, so more kills follow, right
// after the temporary appears, until one lands.
TEST_F(CrashSafety, ConversionsKilledAtRandomMoments) {
    const Bytes old_output(4096, 0x3C);
    for (const bool in_place : {true, false}) {
        const std::string output = in_place ? "file" : "out";
        const Bytes& old_bytes = in_place ? original : old_output;
        int during_write = 0, replaced = 0, runs = 0;
        // One run killed at a random moment, or `aimed` at the write after
        // `delay`; returns whether the kill landed during the write.
        const auto kill_once = [&](bool aimed, microseconds delay) {
            SCOPED_TRACE(std::string(in_place ? "in place" : "over an output") + " kill " + std::to_string(runs++) +
                         (aimed ? " after the temporary appeared" : ""));
            test::write_bytes(dir / output, old_bytes);
            bool created_before = false;
            {
                WatchedRun run(tool, {"5.45", dir / (in_place ? "file" : "original"), dir / output}, dir.path());
                wait_for_moment(run, aimed, delay);
                created_before = run.temporary_created();
                run.kill(SIGKILL);
            }
            const Bytes now = test::read_bytes(dir / output);
            EXPECT_TRUE(now == old_bytes || now == converted) << "left " << now.size() << " bytes";
            replaced += now == converted;
            check_directory(dir, {"original", "reference", "file", "out"}, true);
            return created_before && now == old_bytes;
        };
        for (int i = 0; i < kKills && !HasFailure(); ++i)
            during_write += i % 2 == 1 ? kill_once(true, random_delay(write_window / 2)) : kill_once(false, {});
        for (int extra = 0; during_write == 0 && extra < kExtraAimed && !HasFailure(); ++extra)
            during_write += kill_once(true, microseconds(0));
        std::printf("%s: %d of %d kills during the write, %d after the rename\n", output.c_str(), during_write, runs,
                    replaced);
        EXPECT_GT(during_write, 0) << "no kill landed during the write";
    }
}

// SIGINT, SIGTERM and SIGHUP at random moments of the run, and at random
// moments after the temporary file appeared: nothing is left behind, the
// output is intact, and the tool ends by the signal unless it had finished.
// Some signals must arrive during the write (temporary created, output not
// yet replaced) for the test to show anything: as above, more follow right
// after the temporary appears until one does, and it fails otherwise.
TEST_F(CrashSafety, TerminatingSignalsRemoveTheTemporaryAndEndTheProcess) {
    const std::regex temporary_name(R"((file|out)\.oldfmt-tmp\.[A-Za-z0-9]{6})");
    const Bytes old_output(4096, 0x3C);
    constexpr int kRunsPerCase = 8;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        int during_write = 0, runs = 0;
        // One run signalled at a random moment, or `aimed` at the write after
        // `delay`; returns whether the signal arrived during the write.
        const auto signal_once = [&](bool in_place, bool aimed, microseconds delay) {
            const std::string output = in_place ? "file" : "out";
            const Bytes& old_bytes = in_place ? original : old_output;
            SCOPED_TRACE(signal_name(sig) + (in_place ? " in place" : " over an output") + " run " +
                         std::to_string(runs++) + (aimed ? " after the temporary appeared" : ""));
            test::write_bytes(dir / output, old_bytes);
            WatchedRun run(tool, {"5.45", dir / (in_place ? "file" : "original"), dir / output}, dir.path());
            wait_for_moment(run, aimed, delay);
            const bool created_before = run.temporary_created();
            run.kill(sig);
            const int status = run.wait();
            run.temporary_created();

            bool arrived_during_write = false;
            const Bytes now = test::read_bytes(dir / output);
            EXPECT_TRUE(now == old_bytes || now == converted) << "left " << now.size() << " bytes";
            if (WIFEXITED(status)) {
                EXPECT_EQ(WEXITSTATUS(status), 0);
                EXPECT_EQ(now, converted);
            } else {
                EXPECT_TRUE(WIFSIGNALED(status));
                EXPECT_EQ(WTERMSIG(status), sig);
                arrived_during_write = created_before && now == old_bytes;
            }
            for (const auto& name : run.temporaries) EXPECT_TRUE(std::regex_match(name, temporary_name)) << name;
            check_directory(dir, {"original", "reference", "file", "out"}, false);
            return arrived_during_write;
        };
        for (const bool in_place : {true, false})
            for (int i = 0; i < kRunsPerCase && !HasFailure(); ++i)
                during_write += i % 2 == 1 ? signal_once(in_place, true, random_delay(write_window / 2))
                                           : signal_once(in_place, false, {});
        for (int extra = 0; during_write == 0 && extra < kExtraAimed && !HasFailure(); ++extra)
            during_write += signal_once(extra % 2 == 0, true, microseconds(0));
        std::printf("%s: %d of %d signals arrived during the write\n", signal_name(sig).c_str(), during_write, runs);
        EXPECT_GT(during_write, 0) << signal_name(sig) << " never arrived during the write";
    }
}

// Run under nohup, the tool ignores SIGHUP even while it writes.
TEST_F(CrashSafety, IgnoredHangupStaysIgnored) {
    for (int i = 0; i < 3; ++i) {
        test::write_bytes(dir / "file", original);
        WatchedRun run(tool, {"5.45", dir / "file", dir / "file"}, dir.path(), true);
        wait_for_moment(run, true, random_delay(write_window / 2));
        run.kill(SIGHUP);
        const int status = run.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_EQ(test::read_bytes(dir / "file"), converted);
        check_directory(dir, {"original", "reference", "file"}, false);
    }
}

// `oldfmt convert -j 2 --in-place` over 40 files, stopped by each signal at
// random moments and, until one lands while outputs are being written
// (temporaries exist), right after the first temporary appears: every file
// holds its old bytes or the kind's tool's output, and nothing else is left
// but temporaries (and their lock file) after SIGKILL, none after the
// others. A signal landed during the writes when SIGKILL left a temporary
// behind, or another signal ended the run while it had temporaries.
TEST(CrashSafetyOldfmt, KilledConvertRunsLeaveEveryFileOldOrNewMatchingTheTools) {
    TempDir dir;
    std::map<std::string, Bytes> original, converted;  // by sample name
    for (const sample::SampleFile& s : sample::make_samples()) {
        if (s.name != "snapshot_v13.bin" && s.name != "keyframe_v13.bin" && s.name != "initstat_v13.bin" &&
            s.name != "dmess_v9.bin")
            continue;
        ASSERT_TRUE(sample::write_sample(dir / "samples", s));
        original[s.name] = test::read_bytes(dir / ("samples/" + s.name));
        const test::RunResult r = test::run_binary(test::tool_path(s.tool->tool_name),
                                                   {"5.45", dir / ("samples/" + s.name), dir / ("converted-" + s.name)});
        ASSERT_EQ(r.status, 0) << r.out;
        converted[s.name] = test::read_bytes(dir / ("converted-" + s.name));
    }
    ASSERT_EQ(original.size(), 4u);
    std::mt19937 random(20261216);
    constexpr int kRandomRuns = 4;
    constexpr int kMostAimedRuns = 40;
    for (const int sig : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
        int landed = 0, runs = 0;
        // One run, signalled at a random moment or right after the first
        // temporary appears; returns whether it landed during the writes.
        const auto signal_once = [&](bool aimed) {
            SCOPED_TRACE((sig == SIGKILL ? std::string("SIGKILL") : signal_name(sig)) + " run " +
                         std::to_string(runs++) + (aimed ? " after a temporary appeared" : ""));
            const std::string in = dir / "in";
            std::filesystem::remove_all(in);
            std::filesystem::create_directories(in);
            std::map<std::string, std::string> sample_of;  // file name -> sample name
            int i = 0;
            for (int copy = 0; copy < 10; ++copy)
                for (const auto& [name, bytes] : original) {
                    const std::string file = std::to_string(i++) + "_" + name;
                    test::write_bytes(in + "/" + file, bytes);
                    sample_of[file] = name;
                }
            WatchedRun run(test::tool_path("oldfmt"), {"convert", "--release", "5.45", "-r", "-j", "2", "--in-place", in},
                           in);
            if (aimed)
                EXPECT_TRUE(run.wait_for_temporary(std::chrono::seconds(30)));
            else
                sleep_for(microseconds(random() % 60000));
            const bool writing = run.temporary_created();
            run.kill(sig);
            const int status = run.wait();
            const int removed = run.temporaries_removed();
            int left = 0;
            for (const auto& entry : std::filesystem::directory_iterator(in)) {
                const std::string name = entry.path().filename().string();
                if (!sample_of.count(name)) {
                    EXPECT_EQ(sig, SIGKILL) << name;
                    // A killed run also leaves the lock file that marks its temporaries.
                    EXPECT_TRUE(is_temporary(name) || name.rfind(".oldfmt-run._", 0) == 0) << name;
                    left += is_temporary(name);
                    continue;
                }
                const Bytes now = test::read_bytes(entry.path().string());
                const std::string& sample = sample_of[name];
                EXPECT_TRUE(now == original[sample] || now == converted[sample]) << name;
            }
            if (WIFSIGNALED(status)) {
                EXPECT_EQ(WTERMSIG(status), sig);
            } else {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
            }
            // The other signals stop the run: its staged files are committed
            // rather than removed.
            return sig == SIGKILL ? left > 0 : removed > 0 || (writing && WIFSIGNALED(status));
        };
        for (int i = 0; i < kRandomRuns && !HasFailure(); ++i) landed += signal_once(i % 2 == 1);
        for (int extra = 0; landed == 0 && extra < kMostAimedRuns && !HasFailure(); ++extra) landed += signal_once(true);
        std::printf("%s: %d of %d signals landed while outputs were being written\n",
                    sig == SIGKILL ? "SIGKILL" : signal_name(sig).c_str(), landed, runs);
        EXPECT_GT(landed, 0) << "no signal landed while outputs were being written";
    }
}

// Run under nohup, `oldfmt convert` ignores SIGHUP even while it writes.
TEST(CrashSafetyOldfmt, IgnoredHangupStaysIgnored) {
    TempDir dir;
    for (const sample::SampleFile& s : sample::make_samples()) {
        if (s.name == "snapshot_v13.bin") {
            ASSERT_TRUE(sample::write_sample(dir / "sample", s));
        }
    }
    const Bytes input = test::read_bytes(dir / "sample/snapshot_v13.bin");
    std::filesystem::create_directories(dir / "in");
    std::filesystem::create_directories(dir / "out");
    for (int i = 0; i < 40; ++i) test::write_bytes(dir / ("in/" + std::to_string(i) + ".bin"), input);
    WatchedRun run(test::tool_path("oldfmt"), {"convert", "--release", "5.45", "-r", "-j", "2", "-o", dir / "out", dir / "in"},
                   dir / "out", true);
    EXPECT_TRUE(run.wait_for_temporary(std::chrono::seconds(30)));
    run.kill(SIGHUP);
    const int status = run.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(std::filesystem::exists(dir / ("out/" + std::to_string(i) + ".bin"))) << i;
}

}  // namespace
}  // namespace oldfmt
