// initstat_13_9 and setup_14_11, the two conversions of fixed-size bodies, and
// their tools oldfmt_powerup and oldfmt_sysprefs end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "convert/initstat.h"
#include "convert/setup.h"
#include "tests/setup_family.h"

namespace oldfmt {
namespace {

using test::Bytes;

struct Kind {
    const char* name;
    int (*converter)(std::span<const std::uint8_t>, std::span<std::uint8_t>, LossSink*);
    const ToolProfile& tool;
    std::size_t newer, older;
    std::uint8_t version;
    // A byte carried over from the body's end part: newer offset, older offset.
    std::size_t late_newer, late_older;
    Bytes (*of_zeros)();
};

const Kind kInitstat{"initstat", initstat_13_9, tool_profile(OLDFMT_KIND_INITSTAT), 27164, 24760, 13, 27163, 24759,
                     test::initstat_of_zeros};
const Kind kSetup{"setup", setup_14_11, tool_profile(OLDFMT_KIND_SETUP), 19092, 19144, 14, 18191, 19143, test::setup_of_zeros};

TEST(SetupFamily, OtherLengthsOrNoRoomGiveMinusOneAndWriteNothing) {
    for (const Kind& kind : {kInitstat, kSetup}) {
        struct Case {
            std::size_t body, work;
        };
        for (const Case c : {Case{kind.newer - 1, kind.newer + 1023}, Case{kind.newer + 1, kind.newer + 1025},
                             Case{0, 1024}, Case{kind.newer, kind.older - 1}}) {
            SCOPED_TRACE(testing::Message() << kind.name << ": body " << c.body << ", work " << c.work);
            Bytes work(c.work, 0xEE);
            EXPECT_EQ(kind.converter(Bytes(c.body, kind.version), work, nullptr), -1);
            EXPECT_EQ(work, Bytes(c.work, 0xEE));
        }
    }
}

// A body of zeros but for its version and a few carried-over bytes, and the
// same body one byte short.
TEST(SetupFamilyTools, ConvertFilesEndToEnd) {
    struct Case {
        const Kind& kind;
        std::size_t cut;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {kInitstat, 0, 0,
         "oldfmt_powerup: target_id = 9 (V5.45)\n"
         "oldfmt_powerup: in size = 27164 (6A1Ch)\n"
         "oldfmt_powerup: 13 -> 9\n"
         "oldfmt_powerup: out size = 24760\n"
         "oldfmt_powerup: ...OK!\n"},
        {kInitstat, 1, 252,
         "oldfmt_powerup: target_id = 9 (V5.45)\n"
         "oldfmt_powerup: in size = 27163 (6A1Bh)\n"
         "oldfmt_powerup: 13 -> 9\n"
         "oldfmt_powerup: convert error...\n"},
        {kSetup, 0, 0,
         "oldfmt_sysprefs: target_id = 11 (V5.45)\n"
         "oldfmt_sysprefs: in size = 19092 (4A94h)\n"
         "oldfmt_sysprefs: 14 -> 11\n"
         "oldfmt_sysprefs: out size = 19144 (4AC8h)\n"
         "oldfmt_sysprefs: ...OK!\n"},
        {kSetup, 1, 252,
         "oldfmt_sysprefs: target_id = 11 (V5.45)\n"
         "oldfmt_sysprefs: in size = 19091 (4A93h)\n"
         "oldfmt_sysprefs: 14 -> 11\n"
         "oldfmt_sysprefs: convert error...\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind.name << " cut by " << c.cut);
        Bytes body(c.kind.newer, 0);
        body[0] = 0x11, body[1] = 0x22, body[2] = 0x33, body[3] = c.kind.version;
        body[c.kind.late_newer] = 0x44;
        body.resize(c.kind.newer - c.cut);
        test::TempDir dir;
        const std::string in = dir / "in.bin", out = dir / "out/converted.bin";
        test::write_data_file(in, c.kind.tool, body);
        const test::RunResult run = test::run_binary(test::tool_path(c.kind.tool.tool_name), {"5.45", in, out});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        if (c.status != 0) {
            EXPECT_FALSE(std::filesystem::exists(dir / "out"));
            continue;
        }
        Bytes expected = c.kind.of_zeros();
        expected[0] = 0x11, expected[1] = 0x22, expected[2] = 0x33;
        expected[c.kind.late_older] = 0x44;
        EXPECT_EQ(test::read_body(out, c.kind.tool), expected);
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
