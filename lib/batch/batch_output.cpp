#include "batch/batch_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string_view>

#include "common/retrying.h"

namespace oldfmt {
namespace {

// Room for `count` items, grown geometrically as push_back would.
template <typename T>
void make_room(std::vector<T>& items, std::size_t count) {
    if (items.capacity() < count) items.reserve(std::max(count, 2 * items.capacity()));
}

// The folder part of `path` as sync_parent_directory() takes it ("" for a
// bare name, which it syncs as ".").
std::string_view folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string_view{} : std::string_view(path).substr(0, slash);
}

// Room for ".~N~" after a name, N of up to 20 digits.
constexpr std::size_t kNumberRoom = 24;

// `name` made base + ".~N~". Takes no memory: `name` has the room.
void number_name(std::string& name, std::size_t base, unsigned long n) {
    char number[kNumberRoom];
    const int length = std::snprintf(number, sizeof number, ".~%lu~", n);
    name.resize(base);
    name.append(number, static_cast<std::size_t>(length));
}

// Whether a file of that name is there. A name that cannot be looked up is
// not taken: making the backup under it then fails with the reason.
bool taken(const char* path) {
    struct stat st;
    return retrying([&] { return ::lstat(path, &st); }) == 0;
}

// Keeps the file `target` also as `backup`, durably once its folder is
// synced: a hard link, replacing a file of that name (as `sed -i` does)
// when `replace`, else failing with EEXIST; on a filesystem without hard
// links, a copy written and synced. False with errno set when it cannot be
// kept.
bool keep_backup(const char* target, const char* backup, bool replace) {
    if (retrying([&] { return ::link(target, backup); }) == 0) return true;
    if (errno == EEXIST && !replace) return false;
    if (errno == EEXIST) {
        if (retrying([&] { return ::unlink(backup); }) != 0) return false;
        if (retrying([&] { return ::link(target, backup); }) == 0) return true;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS) return false;
    if (!replace && taken(backup)) {
        errno = EEXIST;
        return false;
    }
    const int fd = retrying([&] { return ::open(target, O_RDONLY | O_CLOEXEC); });
    if (fd < 0) return false;
    std::vector<std::uint8_t> bytes;
    bool ok = true;
    try {
        for (std::uint8_t chunk[65536];;) {
            const ssize_t n = retrying([&] { return ::read(fd, chunk, sizeof chunk); });
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        ok = false;
    }
    const int saved = errno;
    ::close(fd);
    errno = saved;
    if (!ok) return false;
    const std::span<const std::uint8_t> parts[] = {bytes};
    return replace_file(backup, parts);
}

// Keeps the file an entry replaces under the name its naming gives, that
// name left in `backup`. A numbered backup never replaces another: a name
// taken meanwhile moves it to the next number. Takes no memory but for a
// copy (keep_backup).
bool keep_entry_backup(const std::string& target, std::string& backup, const std::string& simple,
                       const std::string& numbered, BackupNaming naming) {
    const std::size_t base = numbered.size();
    bool number = naming == BackupNaming::numbered;
    if (naming == BackupNaming::existing) {
        backup.assign(numbered);
        number_name(backup, base, 1);
        number = taken(backup.c_str());
        if (!number) backup.assign(simple);
    }
    if (!number) return keep_backup(target.c_str(), backup.c_str(), true);
    backup.assign(numbered);
    unsigned long n = 1;
    for (number_name(backup, base, n); taken(backup.c_str()); number_name(backup, base, ++n)) {
    }
    for (;; number_name(backup, base, ++n)) {
        if (keep_backup(target.c_str(), backup.c_str(), false)) return true;
        if (errno != EEXIST) return false;
    }
}

}  // namespace

BatchOutput::BatchOutput(TemporaryFiles* temporaries, BatchSync sync)
    : temporaries_(temporaries), sync_(sync), staging_(std::make_unique<StagedOutput>()) {}

BatchOutput::~BatchOutput() { discard(); }

long BatchOutput::add(const std::string& path, std::span<const std::uint8_t> data, const OutputExtras& extras) {
    // The memory the entry takes is taken first: once the temporary exists,
    // nothing fails for want of it but the two names, which are undone.
    make_room(entries_, entries_.size() + 1);
    make_room(results_, entries_.size() + 1);
    backup_failed_.reserve(entries_.size() + 1);
    make_room(backup_names_, entries_.size() + 1);
    make_room(filesystems_, filesystems_.size() + 1);
    const std::span<const std::uint8_t> parts[] = {data};
    StagedOutput& staged = *staging_;
    if (!stage_output(path.c_str(), parts, temporaries_, staged)) return -1;
    Entry entry;
    try {
        entry.target = staged.target;
        if (!staged.direct()) entry.temporary = staged.temporary;
        if (!staged.direct() && !extras.backup.empty()) {
            entry.backup.reserve(std::max(extras.backup.size(), path.size() + kNumberRoom));
            entry.backup = extras.backup;
            entry.naming = extras.naming;
            if (extras.naming != BackupNaming::simple) entry.numbered = path;
            if (extras.naming == BackupNaming::existing) entry.simple = extras.backup;
        }
    } catch (const std::bad_alloc&) {
        if (!staged.direct()) {
            ::close(staged.fd);
            abandon_output(staged.temporary, temporaries_);
        }
        errno = ENOMEM;
        return -1;
    }
    if (!staged.direct()) {
        // Temporaries are closed once written, except the first of each
        // filesystem, kept open for its syncfs().
        int fd = staged.fd;
        struct stat written;
        bool ok = true;
        if (extras.mtime) {
            // After the last write, which would set it again.
            const timespec times[2] = {{0, UTIME_OMIT}, *extras.mtime};
            ok = retrying([&] { return ::futimens(fd, times); }) == 0;
        }
        ok = ok && retrying([&] { return ::fstat(fd, &written); }) == 0;
        int saved = errno;
        if (ok && sync_ == BatchSync::syncfs) {
            const bool known = std::any_of(filesystems_.begin(), filesystems_.end(),
                                           [&](const Filesystem& f) { return f.device == written.st_dev; });
            if (!known) {
                filesystems_.push_back({written.st_dev, fd});
                fd = -1;
            }
        }
        if (fd >= 0 && ::close(fd) != 0 && ok) {
            ok = false;
            saved = errno;
        }
        if (!ok) {
            abandon_output(staged.temporary, temporaries_);
            errno = saved;
            return -1;
        }
    }
    staged_bytes_ += data.size();
    entries_.push_back(std::move(entry));
    return static_cast<long>(entries_.size() - 1);
}

const std::vector<int>& BatchOutput::commit() noexcept {
    // Step 2, durable: every temporary's bytes reach the disk before any rename.
    bool each = sync_ == BatchSync::fsync_each;
    for (Filesystem& f : filesystems_) {
        // syncfs() reports a write error of any file of the filesystem (since
        // Linux 5.8): then each file is synced on its own to find which ones
        // failed.
        if (retrying([&] { return ::syncfs(f.fd); }) != 0) each = true;
        ::close(f.fd);
    }
    filesystems_.clear();
    if (each) {
        for (Entry& e : entries_) {
            if (e.temporary.empty() || e.error != 0) continue;
            const int fd = retrying([&] { return ::open(e.temporary.c_str(), O_RDONLY | O_CLOEXEC); });
            if (fd < 0 || !sync_file(fd)) e.error = errno;
            if (fd >= 0) ::close(fd);
        }
    }
    // The originals kept before any is replaced: each backup made, then its
    // folder synced once (a failure there fails every output whose backup
    // went into that folder: it is not replaced).
    for (Entry& e : entries_)
        if (!e.backup.empty() && e.error == 0 && !keep_entry_backup(e.target, e.backup, e.simple, e.numbered, e.naming)) {
            e.error = errno;
            e.backup_failed = true;
        }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        if (e.backup.empty() || e.error != 0) continue;
        const std::string_view folder = folder_of(e.backup);
        bool synced = false;
        for (std::size_t j = 0; j < i && !synced; ++j)
            synced = !entries_[j].backup.empty() && entries_[j].error == 0 && folder_of(entries_[j].backup) == folder;
        if (synced || sync_parent_directory(e.backup.c_str())) continue;
        const int error = errno;
        for (Entry& other : entries_)
            if (!other.backup.empty() && other.error == 0 && folder_of(other.backup) == folder) {
                other.error = error;
                other.backup_failed = true;
            }
    }
    // Step 3, commit: renamed over the outputs, in the order they were added.
    results_.clear();
    for (Entry& e : entries_) {
        if (e.temporary.empty()) continue;
        if (e.error == 0)
            e.error = commit_output(e.temporary.c_str(), e.target.c_str(), temporaries_);
        else
            abandon_output(e.temporary.c_str(), temporaries_);
    }
    // Step 4, the renames durable: each folder that received one is synced
    // once, before the caller reports any of them. A failure there fails
    // every output renamed into that folder (they hold their new bytes, not
    // known to be durable). No memory is taken: folders are compared in place.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        if (e.temporary.empty() || e.error != 0) continue;
        const std::string_view folder = folder_of(e.target);
        bool synced = false;
        for (std::size_t j = 0; j < i && !synced; ++j)
            synced = !entries_[j].temporary.empty() && entries_[j].error == 0 && folder_of(entries_[j].target) == folder;
        if (synced || sync_parent_directory(e.target.c_str())) continue;
        const int error = errno;
        for (Entry& other : entries_)
            if (!other.temporary.empty() && other.error == 0 && folder_of(other.target) == folder) other.error = error;
    }
    backup_failed_.clear();
    backup_names_.clear();
    for (Entry& e : entries_) {
        results_.push_back(e.error);
        backup_failed_.push_back(e.backup_failed);
        backup_names_.push_back(std::move(e.backup));  // room made by add()
    }
    entries_.clear();
    staged_bytes_ = 0;
    return results_;
}

const std::string& BatchOutput::backup_name(std::size_t i) const {
    static const std::string none;
    return i < backup_names_.size() ? backup_names_[i] : none;
}

void BatchOutput::discard() noexcept {
    for (Filesystem& f : filesystems_) ::close(f.fd);
    filesystems_.clear();
    for (Entry& e : entries_)
        if (!e.temporary.empty()) abandon_output(e.temporary.c_str(), temporaries_);
    entries_.clear();
    staged_bytes_ = 0;
}

}  // namespace oldfmt
