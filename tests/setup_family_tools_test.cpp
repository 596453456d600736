// oldfmt_powerup and oldfmt_sysprefs end to end, on the sample files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "convert/initstat.h"
#include "convert/setup.h"
#include "sample/samples.h"
#include "tests/test_util.h"

namespace oldfmt {
namespace {

using test::Bytes;

const sample::SampleFile& find_sample(const std::vector<sample::SampleFile>& samples, const std::string& name) {
    const auto it = std::find_if(samples.begin(), samples.end(), [&](const auto& s) { return s.name == name; });
    if (it == samples.end()) throw std::runtime_error("no sample " + name);
    return *it;
}

struct Case {
    std::string sample;
    int (*converter)(std::span<const std::uint8_t>, std::span<std::uint8_t>);
    int status;
    std::string out;
};

TEST(SetupFamilyTools, ConvertTheSampleFiles) {
    const Case cases[] = {
        {"initstat_v13.bin", initstat_13_9, 0,
         "oldfmt_powerup: target_id = 9 (V5.45)\n"
         "oldfmt_powerup: in size = 27164 (6A1Ch)\n"
         "oldfmt_powerup: 13 -> 9\n"
         "oldfmt_powerup: out size = 24760\n"
         "oldfmt_powerup: ...OK!\n"},
        {"initstat_v13_short.bin", initstat_13_9, 252,
         "oldfmt_powerup: target_id = 9 (V5.45)\n"
         "oldfmt_powerup: in size = 27163 (6A1Bh)\n"
         "oldfmt_powerup: 13 -> 9\n"
         "oldfmt_powerup: convert error...\n"},
        {"setup_v14.bin", setup_14_11, 0,
         "oldfmt_sysprefs: target_id = 11 (V5.45)\n"
         "oldfmt_sysprefs: in size = 19092 (4A94h)\n"
         "oldfmt_sysprefs: 14 -> 11\n"
         "oldfmt_sysprefs: out size = 19144 (4AC8h)\n"
         "oldfmt_sysprefs: ...OK!\n"},
        {"setup_v14_short.bin", setup_14_11, 252,
         "oldfmt_sysprefs: target_id = 11 (V5.45)\n"
         "oldfmt_sysprefs: in size = 19091 (4A93h)\n"
         "oldfmt_sysprefs: 14 -> 11\n"
         "oldfmt_sysprefs: convert error...\n"},
    };
    const auto samples = sample::make_samples();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        const sample::SampleFile& s = find_sample(samples, c.sample);
        test::TempDir dir;
        const std::string in = dir / "in.bin", out = dir / "out/converted.bin";
        test::write_data_file(in, *s.tool, s.body);
        const test::RunResult run = test::run_binary(test::tool_path(s.tool->tool_name), {"5.45", in, out});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        if (c.status != 0) {
            EXPECT_FALSE(std::filesystem::exists(dir / "out"));
            continue;
        }
        Bytes expected(s.body.size() + 1024, 0xEE);
        expected.resize(static_cast<std::size_t>(c.converter(s.body, expected)));
        EXPECT_EQ(test::read_body(out, *s.tool), expected);
        // The header goes out as read, but for its checksum and stored length
        // (bytes 36 to 43).
        Bytes written = test::read_bytes(out), read = test::read_bytes(in);
        ASSERT_EQ(written.size(), kHeaderSize + expected.size());
        written.resize(kHeaderSize);
        read.resize(kHeaderSize);
        std::fill_n(written.begin() + kChecksumOffset, 8, 0);
        std::fill_n(read.begin() + kChecksumOffset, 8, 0);
        EXPECT_EQ(written, read);
    }
}

}  // namespace
}  // namespace oldfmt
