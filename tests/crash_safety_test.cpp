// A tool killed with SIGKILL at any moment leaves the output path with either
// its old bytes or the complete new file; only a temporary file, recognisable
// by its name, may stay behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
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

// Starts the tool, kills it after `delay`, and reaps it.
void run_and_kill(const std::string& program, const std::vector<std::string>& args, std::chrono::microseconds delay) {
    const std::vector<std::string> command = test::launch_command(program, args);
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    const timespec ts{static_cast<time_t>(delay.count() / 1000000), static_cast<long>(delay.count() % 1000000) * 1000};
    nanosleep(&ts, nullptr);
    ::kill(pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Removes temporary files left by a kill; fails on any other stray file.
void sweep_temporaries(const TempDir& dir, const std::vector<std::string>& expected) {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) != expected.end()) continue;
        EXPECT_NE(name.find(".oldfmt-tmp."), std::string::npos) << "stray file " << name;
        std::filesystem::remove(entry.path());
    }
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
};

TEST_F(CrashSafety, InPlaceConversionKilledAtRandomMoments) {
    int replaced = 0;
    for (int i = 0; i < kKills; ++i) {
        test::write_bytes(dir / "file", original);
        run_and_kill(tool, {"5.45", dir / "file", dir / "file"}, random_moment());
        const Bytes now = test::read_bytes(dir / "file");
        ASSERT_TRUE(now == original || now == converted) << "kill " << i << " left " << now.size() << " bytes";
        replaced += now == converted;
        sweep_temporaries(dir, {"original", "reference", "file"});
    }
    std::printf("in place: %d of %d kills came after the rename\n", replaced, kKills);
}

TEST_F(CrashSafety, ConversionOverAnExistingOutputKilledAtRandomMoments) {
    const Bytes old_output(4096, 0x3C);
    for (int i = 0; i < kKills; ++i) {
        test::write_bytes(dir / "out", old_output);
        run_and_kill(tool, {"5.45", dir / "original", dir / "out"}, random_moment());
        const Bytes now = test::read_bytes(dir / "out");
        ASSERT_TRUE(now == old_output || now == converted) << "kill " << i << " left " << now.size() << " bytes";
        sweep_temporaries(dir, {"original", "reference", "out"});
    }
}

}  // namespace
}  // namespace oldfmt
