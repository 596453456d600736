// Snapshot bodies: a fixed head followed by one record chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "convert/losses.h"

namespace oldfmt {

// The head in front of the record chain: 172 bytes at both versions, or for a
// user snapshot (header byte 8 'U') 590 bytes at version 13 and 284 at 9.
inline constexpr std::size_t kSnapshotHeadSize = 172;
inline constexpr std::size_t kSnapshotUserHeadNewerSize = 590;
inline constexpr std::size_t kSnapshotUserHeadOlderSize = 284;

// Converts a version-13 snapshot body into version 9. The head layout follows
// `is_user`: a user snapshot's 570-byte head block is cut to 264 bytes, any
// other head keeps its 152. Returns the version-9 length, or -1 when the body is
// shorter than its head or its record chain cannot be converted.
int snapshot_13_9(std::span<const std::uint8_t> body, std::span<std::uint8_t> work, bool is_user,
                  LossSink* sink = nullptr);

}  // namespace oldfmt
