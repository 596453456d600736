#include "convert/blocks.h"

#include "common/bytes.h"
#include "convert/field_map.h"

namespace oldfmt {
namespace {

constexpr std::uint16_t kHighestKeptCode = 0x6FFF;
constexpr std::uint16_t kReplacementCode = 0x1001;

// Bytes 498 and 499 belong to the older layout but are not field groups 1-5.
constexpr std::size_t kKeyMemFieldBytes = 498;

// EffectMeBlock layout: the carried pieces {older, newer, width}, then the
// eight KeyMemBlocks and the nine CodeBlocks.
constexpr Piece kEffectMeCopied[] = {
    {0, 0, 4}, {4, 4, 320}, {324, 324, 1000}, {5324, 6508, 388}, {7656, 8840, 48},
};
constexpr std::size_t kEffectMeKeyMemNewer = 1324, kEffectMeKeyMemOlder = 1324, kEffectMeKeyMems = 8;
constexpr std::size_t kEffectMeVersionedKeyMems = 4;  // blocks 0-3 get version 3
constexpr std::size_t kEffectMeCodeNewer = 6896, kEffectMeCodeOlder = 5712, kEffectMeCodes = 9;

}  // namespace

void limit_code(std::span<std::uint8_t> item) {
    if (load_be16(item, 0) > kHighestKeptCode) store_be16(item, 0, kReplacementCode);
    item[5] = 0;
}

void convert_code_block(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
    copy_piece(src, dst, {0, 0, kCodeBlockSize});
    limit_code(dst);
}

void convert_keymem_block(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
    copy_piece(src, dst, {0, 0, kKeyMemOlderSize});
    dst[3] = kKeyMemOlderVersion;
}

void convert_keymem_fields(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, bool set_version) {
    copy_piece(src, dst, {0, 0, kKeyMemFieldBytes});
    if (set_version) dst[3] = kKeyMemOlderVersion;
}

int ss_effect_me_12_8(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
    copy_pieces(src, dst, kEffectMeCopied);
    dst[3] = kEffectMeOlderVersion;
    for (std::size_t i = 0; i < kEffectMeKeyMems; ++i)
        convert_keymem_fields(src.subspan(kEffectMeKeyMemNewer + kKeyMemNewerSize * i),
                              dst.subspan(kEffectMeKeyMemOlder + kKeyMemOlderSize * i),
                              i < kEffectMeVersionedKeyMems);
    for (std::size_t j = 0; j < kEffectMeCodes; ++j)
        convert_code_block(src.subspan(kEffectMeCodeNewer + kCodeBlockSize * j),
                           dst.subspan(kEffectMeCodeOlder + kCodeBlockSize * j));
    return 0;
}

}  // namespace oldfmt
