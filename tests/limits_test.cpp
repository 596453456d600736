// The largest inputs the containers accept, through the real tools.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/bytes.h"
#include "tests/chain_bytes.h"
#include "tests/test_util.h"

namespace oldfmt {
namespace {

using test::Bytes;
using test::TempDir;

Bytes pattern_body(std::size_t size, std::uint8_t version) {
    Bytes body(size);
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<std::uint8_t>(i ^ (i >> 11));
    body[3] = version;
    return body;
}

// The largest body each container form holds is copied whole; one byte more
// is refused when the file is read.
TEST(Limits, LargestBodiesAreCopiedAndOneByteMoreIsRefused) {
    struct Case {
        const ToolProfile& tool;
        std::size_t size;
        std::uint8_t version;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {tool_profile(OLDFMT_KIND_INITSTAT), 0x5FFFFF, 9, 0,
         "oldfmt_powerup: target_id = 9 (V5.45)\n"
         "oldfmt_powerup: in size = 6291455 (5FFFFFh)\n"
         "oldfmt_powerup: out size = 6291455\n"
         "oldfmt_powerup: ...OK!\n"},
        {tool_profile(OLDFMT_KIND_INITSTAT), 0x600000, 9, 254,
         "oldfmt_powerup: target_id = 9 (V5.45)\n"
         "oldfmt_powerup: in size = -2 (FFFFFFFEh)\n"},
        {tool_profile(OLDFMT_KIND_PATTERNSCENE), 0x600000, 4, 0,
         "oldfmt_patternscene: target_id = 4 (V5.45)\n"
         "oldfmt_patternscene: in size = 6291456 (600000h)\n"
         "oldfmt_patternscene: out size = 6291456 (600000h)\n"
         "oldfmt_patternscene: ...OK!\n"},
        {tool_profile(OLDFMT_KIND_PATTERNSCENE), 0x600001, 4, 254,
         "oldfmt_patternscene: target_id = 4 (V5.45)\n"
         "oldfmt_patternscene: in size = -4 (FFFFFFFCh)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tool.tool_name << ", " << c.size << " bytes");
        TempDir dir;
        const Bytes body = pattern_body(c.size, c.version);
        test::write_data_file(dir / "in", c.tool, body);
        const auto r = test::run_binary(test::tool_path(c.tool.tool_name), {"5.45", dir / "in", dir / "out"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        if (c.status == 0) {
            EXPECT_EQ(test::read_body(dir / "out", c.tool), body);
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir / "out"));
        }
    }
}

// About 196,600 small records in one chain, filling a 0x600000-byte body.
TEST(Limits, ChainOfManyRecordsFillingTheLargestBody) {
    TempDir dir;
    Bytes body = pattern_body(172, 13);
    const std::size_t records = (0x600000 - 172) / 32;
    for (std::size_t i = 0; i < records; ++i) test::append_record(body, static_cast<std::uint8_t>(46 + i % 56), i + 1 < records, 24);
    body.resize(0x600000, 0x77);  // bytes after the chain's end are ignored
    test::write_data_file(dir / "in", tool_profile(OLDFMT_KIND_SNAPSHOT), body);
    const auto r = test::run_binary(test::tool_path("oldfmt_scene"), {"5.45", dir / "in", dir / "out"});
    EXPECT_EQ(r.status, 0) << r.out;
    // Head and records keep their bytes but for the version bytes and the
    // head block's byte 3 (body byte 19).
    Bytes expected(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(172 + records * 32));
    expected[3] = 9;
    expected[19] = 2;
    for (std::size_t i = 0; i < records; ++i) expected[172 + 32 * i + 3] = 9;
    EXPECT_EQ(test::read_body(dir / "out", tool_profile(OLDFMT_KIND_SNAPSHOT)), expected);
}

// A keyframe body near the limit: a chain group of 40,000 items, each later
// item a difference chain, and a group of 65,535 six-byte items.
TEST(Limits, KeyframeWithTheLargestCounts) {
    TempDir dir;
    Bytes body = pattern_body(416, 13);
    for (std::size_t e = 0; e < 18; ++e) body[160 + 12 * e] = 0xFF;  // every entry empty...
    body[160] = 0, body[161] = 2;                                    // ...but a kind-2 group on count 0
    body[172] = 1, body[173] = 1;                                    // and a kind-1 group on count 1
    const std::size_t chain_items = 40000, plain_items = 65535;
    store_be16(body, 14, static_cast<std::uint16_t>(chain_items));
    store_be16(body, 16, static_cast<std::uint16_t>(plain_items));
    const Bytes item_head(120, 0x42);
    for (std::size_t j = 0; j < chain_items; ++j) {
        body.insert(body.end(), item_head.begin(), item_head.end());
        if (j == 0) {
            const Bytes record = {0x11, 0x22, 0x33, 13, 46, 0, 0, 24};
            body.insert(body.end(), record.begin(), record.end());
            body.insert(body.end(), 24, static_cast<std::uint8_t>(0x60));
        } else {  // one DiffRecord with one entry
            const Bytes diff = {0x00, 0x07, 0x13, 0x09, 0, 1, 46, 0, 0, 2, 0, 0, 0, static_cast<std::uint8_t>(j % 255 + 1)};
            body.insert(body.end(), diff.begin(), diff.end());
        }
    }
    body.insert(body.end(), plain_items * 6, std::uint8_t{0x5C});
    ASSERT_LE(body.size(), 0x600000u);
    test::write_data_file(dir / "in", tool_profile(OLDFMT_KIND_KEYFRAME), body);
    const auto r = test::run_binary(test::tool_path("oldfmt_timeline"), {"5.45", dir / "in", dir / "out"});
    EXPECT_EQ(r.status, 0) << r.out;
    Bytes expected = body;
    expected[3] = 9;
    expected[416 + 120 + 3] = 9;  // the base record's version
    EXPECT_EQ(test::read_body(dir / "out", tool_profile(OLDFMT_KIND_KEYFRAME)), expected);
}

}  // namespace
}  // namespace oldfmt
