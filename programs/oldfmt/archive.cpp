// Archives over libarchive: entries read one at a time into one buffer of
// the largest data file's size (plus one byte, to tell a larger entry), and
// an output archive written through the project's writer (a temporary beside
// the output, synced, renamed, the folder synced): a tar by libarchive, a
// .zip by ZipOut below.
#include "programs/oldfmt/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include "common/checked.h"
#include "common/retrying.h"

namespace oldfmt::cli {

const bool kArchivesSupported = true;

namespace {

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

constexpr std::size_t kLargest = OLDFMT_MAX_FILE_SIZE;

// Names are read and written as UTF-8 whatever the user's locale: a .zip
// marks its UTF-8 names, a pax header holds UTF-8, and libarchive converts
// both to the thread's locale (in "C", a name that is not ASCII would be
// lost). Only this thread's locale is changed; nothing else of the program
// depends on it.
void use_utf8_names() {
    static thread_local bool done = false;
    if (done) return;
    done = true;
    if (const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr)))
        ::uselocale(utf8);
}

std::string error_of(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unknown error";
}

// The archive's file, read in blocks by libarchive's callbacks below.
struct Source {
    int fd = -1;
    int error = 0;  // the first read error
    std::unique_ptr<std::uint8_t[]> block{new std::uint8_t[64 * 1024]};
};

la_ssize_t read_source(archive* a, void* data, const void** buffer) {
    Source& s = *static_cast<Source*>(data);
    const ssize_t n = retrying([&] { return ::read(s.fd, s.block.get(), 64 * 1024); });
    if (n < 0) {
        if (s.error == 0) s.error = errno;
        archive_set_error(a, errno, "cannot read the archive");
        return -1;
    }
    *buffer = s.block.get();
    return n;
}

la_int64_t skip_source(archive*, void* data, la_int64_t request) {
    const Source& s = *static_cast<Source*>(data);
    // Never past the file's end: lseek() would go there without a word, and
    // an archive cut inside a skipped entry would then read as one that ends
    // there. Skipping to the end only, libarchive finds the bytes missing.
    struct stat st;
    const off_t at = ::lseek(s.fd, 0, SEEK_CUR);
    if (at < 0 || ::fstat(s.fd, &st) != 0) return 0;  // 0: libarchive reads over the bytes instead
    const la_int64_t left = st.st_size > at ? static_cast<la_int64_t>(st.st_size - at) : 0;
    const la_int64_t step = request < left ? request : left;
    return ::lseek(s.fd, static_cast<off_t>(step), SEEK_CUR) < 0 ? 0 : step;
}

la_int64_t seek_source(archive*, void* data, la_int64_t offset, int whence) {
    const Source& s = *static_cast<Source*>(data);
    const off_t at = ::lseek(s.fd, static_cast<off_t>(offset), whence);
    return at < 0 ? ARCHIVE_FATAL : at;
}

int close_source(archive*, void* data) {
    Source& s = *static_cast<Source*>(data);
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    return ARCHIVE_OK;
}

class LibArchiveIn final : public ArchiveIn {
public:
    LibArchiveIn(archive* a, std::unique_ptr<Source> source, int first, archive_entry* header)
        : source_(std::move(source)), a_(a), pending_(first), header_(header), buffer_(new std::uint8_t[kLargest + 1]) {}

