#include "batch/marked_temporaries.h"

#include "common/retrying.h"
#include "container/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <new>
#include <string_view>

namespace oldfmt::batch {
namespace {

constexpr char kLockPrefix[] = ".oldfmt-run._";         // then the tag
constexpr char kTemporaryMark[] = ".oldfmt-tmp._";      // then the tag and two more
constexpr std::size_t kTagLength = 3;

bool is_name_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Sets `out` to `n` random letters and digits.
void random_chars(char* out, std::size_t n) {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[8] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No randomness to be had: the clock and the process; O_EXCL keeps names apart anyway.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const unsigned long long x = static_cast<unsigned long long>(now.tv_nsec) * 2654435761u ^
                                     static_cast<unsigned long long>(::getpid()) << 20;
        std::memcpy(bytes, &x, sizeof bytes);
    }
    for (std::size_t i = 0; i < n && i < sizeof bytes; ++i) out[i] = kChars[bytes[i] % 62];
}

// `name` is a lock file: its tag, else empty.
std::string_view lock_tag(std::string_view name) {
    const std::string_view prefix(kLockPrefix);
    if (name.size() != prefix.size() + kTagLength || name.substr(0, prefix.size()) != prefix) return {};
    const std::string_view tag = name.substr(prefix.size());
    return std::all_of(tag.begin(), tag.end(), is_name_char) ? tag : std::string_view();
}

// `name` is a temporary marked with `tag`.
bool is_marked_temporary(std::string_view name, std::string_view tag) {
    const std::string_view mark(kTemporaryMark);
    const std::size_t tail = mark.size() + kTagLength + 2;
    if (name.size() <= tail) return false;
    const std::string_view end = name.substr(name.size() - tail);
    return end.substr(0, mark.size()) == mark && end.substr(mark.size(), kTagLength) == tag &&
           is_name_char(end[tail - 2]) && is_name_char(end[tail - 1]);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The folder part of a path ("." when it has none).
std::string_view folder_of(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    return slash == 0 ? std::string_view("/") : path.substr(0, slash);
}

// Creates a file from `path_template` (its last six characters replaced by
// '_', the tag and two random characters).
int create_marked(char* path_template, const char* tag, mode_t mode) {
    char* tail = path_template + std::strlen(path_template) - 6;
    for (int attempt = 0; attempt < 100; ++attempt) {
        tail[0] = '_';
        std::memcpy(tail + 1, tag, kTagLength);
        random_chars(tail + 1 + kTagLength, 2);
        const int fd = retrying([&] { return ::open(path_template, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode); });
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Removes the temporaries of the dead run whose lock file `lock` in the
// folder `dir` is; its lock is taken. Returns how many.
std::size_t remove_run(int dir, const std::string& lock, std::string_view tag) {
    const int fd = retrying([&] { return ::openat(dir, lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) return 0;
    std::size_t removed = 0;
    struct stat held {}, named {};
    // Held: a live run's. Renamed or removed meanwhile: another's to see to.
    if (retrying([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0 && ::fstat(fd, &held) == 0 &&
        S_ISREG(held.st_mode) && ::fstatat(dir, lock.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(held, named)) {
        const int list_fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (DIR* d = list_fd >= 0 ? ::fdopendir(list_fd) : nullptr) {
            while (const dirent* e = ::readdir(d)) {
                struct stat st {};
                if (is_marked_temporary(e->d_name, tag) && ::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(st.st_mode) && ::unlinkat(dir, e->d_name, 0) == 0)
                    ++removed;
            }
            ::closedir(d);
        } else if (list_fd >= 0) {
            ::close(list_fd);
        }
        // Last, so that a run stopped half way here is finished by the next.
        ::unlinkat(dir, lock.c_str(), 0);
    }
    ::close(fd);
    return removed;
}

}  // namespace

std::size_t MarkedTemporaries::remove_stale(const std::vector<std::string>& folders) noexcept {
    std::size_t removed = 0;
    try {
        for (const std::string& folder : folders) {
            const int dir = retrying([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
            if (dir < 0) continue;
            std::vector<std::string> locks;
            const int list_fd = ::dup(dir);
            if (DIR* d = list_fd >= 0 ? ::fdopendir(list_fd) : nullptr) {
                while (const dirent* e = ::readdir(d))
                    if (!lock_tag(e->d_name).empty()) locks.emplace_back(e->d_name);
                ::closedir(d);
            } else if (list_fd >= 0) {
                ::close(list_fd);
            }
            for (const std::string& lock : locks) removed += remove_run(dir, lock, lock_tag(lock));
            ::close(dir);
        }
    } catch (const std::bad_alloc&) {
    }
    return removed;
}

MarkedTemporaries::FolderLock* MarkedTemporaries::lock_folder(const std::string& folder, bool& out_of_memory) noexcept {
    if (const auto it = folders_.find(folder); it != folders_.end()) return &it->second;
    decltype(folders_)::iterator it;
    try {
        it = folders_.emplace(folder, FolderLock{}).first;
        it->second.path = folder + "/" + kLockPrefix + "XXX";
    } catch (const std::bad_alloc&) {
        if (const auto made = folders_.find(folder); made != folders_.end()) folders_.erase(made);
        out_of_memory = true;
        return nullptr;
    }
    FolderLock& lock = it->second;
    char* tag = lock.path.data() + lock.path.size() - kTagLength;
    for (int attempt = 0; attempt < 100; ++attempt) {
        random_chars(tag, kTagLength);
        const int fd = retrying(
            [&] { return ::open(lock.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) break;
        struct stat held {}, named {};
        if (retrying([&] { return ::flock(fd, LOCK_EX); }) != 0) {  // no locks here: unmarked temporaries
            ::unlink(lock.path.c_str());
            ::close(fd);
            break;
        }
        // A run sweeping this folder may have taken the new file's lock
        // first and removed it: then another name.
        if (::fstat(fd, &held) == 0 && ::lstat(lock.path.c_str(), &named) == 0 && same_file(held, named)) {
            lock.fd = fd;
            std::memcpy(lock.tag, tag, kTagLength);
            return &lock;
        }
        ::close(fd);
    }
    folders_.erase(it);
    return nullptr;
}

void MarkedTemporaries::unlock_folder(decltype(folders_)::iterator it) noexcept {
    ::unlink(it->second.path.c_str());  // while still locked: never another run's
    ::close(it->second.fd);
    folders_.erase(it);
}

void MarkedTemporaries::release_locks() noexcept {
    std::lock_guard lock(mutex_);
    while (!folders_.empty()) unlock_folder(folders_.begin());
}

int MarkedTemporaries::create(char* path_template, mode_t mode) noexcept {
    // The list's entry is made before the file: once the file exists, listing
    // it cannot fail. The name only gets its last six characters filled in.
    decltype(live_)::node_type entry;
    try {
        decltype(live_) one;
        one.emplace(path_template);
        entry = one.extract(one.begin());
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
    }
    std::string folder;
    try {
        folder = folder_of(path_template);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
    }
    std::lock_guard lock(mutex_);
    if (ending_) {
        errno = EINTR;
        return -1;
    }
    // A folder whose lock cannot be made for want of memory is not written
    // in with an unmarked temporary: the file fails as out of memory.
    bool out_of_memory = false;
    FolderLock* const held = lock_folder(folder, out_of_memory);
    if (out_of_memory) {
        errno = ENOMEM;
        return -1;
    }
    const int fd = held ? create_marked(path_template, held->tag, mode) : create_unique_file(path_template, mode);
    if (fd >= 0) {
        std::string& name = entry.value();
        std::copy(path_template, path_template + name.size(), name.begin());
        live_.insert(std::move(entry));
        if (held) ++held->live;
    } else if (held && held->live == 0) {
        const int saved = errno;
        unlock_folder(folders_.find(folder));
        errno = saved;
    }
    return fd;
}

void MarkedTemporaries::forget(const char* path) noexcept {
    std::lock_guard lock(mutex_);
    const auto it = live_.find(std::string_view(path));
    if (it == live_.end()) return;
    live_.erase(it);
    // The folder's lock goes with the last of the run's temporaries there.
    const std::string_view name(path);
    const auto folder = folders_.find(folder_of(name));
    if (folder == folders_.end() || folder->second.live == 0 ||
        !is_marked_temporary(name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1),
                             std::string_view(folder->second.tag, kTagLength)))
        return;
    if (--folder->second.live == 0) unlock_folder(folder);
}

void MarkedTemporaries::remove_all_and_hold() noexcept {
    // The lock stays taken: no temporary is created or renamed from here on.
    mutex_.lock();
    ending_ = true;
    for (const std::string& path : live_) ::unlink(path.c_str());
    for (const auto& [folder, lock] : folders_) ::unlink(lock.path.c_str());
}

}  // namespace oldfmt::batch
