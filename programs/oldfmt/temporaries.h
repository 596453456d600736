// The temporary files of a conversion run, removed when SIGINT, SIGTERM or
// SIGHUP ends the run. The signals are taken by a thread of their own
// (sigwait), which removes every temporary still listed and then ends the
// process by the same signal; creating a temporary and listing it happen
// under the same lock, so none is ever missed.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "container/batch_output.h"

namespace oldfmt::cli {

class SignalTemporaries : public TemporaryFiles {
public:
    // Blocks the signals in the calling thread (and so in every thread it
    // starts afterwards) and starts the signal thread. Call before starting
    // worker threads.
    SignalTemporaries();
    int create(std::string& path_template, mode_t mode) override;
    void forget(const std::string& path) override;

private:
    [[noreturn]] void on_signal(int signal);
    std::mutex mutex_;
    std::set<std::string> live_;
    bool ending_ = false;
};

}  // namespace oldfmt::cli
