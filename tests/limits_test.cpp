// The largest inputs the containers accept, through the real tools.
#include <gtest/gtest.h>

#include "tests/chain_util.h"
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

TEST(Limits, LargestPlainBodyIsCopied) {
    TempDir dir;
    const Bytes body = pattern_body(0x5FFFFF, 9);
    test::write_data_file(dir / "in", powerup_profile, body);
    const auto r = test::run_binary(test::tool_path("oldfmt_powerup"), {"5.45", dir / "in", dir / "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "oldfmt_powerup: target_id = 9 (V5.45)\n"
              "oldfmt_powerup: in size = 6291455 (5FFFFFh)\n"
              "oldfmt_powerup: out size = 6291455\n"
              "oldfmt_powerup: ...OK!\n");
    EXPECT_EQ(test::read_body(dir / "out", powerup_profile), body);
}

TEST(Limits, LargestCompressedBodyIsCopied) {
    TempDir dir;
    const Bytes body = pattern_body(0x600000, 4);
    test::write_data_file(dir / "in", patternscene_profile, body);
    const auto r = test::run_binary(test::tool_path("oldfmt_patternscene"), {"5.45", dir / "in", dir / "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(test::read_body(dir / "out", patternscene_profile), body);
}

// About 196,600 small records in one chain, filling a 0x600000-byte body.
TEST(Limits, ChainOfManyRecordsFillingTheLargestBody) {
    TempDir dir;
    Bytes body = pattern_body(172, 13);
    const std::size_t records = (0x600000 - 172) / 32;
    for (std::size_t i = 0; i < records; ++i) test::append_record(body, static_cast<std::uint8_t>(46 + i % 56), i + 1 < records, 24);
    body.resize(0x600000, 0x77);  // bytes after the chain's end are ignored
    test::write_data_file(dir / "in", scene_profile, body);
    const auto r = test::run_binary(test::tool_path("oldfmt_scene"), {"5.45", dir / "in", dir / "out"});
    EXPECT_EQ(r.status, 0) << r.out;
    const Bytes out = test::read_body(dir / "out", scene_profile);
    ASSERT_EQ(out.size(), 172 + records * 32);
    EXPECT_EQ(out[3], 9);
    EXPECT_EQ(out[172 + 3], 9);
    EXPECT_EQ(out[out.size() - 32 + 3], 9);
}

}  // namespace
}  // namespace oldfmt
