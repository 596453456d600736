#include "convert/initstat.h"

#include <array>
#include <iterator>

#include "convert/blocks.h"
#include "convert/field_map.h"

namespace oldfmt {
namespace {

// Stretches copied unchanged {older, newer, width}, in older-offset order. The
// comments name the rules applied on top and what lies between the stretches.
constexpr Piece kCopied[] = {
    {0, 0, 4},            // body head: version byte 3
    {4, 4, 2116},         // holds the eight remap runs
    {2120, 2120, 8},      // version byte 2123
    {2128, 2128, 580},
    {2708, 2708, 3600},
    {6308, 6308, 1744},
    {8052, 8052, 4},      // version byte 8055
                          // older 8056-16071: the four block groups
    {16072, 18440, 272},
    {16344, 18712, 4},    // version byte 16347
    {16348, 18716, 16},   // version byte 16351
    {16364, 18732, 4},    // version byte 16367
    {16368, 18736, 32},
                          // newer 18768-18803 dropped
    {16400, 18804, 340},  // version bytes 16403, 16407
    {16740, 19144, 2084},
    {18824, 21228, 4},    // version byte 18827
    {18828, 21232, 600},  // holds the 24 code items
    {19428, 21832, 4608},
    {24036, 26440, 724},
};

// Newer bytes that the older layout has no room for.
constexpr Range kDroppedNewer[] = {{18768, 36}};

constexpr VersionByte kVersionBytes[] = {
    {3, 9},     {2123, 9},  {8055, 3},  {16347, 3}, {16351, 3},
    {16367, 3}, {16403, 3}, {16407, 3}, {18827, 6},
};

// Four block groups back to back: a BlockHead (version 3), then four
// KeyMemBlocks shortened from 648 to 500 bytes.
constexpr std::size_t kGroups = 4, kBlocksPerGroup = 4, kGroupHeadSize = 4;
constexpr std::size_t kGroupsOlder = 8056, kGroupsNewer = 8056;
constexpr std::size_t kGroupOlderSize = kGroupHeadSize + kBlocksPerGroup * kKeyMemOlderSize;  // 2004
constexpr std::size_t kGroupNewerSize = kGroupHeadSize + kBlocksPerGroup * kKeyMemNewerSize;  // 2596
constexpr std::uint8_t kGroupVersion = 3;

constexpr Piece group_head(std::size_t g) {
    return {kGroupsOlder + kGroupOlderSize * g, kGroupsNewer + kGroupNewerSize * g, kGroupHeadSize};
}
constexpr std::size_t block_older(std::size_t g, std::size_t j) {
    return group_head(g).older + kGroupHeadSize + kKeyMemOlderSize * j;
}
constexpr std::size_t block_newer(std::size_t g, std::size_t j) {
    return group_head(g).newer + kGroupHeadSize + kKeyMemNewerSize * j;
}

// Remap runs: four pairs of 17-byte runs, an A-run then a B-run, every 152
// bytes from offset 18 (18-34 and 35-51, 170-186 and 187-203, ...).
struct Remap {
    std::uint8_t from, to;
};
constexpr Remap kRemapA[] = {{21, 13}, {22, 12}, {23, 11}, {24, 10}, {25, 21}};
constexpr Remap kRemapB[] = {{16, 13}, {17, 11}, {18, 9}, {19, 7}, {20, 16}};
constexpr std::size_t kRemapPairs = 4, kRemapFirst = 18, kRemapStride = 152, kRemapRunLength = 17;

// Code items: 24 items of 16 bytes from older offset 18852, each limited like
// a CodeBlock.
constexpr std::size_t kCodeItems = 24, kCodeItemsOlder = 18852, kCodeItemSize = 16;

// Every older byte is copied, part of a block group, or an unwritten KeyMemBlock
// tail; every newer byte is copied, part of a block group, or dropped.
constexpr std::size_t kMappedRanges = std::size(kCopied) + kGroups * (1 + kBlocksPerGroup);

constexpr std::array<Range, kMappedRanges> older_ranges() {
    std::array<Range, kMappedRanges> out{};
    std::size_t n = 0;
    for (const Piece& p : kCopied) out[n++] = {p.older, p.width};
    for (std::size_t g = 0; g < kGroups; ++g) {
        out[n++] = {group_head(g).older, kGroupHeadSize};
        for (std::size_t j = 0; j < kBlocksPerGroup; ++j) out[n++] = {block_older(g, j), kKeyMemOlderSize};
    }
    return out;
}

constexpr std::array<Range, kMappedRanges + std::size(kDroppedNewer)> newer_ranges() {
    std::array<Range, kMappedRanges + std::size(kDroppedNewer)> out{};
    std::size_t n = 0;
    for (const Piece& p : kCopied) out[n++] = {p.newer, p.width};
    for (std::size_t g = 0; g < kGroups; ++g) {
        out[n++] = {group_head(g).newer, kGroupHeadSize};
        for (std::size_t j = 0; j < kBlocksPerGroup; ++j) out[n++] = {block_newer(g, j), kKeyMemNewerSize};
    }
    for (const Range& r : kDroppedNewer) out[n++] = r;
    return out;
}

static_assert(covers_exactly_once(older_ranges(), kInitstatOlderSize));
static_assert(covers_exactly_once(newer_ranges(), kInitstatNewerSize));
// The code limit reads its items where a piece copied them.
static_assert(is_copied(kCopied, kCodeItemsOlder, kCodeItems * kCodeItemSize));

// Each byte is looked up once: a 25 in an A-run becomes 21 and stays 21.
void remap_run(std::span<std::uint8_t> run, std::span<const Remap> table) {
    for (std::uint8_t& b : run) {
        for (const Remap& r : table) {
            if (b == r.from) {
                b = r.to;
                break;
            }
        }
    }
}

}  // namespace

int initstat_13_9(std::span<const std::uint8_t> body, std::span<std::uint8_t> work, LossSink* sink) {
    if (body.size() != kInitstatNewerSize || work.size() < kInitstatOlderSize) return -1;

    copy_pieces(body, work, kCopied);
    for (std::size_t g = 0; g < kGroups; ++g) {
        const Piece head = group_head(g);
        copy_piece(body, work, head);
        work[head.older + 3] = kGroupVersion;
        for (std::size_t j = 0; j < kBlocksPerGroup; ++j)
            convert_keymem_fields(body.subspan(block_newer(g, j), kKeyMemNewerSize),
                                  work.subspan(block_older(g, j), kKeyMemOlderSize), true, sink,
                                  static_cast<std::int32_t>(kBlocksPerGroup * g + j));
    }
    set_version_bytes(work, kVersionBytes);
    note_dropped(sink, body, kDroppedNewer);

    // The value rules work on the copied bytes in place.
    for (std::size_t r = 0; r < kRemapPairs; ++r) {
        const std::size_t a_run = kRemapFirst + kRemapStride * r;
        remap_run(work.subspan(a_run, kRemapRunLength), kRemapA);
        remap_run(work.subspan(a_run + kRemapRunLength, kRemapRunLength), kRemapB);
    }
    for (std::size_t k = 0; k < kCodeItems; ++k) {
        const std::size_t at = kCodeItemsOlder + kCodeItemSize * k;
        limit_code(work.subspan(at, kCodeItemSize), sink, body.subspan(newer_of(kCopied, at), kCodeItemSize),
                   {OLDFMT_BLOCK_CODE_ITEM, -1, static_cast<std::int32_t>(k)});
    }

    return static_cast<int>(kInitstatOlderSize);
}

}  // namespace oldfmt
