// The temporary files of a conversion run, marked as the run's own.
//
// A run marks its temporaries as its own: each folder it writes in holds,
// while the run has temporaries there, a lock file ".oldfmt-run._TTT" that
// the run keeps locked (flock), and its temporaries there are named
// "<name>.oldfmt-tmp._TTTRR", the same three characters TTT after the '_'
// (which no other writer's temporary has). A killed run leaves both, and
// its lock then can be taken: remove_stale() takes it, removes those
// temporaries and the lock file. A lock that is held is a live run's, whose
// files are never touched, whatever host or process namespace it runs in.
// Where no lock file can be made, a temporary gets today's unmarked name and
// is never removed by another run.
//
// Every temporary still there is listed, so that a program ending on a
// signal can remove them (remove_all_and_hold(): the program's signal
// handling is its own; the library takes no signal). Creating a temporary
// and listing it happen under the same lock, so none is ever missed.
//
// create() and forget() are called back from the library's writer, which is
// built without exceptions: they take no memory once the file exists, and
// say ENOMEM instead of throwing when they cannot get it before.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "container/output_file.h"

namespace oldfmt::batch {

class MarkedTemporaries : public TemporaryFiles {
public:
    MarkedTemporaries() = default;
    MarkedTemporaries(const MarkedTemporaries&) = delete;
    MarkedTemporaries& operator=(const MarkedTemporaries&) = delete;
    ~MarkedTemporaries() override { release_locks(); }

    int create(char* path_template, mode_t mode) noexcept override;
    void forget(const char* path) noexcept override;

    // Removes, in each of `folders`, the temporaries of runs that ended
    // without removing them (their lock can be taken). Returns how many.
    // Call before this run makes any temporary.
    static std::size_t remove_stale(const std::vector<std::string>& folders) noexcept;

    // Removes the lock files of a run that ends normally.
    void release_locks() noexcept;

    // For a process about to end at once (a signal): removes every
    // temporary still listed and the run's lock files, and keeps the lock,
    // so that no temporary is created or renamed from here on. Never
    // returns the lock: call it only on the way out.
    void remove_all_and_hold() noexcept;

private:
    std::mutex mutex_;
    // The folder's lock: its file, descriptor and tag, and the number of
    // this run's temporaries in the folder.
    struct FolderLock {
        std::string path;
        int fd = -1;
        char tag[4] = {};
        std::size_t live = 0;
    };
    FolderLock* lock_folder(const std::string& folder, bool& out_of_memory) noexcept;  // under mutex_
    void unlock_folder(std::map<std::string, FolderLock, std::less<>>::iterator it) noexcept;
    std::set<std::string, std::less<>> live_;
    std::map<std::string, FolderLock, std::less<>> folders_;  // under mutex_
    bool ending_ = false;
};

}  // namespace oldfmt::batch
