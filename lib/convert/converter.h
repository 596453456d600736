// The interface every body converter implements.
#pragma once

#include <cstdint>
#include <span>

namespace oldfmt {

// Converts a newer body into the older layout. `work` is the driver's work
// buffer: body.size() + 1024 bytes, every byte 0xEE; bytes the converter does
// not write keep 0xEE and go into the output as part of the older format.
// (Where the tool's row says that the converter writes every byte of its
// output, the driver leaves the buffer unfilled.)
// Returns the output length (the first m bytes of `work`), or a negative value
// when the body cannot be converted. Never reads or writes outside the spans.
using Converter = int (*)(std::span<const std::uint8_t> body, std::span<std::uint8_t> work);

inline constexpr std::uint8_t kFill = 0xEE;
inline constexpr std::size_t kWorkSlack = 1024;

// Set by the snapshot tool from header byte 8 ('U' marks a user snapshot)
// before its converter runs; read by the snapshot converter.
inline int IsUser = 0;

}  // namespace oldfmt
