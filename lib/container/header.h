// The 48-byte header in front of every data file. Only user_mark, checksum and
// stored_length mean anything to this suite; every other byte is carried from
// the input file to the output file as it stands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/checked.h"

namespace oldfmt {

inline constexpr std::size_t kHeaderSize = 48;
inline constexpr std::size_t kUserMarkOffset = 8;
inline constexpr std::size_t kChecksumOffset = 36;
inline constexpr std::size_t kStoredLengthOffset = 40;

// Largest stored_length the readers accept, and the capacity of every
// decompression and compression buffer.
inline constexpr std::uint32_t kMaxStoredLength = 0x5FFFFF;
inline constexpr std::size_t kZlibCapacity = 0x600000;

using DataFileHeader = std::array<std::uint8_t, kHeaderSize>;

std::uint32_t stored_length(const DataFileHeader& header);
void set_stored_length(DataFileHeader& header, std::uint32_t length);

// Stored data plus pad bytes fill a multiple of 4 bytes: `padded` learns how
// many, unless that does not fit in a size_t (a stored_length near 2^32 with a
// 32-bit size_t).
[[nodiscard]] inline constexpr bool padded_length(std::size_t length, std::size_t& padded) {
    return checked_padded(length, padded);
}
// The pad bytes after `length` bytes of stored data, 0 to 3.
inline constexpr std::size_t pad_length(std::size_t length) { return (4 - length % 4) % 4; }

// XOR of the padded stored data taken as 4-byte words, each word read and the
// result stored in one and the same byte order: byte k of the checksum is the
// XOR of every byte whose index is k modulo 4. `padded.size()` is a multiple of 4.
std::array<std::uint8_t, 4> checksum_of(std::span<const std::uint8_t> padded);
// The checksum of `stored` followed by its pad bytes, set into the header.
void set_checksum(DataFileHeader& header, std::span<const std::uint8_t> stored, std::span<const std::uint8_t> pad);

// A user file has 'U' in header byte 8 (user_mark).
inline bool is_user_file(const DataFileHeader& header) { return header[kUserMarkOffset] == 'U'; }

// Body byte 3, the body's format version, read as a signed 8-bit number;
// `body` holds at least 4 bytes.
inline int body_version(std::span<const std::uint8_t> body) { return static_cast<std::int8_t>(body[3]); }

// The pad bytes of a plain container.
inline constexpr std::uint8_t kPlainPad = 0xEE;

}  // namespace oldfmt
