// Sums and products of lengths that cannot wrap. A length read from a file may
// be anything up to 2^32 - 1, and a size_t may have only 32 bits (the
// WebAssembly build): 48 + such a length, or its padding to a multiple of 4,
// would wrap to a small number there. Every sum or product of lengths goes
// through these; each says whether the result fits, and leaves `out` alone
// when it does not.
#pragma once

#include <concepts>
#include <cstddef>
#include <limits>

namespace oldfmt {

template <std::unsigned_integral U>
[[nodiscard]] constexpr bool checked_add(U a, U b, U& out) {
    if (b > std::numeric_limits<U>::max() - a) return false;
    out = static_cast<U>(a + b);
    return true;
}

template <std::unsigned_integral U>
[[nodiscard]] constexpr bool checked_add(U a, U b, U c, U& out) {
    U ab = 0;
    return checked_add(a, b, ab) && checked_add(ab, c, out);
}

template <std::unsigned_integral U>
[[nodiscard]] constexpr bool checked_mul(U a, U b, U& out) {
    if (a != 0 && b > std::numeric_limits<U>::max() / a) return false;
    out = static_cast<U>(a * b);
    return true;
}

// `length` rounded up to the next multiple of 4.
template <std::unsigned_integral U>
[[nodiscard]] constexpr bool checked_padded(U length, U& out) {
    U up = 0;
    if (!checked_add(length, U{3}, up)) return false;
    out = static_cast<U>(up & ~U{3});
    return true;
}

// The sum, or the largest size_t when it does not fit: for a bound that is
// only ever compared with sizes of memory held, which are all smaller.
[[nodiscard]] constexpr std::size_t saturating_add(std::size_t a, std::size_t b) {
    std::size_t sum = 0;
    return checked_add(a, b, sum) ? sum : std::numeric_limits<std::size_t>::max();
}

}  // namespace oldfmt
