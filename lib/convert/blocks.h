// Block shapes that recur inside several kinds of body, each with its one way
// of turning the newer layout into the older one. Source and destination never
// overlap; the caller hands each operation spans that hold the whole newer
// block (source) and room for the whole older block (destination).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "convert/losses.h"

namespace oldfmt {

// KeyMemBlock: 648 bytes newer, 500 older; the newer layout appends 148 bytes.
inline constexpr std::size_t kKeyMemNewerSize = 648;
inline constexpr std::size_t kKeyMemOlderSize = 500;
inline constexpr std::uint8_t kKeyMemOlderVersion = 3;

// CodeBlock: 216 bytes in both layouts; codes above 0x6FFF become 0x1001.
inline constexpr std::size_t kCodeBlockSize = 216;

// EffectMeBlock: 8888 bytes at version 12, 7704 at version 8.
inline constexpr std::size_t kEffectMeNewerSize = 8888;
inline constexpr std::size_t kEffectMeOlderSize = 7704;
inline constexpr std::uint8_t kEffectMeOlderVersion = 8;

// Every operation takes an optional sink (see losses.h) that is told what the
// operation drops and which rules it applies; `index` is the block's place
// among its parent's blocks of its kind, as the report names it.

// In place on an item whose first two bytes hold a big-endian code: a code
// above 0x6FFF (compared unsigned) becomes 0x1001; byte 5 becomes 0 always.
// `newer` is the source item that `item` is a copy of, for the report.
void limit_code(std::span<std::uint8_t> item, LossSink* sink = nullptr, std::span<const std::uint8_t> newer = {},
                LossPlace place = {});

// Copies the 216-byte CodeBlock, then applies limit_code to the copy.
void convert_code_block(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, LossSink* sink = nullptr,
                        std::int32_t index = -1);

// Whole-block form: copies bytes 0 to 499 and sets byte 3 to 3.
void convert_keymem_block(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, LossSink* sink = nullptr,
                          std::int32_t index = -1);

// Field-wise form: copies bytes 0 to 497 (byte 3 set to 3 when `set_version`);
// destination bytes 498 and 499 are left as they are (0xEE in a work buffer).
void convert_keymem_fields(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, bool set_version,
                           LossSink* sink = nullptr, std::int32_t index = -1);

// Converts a version-12 EffectMeBlock into a version-8 one. Always returns 0.
int ss_effect_me_12_8(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, LossSink* sink = nullptr);

}  // namespace oldfmt