    bool next(ArchiveEntry& entry) override {
        if (ended_) return false;
        int r = pending_;
        pending_ = ARCHIVE_EOF + 1;  // none
        if (r == ARCHIVE_EOF + 1) r = archive_read_next_header(a_.get(), &header_);
        // A header that libarchive would resync past (ARCHIVE_RETRY) or read
        // with a warning (a malformed extended header) is damage: what
        // follows is not the archive as it was made, so the archive ends.
        if (r == ARCHIVE_EOF || r == ARCHIVE_FATAL) {
            if (r == ARCHIVE_FATAL) return end("the archive cannot be read further: " + error_of(a_.get()));
            ended_ = true;
            return false;
        }
        if (r == ARCHIVE_WARN || r == ARCHIVE_RETRY) return end("the archive is damaged: " + error_of(a_.get()));
        entry = ArchiveEntry{};
        const char* name = archive_entry_pathname(header_);
        entry.name = name ? name : "";
        entry.permissions = archive_entry_perm(header_);
        entry.uid = archive_entry_uid(header_);
        entry.gid = archive_entry_gid(header_);
        if (const char* owner = archive_entry_uname(header_)) entry.uname = owner;
        if (const char* group = archive_entry_gname(header_)) entry.gname = group;
        entry.has_mtime = archive_entry_mtime_is_set(header_);
        entry.mtime = archive_entry_mtime(header_);
        entry.mtime_nsec = archive_entry_mtime_nsec(header_);
        const auto type = archive_entry_filetype(header_);
        if (type == AE_IFDIR) {
            entry.directory = true;
            return true;
        }
        const auto refuse = [&](oldfmt_status status, std::string reason) {
            entry.refused = status;
            entry.reason = std::move(reason);
            return true;
        };
        if (r == ARCHIVE_FAILED) return refuse(OLDFMT_STATUS_UNREADABLE, "the entry cannot be read: " + error_of(a_.get()));
        const char* problem = nullptr;
        std::string normal(entry.name.size(), '\0');
        std::size_t normal_length = 0;
        if (oldfmt_entry_name_normalize(entry.name.data(), entry.name.size(), normal.data(), &normal_length, &problem) !=
            OLDFMT_STATUS_OK)
            return refuse(OLDFMT_STATUS_UNSAFE_NAME, problem ? problem : "");
        if (archive_entry_hardlink(header_) != nullptr)
            return refuse(OLDFMT_STATUS_UNREADABLE, "the entry is a hard link, which is never followed");
        if (type == AE_IFLNK)
            return refuse(OLDFMT_STATUS_UNREADABLE, "the entry is a symbolic link, which is never followed");
        if (type != AE_IFREG) return refuse(OLDFMT_STATUS_UNREADABLE, "the entry is a device, FIFO or socket, not a file");
        if (archive_entry_is_encrypted(header_)) return refuse(OLDFMT_STATUS_UNREADABLE, "the entry is encrypted");
        if (archive_entry_size_is_set(header_) && archive_entry_size(header_) > static_cast<la_int64_t>(kLargest))
            return refuse(OLDFMT_STATUS_UNREADABLE,
                          too_large_text(static_cast<std::uint64_t>(archive_entry_size(header_)), kLargest));
        // What the header says is a claim: no more than one byte past the
        // largest data file is read, whatever it says.
        std::size_t length = 0;
        for (;;) {
            const la_ssize_t n = archive_read_data(a_.get(), buffer_.get() + length, kLargest + 1 - length);
            if (n == 0) break;
            if (n < 0) {
                // Nothing more of the archive reads: the archive's failure,
                // not this entry's.
                if (n == ARCHIVE_FATAL) return end("the archive cannot be read further: " + error_of(a_.get()));
                return refuse(OLDFMT_STATUS_UNREADABLE, "the entry's data cannot be read: " + error_of(a_.get()));
            }
            length += static_cast<std::size_t>(n);
            if (length > kLargest)
                return refuse(OLDFMT_STATUS_UNREADABLE, "the entry inflates to more than " + count_text(kLargest) +
                                                            " bytes, more than any data file can be");
        }
        // Data that end before the size the header gives: the archive is cut
        // there, or its header lies; either way it is not whole.
        if (archive_entry_size_is_set(header_) && static_cast<la_int64_t>(length) < archive_entry_size(header_)) {
            return end("the archive is cut short: the data of " + entry.name + " end after " + count_text(length) +
                       " of the " + count_text(static_cast<std::uint64_t>(archive_entry_size(header_))) +
                       " bytes its header gives");
        }
        entry.bytes = {buffer_.get(), length};
        return true;
    }

    const std::string& error() const override { return error_; }

