// `oldfmt convert` with two workers on a mixed folder. In the thread-sanitizer
// build (where this suite runs as the thread tests do) a data race in the
// program ends it with the sanitizer's exit status and report, which fail
// the test.
#include <gtest/gtest.h>

#include <filesystem>

#include "sample/samples.h"
#include "tests/test_util.h"

namespace oldfmt::test {
namespace {

namespace fs = std::filesystem;

TEST(OldfmtThreads, ConvertsAMixedFolderWithTwoWorkers) {
    TempDir dir;
    // Every sample four times over: enough files for both workers to stage,
    // commit and report at once.
    std::vector<std::string> written;
    for (int copy = 0; copy < 4; ++copy) {
        const std::string folder = dir / ("in/" + std::to_string(copy));
        for (const auto& s : sample::make_samples()) {
            ASSERT_TRUE(sample::write_sample(folder, s));
            if (s.tool->source_version && s.name.find("_short") == std::string::npos && s.name != "snapshot_v14.bin")
                written.push_back(std::to_string(copy) + "/" + s.name);
        }
    }
    const RunResult r = run_binary(tool_path("oldfmt"), {"convert", "--release", "5.45", "-r", "-j", "2", "--json",
                                                         "-o", dir / "out", dir / "in"});
    EXPECT_EQ(r.err.find("ThreadSanitizer"), std::string::npos) << r.err;
    EXPECT_NE(r.status, 66) << "the sanitizer's exit status";
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;  // 1: some files are skipped
    for (const std::string& name : written) EXPECT_TRUE(fs::is_regular_file(dir / ("out/" + name))) << name;
}

}  // namespace
}  // namespace oldfmt::test
