#include "batch/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <cerrno>
#include <iterator>
#include <memory>
#include <new>

#include "common/retrying.h"
#include "batch/error_text.h"

namespace oldfmt::batch {

std::string base_name(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folder_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string join_path(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// A convert run's lock file (".oldfmt-run._TTT") marks its temporaries.
bool is_temporary_name(const std::string& name) {
    return name.find(".oldfmt-tmp.") != std::string::npos || name.rfind(".oldfmt-run._", 0) == 0;
}

std::vector<FoundFile> FolderWalk::files_below(const std::string& folder) {
    std::vector<FoundFile> found;
    std::vector<Folder> below;
    walk(folder, "", found, threads_ > 1 ? &below : nullptr);
    if (!below.empty()) {
        // The folders below, by several threads: a walk over many files is
        // mostly the stat of each, which waits on the kernel.
        std::vector<std::vector<FoundFile>> parts(below.size());
        std::atomic<std::size_t> next{0};
        std::exception_ptr failure;
        std::mutex failure_lock;
        const auto work = [&]() noexcept {
            try {
                for (std::size_t i; (i = next.fetch_add(1)) < below.size();) walk(below[i].first, below[i].second, parts[i]);
            } catch (...) {
                std::lock_guard lock(failure_lock);
                failure = std::current_exception();
            }
        };
        {
            std::vector<std::jthread> threads;
            try {
                for (unsigned t = 1; t < std::min<std::size_t>(threads_, below.size()); ++t) threads.emplace_back(work);
            } catch (const std::exception&) {
                // A thread that cannot be started leaves its folders to the others.
            }
            work();
        }
        if (failure) std::rethrow_exception(failure);
        for (auto& part : parts)
            found.insert(found.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    std::sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) { return a.path < b.path; });
    return found;
}

void FolderWalk::walk(const std::string& dir, const std::string& relative, std::vector<FoundFile>& found,
                      std::vector<Folder>* deferred) {
    // A folder that cannot be listed for want of memory is one result of its
    // own, as one that cannot be read; what was found before stays. (The
    // folder is read with readdir: std::filesystem's iterator takes memory
    // where it may not throw.)
    try {
        const std::unique_ptr<DIR, int (*)(DIR*)> folder(retrying([&] { return ::opendir(dir.c_str()); }), ::closedir);
        if (!folder) {
            const int error = errno;
            if (error == ENOMEM) throw std::bad_alloc();
            found.push_back({dir, relative, error_text(error), OLDFMT_STATUS_UNREADABLE});
            return;
        }
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(folder.get());
            if (entry == nullptr) {
                if (errno != 0) found.push_back({dir, relative, error_text(errno), OLDFMT_STATUS_UNREADABLE});
                break;
            }
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = join_path(dir, name);
            const std::string rel = relative.empty() ? name : relative + "/" + name;
            // Relative to the folder read: one component to look up, not the
            // whole path (a re-run over many files is mostly these stats).
            struct stat st;
            if (retrying([&] { return ::fstatat(::dirfd(folder.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) !=
                0) {
                // A file removed meanwhile is no longer there to take; any
                // other failure is the file's, reported, never passed over.
                if (errno != ENOENT) found.push_back({path, rel, error_text(errno), OLDFMT_STATUS_UNREADABLE});
                continue;
            }
            if (filter_ && !filter_->empty() && !filter_->takes(rel, S_ISDIR(st.st_mode))) continue;
            if (S_ISLNK(st.st_mode)) {
                ++links_;
            } else if (S_ISDIR(st.st_mode)) {
                if (skip_ && skip_->first == st.st_dev && skip_->second == st.st_ino) continue;
                if (deferred)
                    deferred->emplace_back(path, rel);
                else
                    walk(path, rel, found);
            } else if (S_ISREG(st.st_mode) && !is_temporary_name(name)) {
                found.push_back({path, rel, "", OLDFMT_STATUS_OK, st.st_mtim, true});
            }
        }
    } catch (const std::bad_alloc&) {
        found.push_back({dir, relative, oldfmt_status_message(OLDFMT_STATUS_OUT_OF_MEMORY), OLDFMT_STATUS_OUT_OF_MEMORY});
    }
}

}  // namespace oldfmt::batch