    ArchiveForm form() const override {
        Compression compression = Compression::other;
        switch (archive_filter_code(a_.get(), 0)) {
            case ARCHIVE_FILTER_NONE: compression = Compression::none; break;
            case ARCHIVE_FILTER_GZIP: compression = Compression::gzip; break;
            case ARCHIVE_FILTER_BZIP2: compression = Compression::bzip2; break;
            case ARCHIVE_FILTER_XZ: compression = Compression::xz; break;
            case ARCHIVE_FILTER_ZSTD: compression = Compression::zstd; break;
        }
        return {archive_format(a_.get()) == ARCHIVE_FORMAT_ZIP, compression};
    }

private:
    // The archive ends here, as a whole, for `why`.
    bool end(std::string why) {
        ended_ = true;
        error_ = std::move(why);
        return false;
    }

    std::unique_ptr<Source> source_;  // outlives the archive, which closes it
    std::unique_ptr<archive, ReadFree> a_;
    int pending_;
    archive_entry* header_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::string error_;
    bool ended_ = false;
};

int filter_code(Compression compression) {
    switch (compression) {
        case Compression::gzip: return ARCHIVE_FILTER_GZIP;
        case Compression::bzip2: return ARCHIVE_FILTER_BZIP2;
        case Compression::xz: return ARCHIVE_FILTER_XZ;
        case Compression::zstd: return ARCHIVE_FILTER_ZSTD;
        case Compression::none:
        case Compression::other: break;
    }
    return ARCHIVE_FILTER_NONE;
}

// The output's bytes go through the writer's own call, which retries short
// and interrupted writes.
la_ssize_t write_target(archive* a, void* data, const void* buffer, size_t length) {
    const int fd = *static_cast<int*>(data);
    if (!write_all(fd, {static_cast<const std::uint8_t*>(buffer), length})) {
        archive_set_error(a, errno, "cannot write the archive");
        return -1;
    }
    return static_cast<la_ssize_t>(length);
}

// The staging both writers share: a temporary beside the output (a device
// or FIFO written as it stands), given its time, synced, renamed over the
// output and the folder synced by finish(); removed when not committed.
class StagedArchiveOut : public ArchiveOut {
protected:
    StagedArchiveOut(const std::string& path, TemporaryFiles* temporaries) : temporaries_(temporaries) {
        if (!stage_output(path.c_str(), {}, temporaries, staged_)) {
            error_ = errno;
            return;
        }
        fd_ = staged_.fd;
        if (staged_.direct()) {
            fd_ = retrying([&] { return ::open(staged_.target, O_WRONLY | O_CLOEXEC); });
            if (fd_ < 0) error_ = errno;
        }
    }

    // The derived writer's members are gone by now: libarchive's, freed
    // without closing, may have written into the temporary removed here.
    ~StagedArchiveOut() override {
        if (committed_) return;
        if (fd_ >= 0) ::close(fd_);
        if (!staged_.direct() && staged_.temporary[0] != '\0') abandon_output(staged_.temporary, temporaries_);
    }

    // After the archive's last byte: the commit's steps from its time on.
    int finish(const std::optional<timespec>& mtime) noexcept {
        if (error_ == 0 && mtime && !staged_.direct()) {
            const timespec times[2] = {{0, UTIME_OMIT}, *mtime};
            if (retrying([&] { return ::futimens(fd_, times); }) != 0) error_ = errno;
        }
        if (error_ != 0) return error_;
        committed_ = true;
        if (staged_.direct()) return ::close(fd_) == 0 ? 0 : errno;
        return finish_output(staged_, temporaries_) ? 0 : errno;
    }

    // The folder that holds the output, for files of the writer's own.
    std::string folder() const {
        const std::string at = staged_.direct() ? staged_.target : staged_.temporary;
        const std::size_t slash = at.rfind('/');
        return slash == std::string::npos ? "." : slash == 0 ? "/" : at.substr(0, slash);
    }

