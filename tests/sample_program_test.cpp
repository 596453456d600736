// The sample program's command line: --help, refused options and argument
// counts, and the files it writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <sstream>

#include "container/container.h"
#include "tests/test_util.h"

namespace oldfmt {
namespace {

namespace fs = std::filesystem;
using test::RunResult;
using test::TempDir;

RunResult run_sample(const std::vector<std::string>& args) {
    return test::run_binary(test::tool_path("oldfmt_sample"), args);
}

// Runs the sample program in an empty directory, which must stay empty.
class SampleProgramUsage : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd_ = fs::current_path();
        fs::current_path(cwd_.path());
    }
    void TearDown() override {
        EXPECT_TRUE(fs::is_empty(cwd_.path())) << "the sample program wrote into its working directory";
        fs::current_path(old_cwd_);
    }

private:
    TempDir cwd_;
    fs::path old_cwd_;
};

TEST_F(SampleProgramUsage, HelpPrintsTheUsage) {
    for (const char* option : {"--help", "-h"}) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{option}, {"--large", option}, {option, "dir"}}) {
            const RunResult r = run_sample(args);
            EXPECT_EQ(r.status, 0) << option;
            EXPECT_EQ(r.out.rfind("Usage: oldfmt_sample [--large] DIR\n", 0), 0u) << r.out;
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST_F(SampleProgramUsage, UsageErrorsExitTwoAndWriteNothing) {
    const std::vector<std::string> cases[] = {
        {},          {"--large"},        {"--bogus", "dir"}, {"dir", "-x"}, {"-large", "dir"},
        {"a", "b"},  {"--large", "a", "b"}, {""},             {"--", "a", "b"}, {"--help=1"},
    };
    for (const auto& args : cases) {
        const RunResult r = run_sample(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "(none)" : args[0]);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Try 'oldfmt_sample --help'."), std::string::npos) << r.err;
    }
}

// After "--" a name that starts with '-' is the directory; the files it lists
// are there and parse with their tool's container form.
TEST(SampleProgram, WritesTheListedFiles) {
    TempDir dir;
    const std::string target = dir / "-samples";
    const RunResult r = run_sample({"--", target});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::size_t files = 0;
    bool unsupported_sample = false;
    std::istringstream lines(r.out);
    for (std::string tool, name; lines >> tool >> name; ++files) {
        const ToolProfile* profile = find_tool_profile(tool);
        ASSERT_NE(profile, nullptr) << tool;
        SCOPED_TRACE(name);
        const test::Bytes body = test::read_body(target + "/" + name, *profile);
        ASSERT_GE(body.size(), 4u);
        // At least one sample has a version its tool neither converts nor copies.
        const int version = static_cast<std::int8_t>(body[3]);
        if (version > profile->target_id && profile->source_version != version) unsupported_sample = true;
    }
    EXPECT_EQ(files, static_cast<std::size_t>(std::distance(fs::directory_iterator(target), fs::directory_iterator())));
    EXPECT_TRUE(unsupported_sample);
}

TEST(SampleProgram, UnwritableDirectoryExitsOne) {
    TempDir dir;
    test::write_bytes(dir / "file", {1, 2, 3});
    const RunResult r = run_sample({dir / "file/below"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("oldfmt_sample: cannot write "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace oldfmt
