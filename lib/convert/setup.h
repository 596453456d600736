// Setup bodies: a fixed layout of 19092 bytes at version 14 and 19144 bytes at
// version 11. The older body is the longer one: it keeps 48 packed flag words
// as unpacked 32-byte flag records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "convert/losses.h"

namespace oldfmt {

inline constexpr std::size_t kSetupNewerSize = 19092;
inline constexpr std::size_t kSetupOlderSize = 19144;

// Converts a version-14 setup body into a version-11 one at the start of
// `work`. Returns 19144, or -1 without writing anything when the body is not
// exactly 19092 bytes long or `work` has no room for the result.
int setup_14_11(std::span<const std::uint8_t> body, std::span<std::uint8_t> work, LossSink* sink = nullptr);

}  // namespace oldfmt