    TemporaryFiles* temporaries_;
    StagedOutput staged_;
    int fd_ = -1;
    int error_ = 0;

private:
    bool committed_ = false;
};

class LibArchiveOut final : public StagedArchiveOut {
public:
    LibArchiveOut(const std::string& path, ArchiveForm form, TemporaryFiles* temporaries)
        : StagedArchiveOut(path, temporaries) {
        if (error_ != 0) return;
        a_.reset(archive_write_new());
        if (!a_) {
            error_ = ENOMEM;
            return;
        }
        // Full pax, not restricted: restricted pax writes no extended header
        // for a time's fraction of a second alone, and cuts it.
        const int r = archive_write_set_format_pax(a_.get());
        // No padding after the last block: a regular file is no tape, and a
        // compressed stream must end where it ends.
        archive_write_set_bytes_in_last_block(a_.get(), 1);
        const int filter = filter_code(form.compression);
        if (r != ARCHIVE_OK || (filter != ARCHIVE_FILTER_NONE && archive_write_add_filter(a_.get(), filter) != ARCHIVE_OK) ||
            archive_write_open2(a_.get(), &fd_, nullptr, write_target, nullptr, nullptr) != ARCHIVE_OK)
            fail();
    }

    int add(const ArchiveEntry& like, const std::string& name, std::span<const std::uint8_t> data) override {
        if (error_ != 0) return error_;
        const std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        if (!entry) return error_ = ENOMEM;
        archive_entry_set_pathname(entry.get(), name.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // No entry of ours runs with its owner's rights, whoever extracts it.
        archive_entry_set_perm(entry.get(), like.permissions & ~static_cast<mode_t>(S_ISUID | S_ISGID | S_ISVTX));
        archive_entry_set_uid(entry.get(), like.uid);
        archive_entry_set_gid(entry.get(), like.gid);
        if (!like.uname.empty()) archive_entry_set_uname(entry.get(), like.uname.c_str());
        if (!like.gname.empty()) archive_entry_set_gname(entry.get(), like.gname.c_str());
        if (like.has_mtime) archive_entry_set_mtime(entry.get(), like.mtime, like.mtime_nsec);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
        if (archive_write_header(a_.get(), entry.get()) < ARCHIVE_WARN ||
            (!data.empty() && archive_write_data(a_.get(), data.data(), data.size()) != static_cast<la_ssize_t>(data.size())) ||
            archive_write_finish_entry(a_.get()) < ARCHIVE_WARN)
            fail();
        return error_;
    }

    int commit(const std::optional<timespec>& mtime) noexcept override {
        if (error_ == 0 && archive_write_close(a_.get()) != ARCHIVE_OK) fail();
        if (error_ == 0) a_.reset();
        return finish(mtime);
    }

private:
    void fail() {
        const int e = a_ ? archive_errno(a_.get()) : 0;
        error_ = e > 0 ? e : EIO;
    }

    std::unique_ptr<archive, WriteFree> a_;
};

// ---- .zip, written here ----------------------------------------------------
// libarchive's zip writer holds every entry's central record in memory to
// the end; this one appends each to an unnamed temporary file and copies
// them after the last entry, so that the memory of a run is its largest
// entry's whatever the number of entries.

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}

constexpr std::uint32_t kMax16 = 0xFFFF, kMax32 = 0xFFFFFFFF;

// The DOS date (high half) and time of `t` in local time, as unzip and
// zipfile show it: from 1980 to 2107, to the even second.
std::uint32_t dos_time(bool has_mtime, std::time_t t) {
    tm local{};
    if (!has_mtime || ::localtime_r(&t, &local) == nullptr || local.tm_year < 80) return 0x00210000;  // 1980-01-01
    if (local.tm_year > 207) return 0xFF9FBF7D;  // 2107-12-31 23:59:58
    const auto date = static_cast<std::uint32_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    const auto time = static_cast<std::uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    return date << 16 | time;
}

