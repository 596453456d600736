// A heap byte buffer whose bytes are not initialised on allocation: bodies of
// up to 6 MiB are filled by read() or zlib, so zero-filling them first would
// only cost time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

namespace oldfmt {

struct Buffer {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;  // bytes in use

    // Allocates `n` bytes. Returns false when the memory cannot be obtained.
    bool allocate(std::size_t n) {
        data.reset(new (std::nothrow) std::uint8_t[n == 0 ? 1 : n]);
        size = data ? n : 0;
        return data != nullptr;
    }
    std::span<std::uint8_t> bytes() { return {data.get(), size}; }
    std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
};

}  // namespace oldfmt
