/*
 * Turns newer blocks into the older layout by copying the bytes both share and then overwriting
 * the few that must differ in the copy. ss_effect_me_12_8 does this for a whole EffectMeBlock and
 * hands its nested blocks to convert_keymem_fields and convert_code_block, which passes its copy
 * on to limit_code. The source is only read, so an optional sink can still be shown the original
 * bytes after the copy has changed.
 */
#include "convert/blocks.h"

#include <algorithm>

#include "common/bytes.h"
#include "convert/field_map.h"

namespace oldfmt {
namespace {

constexpr std::uint16_t kHighestKeptCode = 0x6FFF;
constexpr std::uint16_t kReplacementCode = 0x1001;

// Bytes 498 and 499 belong to the older layout but are not field groups 1-5.
constexpr std::size_t kKeyMemFieldBytes = 498;

// What each form of the KeyMemBlock conversion leaves behind of the newer block.
constexpr Range kKeyMemBlockDropped[] = {{kKeyMemOlderSize, kKeyMemNewerSize - kKeyMemOlderSize}};
constexpr Range kKeyMemFieldsDropped[] = {{kKeyMemFieldBytes, kKeyMemNewerSize - kKeyMemFieldBytes}};

constexpr std::size_t kCodeAt = 0, kCodeWidth = 2, kClearedAt = 5;

// EffectMeBlock layout: the carried pieces {older, newer, width}, then the
// eight KeyMemBlocks and the nine CodeBlocks.
constexpr Piece kEffectMeCopied[] = {
    {0, 0, 4}, {4, 4, 320}, {324, 324, 1000}, {5324, 6508, 388}, {7656, 8840, 48},
};
// The KeyMemBlocks start at 1324 in both layouts but end at 1324 + 8 * 648 = 6508 in the newer and
// 1324 + 8 * 500 = 5324 in the older, so everything behind them moves down by 1184 bytes.
constexpr std::size_t kEffectMeKeyMemNewer = 1324, kEffectMeKeyMemOlder = 1324, kEffectMeKeyMems = 8;
constexpr std::size_t kEffectMeVersionedKeyMems = 4;  // blocks 0-3 get version 3
constexpr std::size_t kEffectMeCodeNewer = 6896, kEffectMeCodeOlder = 5712, kEffectMeCodes = 9;

}  // namespace

void limit_code(std::span<std::uint8_t> item, LossSink* sink, std::span<const std::uint8_t> newer, LossPlace place) {
    const std::uint16_t code = load_be16(item, kCodeAt);
    if (code > kHighestKeptCode) {
        store_be16(item, kCodeAt, kReplacementCode);
        if (sink) sink->rule(newer.subspan(kCodeAt, kCodeWidth), OLDFMT_RULE_CODE_LIMIT, place, code, kReplacementCode);
    }
    // Noted before the byte is cleared, because the old value is read from `item` itself; a byte
    // that is already 0 is noted too.
    if (sink) sink->rule(newer.subspan(kClearedAt, 1), OLDFMT_RULE_ITEM_BYTE_5, place, item[kClearedAt], 0);
    item[kClearedAt] = 0;
}

void convert_code_block(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, LossSink* sink,
                        std::int32_t index) {
    copy_piece(src, dst, {0, 0, kCodeBlockSize});
    limit_code(dst, sink, src, {OLDFMT_BLOCK_CODE, index});
}

void convert_keymem_block(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, LossSink* sink,
                          std::int32_t index) {
    copy_piece(src, dst, {0, 0, kKeyMemOlderSize});
    // After the copy, which brings the source's own byte 3 along.
    dst[3] = kKeyMemOlderVersion;
    note_dropped(sink, src.first(std::min(src.size(), kKeyMemNewerSize)), kKeyMemBlockDropped,
                 {OLDFMT_BLOCK_KEYMEM, index});
}

void convert_keymem_fields(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, bool set_version,
                           LossSink* sink, std::int32_t index) {
    copy_piece(src, dst, {0, 0, kKeyMemFieldBytes});
    if (set_version) dst[3] = kKeyMemOlderVersion;
    // `src` may run on past this block, as it does from ss_effect_me_12_8, so it is cut to 648
    // bytes. The dropped range, 498 to 647, includes the two bytes the older layout has room for
    // but does not receive here.
    note_dropped(sink, src.first(std::min(src.size(), kKeyMemNewerSize)), kKeyMemFieldsDropped,
                 {OLDFMT_BLOCK_KEYMEM, index});
}

int ss_effect_me_12_8(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, LossSink* sink) {
    const LossContext context(sink);
    if (sink) sink->parent = OLDFMT_BLOCK_EFFECT_ME;
    copy_pieces(src, dst, kEffectMeCopied);
    dst[3] = kEffectMeOlderVersion;
    // Blocks 4 to 7 keep byte 3 as the source has it.
    for (std::size_t i = 0; i < kEffectMeKeyMems; ++i)
        convert_keymem_fields(src.subspan(kEffectMeKeyMemNewer + kKeyMemNewerSize * i),
                              dst.subspan(kEffectMeKeyMemOlder + kKeyMemOlderSize * i),
                              i < kEffectMeVersionedKeyMems, sink, static_cast<std::int32_t>(i));
    for (std::size_t j = 0; j < kEffectMeCodes; ++j)
        convert_code_block(src.subspan(kEffectMeCodeNewer + kCodeBlockSize * j),
                           dst.subspan(kEffectMeCodeOlder + kCodeBlockSize * j), sink, static_cast<std::int32_t>(j));
    return 0;
}

}  // namespace oldfmt