// True when `name` is UTF-8 with a byte past ASCII: only such a name gets
// the flag that says so (ASCII needs none, other bytes stay as they are).
bool utf8_beyond_ascii(std::string_view name) {
    bool beyond = false;
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        beyond = true;
        const std::size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        if (length == 0 || c > 0xF4 || name.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return false;
        const auto c1 = static_cast<unsigned char>(name[i + 1]);
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90))
            return false;  // overlong, a surrogate, past U+10FFFF
        i += length;
    }
    return beyond;
}

// Bytes gathered and written in blocks to one descriptor.
class BlockWriter {
public:
    void reset(int fd) { fd_ = fd; }
    bool put(std::span<const std::uint8_t> bytes) {
        if (bytes.size() > kBlock - used_) {
            if (!flush()) return false;
            if (bytes.size() >= kBlock) return write_all(fd_, bytes);
        }
        std::copy(bytes.begin(), bytes.end(), block_.get() + used_);
        used_ += bytes.size();
        return true;
    }
    bool flush() {
        const std::size_t n = used_;
        used_ = 0;
        return n == 0 || write_all(fd_, {block_.get(), n});
    }

private:
    static constexpr std::size_t kBlock = 64 * 1024;
    int fd_ = -1;
    std::unique_ptr<std::uint8_t[]> block_{new std::uint8_t[kBlock]};
    std::size_t used_ = 0;
};

