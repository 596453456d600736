// Initstat bodies: a fixed layout of 27164 bytes at version 13 and 24760 bytes
// at version 9.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "convert/losses.h"

namespace oldfmt {

inline constexpr std::size_t kInitstatNewerSize = 27164;
inline constexpr std::size_t kInitstatOlderSize = 24760;

// Converts a version-13 initstat body into a version-9 one at the start of
// `work`. Returns 24760, or -1 without writing anything when the body is not
// exactly 27164 bytes long or `work` has no room for the result.
int initstat_13_9(std::span<const std::uint8_t> body, std::span<std::uint8_t> work, LossSink* sink = nullptr);

}  // namespace oldfmt
