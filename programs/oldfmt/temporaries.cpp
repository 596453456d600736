#include "programs/oldfmt/temporaries.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace oldfmt::cli {
namespace {

// The terminating signals that still have their default disposition.
sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
            current.sa_handler == SIG_DFL)
            sigaddset(&set, sig);
    }
    return set;
}

}  // namespace

SignalTemporaries::SignalTemporaries() {
    const sigset_t set = ending_signals();
    signals_ = set;
    if (sigisemptyset(&set)) return;
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &set, &before);
    try {
        std::thread taker([this, set] {
            for (;;) {
                int signal = 0;
                while (sigwait(&set, &signal) != 0) {
                }
                {
                    std::lock_guard lock(stops_mutex_);
                    if (taking_stops_ && stop_signal_.load() == 0) {
                        stop_signal_.store(signal);
                        if (batch_ != nullptr) oldfmt_batch_cancel(batch_);
                        continue;
                    }
                }
                on_signal(signal);
            }
        });
        signal_thread_ = taker.native_handle();
        taker.detach();
    } catch (const std::system_error& e) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw std::system_error(e.code(), "cannot start the thread that removes temporaries on a signal");
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw;
    }
}

void SignalTemporaries::take_stops(oldfmt_batch* batch) noexcept {
    std::lock_guard lock(stops_mutex_);
    taking_stops_ = true;
    batch_ = batch;
    if (batch_ != nullptr && stop_signal_.load() != 0) oldfmt_batch_cancel(batch_);
}

void SignalTemporaries::end_if_stopped() noexcept {
    int signal = 0;
    {
        std::lock_guard lock(stops_mutex_);
        taking_stops_ = false;
        batch_ = nullptr;
        signal = stop_signal_.load();
    }
    if (signal == 0) return;
    // The run ends on the signal thread, as a signal that does not stop it
    // does: the signal goes back to that thread, which is the only one that
    // takes it. Raised here instead, an emulator that ends a process by a
    // signal sent to the whole process could see it taken by that thread's
    // sigwait, and the run would never end.
    if (::pthread_kill(signal_thread_, signal) != 0) on_signal(signal);
    for (;;) ::pause();
}

void SignalTemporaries::take_signals_here() noexcept { pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr); }

void SignalTemporaries::on_signal(int signal) {
    remove_all_and_hold();
    ::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

}  // namespace oldfmt::cli