class ZipOut final : public StagedArchiveOut {
public:
    ZipOut(const std::string& path, TemporaryFiles* temporaries) : StagedArchiveOut(path, temporaries) {
        if (error_ != 0) return;
        out_.reset(fd_);
        // Unnamed: nothing of it is left whatever happens to the run. Beside
        // the output where the filesystem allows, else in the system's
        // temporary folder.
        central_fd_ = retrying([&] { return ::open(folder().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
        if (central_fd_ < 0) {
            if (std::FILE* f = std::tmpfile()) {
                central_fd_ = ::fcntl(::fileno(f), F_DUPFD_CLOEXEC, 0);
                std::fclose(f);
            }
            if (central_fd_ < 0) {
                error_ = errno != 0 ? errno : EIO;
                return;
            }
        }
        central_.reset(central_fd_);
        // libarchive's level, the default.
        if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            error_ = ENOMEM;
            return;
        }
        deflating_ = true;
    }

    ~ZipOut() override {
        if (deflating_) deflateEnd(&stream_);
        if (central_fd_ >= 0) ::close(central_fd_);
    }

    int add(const ArchiveEntry& like, const std::string& name, std::span<const std::uint8_t> data) override {
        if (error_ != 0) return error_;
        // A zip64 local header would be needed past 4 GiB; no entry is
        // ever that large.
        if (data.size() >= kMax32) return error_ = EFBIG;
        if (name.size() > kMax16) return error_ = ENAMETOOLONG;
        const auto size = static_cast<std::uint32_t>(data.size());
        const auto crc = static_cast<std::uint32_t>(crc32_z(0, data.data(), data.size()));
        // Deflated, unless that makes it no smaller.
        std::span<const std::uint8_t> stored = data;
        std::uint16_t method = 0;
        if (!data.empty()) {
            if (deflateReset(&stream_) != Z_OK) return error_ = EIO;
            deflated_.resize(deflateBound(&stream_, static_cast<uLong>(data.size())));
            stream_.next_in = const_cast<Bytef*>(data.data());
            stream_.avail_in = static_cast<uInt>(data.size());
            stream_.next_out = deflated_.data();
            stream_.avail_out = static_cast<uInt>(deflated_.size());
            if (deflate(&stream_, Z_FINISH) == Z_STREAM_END && stream_.total_out < data.size()) {
                stored = {deflated_.data(), static_cast<std::size_t>(stream_.total_out)};
                method = 8;
            }
        }
        const auto packed = static_cast<std::uint32_t>(stored.size());
        const std::uint16_t flags = utf8_beyond_ascii(name) ? 1u << 11 : 0;
        const std::uint32_t when = dos_time(like.has_mtime, like.mtime);
        // The extended timestamp (mtime, a signed 32-bit count) and the
        // owners, as libarchive and Info-ZIP write them.
        const bool stamp = like.has_mtime && like.mtime >= INT32_MIN && like.mtime <= INT32_MAX;
        std::vector<std::uint8_t> extra;
        if (stamp) {
            put16(extra, 0x5455);
            put16(extra, 5);
            extra.push_back(1);  // mtime only
            put32(extra, static_cast<std::uint32_t>(static_cast<std::int32_t>(like.mtime)));
        }
        put16(extra, 0x7875);
        put16(extra, 11);
        extra.push_back(1);  // version
        extra.push_back(4);
        put32(extra, static_cast<std::uint32_t>(like.uid));
        extra.push_back(4);
        put32(extra, static_cast<std::uint32_t>(like.gid));
        const std::uint16_t needed = method == 8 ? 20 : 10;

        header_.clear();
        put32(header_, 0x04034b50);
        put16(header_, needed);
        put16(header_, flags);
        put16(header_, method);
        put32(header_, when);
        put32(header_, crc);
        put32(header_, packed);
        put32(header_, size);
        put16(header_, static_cast<std::uint32_t>(name.size()));
        put16(header_, static_cast<std::uint32_t>(extra.size()));
        header_.insert(header_.end(), name.begin(), name.end());
        header_.insert(header_.end(), extra.begin(), extra.end());
        std::uint64_t next = 0;
        if (!checked_add(offset_, static_cast<std::uint64_t>(header_.size()), static_cast<std::uint64_t>(packed), next))
            return error_ = EFBIG;

        // Its central record, to the spool; the offset past 4 GiB in a
        // zip64 field.
        const bool far = offset_ >= kMax32;
        if (far) {
            put16(extra, 0x0001);
            put16(extra, 8);
            put64(extra, offset_);
        }
        // No entry of ours runs with its owner's rights, whoever extracts it.
        const mode_t mode = S_IFREG | (like.permissions & 0777);
        record_.clear();
        put32(record_, 0x02014b50);
        put16(record_, 3u << 8 | (far ? 45u : 20u));  // made on Unix
        put16(record_, far ? 45 : needed);
        put16(record_, flags);
        put16(record_, method);
        put32(record_, when);
        put32(record_, crc);
        put32(record_, packed);
        put32(record_, size);
        put16(record_, static_cast<std::uint32_t>(name.size()));
        put16(record_, static_cast<std::uint32_t>(extra.size()));
        put16(record_, 0);  // comment
        put16(record_, 0);  // disk
        put16(record_, 0);  // internal attributes
        put32(record_, static_cast<std::uint32_t>(mode) << 16);
        put32(record_, far ? kMax32 : static_cast<std::uint32_t>(offset_));
        record_.insert(record_.end(), name.begin(), name.end());
        record_.insert(record_.end(), extra.begin(), extra.end());
        std::uint64_t central_size = 0, entries = 0;
        if (!checked_add(central_size_, static_cast<std::uint64_t>(record_.size()), central_size) ||
            !checked_add(entries_, std::uint64_t{1}, entries))
            return error_ = EFBIG;

        if (!out_.put(header_) || !out_.put(stored) || !central_.put(record_)) return error_ = errno != 0 ? errno : EIO;
        offset_ = next;
        central_size_ = central_size;
        entries_ = entries;
        return 0;
    }

    int commit(const std::optional<timespec>& mtime) noexcept override {
        if (error_ == 0) error_ = write_directory();
        return finish(mtime);
    }

private:
    // The central records after the last entry, then the end records.
    int write_directory() noexcept {
        if (!central_.flush()) return errno;
        if (::lseek(central_fd_, 0, SEEK_SET) != 0) return errno;
        const std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[64 * 1024]);
        if (!block) return ENOMEM;
        std::uint64_t copied = 0;
        for (;;) {
            const ssize_t n = retrying([&] { return ::read(central_fd_, block.get(), 64 * 1024); });
            if (n < 0) return errno;
            if (n == 0) break;
            if (!out_.put({block.get(), static_cast<std::size_t>(n)})) return errno;
            copied += static_cast<std::uint64_t>(n);
        }
        if (copied != central_size_) return EIO;  // the spool lost records
        const std::uint64_t start = offset_;
        std::uint64_t end = 0;
        if (!checked_add(start, central_size_, end)) return EFBIG;
        try {
            std::vector<std::uint8_t> tail;
            const bool zip64 = entries_ >= kMax16 || start >= kMax32 || central_size_ >= kMax32;
            if (zip64) {
                put32(tail, 0x06064b50);
                put64(tail, 44);  // the record's size past this field
                put16(tail, 3u << 8 | 45u);
                put16(tail, 45);
                put32(tail, 0);  // this disk
                put32(tail, 0);  // the directory's disk
                put64(tail, entries_);
                put64(tail, entries_);
                put64(tail, central_size_);
                put64(tail, start);
                put32(tail, 0x07064b50);  // the locator
                put32(tail, 0);
                put64(tail, end);
                put32(tail, 1);  // disks
            }
            const auto count = static_cast<std::uint32_t>(entries_ >= kMax16 ? kMax16 : entries_);
            put32(tail, 0x06054b50);
            put16(tail, 0);
            put16(tail, 0);
            put16(tail, count);
            put16(tail, count);
            put32(tail, central_size_ >= kMax32 ? kMax32 : static_cast<std::uint32_t>(central_size_));
            put32(tail, start >= kMax32 ? kMax32 : static_cast<std::uint32_t>(start));
            put16(tail, 0);  // comment
            if (!out_.put(tail) || !out_.flush()) return errno;
        } catch (const std::bad_alloc&) {
            return ENOMEM;
        }
        return 0;
    }

    BlockWriter out_, central_;
    int central_fd_ = -1;
    z_stream stream_{};
    bool deflating_ = false;
    std::vector<std::uint8_t> deflated_, header_, record_;
    std::uint64_t offset_ = 0;        // of the next local header
    std::uint64_t central_size_ = 0;  // of the records spooled
    std::uint64_t entries_ = 0;
};

}  // namespace

