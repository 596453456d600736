#include "convert/setup.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "common/bytes.h"
#include "convert/field_map.h"

namespace oldfmt {
namespace {

// Stretches copied unchanged {older, newer, width}, in older-offset order. The
// comments name the rules applied on top and what lies between the stretches.
constexpr Piece kCopied[] = {
    {0, 0, 4},                // body head: version byte 3
    {4, 4, 8},                // version byte 7
    {12, 12, 28},
    {40, 40, 272},
    {312, 312, 4},            // version byte 315
                              // older 316-1851: the 48 flag records
    {1852, 892, 100},
    {1952, 992, 88},
    {2040, 1080, 4},          // version byte 2043
    {2044, 1084, 4},
                              // newer 1088-1091 dropped
    {2048, 1092, 8},          // version byte 2051
    {2056, 1100, 4},          // version byte 2059
    {2060, 1104, 178},
                              // older 2238-2239 unwritten, newer 1282-1287 dropped
    {2240, 1288, 13156},      // holds the 64 pair entries
    {15396, 14444, 548},      // ten version bytes
    {15944, 14992, 36},
    {15980, 15028, 1286},
    {17266, 16314, 244},
    {17510, 16558, 24},
                              // older 17534-17535 unwritten, newer 16582-16583 dropped
    {17536, 16584, 168},
    {17704, 16752, 570},
                              // older 18274-18275 unwritten, newer 17322-17323 dropped
    {18276, 17324, 12},
    {18288, 17336, 4},        // version byte 18291
    {18292, 17340, 272},      // holds the 8 rows of grid entries
    {18564, 17612, 64},
    {18628, 17676, 288},
    {18916, 17964, 8},
    {18924, 17972, 212},
    {19136, 18184, 8},
                              // newer 18192-19091 dropped
};

// Older bytes that nothing writes (they keep the work buffer's 0xEE), and
// newer bytes that the older layout has no room for.
constexpr Range kUnwrittenOlder[] = {{2238, 2}, {17534, 2}, {18274, 2}};
constexpr Range kDroppedNewer[] = {{1088, 4}, {1282, 6}, {16582, 2}, {17322, 2}, {18192, 900}};

constexpr VersionByte kVersionBytes[] = {
    {3, 11},    {7, 7},     {315, 1},   {2043, 3},  {2051, 8},  {2059, 1},  {15399, 4},
    {15435, 4}, {15471, 4}, {15507, 4}, {15543, 4}, {15579, 4}, {15615, 4}, {15651, 4},
    {15687, 4}, {15851, 4}, {18291, 1},
};

// Flag entries (newer, 12 bytes: BlockHead, flag word, 6 data bytes) become
// flag records (older, 32 bytes).
constexpr std::size_t kFlags = 48;
constexpr std::size_t kFlagEntriesNewer = 316, kFlagEntrySize = 12;
constexpr std::size_t kFlagRecordsOlder = 316, kFlagRecordSize = 32;
constexpr std::uint8_t kFlagRecordVersion = 1;
// Carried from entry to record: head bytes 0-2, and data bytes 6-11 to 24-29.
constexpr Piece kFlagCopied[] = {{0, 0, 3}, {24, 6, 6}};

// Pair entries: 64 entries of 4 bytes from older offset 15074.
constexpr std::size_t kPairs = 64, kPairsOlder = 15074, kPairSize = 4;
constexpr std::uint8_t kPairReplacement[kPairSize] = {0xFF, 0xFF, 0x00, 0xFF};

// Grid entries: 8 rows of 34 bytes from older offset 18292, each 8 entries of
// 4 bytes and 2 bytes that are only copied.
constexpr std::size_t kGridRows = 8, kGridOlder = 18292, kGridRowSize = 34;
constexpr std::size_t kGridEntriesPerRow = 8, kGridEntrySize = 4;
constexpr std::uint8_t kGridSplitLead = 21;   // byte 1 is split into its nibbles
constexpr std::uint8_t kGridClearedLead = 29;  // from here up the entry is cleared

// Every older byte is copied, part of a flag record, or unwritten; every newer
// byte is copied, part of a flag entry, or dropped.
constexpr std::size_t kOlderRanges = std::size(kCopied) + kFlags + std::size(kUnwrittenOlder);
constexpr std::size_t kNewerRanges = std::size(kCopied) + kFlags + std::size(kDroppedNewer);

constexpr std::array<Range, kOlderRanges> older_ranges() {
    std::array<Range, kOlderRanges> out{};
    std::size_t n = 0;
    for (const Piece& p : kCopied) out[n++] = {p.older, p.width};
    for (std::size_t i = 0; i < kFlags; ++i) out[n++] = {kFlagRecordsOlder + kFlagRecordSize * i, kFlagRecordSize};
    for (const Range& r : kUnwrittenOlder) out[n++] = r;
    return out;
}

constexpr std::array<Range, kNewerRanges> newer_ranges() {
    std::array<Range, kNewerRanges> out{};
    std::size_t n = 0;
    for (const Piece& p : kCopied) out[n++] = {p.newer, p.width};
    for (std::size_t i = 0; i < kFlags; ++i) out[n++] = {kFlagEntriesNewer + kFlagEntrySize * i, kFlagEntrySize};
    for (const Range& r : kDroppedNewer) out[n++] = r;
    return out;
}

static_assert(covers_exactly_once(older_ranges(), kSetupOlderSize));
static_assert(covers_exactly_once(newer_ranges(), kSetupNewerSize));
// The rules read their values where a piece copied them.
static_assert(is_copied(kCopied, kPairsOlder, kPairs * kPairSize));
static_assert(is_copied(kCopied, kGridOlder, kGridRows * kGridRowSize));

std::uint8_t bit(std::uint16_t word, unsigned n) { return static_cast<std::uint8_t>((word >> n) & 1); }

// The flag word's bits 15 to 8 spread over the record; bits 7 to 0 are lost.
constexpr std::size_t kFlagWordAt = 4;
constexpr std::uint16_t kFlagBitsCarried = 0xFF00;

void unpack_flags(std::span<const std::uint8_t> entry, std::span<std::uint8_t> record, LossSink* sink,
                  std::int32_t index) {
    copy_pieces(entry, record, kFlagCopied);
    record[3] = kFlagRecordVersion;
    const std::uint16_t w = load_be16(entry, kFlagWordAt);
    if (sink)  // the lost bits are the word's second byte; the loss names the whole word it reports
        sink->bits(entry.subspan(kFlagWordAt, 2), OLDFMT_RULE_FLAG_LOW_BITS, {OLDFMT_BLOCK_FLAG_ENTRY, -1, index}, w,
                   kFlagBitsCarried);
    record[4] = bit(w, 15);
    record[5] = bit(w, 14);
    store_be32(record, 8, (w >> 12) & 3u);
    record[12] = bit(w, 11);
    store_be32(record, 16, (w >> 9) & 3u);
    record[20] = bit(w, 8);
}

bool in_range(std::uint8_t v, std::uint8_t low, std::uint8_t high) { return v >= low && v <= high; }

// The rules below rewrite copied bytes in place; for the report, the newer
// bytes they were copied from.
std::span<const std::uint8_t> newer_bytes(std::span<const std::uint8_t> body, std::size_t older, std::size_t width) {
    return body.subspan(newer_of(kCopied, older), width);
}

void rewrite_pair(std::span<std::uint8_t> e, LossSink* sink, std::span<const std::uint8_t> newer, std::int32_t index) {
    const bool matches = (in_range(e[2], 0, 3) && in_range(e[3], 16, 19)) ||
                         (in_range(e[0], 0, 3) && in_range(e[1], 16, 19));
    if (!matches) return;
    const std::uint32_t was = load_be32(e, 0);
    std::copy(std::begin(kPairReplacement), std::end(kPairReplacement), e.begin());
    if (sink) sink->rule(newer, OLDFMT_RULE_PAIR_ENTRY, {OLDFMT_BLOCK_PAIR_ENTRY, -1, index}, was, load_be32(e, 0));
}

void rewrite_grid_entry(std::span<std::uint8_t> e, LossSink* sink, std::span<const std::uint8_t> newer,
                        LossPlace place) {
    const std::uint32_t was = load_be32(e, 0);
    oldfmt_loss_rule rule;
    if (e[0] == kGridSplitLead) {
        const std::uint8_t b = e[1];
        e[1] = static_cast<std::uint8_t>(b >> 4);
        e[2] = static_cast<std::uint8_t>(b & 0x0F);
        e[3] = 0;
        rule = OLDFMT_RULE_GRID_SPLIT;
    } else if (e[0] >= kGridClearedLead) {
        std::fill(e.begin(), e.end(), std::uint8_t{0});
        rule = OLDFMT_RULE_GRID_CLEAR;
    } else {
        return;
    }
    if (sink) sink->rule(newer, rule, place, was, load_be32(e, 0));
}

}  // namespace

int setup_14_11(std::span<const std::uint8_t> body, std::span<std::uint8_t> work, LossSink* sink) {
    if (body.size() != kSetupNewerSize || work.size() < kSetupOlderSize) return -1;

    copy_pieces(body, work, kCopied);
    for (std::size_t i = 0; i < kFlags; ++i)
        unpack_flags(body.subspan(kFlagEntriesNewer + kFlagEntrySize * i, kFlagEntrySize),
                     work.subspan(kFlagRecordsOlder + kFlagRecordSize * i, kFlagRecordSize), sink,
                     static_cast<std::int32_t>(i));
    set_version_bytes(work, kVersionBytes);
    note_dropped(sink, body, kDroppedNewer);

    // The value rules work on the copied bytes in place.
    for (std::size_t e = 0; e < kPairs; ++e) {
        const std::size_t at = kPairsOlder + kPairSize * e;
        rewrite_pair(work.subspan(at, kPairSize), sink, newer_bytes(body, at, kPairSize), static_cast<std::int32_t>(e));
    }
    for (std::size_t r = 0; r < kGridRows; ++r)
        for (std::size_t j = 0; j < kGridEntriesPerRow; ++j) {
            const std::size_t at = kGridOlder + kGridRowSize * r + kGridEntrySize * j;
            rewrite_grid_entry(work.subspan(at, kGridEntrySize), sink, newer_bytes(body, at, kGridEntrySize),
                               {OLDFMT_BLOCK_GRID_ENTRY, static_cast<std::int32_t>(r), static_cast<std::int32_t>(j)});
        }

    return static_cast<int>(kSetupOlderSize);
}

}  // namespace oldfmt
