// Readers and writers of data file containers: a 48-byte header, the stored
// data (the body itself, or a zlib stream of it), then pad bytes up to a
// multiple of 4. This code knows nothing of what a body holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/buffer.h"
#include "container/header.h"
#include "container/output_file.h"

namespace oldfmt {

// Reader results (negative) besides the body length; the tools print them.
inline constexpr int kReadCannotOpen = -1;   // missing, unreadable, or a directory
inline constexpr int kReadBadLength = -2;    // stored_length is 0 or above 0x5FFFFF
inline constexpr int kReadTruncated = -3;    // fewer than stored_length bytes follow
inline constexpr int kReadInflateFailed = -4;  // damaged stream, or body above 0x600000
// A buffer could not be allocated. The library reports this; the tools' own
// readers (file_read, file_read_compress) report it as -3 when the stored data
// does not fit in memory and -4 when the body does not, as they always have.
inline constexpr int kReadOutOfMemory = -5;

enum class WriteStatus {
    ok,
    failed,           // the file could not be written completely (errno says why)
    compress_failed,  // zlib failed, or the stream exceeds 0x600000 bytes
    out_of_memory,    // a buffer could not be allocated
};

// Reads a plain container. Returns the body length (1 to 0x5FFFFF) and hands
// over a body of exactly that size, or returns a negative code and leaves
// `body` empty. The header receives the file's first 48 bytes (zeros where the
// file is shorter).
int file_read(const char* path, DataFileHeader& header, Buffer& body);

// Reads a compressed container. Returns the decompressed length (0 to
// 0x600000) with a body buffer of at least that size (`size` is the length).
int file_read_compress(const char* path, DataFileHeader& header, Buffer& body);

// The most bytes of a file that can matter to a reader: the header, the
// largest stored data and its pad bytes.
inline constexpr std::size_t kMostFileBytes = kHeaderSize + kMaxStoredLength + 3;

enum class WholeFile {
    read,
    cannot_read,    // it cannot be opened or read, or is a directory (errno says why)
    out_of_memory,  // errno ENOMEM
};

// Reads the file at `path` into `file`: every byte up to kMostFileBytes
// (later bytes can never matter), whatever kind of file it is.
WholeFile read_whole_file(const char* path, Buffer& file);

// The same readers over the bytes of a whole file held in memory
// (kReadOutOfMemory when memory runs out).
int parse_container(std::span<const std::uint8_t> file, bool compressed, DataFileHeader& header,
                    Buffer& body);

// A container ready to be written: the header with its stored_length and
// checksum set, the stored data, and the pad bytes after it. Plain pad bytes
// are 0xEE, compressed ones 0x00. `stored` points into the body handed to
// pack(), or into `stream` for a compressed container.
struct PackedContainer {
    DataFileHeader header;
    std::span<const std::uint8_t> stored;
    std::array<std::uint8_t, 3> pad_bytes{};
    std::size_t pad_length = 0;
    Buffer stream;

    std::span<const std::uint8_t> pad() const { return std::span(pad_bytes).first(pad_length); }
    std::size_t file_size() const { return kHeaderSize + stored.size() + pad_length; }  // pack() checked that it fits
};

// Packs `body` behind a copy of `header` in the given form (zlib level 6 for a
// compressed one). Returns ok, out_of_memory, or compress_failed (also for a
// plain body beyond 32 bits of length, or one whose file's size does not fit
// in a size_t).
WriteStatus pack(const DataFileHeader& header, std::span<const std::uint8_t> body, bool compressed,
                 PackedContainer& out);

// Writes a plain container of `body`, or a compressed one, as the new content
// of `path`: sets stored_length and checksum in `header`, creates the output
// directory, and replaces the output file atomically. A compression failure
// (or out_of_memory) leaves `header`, the directories and the files untouched.
// `temporaries` learns the temporary file's name (see output_file.h).
WriteStatus file_write(const char* path, DataFileHeader& header, std::span<const std::uint8_t> body,
                       TemporaryFiles* temporaries = nullptr);
WriteStatus file_write_compress(const char* path, DataFileHeader& header, std::span<const std::uint8_t> body,
                                TemporaryFiles* temporaries = nullptr);

}  // namespace oldfmt
