// Bounds for walking records in a buffer: every offset and length read from a
// body is a claim, checked here before any byte it names is touched.
#pragma once

#include <cstddef>
#include <span>

namespace oldfmt {

// Whether `width` bytes from `at` lie inside a buffer of `size` bytes; no sum
// that could overflow is formed.
constexpr bool fits(std::size_t size, std::size_t at, std::size_t width) {
    return at <= size && size - at >= width;
}

// A position in a buffer that only ever steps over bytes the buffer holds.
template <class Byte>
class Cursor {
public:
    explicit Cursor(std::span<Byte> bytes, std::size_t at = 0) : bytes_(bytes), at_(at) {}

    std::span<Byte> bytes() const { return bytes_; }
    std::size_t position() const { return at_; }
    bool has(std::size_t width) const { return fits(bytes_.size(), at_, width); }
    // Everything from the position on (empty past the end).
    std::span<Byte> rest() const { return at_ <= bytes_.size() ? bytes_.subspan(at_) : std::span<Byte>{}; }

    // Hands out the next `width` bytes and steps over them; false, with the
    // position unchanged, when the buffer does not hold them.
    bool take(std::size_t width, std::span<Byte>& out) {
        if (!has(width)) return false;
        out = bytes_.subspan(at_, width);
        at_ += width;
        return true;
    }
    // Moves to `at`, a position that a walker of the whole buffer returned;
    // false, with the position unchanged, when it lies past the end.
    bool seek(std::size_t at) {
        if (at > bytes_.size()) return false;
        at_ = at;
        return true;
    }

private:
    std::span<Byte> bytes_;
    std::size_t at_;
};

}  // namespace oldfmt
