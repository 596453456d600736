#include "container/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/checked.h"
#include "common/retrying.h"

namespace oldfmt {
namespace {

// Paths are held in fixed arrays of PATH_MAX bytes: the writer allocates
// nothing. A path that does not fit is one the kernel would refuse too.
using PathText = char[PATH_MAX];

// Sets `out` to the concatenation of `a` and `b`; false with ENAMETOOLONG when
// it does not fit.
bool set_path(PathText& out, const char* a, std::size_t a_length, const char* b = "", std::size_t b_length = 0) {
    std::size_t length = 0;
    if (!checked_add(a_length, b_length, length) || length >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memmove(out, a, a_length);  // `a` may be `out` itself
    std::memcpy(out + a_length, b, b_length);
    out[length] = '\0';
    return true;
}

// The length of everything before the last '/' (so 0 for "/name"), or -1
// when there is none.
long directory_length(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? -1 : slash - path;
}

// A path ending in '/', "." or ".." names a directory, never a file.
bool names_a_file(const char* path) {
    const long dir = directory_length(path);
    const char* last = path + dir + 1;
    return last[0] != '\0' && std::strcmp(last, ".") != 0 && std::strcmp(last, "..") != 0;
}

bool is_directory(const char* path) {
    struct stat st;
    return retrying([&] { return ::stat(path, &st); }) == 0 && S_ISDIR(st.st_mode);
}

// Sets `out` to the folder that holds `path`: its directory part, "/" for
// "/name", "." for a bare name.
bool set_parent(PathText& out, const char* path) {
    const long length = directory_length(path);
    if (length < 0) return set_path(out, ".", 1);
    if (length == 0) return set_path(out, "/", 1);
    return set_path(out, path, static_cast<std::size_t>(length));
}

// Sets `path` to the file that its chain of symbolic links ends at (the path
// itself when it is no link, or the chain is broken or longer than 40 links),
// so that the file a link points to is replaced, not the link.
bool resolve_links(PathText& path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (retrying([&] { return ::lstat(path, &st); }) != 0 || !S_ISLNK(st.st_mode)) break;
        PathText target;
        const ssize_t n = retrying([&] { return ::readlink(path, target, sizeof target); });
        if (n <= 0) break;
        if (n >= static_cast<ssize_t>(sizeof target)) {
            errno = ENAMETOOLONG;
            return false;
        }
        const std::size_t length = static_cast<std::size_t>(n);
        const long dir = directory_length(path);
        // An absolute target replaces the path; a relative one its last part.
        const std::size_t kept = target[0] == '/' || dir < 0 ? 0 : static_cast<std::size_t>(dir) + 1;
        if (!set_path(path, path, kept, target, length)) return false;
    }
    return true;
}

// Removes the folders of `dir` from its whole length up to the one ending at
// `first` (each '/'-separated prefix in between), deepest first; a folder that
// is no longer empty stays.
void remove_made_directories(char* dir, std::size_t first, std::size_t length) {
    for (std::size_t end = length; end >= first && end > 0;) {
        const char kept = dir[end];
        dir[end] = '\0';
        ::rmdir(dir);
        dir[end] = kept;
        if (end == first) return;
        while (end > first && dir[end - 1] != '/') --end;  // back to the '/' before this component
        while (end > first && dir[end - 1] == '/') --end;  // and past it
    }
}

// Makes the directory part of `path` and its missing ancestors, with mode 0777
// less the umask, as `mkdir -p` does, and makes each one it made durable by
// syncing the folder that holds it. Failures to make one are left for the
// creation of the file to report, with `mkdir_error` set to the first one
// (else 0); false with errno set when a folder it made cannot be synced. The
// folders it made are then removed again (those still empty), so that a later
// output does not go into a folder whose making is not durable: it makes it
// again, and syncs it.
bool create_parent_directories(const char* path, int& mkdir_error) {
    mkdir_error = 0;
    const long length = directory_length(path);
    if (length <= 0) return true;  // no '/', or only a leading one
    PathText dir;
    if (!set_path(dir, path, static_cast<std::size_t>(length)) || is_directory(dir)) return true;
    // Each ancestor in turn, from the top: cut the path at its next '/'.
    // Below the first one made, every one is new (or made by another
    // process meanwhile, whose folder a sync does no harm).
    std::size_t first_made = 0;  // the length of the first folder made, 0 for none
    const auto make = [&](std::size_t end) {
        if (retrying([&] { return ::mkdir(dir, 0777); }) != 0) {
            if (errno != EEXIST && mkdir_error == 0) mkdir_error = errno;  // the first: the ones below follow from it
        } else if (first_made == 0) {
            first_made = end;
        }
    };
    for (char* slash = std::strchr(dir + 1, '/'); slash != nullptr; slash = std::strchr(slash + 1, '/')) {
        if (slash[-1] == '/') continue;  // "//": the same ancestor again
        *slash = '\0';
        make(static_cast<std::size_t>(slash - dir));
        *slash = '/';
    }
    make(static_cast<std::size_t>(length));
    if (first_made == 0) return true;
    // The folders holding them: the parent of the first one made, then each
    // one made but the last.
    for (std::size_t end = first_made;;) {
        PathText made;
        if (!set_path(made, dir, end) || !sync_parent_directory(made)) {
            const int error = errno;
            remove_made_directories(dir, first_made, static_cast<std::size_t>(length));
            errno = error;
            return false;
        }
        if (end >= static_cast<std::size_t>(length)) return true;
        const char* next = std::strchr(dir + end + 1, '/');
        end = next == nullptr ? static_cast<std::size_t>(length) : static_cast<std::size_t>(next - dir);
    }
}

bool write_parts(int fd, OutputParts parts) {
    for (const auto part : parts)
        if (!write_all(fd, part)) return false;
    return true;
}

bool write_in_place(const char* path, OutputParts parts) {
    const int fd = retrying([&] { return ::open(path, O_WRONLY | O_TRUNC | O_CLOEXEC); });
    if (fd < 0) return false;
    const bool written = write_parts(fd, parts);
    const int saved = errno;
    if (::close(fd) != 0) return false;
    errno = saved;
    return written;
}

// 64 bits for a temporary's name: from the kernel, or where it has none to
// give, from the clock, the process, the stack and `attempt`.
std::uint64_t random_bits(int attempt) {
    std::uint64_t x = 0;
    if (::getrandom(&x, sizeof x, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof x)) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const int local = attempt;
        x = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
            (static_cast<std::uint64_t>(::getpid()) << 12) ^ reinterpret_cast<std::uintptr_t>(&local) ^
            (static_cast<std::uint64_t>(attempt) * 0x9E3779B97F4A7C15u);
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
        x ^= x >> 31;
    }
    return x;
}

// Replaces the last six characters of `name` with random letters and digits.
void randomise_suffix(char* name, int attempt) {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uint64_t bits = random_bits(attempt);
    const std::size_t length = std::strlen(name);
    for (std::size_t i = length - 6; i < length; ++i) {
        name[i] = kChars[bits % 62];
        bits /= 62;
    }
}

// The template of a temporary file beside `target`: its name (cut to 200
// bytes, to stay within NAME_MAX) followed by ".oldfmt-tmp.XXXXXX".
bool set_temporary_template(PathText& out, const char* target) {
    static constexpr char kSuffix[] = ".oldfmt-tmp.XXXXXX";
    const std::size_t name_start = static_cast<std::size_t>(directory_length(target) + 1);
    std::size_t length = std::strlen(target);
    if (length - name_start > 200) length = name_start + 200;
    return set_path(out, target, length, kSuffix, sizeof kSuffix - 1);
}

// Gives the new file `fd` the owner and group of `replaced` where the process
// may set them (else its group alone, where it may), then its permission bits
// (after chown, which clears the set-ID bits). False with errno set when the
// bits cannot be set: the old file is then kept rather than replaced by one
// that only its owner can read.
bool take_over_owner_and_mode(int fd, const struct stat& replaced) {
    if (retrying([&] { return ::fchown(fd, replaced.st_uid, replaced.st_gid); }) != 0)
        (void)retrying([&] { return ::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid); });
    return retrying([&] { return ::fchmod(fd, replaced.st_mode & 07777); }) == 0;
}

