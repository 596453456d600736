// initstat_13_9: the field map and its rules, on bodies built here.
#include <gtest/gtest.h>

#include <map>

#include "common/bytes.h"
#include "convert/initstat.h"
#include "sample/samples.h"
#include "tests/setup_family.h"
#include "tests/test_util.h"

namespace oldfmt {
namespace {

using test::Bytes;

// The 2404 bytes between the sizes are 16 blocks shrinking from 648 to 500 bytes (2368) plus 36
// bytes dropped at newer offset 18768. The shifts in newer_of rest on the same sums.
constexpr std::size_t kNewer = 27164, kOlder = 24760;
constexpr std::size_t kNone = SIZE_MAX;  // older byte that nothing writes

struct Converted {
    int result;
    Bytes work;
};

// The 0xEE filler marks bytes the conversion leaves unwritten. The expectations for block tails
// and for the space past the output depend on this value.
Converted convert(const Bytes& body, std::size_t work_size) {
    Converted c{0, Bytes(work_size, 0xEE)};
    c.result = initstat_13_9(body, c.work);
    return c;
}
Converted convert(const Bytes& body) { return convert(body, body.size() + 1024); }

// KeyMemBlock j of block group g.
std::size_t block_older(std::size_t g, std::size_t j) { return 8060 + 2004 * g + 500 * j; }
// Both layouts give a group a 4-byte head before its four blocks, so a group spans 4 + 4 * 500 =
// 2004 older bytes or 4 + 4 * 648 = 2596 newer ones.
std::size_t block_newer(std::size_t g, std::size_t j) { return 8060 + 2596 * g + 648 * j; }

// Older offset -> the version every conversion writes there.
std::map<std::size_t, std::uint8_t> version_bytes() {
    std::map<std::size_t, std::uint8_t> v = {{3, 9},     {2123, 9},  {8055, 3},  {16347, 3}, {16351, 3},
                                             {16367, 3}, {16403, 3}, {16407, 3}, {18827, 6}};
    // Each group head and each block inside it carries its own version in its byte 3.
    for (std::size_t g = 0; g < 4; ++g) {
        v[8056 + 2004 * g + 3] = 3;
        for (std::size_t j = 0; j < 4; ++j) v[block_older(g, j) + 3] = 3;
    }
    return v;
}

// Newer offset that older byte x is copied from, or kNone.
std::size_t newer_of(std::size_t x) {
    // Offsets agree up to the first group, and from there the shift grows with each block. Older
    // byte 10571 is in group 1 (2515 / 2004), block 1 (507 / 500), at byte 7, so it comes from
    // newer byte 11311.
    if (x < 8056) return x;
    if (x < 16072) {
        const std::size_t g = (x - 8056) / 2004, in_group = (x - 8056) % 2004;
        if (in_group < 4) return 8056 + 2596 * g + in_group;
        const std::size_t j = (in_group - 4) / 500, in_block = (in_group - 4) % 500;
        return in_block < 498 ? block_newer(g, j) + in_block : kNone;
    }
    // Past the groups the shift is 4 * 592 = 2368. From 16400 on it also skips the 36 dropped
    // bytes.
    return x < 16400 ? x + 2368 : x + 2404;
}

// A run is 34 bytes, 17 looked up in table A and then 17 in table B, repeated every 152 bytes.
bool in_remap_run(std::size_t x) {
    for (std::size_t r = 0; r < 4; ++r)
        if (x >= 18 + 152 * r && x <= 51 + 152 * r) return true;
    return false;
}

// Code and byte 5 of the 24 code items.
bool limited_by_code_rule(std::size_t x) {
    // The items' first two bytes hold the big-endian code.
    if (x < 18852 || x >= 18852 + 16 * 24) return false;
    const std::size_t in_item = (x - 18852) % 16;
    return in_item < 2 || in_item == 5;
}

TEST(Initstat, ZeroBodyGetsVersionBytesAndKeepsTheUnwrittenTails) {
    const Converted out = convert(Bytes(kNewer, 0));
    ASSERT_EQ(out.result, static_cast<int>(kOlder));
    EXPECT_EQ(Bytes(out.work.begin(), out.work.begin() + kOlder), test::initstat_of_zeros());
    // The 3428 bytes after the output must still be filler, which shows that the conversion writes
    // nothing past the size it returns.
    EXPECT_EQ(Bytes(out.work.begin() + kOlder, out.work.end()), Bytes(1024 + kNewer - kOlder, 0xEE));
}

// Every byte that no value rule sets comes from its newer offset; version
// bytes are set whatever the source holds there.
TEST(Initstat, EveryOtherByteComesFromItsNewerOffset) {
    Bytes body = sample::random_body(kNewer, 13, 61);
    const auto versions = version_bytes();
    // No version written is 0xFF, so a version byte copied from the source instead of being set
    // would fail here. This also overwrites the body's own version in byte 3.
    for (const auto& v : versions) body[newer_of(v.first)] = 0xFF;
    const Converted out = convert(body);
    ASSERT_EQ(out.result, static_cast<int>(kOlder));
    for (std::size_t x = 0; x < kOlder; ++x) {
        if (const auto v = versions.find(x); v != versions.end()) {
            ASSERT_EQ(out.work[x], v->second) << "version byte " << x;
        } else if (!in_remap_run(x) && !limited_by_code_rule(x)) {
            const std::size_t from = newer_of(x);
            ASSERT_EQ(out.work[x], from == kNone ? 0xEE : body[from]) << "older byte " << x;
        }
    }
}

// Flips the 36-byte gap and the last 150 bytes of every newer block, then compares whole work
// buffers, filler included. Bytes 498 and 499 count as dropped although the older block has room
// for them.
TEST(Initstat, DroppedNewerBytesHaveNoInfluence) {
    const Bytes body = sample::random_body(kNewer, 13, 62);
    Bytes changed = body;
    for (std::size_t x = 18768; x < 18804; ++x) changed[x] ^= 0x5A;
    for (std::size_t g = 0; g < 4; ++g)
        for (std::size_t j = 0; j < 4; ++j)
            for (std::size_t b = 498; b < 648; ++b) changed[block_newer(g, j) + b] ^= 0x5A;
    EXPECT_EQ(convert(body).work, convert(changed).work);
}

TEST(Initstat, RemapRunsLookEachByteUpOnce) {
    struct Case {
        std::size_t at;
        std::uint8_t in, out;
    };
    // Several results are themselves keys of the same table, so a second lookup would show: in
    // table A 25 gives 21, which would go on to 13, and in table B 20 gives 16, which would go on
    // to 13.
    const Case cases[] = {
        {17, 21, 21},                                             // just before the first A-run
        {18, 25, 21}, {19, 21, 13}, {20, 22, 12}, {21, 23, 11}, {22, 24, 10},  // A-run 0
        {23, 16, 16}, {24, 26, 26}, {34, 20, 20},                 // values table A leaves alone
        {35, 20, 16}, {36, 16, 13}, {37, 17, 11}, {38, 18, 9}, {39, 19, 7},    // B-run 0
        {40, 21, 21}, {41, 15, 15}, {51, 16, 13},                 // B-run 0, to its last byte
        {52, 16, 16}, {169, 25, 25},                              // between the runs
        {170, 25, 21}, {186, 21, 13}, {187, 20, 16}, {203, 19, 7}, {204, 19, 19},
        {322, 24, 10}, {338, 23, 11}, {339, 18, 9}, {355, 17, 11},
        {474, 22, 12}, {490, 25, 21}, {491, 17, 11}, {507, 20, 16}, {508, 20, 20},
    };
    Bytes body(kNewer, 0);
    // One offset serves input and output because the runs lie below 8056, where both layouts
    // agree.
    for (const Case& c : cases) body[c.at] = c.in;
    const Converted out = convert(body);
    for (const Case& c : cases) EXPECT_EQ(out.work[c.at], c.out) << "offset " << c.at << " value " << int{c.in};
}

TEST(Initstat, CodeItemsAreLimitedAndLoseByteFive) {
    struct Case {
        std::size_t item;
        std::uint16_t in, out;
    };
    // 0x6FFF is the last code kept, and anything above becomes 0x1001. 0x8000 and 0xFFFF would
    // slip through a signed comparison as negative numbers.
    const Case cases[] = {{0, 0x6FFF, 0x6FFF}, {1, 0x7000, 0x1001}, {6, 0x8000, 0x1001},
                          {17, 0xFFFF, 0x1001}, {22, 0x0000, 0x0000}, {23, 0x7000, 0x1001}};
    Bytes body(kNewer, 0xAB);  // every item's byte 5 is set, every other item's code is above 0x6FFF
    // 21256 is the older item offset 18852 plus the shift of 2404.
    for (const Case& c : cases) store_be16(body, 21256 + 16 * c.item, c.in);
    const Converted out = convert(body);
    for (const Case& c : cases) EXPECT_EQ(load_be16(out.work, 18852 + 16 * c.item), c.out) << "item " << c.item;
    for (std::size_t k = 0; k < 24; ++k) EXPECT_EQ(out.work[18852 + 16 * k + 5], 0) << "item " << k;
}

}  // namespace

// Holds only for a work buffer filled with 0xEE beforehand, since two bytes at the end of each
// block keep the filler. Zero needs no remapping or code limit, so version bytes are the only
// other nonzero ones.
Bytes test::initstat_of_zeros() {
    Bytes expected(kOlder, 0);
    for (const auto& [at, version] : version_bytes()) expected[at] = version;
    for (std::size_t g = 0; g < 4; ++g)
        for (std::size_t j = 0; j < 4; ++j) expected[block_older(g, j) + 498] = expected[block_older(g, j) + 499] = 0xEE;
    return expected;
}

}  // namespace oldfmt
