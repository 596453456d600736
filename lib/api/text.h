// Text for people written into a caller's buffer, as the library's functions
// that return words do (snprintf's contract).
#pragma once

#include <bit>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/checked.h"
#include "kinds/tool_profile.h"

namespace oldfmt {

// Text written into a caller's buffer as far as it reaches, always
// terminated; `length` counts the whole text.
class Text {
public:
    Text(char* buffer, std::size_t size) : buffer_(size > 0 ? buffer : nullptr), size_(buffer ? size : 0) {
        if (size_ > 0) buffer_[0] = '\0';
    }

    __attribute__((format(printf, 2, 3))) void add(const char* format, ...) {
        char* at = length_ < size_ ? buffer_ + length_ : nullptr;
        const std::size_t room = length_ < size_ ? size_ - length_ : 0;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(at, room, format, args);
        va_end(args);
        if (n > 0) length_ = saturating_add(length_, static_cast<std::size_t>(n));
    }

    // "a", "a and b", "a, b and c".
    void add_kinds(std::uint32_t kinds, const char* last_joint = " and ") {
        const int count = std::popcount(kinds);
        int i = 0;
        for (const ToolProfile& row : kToolTable) {
            if ((kinds & (1u << row.kind)) == 0) continue;
            add("%s%s", i == 0 ? "" : i + 1 == count ? last_joint : ", ", row.kind_name);
            ++i;
        }
    }

    std::size_t length() const { return length_; }

private:
    char* buffer_;
    std::size_t size_;
    std::size_t length_ = 0;
};

}  // namespace oldfmt