int create_temporary(TemporaryFiles* temporaries, char* path_template, mode_t mode) {
    return temporaries ? temporaries->create(path_template, mode) : create_unique_file(path_template, mode);
}

}  // namespace

int TemporaryFiles::create(char* path_template, mode_t mode) { return create_unique_file(path_template, mode); }

void TemporaryFiles::forget(const char*) {}

int create_unique_file(char* path_template, mode_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        randomise_suffix(path_template, attempt);
        const int fd = retrying([&] { return ::open(path_template, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode); });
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

bool stage_output(const char* path, OutputParts parts, TemporaryFiles* temporaries, StagedOutput& staged) {
    staged.target[0] = staged.temporary[0] = '\0';
    staged.fd = -1;
    if (!names_a_file(path)) {
        errno = path[0] == '\0' ? ENOENT : EISDIR;  // as open() says
        return false;
    }
    // Links first: the directories made are those of the file written.
    if (!set_path(staged.target, path, std::strlen(path)) || !resolve_links(staged.target)) return false;
    if (!names_a_file(staged.target)) {
        errno = EISDIR;
        return false;
    }
    int mkdir_error = 0;
    if (!create_parent_directories(staged.target, mkdir_error)) return false;
    struct stat replaced;
    const bool exists = retrying([&] { return ::stat(staged.target, &replaced); }) == 0;
    // An output whose state cannot be read is not replaced: its permission
    // bits, owner and group would be lost.
    if (!exists && errno != ENOENT) return false;
    if (exists && S_ISDIR(replaced.st_mode)) {
        errno = EISDIR;
        return false;
    }
    // A device or FIFO cannot be replaced: written as it stands.
    if (exists && !S_ISREG(replaced.st_mode)) return write_in_place(staged.target, parts);

    if (!set_temporary_template(staged.temporary, staged.target)) return false;
    // A new file gets 0666 less the umask from the kernel; a replacement is
    // created readable by its owner alone and then given the old file's
    // owner and bits.
    staged.fd = create_temporary(temporaries, staged.temporary, exists ? 0600 : 0666);
    if (staged.fd < 0) {
        // A missing folder is told by why it could not be made.
        if (errno == ENOENT && mkdir_error != 0) errno = mkdir_error;
        staged.temporary[0] = '\0';
        return false;
    }
    if ((exists && !take_over_owner_and_mode(staged.fd, replaced)) || !write_parts(staged.fd, parts)) {
        const int saved = errno;
        ::close(staged.fd);
        staged.fd = -1;
        abandon_output(staged.temporary, temporaries);
        errno = saved;
        return false;
    }
    return true;
}

bool sync_file(int fd) { return retrying([&] { return ::fsync(fd); }) == 0; }

bool sync_directory(const char* path) {
    int fd = retrying([&] { return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0 && (errno == EACCES || errno == EPERM)) {
        // A folder that may be written but not read cannot be opened to be
        // synced: everything is, the one call that needs no permission.
        ::sync();
        return true;
    }
    if (fd < 0) return false;
    bool synced = sync_file(fd);
    // A filesystem that cannot sync a folder has nothing more to do for it.
    if (!synced && (errno == EINVAL || errno == EROFS)) synced = true;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return synced;
}

bool sync_parent_directory(const char* path) {
    PathText parent;
    return set_parent(parent, path) && sync_directory(parent);
}

int commit_output(const char* temporary, const char* target, TemporaryFiles* temporaries) {
    const int error = retrying([&] { return ::rename(temporary, target); }) == 0 ? 0 : errno;
    if (error != 0) abandon_output(temporary, temporaries);
    else if (temporaries) temporaries->forget(temporary);
    return error;
}

void abandon_output(const char* temporary, TemporaryFiles* temporaries) {
    (void)retrying([&] { return ::unlink(temporary); });
    if (temporaries) temporaries->forget(temporary);
}

bool replace_file(const char* path, OutputParts parts, TemporaryFiles* temporaries) {
    StagedOutput staged;
    if (!stage_output(path, parts, temporaries, staged)) return false;
    if (staged.direct()) return true;
    return finish_output(staged, temporaries);
}

bool finish_output(StagedOutput& staged, TemporaryFiles* temporaries) {
    // Step 2: the data durable before the name points at it.
    int error = sync_file(staged.fd) ? 0 : errno;
    if (::close(staged.fd) != 0 && error == 0) error = errno;
    staged.fd = -1;
    if (error != 0) {
        abandon_output(staged.temporary, temporaries);
    } else {
        error = commit_output(staged.temporary, staged.target, temporaries);
        // The new name durable before the caller is told: without it a power
        // cut could bring back the old file, or no file, after an OK.
        if (error == 0 && !sync_parent_directory(staged.target)) error = errno;
    }
    errno = error;
    return error == 0;
}

}  // namespace oldfmt
