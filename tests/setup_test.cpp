// setup_14_11: the field map and its rules, on bodies built here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>

#include "common/bytes.h"
#include "convert/setup.h"
#include "sample/samples.h"
#include "tests/setup_family.h"
#include "tests/test_util.h"

namespace oldfmt {
namespace {

using test::Bytes;

constexpr std::size_t kNewer = 19092, kOlder = 19144;
constexpr std::size_t kNone = SIZE_MAX;    // older byte that nothing writes
constexpr std::size_t kByRule = SIZE_MAX - 1;  // older byte computed from the flag word

struct Converted {
    int result;
    Bytes work;
};

// The work buffer starts as 0xEE throughout, so a byte the conversion never writes can be told
// from one it sets to zero.
Converted convert(const Bytes& body, std::size_t work_size) {
    Converted c{0, Bytes(work_size, 0xEE)};
    c.result = setup_14_11(body, c.work);
    return c;
}
Converted convert(const Bytes& body) { return convert(body, body.size() + 1024); }

// The 48 newer entries of 12 bytes fill 316 to 891, and the 48 older records of 32 bytes fill 316
// to 1851. Each record adds 20 bytes, so what follows the table lies 48 * 20 = 960 bytes further
// on in the older body.
std::size_t flag_entry(std::size_t i) { return 316 + 12 * i; }
std::size_t flag_record(std::size_t i) { return 316 + 32 * i; }
std::size_t pair_older(std::size_t e) { return 15074 + 4 * e; }
// A row is 34 bytes: eight entries of 4 bytes and two more at its end. Passing j = 8 therefore
// gives the offset of those two bytes, which the grid test uses.
std::size_t grid_older(std::size_t r, std::size_t j) { return 18292 + 34 * r + 4 * j; }
std::size_t grid_newer(std::size_t r, std::size_t j) { return 17340 + 34 * r + 4 * j; }

// Older offset -> the version every conversion writes there.
std::map<std::size_t, std::uint8_t> version_bytes() {
    // Two tests lean on this map: one builds the expected zero-body image from it, the other
    // checks each listed byte against a source that holds something else.
    std::map<std::size_t, std::uint8_t> v = {{3, 11},    {7, 7},     {315, 1},   {2043, 3},
                                             {2051, 8},  {2059, 1},  {15687, 4}, {15851, 4}, {18291, 1}};
    for (std::size_t k = 0; k < 8; ++k) v[15399 + 36 * k] = 4;
    for (std::size_t i = 0; i < 48; ++i) v[flag_record(i) + 3] = 1;
    return v;
}

// Where older byte x comes from: a newer offset, kNone or kByRule.
std::size_t source_of(std::size_t x) {
    if (x < 316) return x;
    if (x < 1852) {
        const std::size_t i = (x - 316) / 32, in_record = (x - 316) % 32;
        if (in_record < 3) return flag_entry(i) + in_record;
        // Record bytes 24 to 29 come from entry bytes 6 to 11, for example 24 - 18 = 6. Entry
        // bytes 4 and 5 are the flag word and are not copied as they stand.
        if (in_record >= 24 && in_record < 30) return flag_entry(i) + in_record - 18;
        switch (in_record) {
            case 6: case 7: case 13: case 14: case 15: case 21: case 22: case 23: case 30: case 31:
                return kNone;
        }
        return kByRule;
    }
    // The shift shrinks in steps, from 960 to 956 to 952, where newer bytes are left out. Older
    // 2047 comes from newer 1087 but older 2048 from newer 1092, so newer 1088 to 1091 have no
    // older place.
    if (x < 2048) return x - 960;
    if (x < 2238) return x - 956;
    if (x < 2240 || x == 17534 || x == 17535 || x == 18274 || x == 18275) return kNone;
    return x - 952;
}

// Marks the bytes whose result depends on the value found there, the 64 pair entries and the 8 by
// 8 grid entries. A plain comparison with the source would fail on random data, so they have tests
// of their own.
bool rewritten_by_value(std::size_t x) {
    if (x >= pair_older(0) && x < pair_older(64)) return true;
    if (x < 18292 || x >= 18292 + 34 * 8) return false;
    return (x - 18292) % 34 < 32;  // not the two bytes at the end of a row
}

TEST(Setup, ZeroBodyGetsVersionBytesAndKeepsTheUnwrittenBytes) {
    // Byte 3 of this body is 0, not 14, and the conversion is still expected to succeed.
    const Converted out = convert(Bytes(kNewer, 0));
    ASSERT_EQ(out.result, static_cast<int>(kOlder));
    EXPECT_EQ(Bytes(out.work.begin(), out.work.begin() + kOlder), test::setup_of_zeros());
    EXPECT_EQ(Bytes(out.work.begin() + kOlder, out.work.end()), Bytes(1024 + kNewer - kOlder, 0xEE));
}

// Every byte that no value rule sets comes from its newer offset; version
// bytes are set whatever the source holds there.
TEST(Setup, EveryOtherByteComesFromItsNewerOffset) {
    Bytes body = sample::random_body(kNewer, 14, 71);
    const auto versions = version_bytes();
    for (const auto& v : versions) {
        const std::size_t from = source_of(v.first);
        // Puts 0xFF, which is no version in the map, where each version byte would be copied from,
        // so a copy in place of a fixed value shows. A record's own version byte has no source
        // offset; entry byte 3, at the same position in the entry, is used for it.
        body[from == kByRule ? flag_entry((v.first - 316) / 32) + 3 : from] = 0xFF;
    }
    const Converted out = convert(body);
    ASSERT_EQ(out.result, static_cast<int>(kOlder));
    for (std::size_t x = 0; x < kOlder; ++x) {
        const std::size_t from = source_of(x);
        if (const auto v = versions.find(x); v != versions.end()) {
            ASSERT_EQ(out.work[x], v->second) << "version byte " << x;
        } else if (from != kByRule && !rewritten_by_value(x)) {
            ASSERT_EQ(out.work[x], from == kNone ? 0xEE : body[from]) << "older byte " << x;
        }
    }
}

TEST(Setup, DroppedNewerBytesHaveNoInfluence) {
    const Bytes body = sample::random_body(kNewer, 14, 72);
    Bytes changed = body;
    struct Range {
        std::size_t from, to;
    };
    // These are the gaps in source_of(). For example, older 2237 comes from newer 1281 and the
    // next copied byte, older 2240, from newer 1288, which leaves out 1282 to 1287. Past newer
    // 18191 nothing is copied at all.
    for (const Range r : {Range{1088, 1092}, Range{1282, 1288}, Range{16582, 16584}, Range{17322, 17324},
                          Range{18192, 19092}})
        for (std::size_t x = r.from; x < r.to; ++x) changed[x] ^= 0x5A;
    for (std::size_t i = 0; i < 48; ++i) changed[flag_entry(i) + 5] ^= 0x5A;  // flag bits 7 to 0
    EXPECT_EQ(convert(body).work, convert(changed).work);
}

TEST(Setup, FlagWordsSpreadOverTheRecord) {
    constexpr std::uint8_t E = 0xEE;
    struct Case {
        std::uint16_t word;
        std::array<std::uint8_t, 17> record_4_to_20;
    };
    // Bit 15 goes to record byte 4, bit 14 to 5, bits 13 and 12 to 11, bit 11 to 12, bits 10 and 9
    // to 19, and bit 8 to 20. In 0xA5C3 the high byte is 1010 0101, which gives 1, 0, 2, 0, 2 and
    // 1 in that order. The low byte has no effect, as 0x00FF shows.
    const Case cases[] = {
        {0xFFFF, {1, 1, E, E, 0, 0, 0, 3, 1, E, E, E, 0, 0, 0, 3, 1}},
        {0xA5C3, {1, 0, E, E, 0, 0, 0, 2, 0, E, E, E, 0, 0, 0, 2, 1}},
        {0x00FF, {0, 0, E, E, 0, 0, 0, 0, 0, E, E, E, 0, 0, 0, 0, 0}},
        {0x2000, {0, 0, E, E, 0, 0, 0, 2, 0, E, E, E, 0, 0, 0, 0, 0}},
        {0x1000, {0, 0, E, E, 0, 0, 0, 1, 0, E, E, E, 0, 0, 0, 0, 0}},
        {0x0400, {0, 0, E, E, 0, 0, 0, 0, 0, E, E, E, 0, 0, 0, 2, 0}},
        {0x0200, {0, 0, E, E, 0, 0, 0, 0, 0, E, E, E, 0, 0, 0, 1, 0}},
    };
    // With 0xFF all around, the zeros expected at record bytes 8 to 10 and 16 to 18 must have been
    // written, not copied.
    Bytes body(kNewer, 0xFF);
    // Every fifth entry is used, up to entry 30, so a wrong stride in either table would show.
    for (std::size_t i = 0; i < std::size(cases); ++i) store_be16(body, flag_entry(5 * i) + 4, cases[i].word);
    const Converted out = convert(body);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto at = out.work.begin() + static_cast<std::ptrdiff_t>(flag_record(5 * i) + 4);
        EXPECT_EQ(Bytes(at, at + 17), Bytes(cases[i].record_4_to_20.begin(), cases[i].record_4_to_20.end()))
            << std::hex << cases[i].word;
    }
}

using Entry = std::array<std::uint8_t, 4>;

void put(Bytes& bytes, std::size_t at, const Entry& e) {
    std::copy(e.begin(), e.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}
Entry entry_at(const Bytes& bytes, std::size_t at) { return {bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]}; }

TEST(Setup, PairEntriesInEitherRangeAreReplaced) {
    constexpr Entry kReplaced = {0xFF, 0xFF, 0x00, 0xFF};
    struct Case {
        std::size_t entry;
        Entry in, out;
    };
    // One matching half is enough: entry 0 matches only in its first two bytes, entry 1 only in
    // its last two. The matching halves here have a first byte of 0 to 3 and a second of 0x10 to
    // 0x13. Entry 2 misses by its first byte, 0x04, entry 3 by its second, 0x14 and 0x0F. Entry 62
    // would match if the top bit of its first bytes were ignored, and has to stay.
    const Case cases[] = {
        {0, {0x02, 0x13, 0xEE, 0xEE}, kReplaced},
        {1, {0xEE, 0xEE, 0x03, 0x10}, kReplaced},
        {20, {0x00, 0x10, 0x00, 0x10}, kReplaced},
        {63, {0x03, 0x13, 0x04, 0x13}, kReplaced},
        {2, {0x04, 0x10, 0x04, 0x10}, {0x04, 0x10, 0x04, 0x10}},
        {3, {0x00, 0x14, 0x00, 0x0F}, {0x00, 0x14, 0x00, 0x0F}},
        {62, {0x80, 0x10, 0x83, 0x11}, {0x80, 0x10, 0x83, 0x11}},
    };
    constexpr Entry kMatching = {0x00, 0x10, 0x00, 0x10};
    Bytes body(kNewer, 0);
    for (const Case& c : cases) put(body, pair_older(c.entry) - 952, c.in);
    put(body, pair_older(0) - 952 - 4, kMatching);  // just outside the 64 entries
    put(body, pair_older(64) - 952, kMatching);
    const Converted out = convert(body);
    for (const Case& c : cases) EXPECT_EQ(entry_at(out.work, pair_older(c.entry)), c.out) << "entry " << c.entry;
    EXPECT_EQ(entry_at(out.work, pair_older(0) - 4), kMatching);
    EXPECT_EQ(entry_at(out.work, pair_older(64)), kMatching);
}

TEST(Setup, GridEntriesFollowTheirLeadByte) {
    struct Case {
        std::size_t row, col;
        Entry in, out;
    };
    // Lead byte 0x15 splits the second byte into its two halves and clears the fourth: 0xAB
    // becomes 0x0A, 0x0B. Leads 0x1D and 0xFF clear the whole entry, while 0x1C, just below, is
    // kept. 0x14 and 0x16 show that only 0x15 itself splits.
    const Case cases[] = {
        {0, 0, {0x15, 0xAB, 0x77, 0x88}, {0x15, 0x0A, 0x0B, 0x00}},
        {0, 7, {0x15, 0x0F, 0x55, 0x66}, {0x15, 0x00, 0x0F, 0x00}},
        {3, 2, {0x1C, 0x11, 0x22, 0x33}, {0x1C, 0x11, 0x22, 0x33}},
        {7, 7, {0x1D, 0x11, 0x22, 0x33}, {0x00, 0x00, 0x00, 0x00}},
        {5, 1, {0xFF, 0x01, 0x02, 0x03}, {0x00, 0x00, 0x00, 0x00}},
        {2, 4, {0x14, 0x99, 0x98, 0x97}, {0x14, 0x99, 0x98, 0x97}},
        {6, 3, {0x16, 0xAB, 0x77, 0x88}, {0x16, 0xAB, 0x77, 0x88}},
    };
    Bytes body(kNewer, 0);
    for (const Case& c : cases) put(body, grid_newer(c.row, c.col), c.in);
    // The two bytes at the end of every row look like lead bytes that would act.
    for (std::size_t r = 0; r < 8; ++r) {
        body[grid_newer(r, 8)] = r % 2 == 0 ? 0x15 : 0xFF;
        body[grid_newer(r, 8) + 1] = 0xAB;
    }
    const Converted out = convert(body);
    for (const Case& c : cases)
        EXPECT_EQ(entry_at(out.work, grid_older(c.row, c.col)), c.out) << "row " << c.row << " entry " << c.col;
    // Treated as a ninth entry, an even row would end in 0x15, 0x0A and an odd one in two zeros.
    for (std::size_t r = 0; r < 8; ++r) {
        EXPECT_EQ(out.work[grid_older(r, 8)], r % 2 == 0 ? 0x15 : 0xFF) << "row " << r;
        EXPECT_EQ(out.work[grid_older(r, 8) + 1], 0xAB) << "row " << r;
    }
}

}  // namespace

// The setup tool cases start from this same image, so they too expect 0xEE at the offsets nothing
// writes.
Bytes test::setup_of_zeros() {
    Bytes expected(kOlder, 0);
    for (const auto& [at, version] : version_bytes()) expected[at] = version;
    for (std::size_t i = 0; i < 48; ++i)
        for (std::size_t b : {6, 7, 13, 14, 15, 21, 22, 23, 30, 31}) expected[flag_record(i) + b] = 0xEE;
    for (std::size_t at : {2238, 2239, 17534, 17535, 18274, 18275}) expected[at] = 0xEE;
    return expected;
}

}  // namespace oldfmt
