// A tool killed with SIGKILL at any moment leaves the output path with either
// its old bytes or the complete new file; only a temporary file, recognisable
// by its name, may stay behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "tests/chain_bytes.h"
#include "tests/test_util.h"

extern char** environ;

namespace oldfmt {
namespace {

using test::Bytes;
using test::TempDir;

// A user snapshot of about 6 MiB: a head and 700 EffectMe records.
Bytes large_snapshot() {
    Bytes body(590);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 13 + 1);
    body[3] = 13;
    for (int r = 0; r < 700; ++r) test::append_record(body, static_cast<std::uint8_t>(1 + r % 4), r < 699, 8888);
    return body;
}

// Waits until a temporary output file is created in the directory that
// `watch` (an inotify descriptor) watches, for at most a few seconds.
void wait_for_temporary(int watch) {
    alignas(inotify_event) char events[4096];
    for (int waits = 0; waits < 50; ++waits) {
        pollfd p{watch, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(watch, events, sizeof events);
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            if (e->len > 0 && std::string(e->name).find(".oldfmt-tmp.") != std::string::npos) return;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
}

// Starts the tool, kills it after `delay`, and reaps it. With `watched`, the
// delay counts from the moment the tool creates its temporary file there, so
// that the kill lands while it writes the new file, or just after.
void run_and_kill(const std::string& program, const std::vector<std::string>& args, std::chrono::microseconds delay,
                  const std::string& watched = "") {
    const int watch = watched.empty() ? -1 : inotify_init1(IN_CLOEXEC);
    if (watch >= 0) inotify_add_watch(watch, watched.c_str(), IN_CREATE);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    if (watch >= 0) {
        wait_for_temporary(watch);
        ::close(watch);
    }
    const timespec ts{static_cast<time_t>(delay.count() / 1000000), static_cast<long>(delay.count() % 1000000) * 1000};
    nanosleep(&ts, nullptr);
    ::kill(pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Removes temporary files left by a kill; fails on any other stray file.
// Returns the number of temporary files removed.
int sweep_temporaries(const TempDir& dir, const std::vector<std::string>& expected) {
    int removed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) != expected.end()) continue;
        const bool temporary = name.find(".oldfmt-tmp.") != std::string::npos;
        EXPECT_TRUE(temporary) << "stray file " << name;
        removed += temporary;
        std::filesystem::remove(entry.path());
    }
    return removed;
}

class CrashSafety : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_data_file(dir / "original", scene_profile, large_snapshot(), test::sample_header('U'));
        original = test::read_bytes(dir / "original");
        // The complete new file, from an undisturbed run.
        const auto start = std::chrono::steady_clock::now();
        const auto r = test::run_binary(tool, {"5.45", dir / "original", dir / "reference"});
        full_run = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        ASSERT_EQ(r.status, 0) << r.out;
        converted = test::read_bytes(dir / "reference");
        ASSERT_NE(converted, original);
    }

    TempDir dir;
    const std::string tool = test::tool_path("oldfmt_scene");
    Bytes original, converted;
    std::chrono::microseconds full_run{};
    std::mt19937 random{20261216};
    static constexpr int kKills = 25;

    std::chrono::microseconds random_moment() {
        return std::chrono::microseconds(std::uniform_int_distribution<long>(0, full_run.count() * 12 / 10)(random));
    }
    // Kill number `i`: at a random moment of the run, or, every other time,
    // within a millisecond of the creation of the temporary file, since the
    // write takes a small part of a run.
    void run_and_kill_tool(int i, const std::vector<std::string>& args) {
        if (i % 2 == 0) return run_and_kill(tool, args, random_moment());
        const std::chrono::microseconds into_write(std::uniform_int_distribution<long>(0, 1000)(random));
        run_and_kill(tool, args, into_write, dir.path().string());
    }
};

TEST_F(CrashSafety, InPlaceConversionKilledAtRandomMoments) {
    int replaced = 0, during_write = 0;
    for (int i = 0; i < kKills; ++i) {
        test::write_bytes(dir / "file", original);
        run_and_kill_tool(i, {"5.45", dir / "file", dir / "file"});
        const Bytes now = test::read_bytes(dir / "file");
        ASSERT_TRUE(now == original || now == converted) << "kill " << i << " left " << now.size() << " bytes";
        replaced += now == converted;
        during_write += sweep_temporaries(dir, {"original", "reference", "file"}) > 0;
    }
    std::printf("in place: %d of %d kills came during the write, %d after the rename\n", during_write, kKills,
                replaced);
    EXPECT_GT(during_write, 0) << "no kill landed while the new file was being written";
}

TEST_F(CrashSafety, ConversionOverAnExistingOutputKilledAtRandomMoments) {
    const Bytes old_output(4096, 0x3C);
    int during_write = 0;
    for (int i = 0; i < kKills; ++i) {
        test::write_bytes(dir / "out", old_output);
        run_and_kill_tool(i, {"5.45", dir / "original", dir / "out"});
        const Bytes now = test::read_bytes(dir / "out");
        ASSERT_TRUE(now == old_output || now == converted) << "kill " << i << " left " << now.size() << " bytes";
        during_write += sweep_temporaries(dir, {"original", "reference", "out"}) > 0;
    }
    std::printf("over an output: %d of %d kills came during the write\n", during_write, kKills);
    EXPECT_GT(during_write, 0) << "no kill landed while the new file was being written";
}

}  // namespace
}  // namespace oldfmt
