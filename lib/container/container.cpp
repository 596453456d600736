#include "container/container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/checked.h"
#include "common/retrying.h"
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

// Opens `path` for reading. Returns the descriptor, or -1 with errno set when
// it cannot be opened or is a directory; `st` describes the file opened.
int open_input(const char* path, struct stat& st) {
    const int fd = retrying([&] { return ::open(path, O_RDONLY | O_CLOEXEC); });
    if (fd < 0) return -1;
    if (retrying([&] { return ::fstat(fd, &st); }) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

// 0 when the header's stored_length is one the readers accept, else kReadBadLength.
int check_stored_length(const DataFileHeader& header) {
    const std::uint32_t length = stored_length(header);
    return (length == 0 || length > kMaxStoredLength) ? kReadBadLength : 0;
}

// Inflates a zlib stream into a buffer that grows with the stream, up to
// kZlibCapacity bytes: the same bytes and results as one uncompress() into a
// buffer of that size, without taking 6 MiB for every small file.
int inflate_body(std::span<const std::uint8_t> stream, Buffer& body) {
    z_stream z{};
    if (::inflateInit(&z) != Z_OK) return kReadOutOfMemory;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());  // at most kMaxStoredLength
    // Most bodies fit in four times their stream.
    constexpr std::size_t kFirstCapacity = 64 * 1024;
    std::size_t four_times = kZlibCapacity;
    if (!checked_mul(stream.size(), std::size_t{4}, four_times)) four_times = kZlibCapacity;
    std::size_t capacity = std::clamp(four_times, kFirstCapacity, kZlibCapacity);
    Buffer out;
    int result = out.allocate(capacity) ? 0 : kReadOutOfMemory;
    std::size_t produced = 0;
    while (result == 0) {
        z.next_out = out.data.get() + produced;
        z.avail_out = static_cast<uInt>(capacity - produced);
        const int rc = ::inflate(&z, Z_NO_FLUSH);
        produced = capacity - z.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc == Z_MEM_ERROR) {
            result = kReadOutOfMemory;
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            result = kReadInflateFailed;  // damaged, or wants a dictionary
        } else if (produced < capacity) {
            result = kReadInflateFailed;  // room left, input used up: the stream is cut short
        } else if (capacity == kZlibCapacity) {
            // Full at the limit: the stream may still end here (its check
            // value needs no room), else the body is too long.
            if (rc == Z_BUF_ERROR) result = kReadInflateFailed;
        } else {
            std::size_t doubled = kZlibCapacity;
            if (!checked_mul(capacity, std::size_t{2}, doubled)) doubled = kZlibCapacity;
            const std::size_t grown = std::min(doubled, kZlibCapacity);
            Buffer larger;
            if (!larger.allocate(grown)) {
                result = kReadOutOfMemory;
            } else {
                std::memcpy(larger.data.get(), out.data.get(), produced);
                out = std::move(larger);
                capacity = grown;
            }
        }
    }
    ::inflateEnd(&z);
    if (result != 0) return result;
    out.size = produced;
    body = std::move(out);
    return static_cast<int>(produced);
}

// Turns the stored data into the body: a plain body is the stored data itself,
// a compressed one is inflated.
int unpack_stored(bool compressed, Buffer& stored, Buffer& body) {
    if (!compressed) {
        body = std::move(stored);
        return static_cast<int>(body.size);
    }
    const int length = inflate_body(stored.bytes(), body);
    stored = Buffer{};
    return length;
}

// Reads a container file. `tool_codes`: report running out of memory as the
// tools do, as a short file (-3) while reading the stored data and as a failed
// inflation (-4) after it.
int read_file(const char* path, bool compressed, DataFileHeader& header, Buffer& body, bool tool_codes) {
    body = Buffer{};
    header.fill(0);
    struct stat st;
    const int fd = open_input(path, st);
    if (fd < 0) return kReadCannotOpen;
    if (read_up_to(fd, header) < 0) {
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

WriteStatus write_packed(const char* path, DataFileHeader& header, const PackedContainer& packed,
                         TemporaryFiles* temporaries) {
    header = packed.header;
    const std::span<const std::uint8_t> parts[] = {header, packed.stored, packed.pad()};
    return replace_file(path, parts, temporaries) ? WriteStatus::ok : WriteStatus::failed;
}

}  // namespace

WholeFile read_whole_file(const char* path, Buffer& file) {
    file = Buffer{};
    struct stat st;
    const int fd = open_input(path, st);
    if (fd < 0) return WholeFile::cannot_read;
    // A regular file's size is known (though it may still grow); anything
    // else is read in growing steps.
    std::size_t capacity = S_ISREG(st.st_mode) && st.st_size >= 0
                               ? std::min(static_cast<std::size_t>(st.st_size), kMostFileBytes)
                               : std::size_t{64} * 1024;
    Buffer data;
    std::size_t got = 0;
    WholeFile result = data.allocate(capacity) ? WholeFile::read : WholeFile::out_of_memory;
    while (result == WholeFile::read) {
        const long n = read_up_to(fd, data.bytes().subspan(got));
        if (n < 0) {
            result = WholeFile::cannot_read;
            break;
        }
        got += static_cast<std::size_t>(n);
        if (got < capacity || capacity >= kMostFileBytes) break;  // the end of the file, or all that can matter
        // Full: one byte more tells whether the file goes on.
        std::uint8_t next;
        const long more = read_up_to(fd, std::span(&next, 1));
        if (more < 0) result = WholeFile::cannot_read;
        if (more <= 0) break;
        std::size_t doubled = kMostFileBytes;
        if (!checked_mul(capacity, std::size_t{2}, doubled)) doubled = kMostFileBytes;
        const std::size_t grown = std::min(kMostFileBytes, std::max(doubled, saturating_add(capacity, 1)));
        Buffer larger;
        if (!larger.allocate(grown)) {
            result = WholeFile::out_of_memory;
            break;
        }
        if (got > 0) std::memcpy(larger.data.get(), data.data.get(), got);
        larger.data[got++] = next;
        data = std::move(larger);
        capacity = grown;
    }
    const int error = result == WholeFile::out_of_memory ? ENOMEM : errno;
    ::close(fd);
    errno = error;
    if (result != WholeFile::read) return result;
    data.size = got;
    file = std::move(data);
    return WholeFile::read;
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
    out.pad_length = pad_length(out.stored.size());
    // The whole file must be a size that memory can hold.
    std::size_t file_size = 0;
    if (!checked_add(kHeaderSize, out.stored.size(), out.pad_length, file_size)) return WriteStatus::compress_failed;
    set_stored_length(out.header, static_cast<std::uint32_t>(out.stored.size()));
    set_checksum(out.header, out.stored, out.pad());
    return WriteStatus::ok;
}

WriteStatus file_write(const char* path, DataFileHeader& header, std::span<const std::uint8_t> body,
                       TemporaryFiles* temporaries) {
    PackedContainer packed;
    if (const WriteStatus status = pack(header, body, false, packed); status != WriteStatus::ok) return status;
    return write_packed(path, header, packed, temporaries);
}

WriteStatus file_write_compress(const char* path, DataFileHeader& header, std::span<const std::uint8_t> body,
                                TemporaryFiles* temporaries) {
    PackedContainer packed;
    if (const WriteStatus status = pack(header, body, true, packed); status != WriteStatus::ok) return status;
    return write_packed(path, header, packed, temporaries);
}

}  // namespace oldfmt
