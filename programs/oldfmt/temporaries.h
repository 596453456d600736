// The temporary files of a conversion run, removed when SIGINT, SIGTERM or
// SIGHUP ends the run. The signals are taken by a thread of their own
// (sigwait), which removes every temporary still listed and then ends the
// process by the same signal; creating a temporary and listing it happen
// under the same lock, so none is ever missed. A signal that is ignored, or
// has a handler, when the run starts is left as it is (run under nohup,
// `oldfmt` ignores SIGHUP).
//
// create() and forget() are called back from the library's writer, which is
// built without exceptions: they take no memory once the file exists, and
// say ENOMEM instead of throwing when they cannot get it before.
#pragma once

#include <signal.h>

#include <atomic>
#include <mutex>
#include <set>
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

    // From here on a signal asks the run to stop rather than ending it.
    void take_stops() noexcept;
    // A signal has asked the run to stop.
    bool stopping() const noexcept { return stop_signal_.load() != 0; }
    // Ends the process by the signal that asked it to stop, after removing
    // every temporary still listed; returns when none did. Either way a
    // signal from now on ends the run at once.
    void end_if_stopped() noexcept;

private:
    [[noreturn]] void on_signal(int signal);
    std::mutex mutex_;
    std::set<std::string, std::less<>> live_;
    bool ending_ = false;
    bool taking_stops_ = false;              // under mutex_
    std::atomic<int> stop_signal_{0};       // set under mutex_
};

}  // namespace oldfmt::cli
