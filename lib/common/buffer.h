// A heap byte buffer whose bytes are not initialised on allocation: bodies of
// up to 6 MiB are filled by read() or zlib, so zero-filling them first would
// only cost time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

namespace oldfmt {

struct Buffer {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;      // bytes in use
    std::size_t capacity = 0;  // bytes allocated: size, or more where room is needed after them

    // Allocates `n` bytes in use, followed by room up to `total` bytes in all
    // where `total` is larger. Returns false when the memory cannot be obtained.
    bool allocate(std::size_t n, std::size_t total = 0) {
        total = std::max(n, total);
        data.reset(new (std::nothrow) std::uint8_t[total == 0 ? 1 : total]);
        size = data ? n : 0;
        capacity = data ? total : 0;
        return data != nullptr;
    }
    std::span<std::uint8_t> bytes() { return {data.get(), size}; }
    std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
    // The whole allocation: the bytes in use and the room after them.
    std::span<std::uint8_t> room() { return {data.get(), capacity}; }
};

}  // namespace oldfmt
