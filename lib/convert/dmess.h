// Dmess bodies: 444 bytes at version 9, 360 bytes at version 7. A head divided
// like a keyss head, one CodeBlock and one carried region; version 9 appends
// an 84-byte tail that version 7 does not have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "convert/losses.h"

namespace oldfmt {

inline constexpr std::size_t kDmessNewerSize = 444;
inline constexpr std::size_t kDmessOlderSize = 360;
// The converter reads no further: the version-9 tail is dropped unread.
inline constexpr std::size_t kDmessBytesRead = 360;

// Converts a version-9 dmess body into version 7 and returns its length, 360.
// The dropped tail is never read, so a body of 360 bytes suffices. Returns -1
// when the body is shorter than 360 bytes or `work` cannot hold 360 bytes.
int dmess_9_7(std::span<const std::uint8_t> body, std::span<std::uint8_t> work, LossSink* sink = nullptr);

}  // namespace oldfmt
