// System calls interrupted by a signal are made again.
#pragma once

#include <cerrno>
#include <type_traits>

namespace oldfmt {

// Runs `call` again while it fails with EINTR: a signal that interrupts an
// open, a stat, a sync or a rename has not done it, and a handler installed
// without SA_RESTART must not turn it into a failed read or write. A call
// fails by returning a negative number or a null pointer. (close() is never
// retried: Linux releases the descriptor whatever it returns.)
template <class Call>
auto retrying(Call call) {
    for (;;) {
        const auto result = call();
        if constexpr (std::is_pointer_v<std::remove_cv_t<decltype(result)>>) {
            if (result != nullptr) return result;
        } else {
            if (result >= 0) return result;
        }
        if (errno != EINTR) return result;
    }
}

}  // namespace oldfmt
