#include "programs/oldfmt/temporaries.h"

#include "container/output_file.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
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
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([this, set] {
        int signal = 0;
        while (sigwait(&set, &signal) != 0) {
        }
        on_signal(signal);
    }).detach();
}

int SignalTemporaries::create(char* path_template, mode_t mode) {
    std::lock_guard lock(mutex_);
    if (ending_) {
        errno = EINTR;
        return -1;
    }
    const int fd = create_unique_file(path_template, mode);
    if (fd >= 0) live_.insert(path_template);
    return fd;
}

void SignalTemporaries::forget(const char* path) {
    std::lock_guard lock(mutex_);
    live_.erase(path);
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
