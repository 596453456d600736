// oldfmt_floor FORM INPUT OUTPUT [BODY]: the least work that any tool can do
// to turn INPUT into OUTPUT, for the benchmarks to compare the tools against.
// FORM is "plain" or "compressed". Without BODY the output body is the input's
// own body, as for a tool that copies it; with BODY it is the bytes of the
// file BODY, the body that a tool's converter made, so that the floor deflates,
// sums and writes exactly what the tool does. Either way OUTPUT gets the same
// bytes as the tool writes (pad bytes 0xEE for a plain body, 0 for a stream).
//
// It does only what no tool can avoid: read the input file (one read), inflate
// its stream (compressed form), deflate the output body at level 6 (compressed
// form), compute the container checksum, which is part of the output, write
// the new file beside OUTPUT, sync it and rename it over OUTPUT. It converts
// nothing: reading BODY stands in for making the output body, which has to be
// in memory to be deflated or written in one piece.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "common/bytes.h"

namespace {

constexpr std::size_t kHeaderSize = 48, kChecksumAt = 36, kStoredLengthAt = 40;
constexpr std::size_t kZlibCapacity = 0x600000;
constexpr std::uint8_t kPlainPad = 0xEE;

std::size_t padded(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

struct File {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
};

// Reads the whole file with one read, into a buffer with room for `extra`
// bytes more. Size 0 on failure.
File read_file(const char* path, std::size_t extra) {
    File file;
    const int fd = ::open(path, O_RDONLY);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) return file;
    const auto size = static_cast<std::size_t>(st.st_size);
    file.bytes.reset(new std::uint8_t[size + extra]);
    if (::read(fd, file.bytes.get(), size) == static_cast<ssize_t>(size)) file.size = size;
    ::close(fd);
    return file;
}

// XOR of 4-byte words, taken eight bytes at a time; both halves of the 64-bit
// sum are sums of 4-byte words of the data, so folding them gives the same.
void set_checksum(std::span<std::uint8_t> header, std::span<const std::uint8_t> data) {
    std::uint64_t acc = 0;
    std::size_t i = 0;
    for (; i + 8 <= data.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data.data() + i, 8);
        acc ^= word;
    }
    std::uint32_t sum = static_cast<std::uint32_t>(acc) ^ static_cast<std::uint32_t>(acc >> 32);
    if (i < data.size()) {
        std::uint32_t word;
        std::memcpy(&word, data.data() + i, 4);
        sum ^= word;
    }
    std::memcpy(header.data() + kChecksumAt, &sum, 4);
}

int fail(const char* what) {
    std::fprintf(stderr, "oldfmt_floor: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) return fail("usage: oldfmt_floor plain|compressed INPUT OUTPUT [BODY]");
    const bool compressed = std::strcmp(argv[1], "compressed") == 0;
    const std::string output = argv[3];
    const char* body_path = argc == 5 ? argv[4] : nullptr;

    File input = read_file(argv[2], 3);
    if (input.size < kHeaderSize) return fail("cannot read the input");
    const std::span<std::uint8_t> header(input.bytes.get(), kHeaderSize);
    const std::size_t stored = oldfmt::load_be32(header, kStoredLengthAt);
    if (stored > input.size - kHeaderSize) return fail("input shorter than its stored length");

    // The output body: the input's own, or BODY's bytes.
    std::span<std::uint8_t> body(input.bytes.get() + kHeaderSize, stored);
    std::unique_ptr<std::uint8_t[]> inflated;
    if (compressed) {
        inflated.reset(new std::uint8_t[kZlibCapacity]);
        uLongf n = kZlibCapacity;
        if (::uncompress(inflated.get(), &n, body.data(), body.size()) != Z_OK) return fail("cannot inflate");
        body = {inflated.get(), n};
    }
    File made;
    if (body_path) {
        made = read_file(body_path, 3);
        if (made.size == 0) return fail("cannot read the body");
        body = {made.bytes.get(), made.size};
    }

    std::span<const std::uint8_t> data;
    std::unique_ptr<std::uint8_t[]> stream;
    if (compressed) {
        stream.reset(new std::uint8_t[kZlibCapacity]);
        uLongf z = kZlibCapacity;
        if (::compress2(stream.get(), &z, body.data(), body.size(), 6) != Z_OK) return fail("cannot deflate");
        std::memset(stream.get() + z, 0, padded(z) - z);
        oldfmt::store_be32(header, kStoredLengthAt, static_cast<std::uint32_t>(z));
        data = {stream.get(), padded(z)};
    } else {
        // Both buffers have room for the pad bytes.
        std::memset(body.data() + body.size(), kPlainPad, padded(body.size()) - body.size());
        oldfmt::store_be32(header, kStoredLengthAt, static_cast<std::uint32_t>(body.size()));
        data = {body.data(), padded(body.size())};
    }
    set_checksum(header, data);

    const std::string temp = output + ".floor-tmp";
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || ::write(out, header.data(), kHeaderSize) != static_cast<ssize_t>(kHeaderSize) ||
        ::write(out, data.data(), data.size()) != static_cast<ssize_t>(data.size()) || ::fsync(out) != 0 ||
        ::close(out) != 0 || ::rename(temp.c_str(), output.c_str()) != 0)
        return fail("cannot write the output");
    return 0;
}
