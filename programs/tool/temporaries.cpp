#include "tool/temporaries.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace oldfmt {
namespace {

// Every writer holds a slot of a fixed table with the path of its temporary
// file, so that a handler can remove all of them without a lock and without
// allocating, whichever thread it runs in. A slot's state moves
//   kFree -> kCreating   a writer claimed it; the file is being created and
//                        its path stored, with the terminating signals
//                        blocked in that thread
//   kCreating -> kLive   the file exists (or back to kFree: it was not created)
//   kLive -> kFree       the writer renamed or removed the file
//   kLive -> kRemoving   a handler took it; the slot is never used again, as
//                        the process is ending
// A path is written only in kCreating and read by a handler only in
// kRemoving, so the two never overlap. A handler first sets `ending`, and a
// writer that finds it set once it holds its slot makes no file; otherwise
// the handler, scanning later, finds that slot in use and waits for it. (All
// of these accesses are sequentially consistent, which that argument needs.)

enum SlotState : int { kFree, kCreating, kLive, kRemoving };

struct Slot {
    std::atomic<int> state;
    std::atomic<const void*> owner;  // the thread that claimed it (its `thread_tag`)
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler relies on lock-free atomics");

constexpr int kSlots = 64;
constinit Slot live_slots[kSlots]{};
constinit std::atomic<bool> ending{false};
thread_local constinit char thread_tag = 0;

// A handler finding a slot in kCreating waits for that thread to finish
// creating its file, 1 ms at a time, for at most about this many ms.
constexpr int kCreationWaits = 1000;

constexpr int kTerminatingSignals[] = {SIGHUP, SIGINT, SIGTERM};

sigset_t terminating_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kTerminatingSignals) sigaddset(&set, sig);
    return set;
}

extern "C" void on_terminating_signal(int sig) {
    const int saved_errno = errno;
    remove_live_temporaries();
    // End as the signal would have ended the process without this handler:
    // the signal is blocked until the handler returns, and then kills it.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(sig, &default_action, nullptr);
    ::raise(sig);
    errno = saved_errno;
}

// Installs the handlers the first time a temporary file is made, each only
// where its signal still has the default disposition.
void install_signal_handlers() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = on_terminating_signal;
        action.sa_mask = terminating_signals();
        action.sa_flags = SA_RESTART;
        for (const int sig : kTerminatingSignals) {
            struct sigaction current {};
            if (::sigaction(sig, nullptr, &current) != 0) continue;
            if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL)
                ::sigaction(sig, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
}

class SlotTable final : public TemporaryFiles {
public:
    // Creates the file and lists it. When every slot is taken, the file is
    // written unlisted.
    int create(char* path_template, mode_t mode) override {
        install_signal_handlers();
        const sigset_t block = terminating_signals();
        sigset_t previous;
        ::pthread_sigmask(SIG_BLOCK, &block, &previous);
        int slot = -1;
        for (int i = 0; i < kSlots && slot < 0; ++i) {
            int expected = kFree;
            if (live_slots[i].state.compare_exchange_strong(expected, kCreating)) slot = i;
        }
        if (slot >= 0) live_slots[slot].owner.store(&thread_tag);
        if (ending.load()) {  // the process is ending: no new temporary
            if (slot >= 0) live_slots[slot].state.store(kFree);
            ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            errno = EINTR;
            return -1;
        }
        const int fd = create_unique_file(path_template, mode);
        const int create_errno = errno;
        if (slot >= 0) {
            if (fd >= 0) std::strncpy(live_slots[slot].path, path_template, PATH_MAX - 1);
            live_slots[slot].state.store(fd >= 0 ? kLive : kFree);
        }
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        errno = create_errno;
        return fd;
    }

    // Called by the thread that created the file: only its own slots are
    // read, which no other thread writes meanwhile.
    void forget(const char* path) override {
        for (Slot& slot : live_slots) {
            if (slot.state.load() != kLive || slot.owner.load() != &thread_tag || std::strcmp(slot.path, path) != 0)
                continue;
            int expected = kLive;
            // Fails only when a handler has taken the slot: it stays taken.
            slot.state.compare_exchange_strong(expected, kFree);
            return;
        }
    }
};

constinit SlotTable slot_table;

}  // namespace

TemporaryFiles& temporaries_removed_on_signal() { return slot_table; }

void remove_live_temporaries() noexcept {
    ending.store(true);
    for (Slot& slot : live_slots) {
        int waits = 0;
        for (;;) {
            int state = slot.state.load();
            if (state == kFree) break;
            if (state == kCreating) {
                if (++waits > kCreationWaits) break;
                ::poll(nullptr, 0, 1);
                continue;
            }
            if (state == kLive && !slot.state.compare_exchange_strong(state, kRemoving))
                continue;  // freed or taken meanwhile: look again
            ::unlink(slot.path);
            break;
        }
    }
}

}  // namespace oldfmt
