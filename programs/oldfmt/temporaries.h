// The temporary files of a conversion run, removed when SIGINT, SIGTERM or
// SIGHUP ends the run. The signals are taken by a thread of their own
// (sigwait), which removes every temporary still listed and then ends the
// process by the same signal; creating a temporary and listing it happen
// under the same lock, so none is ever missed. A signal that is ignored, or
// has a handler, when the run starts is left as it is (run under nohup,
// `oldfmt` ignores SIGHUP).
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
// create() and forget() are called back from the library's writer, which is
// built without exceptions: they take no memory once the file exists, and
// say ENOMEM instead of throwing when they cannot get it before.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <map>
#include <set>
#include <vector>
#include <string>

#include "container/output_file.h"

namespace oldfmt::cli {

class SignalTemporaries : public TemporaryFiles {
public:
    // Blocks the signals in the calling thread (and so in every thread it
    // starts afterwards) and starts the signal thread. Call before starting
    // worker threads.
    // Throws when the signal thread cannot be started (the signals are then
    // left as they were).
    SignalTemporaries();
    int create(char* path_template, mode_t mode) noexcept override;
    void forget(const char* path) noexcept override;

    // Removes, in each of `folders`, the temporaries of runs that ended
    // without removing them (their lock can be taken). Returns how many.
    // Call before this run makes any temporary.
    static std::size_t remove_stale(const std::vector<std::string>& folders) noexcept;

    // Removes the lock files of a run that ends normally.
    void release_locks() noexcept;

    // From here on a signal asks the run to stop rather than ending it.
    void take_stops() noexcept;
    // A signal has asked the run to stop.
    bool stopping() const noexcept { return stop_signal_.load() != 0; }
    // Ends the process by the signal that asked it to stop, after removing
    // every temporary still listed; returns when none did. Either way a
    // signal from now on ends the run at once.
    void end_if_stopped() noexcept;
    // For a run that has finished, with no temporaries left: unblocks the
    // signals in the calling thread, so that one still pending, or any
    // later, ends the process by its default action before it exits.
    void take_signals_here() noexcept;

private:
    [[noreturn]] void on_signal(int signal);
    std::mutex mutex_;
    // The folder's lock: its file, descriptor and tag, and the number of
    // this run's temporaries in the folder.
    struct FolderLock {
        std::string path;
        int fd = -1;
        char tag[4] = {};
        std::size_t live = 0;
    };
    FolderLock* lock_folder(const std::string& folder) noexcept;  // under mutex_
    void unlock_folder(std::map<std::string, FolderLock, std::less<>>::iterator it) noexcept;
    std::set<std::string, std::less<>> live_;
    std::map<std::string, FolderLock, std::less<>> folders_;  // under mutex_
    bool ending_ = false;
    sigset_t signals_{};  // the signals taken by the signal thread
    pthread_t signal_thread_{};
    bool taking_stops_ = false;              // under mutex_
    std::atomic<int> stop_signal_{0};       // set under mutex_
};

}  // namespace oldfmt::cli
