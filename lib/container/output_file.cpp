#include "container/output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace oldfmt {
namespace {

// ---------------------------------------------------------------------------
// Temporary files being written, for the handlers of the terminating signals.
//
// Every writer holds a slot of a fixed table with the path of its temporary
// file, so that a handler can remove all of them without a lock and without
// allocating, whichever thread it runs in. A slot's state moves
//   kFree -> kCreating   a writer claimed it; the path is being stored and the
//                        file created, with the terminating signals blocked in
//                        that thread
//   kCreating -> kLive   the file exists (or back to kFree: it was not created)
//   kLive -> kFree       the writer renamed or removed the file
//   kLive -> kRemoving   a handler took it; the slot is never used again, as
//                        the process is ending
// A path is written only in kCreating and read by a handler only in
// kRemoving, so the two never overlap. A handler first sets `ending`, and a
// writer that finds it set once it holds its slot makes no file; otherwise
// the handler, scanning later, finds that slot in use and waits for it. (All
// of these accesses are sequentially consistent, which that argument needs.)

enum SlotState : int { kFree, kCreating, kLive, kRemoving };

struct Slot {
    std::atomic<int> state;
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler relies on lock-free atomics");

constexpr int kSlots = 64;
constinit Slot live_slots[kSlots]{};
constinit std::atomic<bool> ending{false};

// A handler finding a slot in kCreating waits for that thread to finish
// creating its file, 1 ms at a time, for at most about this many ms.
constexpr int kCreationWaits = 1000;

constexpr int kTerminatingSignals[] = {SIGHUP, SIGINT, SIGTERM};

sigset_t terminating_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kTerminatingSignals) sigaddset(&set, sig);
    return set;
}

extern "C" void on_terminating_signal(int sig) {
    const int saved_errno = errno;
    remove_live_temporaries();
    // End as the signal would have ended the process without this handler:
    // the signal is blocked until the handler returns, and then kills it.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(sig, &default_action, nullptr);
    ::raise(sig);
    errno = saved_errno;
}

// Installs the handlers the first time a temporary file is made, each only
// where its signal still has the default disposition.
void install_signal_handlers() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = on_terminating_signal;
        action.sa_mask = terminating_signals();
        action.sa_flags = SA_RESTART;
        for (const int sig : kTerminatingSignals) {
            struct sigaction current {};
            if (::sigaction(sig, nullptr, &current) != 0) continue;
            if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL)
                ::sigaction(sig, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
}

// Creates the file `path` (O_EXCL) with `mode` and registers it for removal
// on a signal. Returns the descriptor, or -1 with errno set; `slot` is the
// slot to release afterwards, or -1 when every slot is taken (the file is
// then written unregistered).
int create_registered(const std::string& path, mode_t mode, int& slot) {
    const sigset_t block = terminating_signals();
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &block, &previous);
    slot = -1;
    if (path.size() < PATH_MAX) {
        for (int i = 0; i < kSlots && slot < 0; ++i) {
            int expected = kFree;
            if (live_slots[i].state.compare_exchange_strong(expected, kCreating)) slot = i;
        }
    }
    if (ending.load()) {  // the process is ending: no new temporary
        if (slot >= 0) live_slots[slot].state.store(kFree);
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        errno = EINTR;
        return -1;
    }
    if (slot >= 0) std::memcpy(live_slots[slot].path, path.c_str(), path.size() + 1);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    const int open_errno = errno;
    if (slot >= 0) {
        live_slots[slot].state.store(fd >= 0 ? kLive : kFree);
        if (fd < 0) slot = -1;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = open_errno;
    return fd;
}

// Called once the temporary file is renamed or removed.
void release_slot(int slot) {
    if (slot < 0) return;
    int expected = kLive;
    // Fails only when a handler has taken the slot: it stays taken.
    live_slots[slot].state.compare_exchange_strong(expected, kFree);
}

// ---------------------------------------------------------------------------


// A path ending in '/', "." or ".." names a directory, never a file.
bool names_a_file(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    return !last.empty() && last != "." && last != "..";
}

