// Readers and writers of data file containers: a 48-byte header, the stored
// data (the body itself, or a zlib stream of it), then pad bytes up to a
// multiple of 4. This code knows nothing of what a body holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/buffer.h"
#include "container/header.h"

namespace oldfmt {

// Reader results (negative) besides the body length.
inline constexpr int kReadCannotOpen = -1;   // missing, unreadable, or a directory
inline constexpr int kReadBadLength = -2;    // stored_length is 0 or above 0x5FFFFF
inline constexpr int kReadTruncated = -3;    // fewer than stored_length bytes follow
inline constexpr int kReadInflateFailed = -4;  // damaged stream, or body above 0x600000

// Writer results besides 0.
inline constexpr int kWriteFailed = -1;     // the file could not be written completely
inline constexpr int kCompressFailed = -2;  // zlib failed, or the stream exceeds 0x600000

// Reads a plain container. Returns the body length (1 to 0x5FFFFF) and hands
// over a body of exactly that size whose buffer has room for the pad bytes
// (`capacity` is the length rounded up to a multiple of 4), or returns a
// negative code and leaves `body` empty. The header receives the file's first
// 48 bytes (zeros where the file is shorter).
int file_read(const char* path, DataFileHeader& header, Buffer& body);

// Reads a compressed container. Returns the decompressed length (0 to
// 0x600000) with a body buffer of 0x600000 bytes whose `size` is that length.
int file_read_compress(const char* path, DataFileHeader& header, Buffer& body);

// The same two readers over the bytes of a whole file held in memory.
int parse_container(std::span<const std::uint8_t> file, bool compressed, DataFileHeader& header,
                    Buffer& body);

// Writes a plain container of the first `length` bytes of `buffer`. The pad
// bytes are the bytes that follow them in `buffer`, which must therefore hold
// `length` rounded up to a multiple of 4. Sets stored_length and checksum in
// `header`, creates the output directory, and replaces the output file
// atomically. Returns 0 or kWriteFailed.
int file_write(const char* path, DataFileHeader& header, std::span<const std::uint8_t> buffer,
               std::size_t length);

// Writes a compressed container of `body` (zlib level 6, pad bytes 0x00).
// Returns 0, kCompressFailed (header, directories and files untouched) or
// kWriteFailed.
int file_write_compress(const char* path, DataFileHeader& header, std::span<const std::uint8_t> body);

}  // namespace oldfmt
