// Keymem bodies: nothing but 536 KeyMemBlocks, 648 bytes each at version 5 and
// 500 bytes each at version 3.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "convert/losses.h"

namespace oldfmt {

inline constexpr std::size_t kKeymemBlocks = 536;
inline constexpr std::size_t kKeymemNewerSize = kKeymemBlocks * 648;  // 347328
inline constexpr std::size_t kKeymemOlderSize = kKeymemBlocks * 500;  // 268000

// Converts a version-5 keymem body into version 3 and returns its length,
// 268000. Block 535 is read only as far as its first 500 bytes, so a body of
// 347180 bytes suffices and bytes after the 536 blocks are ignored. Returns -1
// when the body is shorter than that or `work` cannot hold 268000 bytes.
int keymem_5_3(std::span<const std::uint8_t> body, std::span<std::uint8_t> work, LossSink* sink = nullptr);

}  // namespace oldfmt
