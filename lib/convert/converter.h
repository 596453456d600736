// The interface every body converter implements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "convert/losses.h"

namespace oldfmt {

// Converts a newer body into the older layout. `work` is the work buffer:
// body.size() + 1024 bytes, every byte 0xEE; bytes the converter does not
// write keep 0xEE and go into the output as part of the older format. (Where
// the table of kinds says that the converter writes every byte of its output,
// the buffer is not filled.)
// `is_user` is true for a file whose header marks it a user file (byte 8 is
// 'U'); only the snapshot layout depends on it. Returns the output length
// (the first m bytes of `work`), or a negative value when the body cannot be
// converted (kConverterOutOfMemory when memory for scratch space ran out).
// Never reads or writes outside the spans. With a `sink` the converter also
// notes what the conversion loses (losses.h); the tools pass none.
using Converter = int (*)(std::span<const std::uint8_t> body, std::span<std::uint8_t> work, bool is_user,
                          LossSink* sink);

// The converters whose layout does not depend on the user mark.
template <int (*convert)(std::span<const std::uint8_t>, std::span<std::uint8_t>, LossSink*)>
int ignores_user(std::span<const std::uint8_t> body, std::span<std::uint8_t> work, bool, LossSink* sink) {
    return convert(body, work, sink);
}

inline constexpr int kConverterOutOfMemory = -2;

inline constexpr std::uint8_t kFill = 0xEE;
inline constexpr std::size_t kWorkSlack = 1024;

}  // namespace oldfmt
