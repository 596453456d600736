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

// Turns the stored data into the body: a plain body is the stored data itself,
// a compressed one is inflated into a buffer of 0x600000 bytes.
int unpack_stored(bool compressed, Buffer& stored, Buffer& body) {
    if (!compressed) {
        body = std::move(stored);
        return static_cast<int>(body.size);
    }
    Buffer inflated;
    if (!inflated.allocate(kZlibCapacity)) return kReadOutOfMemory;
    uLongf length = kZlibCapacity;
    const int rc = ::uncompress(inflated.data.get(), &length, stored.data.get(), stored.size);
    stored = Buffer{};
    if (rc == Z_MEM_ERROR) return kReadOutOfMemory;
    if (rc != Z_OK) return kReadInflateFailed;
    inflated.size = length;
    body = std::move(inflated);
    return static_cast<int>(length);
}

// Reads a container file. `tool_codes`: report running out of memory as the
// tools do, as a short file (-3) while reading the stored data and as a failed
// inflation (-4) after it.
int read_file(const char* path, bool compressed, DataFileHeader& header, Buffer& body, bool tool_codes) {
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
    if (!stored.allocate(stored_length(header))) {
        ::close(fd);
        return tool_codes ? kReadTruncated : kReadOutOfMemory;
    }
    const long got = read_up_to(fd, stored.bytes());
    ::close(fd);
    if (got != static_cast<long>(stored.size)) return kReadTruncated;
    const int n = unpack_stored(compressed, stored, body);
    return tool_codes && n == kReadOutOfMemory ? kReadInflateFailed : n;
}

WriteStatus write_packed(const char* path, DataFileHeader& header, const PackedContainer& packed) {
    header = packed.header;
    return replace_file(path, header, packed.stored, packed.pad()) ? WriteStatus::ok : WriteStatus::failed;
}

}  // namespace

int read_container_file(const char* path, bool compressed, DataFileHeader& header, Buffer& body) {
    return read_file(path, compressed, header, body, false);
}

int file_read(const char* path, DataFileHeader& header, Buffer& body) {
    return read_file(path, false, header, body, true);
}

int file_read_compress(const char* path, DataFileHeader& header, Buffer& body) {
    return read_file(path, true, header, body, true);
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
    if (!stored.allocate(length)) return kReadOutOfMemory;
    std::memcpy(stored.data.get(), file.data() + kHeaderSize, length);
    return unpack_stored(compressed, stored, body);
}

WriteStatus pack(const DataFileHeader& header, std::span<const std::uint8_t> body, bool compressed,
                 PackedContainer& out) {
    out.header = header;
    out.stream = Buffer{};
    if (compressed) {
        if (!out.stream.allocate(kZlibCapacity)) return WriteStatus::out_of_memory;
        uLongf length = kZlibCapacity;
        const int rc = ::compress2(out.stream.data.get(), &length, body.data(), body.size(), 6);
        if (rc == Z_MEM_ERROR) return WriteStatus::out_of_memory;
        if (rc != Z_OK) return WriteStatus::compress_failed;
        out.stream.size = length;
        out.stored = out.stream.bytes();
        out.pad_bytes.fill(0x00);
    } else {
        if (body.size() > UINT32_MAX) return WriteStatus::compress_failed;
        out.stored = body;
        out.pad_bytes.fill(kPlainPad);
    }
    out.pad_length = padded_length(out.stored.size()) - out.stored.size();
    set_stored_length(out.header, static_cast<std::uint32_t>(out.stored.size()));
    set_checksum(out.header, out.stored, out.pad());
    return WriteStatus::ok;
}

WriteStatus file_write(const char* path, DataFileHeader& header, std::span<const std::uint8_t> body) {
    PackedContainer packed;
    if (const WriteStatus status = pack(header, body, false, packed); status != WriteStatus::ok) return status;
    return write_packed(path, header, packed);
}

WriteStatus file_write_compress(const char* path, DataFileHeader& header, std::span<const std::uint8_t> body) {
    PackedContainer packed;
    if (const WriteStatus status = pack(header, body, true, packed); status != WriteStatus::ok) return status;
    return write_packed(path, header, packed);
}

}  // namespace oldfmt
