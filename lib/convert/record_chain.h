// Record chains: 8-byte record headers (version, type, continuation flag,
// big-endian body length) each followed by a body whose size the type fixes,
// back to back until a continuation flag of 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "convert/losses.h"

namespace oldfmt {

// The record header's fields, one definition for every walker of chains.
inline constexpr std::size_t kRecordHeaderSize = 8;
inline constexpr std::size_t kRecordVersionAt = 3;
inline constexpr std::size_t kRecordTypeAt = 4;
inline constexpr std::size_t kRecordContinueAt = 5;  // 0 on the chain's last record
inline constexpr std::size_t kRecordLengthAt = 6;    // big-endian 16-bit body length

// Converts one version-13 record chain starting at source[0] into a version-9
// chain starting at destination[0]. Returns 0 when the chain was converted up
// to and including its last record (bytes after it are not read), or -1 when
// a record's type is unknown, its body does not lie inside `source`, or its
// converted body does not fit `destination`; that record's header is then
// already written (byte 3 = 9) and counted, and nothing of its body is. A
// header that does not fit 8 bytes into `source` or `destination` also gives
// -1, with nothing of it written and the counts left at the last whole record,
// so a chain whose continuation flags never reach 0 fails at its end.
// `consumed` and `produced` (each may be null: not wanted) are set to 0 on
// entry and receive the bytes taken and written, headers included.
// With a `sink`, the records are numbered from 0 in its context.
int motidashi_13_9(std::span<const std::uint8_t> source, std::int32_t* consumed,
                   std::span<std::uint8_t> destination, std::int32_t* produced, LossSink* sink = nullptr);

// Body size of a record of `type` at version 13, or 0 for a type that the
// conversion does not know.
std::size_t record_body_size_13(std::uint8_t type);

// Body size of a record of `type` at version 9 (what the conversion makes of
// it), or 0 for a type that the conversion does not know.
std::size_t record_body_size_9(std::uint8_t type);

}  // namespace oldfmt
