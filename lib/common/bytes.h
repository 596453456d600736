// Big-endian access to byte buffers. Every multi-byte number in a data file is
// big-endian; this is the one place that assembles or splits such numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace oldfmt {

// The loads index a subspan of the number's own bytes: the compiler then
// reads each number with one load (and a byte swap) instead of byte by byte.
inline std::uint16_t load_be16(std::span<const std::uint8_t> b, std::size_t at) {
    const auto n = b.subspan(at, 2);
    return static_cast<std::uint16_t>((n[0] << 8) | n[1]);
}

inline std::uint32_t load_be32(std::span<const std::uint8_t> b, std::size_t at) {
    const auto n = b.subspan(at, 4);
    return (std::uint32_t{n[0]} << 24) | (std::uint32_t{n[1]} << 16) | (std::uint32_t{n[2]} << 8) | std::uint32_t{n[3]};
}

inline void store_be16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

inline void store_be32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 24);
    b[at + 1] = static_cast<std::uint8_t>(v >> 16);
    b[at + 2] = static_cast<std::uint8_t>(v >> 8);
    b[at + 3] = static_cast<std::uint8_t>(v);
}

}  // namespace oldfmt
