#include "programs/oldfmt/temporaries.h"

#include "container/output_file.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string_view>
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
    if (sigisemptyset(&set)) return;
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &set, &before);
    try {
        std::thread([this, set] {
            for (;;) {
                int signal = 0;
                while (sigwait(&set, &signal) != 0) {
                }
                {
                    std::lock_guard lock(mutex_);
                    if (taking_stops_ && stop_signal_.load() == 0) {
                        stop_signal_.store(signal);
                        continue;
                    }
                }
                on_signal(signal);
            }
        }).detach();
    } catch (const std::system_error& e) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw std::system_error(e.code(), "cannot start the thread that removes temporaries on a signal");
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw;
    }
}

int SignalTemporaries::create(char* path_template, mode_t mode) noexcept {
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
    std::lock_guard lock(mutex_);
    if (ending_) {
        errno = EINTR;
        return -1;
    }
    const int fd = create_unique_file(path_template, mode);
    if (fd >= 0) {
        std::string& name = entry.value();
        std::copy(path_template, path_template + name.size(), name.begin());
        live_.insert(std::move(entry));
    }
    return fd;
}

void SignalTemporaries::forget(const char* path) noexcept {
    std::lock_guard lock(mutex_);
    if (const auto it = live_.find(std::string_view(path)); it != live_.end()) live_.erase(it);
}

void SignalTemporaries::take_stops() noexcept {
    std::lock_guard lock(mutex_);
    taking_stops_ = true;
}

void SignalTemporaries::end_if_stopped() noexcept {
    int signal = 0;
    {
        std::lock_guard lock(mutex_);
        taking_stops_ = false;
        signal = stop_signal_.load();
    }
    if (signal != 0) on_signal(signal);
}

void SignalTemporaries::on_signal(int signal) {
    // The lock stays taken: no temporary is created or renamed from here on.
    mutex_.lock();
    ending_ = true;
    for (const std::string& path : live_) ::unlink(path.c_str());
    ::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

}  // namespace oldfmt::cli
