// Record chains: 8-byte record headers (version, type, continuation flag,
// big-endian body length) each followed by a body whose size the type fixes,
// back to back until a continuation flag of 0.
#pragma once

#include <cstdint>
#include <span>

namespace oldfmt {

// Converts one version-13 record chain starting at source[0] into a version-9
// chain starting at destination[0]. Returns 0 when the chain was converted up
// to and including its last record, or -1 when a record's type is unknown, or
// a record header or body does not lie inside `source`, or the converted
// record does not fit `destination`. `consumed` and `produced` (each may be
// null) receive the bytes taken and written, headers included.
int motidashi_13_9(std::span<const std::uint8_t> source, std::int32_t* consumed,
                   std::span<std::uint8_t> destination, std::int32_t* produced);

}  // namespace oldfmt
