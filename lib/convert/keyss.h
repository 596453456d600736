// Keyss bodies: 1132 bytes at version 13, 984 bytes at version 9. A head with
// two BlockHeads, one KeyMemBlock, five carried regions and one CodeBlock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "convert/losses.h"

namespace oldfmt {

inline constexpr std::size_t kKeyssNewerSize = 1132;
inline constexpr std::size_t kKeyssOlderSize = 984;

// Converts a version-13 keyss body into version 9 and returns its length, 984.
// Bytes after the first 1132 are ignored. Returns -1 when the body is shorter
// than 1132 bytes or `work` cannot hold 984 bytes.
int keyss_13_9(std::span<const std::uint8_t> body, std::span<std::uint8_t> work, LossSink* sink = nullptr);

}  // namespace oldfmt