bool is_directory(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes the directory part of `path` and its missing ancestors, with mode 0777
// less the umask, as `mkdir -p` does. Failures are left for the open of the
// file to report. (Plain system calls: std::filesystem would bring the C++
// locale and stream code into every program, for one loop of mkdir calls.)
void create_parent_directories(const std::string& path) {
    std::string dir = directory_part(path);
    if (dir.empty() || is_directory(dir.c_str())) return;  // no '/', only a leading one, or there
    // Each ancestor in turn, from the top: cut the path at its next '/'.
    for (std::size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
        if (dir[slash - 1] == '/') continue;  // "//": the same ancestor again
        dir[slash] = '\0';
        ::mkdir(dir.c_str(), 0777);
        dir[slash] = '/';
    }
    ::mkdir(dir.c_str(), 0777);
}

bool write_in_place(const std::string& path, std::span<const std::uint8_t> head,
                    std::span<const std::uint8_t> data, std::span<const std::uint8_t> tail) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = write_all(fd, head) && write_all(fd, data) && write_all(fd, tail);
    return (::close(fd) == 0) && written;
}

std::uint64_t random_bits() {
    std::uint64_t x = 0;
    if (::getrandom(&x, sizeof x, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof x)) {
        static std::atomic<std::uint64_t> counter{0};
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        x = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
            (static_cast<std::uint64_t>(::getpid()) << 12) ^ counter.fetch_add(0x9E3779B97F4A7C15u);
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
        x ^= x >> 31;
    }
    return x;
}

// Replaces the last six characters of `name` with random letters and digits.
void randomise_suffix(std::string& name) {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uint64_t bits = random_bits();
    for (std::size_t i = name.size() - 6; i < name.size(); ++i) {
        name[i] = kChars[bits % 62];
        bits /= 62;
    }
}

// Writes the temporary file and renames it over `path`. `replaced` is the
// file being replaced, or null when there is none.
bool write_atomically(const std::string& path, const struct stat* replaced, std::span<const std::uint8_t> head,
                      std::span<const std::uint8_t> data, std::span<const std::uint8_t> tail) {
    std::string temp = temporary_template(path);
    // A new file gets 0666 less the umask from the kernel. A replacement is
    // created readable by its owner alone and given the old file's owner and
    // mode once it exists, so it is never open to more than either allows.
    const mode_t create_mode = replaced ? 0600 : 0666;
    install_signal_handlers();
    int slot = -1;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        randomise_suffix(temp);
        fd = create_registered(temp, create_mode, slot);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    if (replaced) (void)take_over_owner_and_mode(fd, *replaced);
    bool ok = write_all(fd, head) && write_all(fd, data) && write_all(fd, tail) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    release_slot(slot);
    // The directory is not synced after the rename: the output holds its old
    // bytes or all new ones either way, and syncing it would force a journal
    // commit per file, as long again as the rest of a small file's run.
    return ok;
}

}  // namespace

int create_unique_file(std::string& path_template, mode_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        randomise_suffix(path_template);
        const int fd = ::open(path_template.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

std::string directory_part(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

std::string temporary_template(const std::string& path) {
    const std::string dir_prefix = path.substr(0, path.rfind('/') + 1);
    return dir_prefix + path.substr(dir_prefix.size(), 200) + ".oldfmt-tmp.XXXXXX";
}

bool take_over_owner_and_mode(int fd, const struct stat& replaced) {
    if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid);
    return ::fchmod(fd, replaced.st_mode & 07777) == 0;
}

std::string resolve_links(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096), '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0) break;
        target.resize(static_cast<std::size_t>(n));
        if (target.front() == '/') {
            path = target;
        } else {
            const std::string dir = directory_part(path);
            path = dir.empty() && path.front() != '/' ? target : dir + "/" + target;
        }
    }
    return path;
}

void remove_live_temporaries() noexcept {
    ending.store(true);
    for (Slot& slot : live_slots) {
        int waits = 0;
        for (;;) {
            int state = slot.state.load();
            if (state == kFree) break;
            if (state == kCreating) {
                if (++waits > kCreationWaits) break;
                ::poll(nullptr, 0, 1);
                continue;
            }
            if (state == kLive && !slot.state.compare_exchange_strong(state, kRemoving))
                continue;  // freed or taken meanwhile: look again
            ::unlink(slot.path);
            break;
        }
    }
}

bool replace_file(const char* path, std::span<const std::uint8_t> head, std::span<const std::uint8_t> data,
                  std::span<const std::uint8_t> tail) {
    const std::string given(path);
    if (!names_a_file(given)) {
        errno = given.empty() ? ENOENT : EISDIR;  // as open() says
        return false;
    }
    const std::string target = resolve_links(given);
    if (!names_a_file(target)) {
        errno = EISDIR;
        return false;
    }
    create_parent_directories(target);
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        if (!S_ISREG(st.st_mode)) return write_in_place(target, head, data, tail);
        return write_atomically(target, &st, head, data, tail);
    }
    return write_atomically(target, nullptr, head, data, tail);
}

}  // namespace oldfmt
