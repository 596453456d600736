// The temporary files of a conversion run (marked as the run's own by the
// library's writer, lib/batch/marked_temporaries.h), removed when SIGINT,
// SIGTERM or SIGHUP ends the run. The signals are taken by a thread of their
// own (sigwait), which removes every temporary still listed and then ends
// the process by the same signal. A signal that is ignored, or has a
// handler, when the run starts is left as it is (run under nohup, `oldfmt`
// ignores SIGHUP).
//
// While a run takes stops (take_stops()), the first signal only asks it to
// stop: the batch engine is cancelled, and the run ends by the signal once
// the files it has staged are committed and told (end_if_stopped()).
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <mutex>

#include "batch/marked_temporaries.h"
#include "oldfmt/oldfmt.h"

namespace oldfmt::cli {

class SignalTemporaries : public batch::MarkedTemporaries {
public:
    // Blocks the signals in the calling thread (and so in every thread it
    // starts afterwards) and starts the signal thread. Call before starting
    // worker threads.
    // Throws when the signal thread cannot be started (the signals are then
    // left as they were).
    SignalTemporaries();

    // From here on a signal asks the run to stop rather than ending it, and
    // cancels `batch` (when not null) as it does.
    void take_stops(oldfmt_batch* batch = nullptr) noexcept;
    // A signal has asked the run to stop.
    bool stopping() const noexcept { return stop_signal_.load() != 0; }
    // Ends the process by the signal that asked it to stop, after removing
    // every temporary still listed; returns when none did. Either way a
    // signal from now on ends the run at once (and no batch is cancelled).
    void end_if_stopped() noexcept;
    // For a run that has finished, with no temporaries left: unblocks the
    // signals in the calling thread, so that one still pending, or any
    // later, ends the process by its default action before it exits.
    void take_signals_here() noexcept;

private:
    [[noreturn]] void on_signal(int signal);
    sigset_t signals_{};  // the signals taken by the signal thread
    pthread_t signal_thread_{};
    std::mutex stops_mutex_;
    bool taking_stops_ = false;         // under stops_mutex_
    oldfmt_batch* batch_ = nullptr;     // under stops_mutex_
    std::atomic<int> stop_signal_{0};   // set under stops_mutex_
};

}  // namespace oldfmt::cli
