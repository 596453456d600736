#include "container/batch_output.h"

#include "container/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace oldfmt {
namespace {

// Closes `fd` and keeps the first error in `error`.
void close_keeping_error(int& fd, int& error) {
    if (fd < 0) return;
    if (::close(fd) != 0 && error == 0) error = errno;
    fd = -1;
}

}  // namespace

int TemporaryFiles::create(std::string& path_template, mode_t mode) { return create_unique_file(path_template, mode); }

void TemporaryFiles::forget(const std::string&) {}

BatchOutput::BatchOutput(TemporaryFiles* temporaries, BatchSync sync) : temporaries_(temporaries), sync_(sync) {
    static TemporaryFiles plain;
    if (temporaries_ == nullptr) temporaries_ = &plain;
}

BatchOutput::~BatchOutput() { discard(); }

long BatchOutput::add(const std::string& path, std::span<const std::uint8_t> data) {
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    // Outputs come folder by folder: a folder made for the last one is there.
    if (const std::string dir = directory_part(path); !dir.empty() && dir != last_directory_) {
        std::error_code ignored;  // a failure shows when the file is created
        std::filesystem::create_directories(dir, ignored);
        last_directory_ = dir;
    }
    Entry entry;
    entry.target = resolve_links(path);
    struct stat st;
    const bool exists = ::stat(entry.target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or FIFO cannot be replaced: written as it stands.
        const int fd = ::open(entry.target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return -1;
        bool ok = write_all(fd, data);
        const int saved = errno;
        ok = ::close(fd) == 0 && ok;
        if (!ok) {
            errno = saved != 0 ? saved : errno;
            return -1;
        }
        entries_.push_back(std::move(entry));
        return static_cast<long>(entries_.size() - 1);
    }

    entry.temporary = temporary_template(entry.target);
    // A new file gets 0666 less the umask from the kernel. A replacement is
    // created readable by its owner alone, then given the old file's owner
    // and bits.
    int fd = temporaries_->create(entry.temporary, exists ? 0600 : 0666);
    if (fd < 0) return -1;
    struct stat written;
    bool ok = (!exists || take_over_owner_and_mode(fd, st)) && write_all(fd, data) && ::fstat(fd, &written) == 0;
    int saved = errno;
    if (ok && sync_ == BatchSync::syncfs) {
        // The first temporary of each filesystem stays open for its syncfs().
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
        ::unlink(entry.temporary.c_str());
        temporaries_->forget(entry.temporary);
        errno = saved;
        return -1;
    }
    staged_bytes_ += data.size();
    entries_.push_back(std::move(entry));
    return static_cast<long>(entries_.size() - 1);
}

std::vector<int> BatchOutput::commit() {
    // 1. Durable: every temporary's bytes reach the disk before any rename.
    bool each = sync_ == BatchSync::fsync_each;
    for (Filesystem& f : filesystems_) {
        // syncfs() reports a write error of any file of the filesystem (since
        // Linux 5.8): then each file is synced on its own to find which ones
        // failed.
        if (::syncfs(f.fd) != 0) each = true;
        int ignored = 0;
        close_keeping_error(f.fd, ignored);
    }
    filesystems_.clear();
    if (each) {
        for (Entry& e : entries_) {
            if (e.temporary.empty() || e.error != 0) continue;
            const int fd = ::open(e.temporary.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::fsync(fd) != 0) e.error = errno;
            if (fd >= 0) ::close(fd);
        }
    }
    // 2. Renamed over the outputs, in the order they were added.
    std::vector<int> results;
    results.reserve(entries_.size());
    for (Entry& e : entries_) {
        if (!e.temporary.empty()) {
            if (e.error == 0 && ::rename(e.temporary.c_str(), e.target.c_str()) != 0) e.error = errno;
            if (e.error != 0) ::unlink(e.temporary.c_str());
            temporaries_->forget(e.temporary);
        }
        results.push_back(e.error);
    }
    entries_.clear();
    staged_bytes_ = 0;
    return results;
}

void BatchOutput::discard() {
    for (Filesystem& f : filesystems_) ::close(f.fd);
    filesystems_.clear();
    for (Entry& e : entries_) {
        if (!e.temporary.empty()) {
            ::unlink(e.temporary.c_str());
            temporaries_->forget(e.temporary);
        }
    }
    entries_.clear();
    staged_bytes_ = 0;
}

}  // namespace oldfmt
