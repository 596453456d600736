#include "container/container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "container/output_file.h"

namespace oldfmt {
namespace {

// Reads until `out` is full or the file ends; returns the bytes read, or -1.
long read_up_to(int fd, std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long>(got);
}

// 0 when the header's stored_length is one the readers accept, else kReadBadLength.
int check_stored_length(const DataFileHeader& header) {
    const std::uint32_t length = stored_length(header);
    return (length == 0 || length > kMaxStoredLength) ? kReadBadLength : 0;
}

// The stored data of a plain container is handed over as its body, with room
// for the pad bytes after it, so that a body copied unchanged can be written
// back from its own buffer.
bool allocate_stored(Buffer& stored, std::size_t length) {
    return stored.allocate(length, padded_length(length));
}

// Turns the stored data into the body: a plain body is the stored data itself,
// a compressed one is inflated into a buffer of 0x600000 bytes.
int unpack_stored(bool compressed, Buffer& stored, Buffer& body) {
    if (!compressed) {
        body = std::move(stored);
        return static_cast<int>(body.size);
    }
    Buffer inflated;
    if (!inflated.allocate(kZlibCapacity)) return kReadInflateFailed;
    uLongf length = kZlibCapacity;
    const int rc = ::uncompress(inflated.data.get(), &length, stored.data.get(), stored.size);
    stored = Buffer{};
    if (rc != Z_OK) return kReadInflateFailed;
    inflated.size = length;
    body = std::move(inflated);
    return static_cast<int>(length);
}

int read_file(const char* path, bool compressed, DataFileHeader& header, Buffer& body) {
    body = Buffer{};
    header.fill(0);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kReadCannotOpen;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || read_up_to(fd, header) < 0) {
        ::close(fd);
        return kReadCannotOpen;
    }
    if (const int bad = check_stored_length(header)) {
        ::close(fd);
        return bad;
    }
    Buffer stored;
    if (!allocate_stored(stored, stored_length(header))) {
        ::close(fd);
        return kReadTruncated;
    }
    const long got = read_up_to(fd, stored.bytes());
    ::close(fd);
    if (got != static_cast<long>(stored.size)) return kReadTruncated;
    return unpack_stored(compressed, stored, body);
}

int write_stored(const char* path, DataFileHeader& header, std::span<const std::uint8_t> padded) {
    set_checksum(header, padded);
    return replace_file(path, header, padded) ? 0 : kWriteFailed;
}

}  // namespace

int file_read(const char* path, DataFileHeader& header, Buffer& body) {
    return read_file(path, false, header, body);
}

int file_read_compress(const char* path, DataFileHeader& header, Buffer& body) {
    return read_file(path, true, header, body);
}

int parse_container(std::span<const std::uint8_t> file, bool compressed, DataFileHeader& header,
                    Buffer& body) {
    body = Buffer{};
    header.fill(0);
    std::copy_n(file.begin(), std::min(file.size(), kHeaderSize), header.begin());
    if (const int bad = check_stored_length(header)) return bad;
    const std::size_t length = stored_length(header);
    if (file.size() < kHeaderSize || file.size() - kHeaderSize < length) return kReadTruncated;
    Buffer stored;
    if (!allocate_stored(stored, length)) return kReadTruncated;
    std::memcpy(stored.data.get(), file.data() + kHeaderSize, length);
    return unpack_stored(compressed, stored, body);
}

int file_write(const char* path, DataFileHeader& header, std::span<const std::uint8_t> buffer,
               std::size_t length) {
    const std::size_t padded = padded_length(length);
    if (length > UINT32_MAX || buffer.size() < padded) return kWriteFailed;
    set_stored_length(header, static_cast<std::uint32_t>(length));
    return write_stored(path, header, buffer.first(padded));
}

int file_write_compress(const char* path, DataFileHeader& header, std::span<const std::uint8_t> body) {
    Buffer stream;
    if (!stream.allocate(kZlibCapacity)) return kCompressFailed;
    uLongf length = kZlibCapacity;
    if (::compress2(stream.data.get(), &length, body.data(), body.size(), 6) != Z_OK) return kCompressFailed;
    // kZlibCapacity is a multiple of 4, so the pad bytes always fit.
    const std::size_t padded = padded_length(length);
    std::fill(stream.data.get() + length, stream.data.get() + padded, std::uint8_t{0});
    set_stored_length(header, static_cast<std::uint32_t>(length));
    return write_stored(path, header, stream.bytes().first(padded));
}

}  // namespace oldfmt
