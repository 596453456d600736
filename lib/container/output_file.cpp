#include "container/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace oldfmt {
namespace {

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

// Everything before the last '/', or "" when there is none.
std::string directory_part(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

void create_parent_directories(const std::string& path) {
    const std::string dir = directory_part(path);
    if (dir.empty()) return;  // no '/', or only a leading one
    std::error_code ignored;  // a failure shows up when the file is opened
    std::filesystem::create_directories(dir, ignored);
}

// Follows symbolic links so that the file a link points to is replaced,
// not the link itself.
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

bool write_in_place(const std::string& path, std::span<const std::uint8_t> head,
                    std::span<const std::uint8_t> data, std::span<const std::uint8_t> tail) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = write_all(fd, head) && write_all(fd, data) && write_all(fd, tail);
    return (::close(fd) == 0) && written;
}

mode_t creation_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool write_atomically(const std::string& path, std::span<const std::uint8_t> head,
                      std::span<const std::uint8_t> data, std::span<const std::uint8_t> tail) {
    const auto slash = path.rfind('/');
    const std::string dir_prefix = slash == std::string::npos ? std::string{} : path.substr(0, slash + 1);
    const std::string name = path.substr(dir_prefix.size());
    // Keep the temporary name within NAME_MAX however long the output name is.
    std::string temp = dir_prefix + name.substr(0, 200) + ".oldfmt-tmp.XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, creation_mode()) == 0 && write_all(fd, head) && write_all(fd, data) &&
              write_all(fd, tail) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    // The directory is not synced after the rename: the output holds its old
    // bytes or all new ones either way, and syncing it would force a journal
    // commit per file, as long again as the rest of a small file's run.
    return ok;
}

}  // namespace

bool replace_file(const char* path, std::span<const std::uint8_t> head, std::span<const std::uint8_t> data,
                  std::span<const std::uint8_t> tail) {
    const std::string given(path);
    if (given.empty()) {
        errno = ENOENT;  // as open("") says
        return false;
    }
    create_parent_directories(given);
    const std::string target = resolve_links(given);
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        if (!S_ISREG(st.st_mode)) return write_in_place(target, head, data, tail);
    }
    return write_atomically(target, head, data, tail);
}

}  // namespace oldfmt