std::unique_ptr<ArchiveIn> ArchiveIn::open(const std::string& path) {
    use_utf8_names();
    // Made before the archive, so that it outlives it (the archive's end
    // closes it).
    auto source = std::make_unique<Source>();
    std::unique_ptr<archive, ReadFree> a(archive_read_new());
    if (!a) throw std::bad_alloc();
    // No format or filter that runs another program, or that reads anything
    // but an archive of files.
    archive_read_support_format_zip(a.get());
    archive_read_support_format_tar(a.get());
    archive_read_support_filter_gzip(a.get());
    archive_read_support_filter_bzip2(a.get());
    archive_read_support_filter_xz(a.get());
    archive_read_support_filter_zstd(a.get());
    // Read through our own calls, so that a read error is told from an
    // archive that does not parse (libarchive says the format is unknown for
    // both).
    source->fd = retrying([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (source->fd < 0) {
        const int error = errno;
        a.reset();
        errno = error;
        return nullptr;
    }
    archive_read_set_seek_callback(a.get(), seek_source);
    if (archive_read_open2(a.get(), source.get(), nullptr, read_source, skip_source, close_source) != ARCHIVE_OK) {
        a.reset();  // before errno is set: freeing may change it
        errno = source->error;  // 0: not an archive after all
        return nullptr;
    }
    archive_entry* header = nullptr;
    const int first = archive_read_next_header(a.get(), &header);
    return std::make_unique<LibArchiveIn>(a.release(), std::move(source), first, header);
}

std::unique_ptr<ArchiveOut> ArchiveOut::open(const std::string& path, ArchiveForm form, TemporaryFiles* temporaries) {
    use_utf8_names();
    if (form.zip) return std::make_unique<ZipOut>(path, temporaries);
    return std::make_unique<LibArchiveOut>(path, form, temporaries);
}

}  // namespace oldfmt::cli
