// Building version-13 record chains for the tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/test_util.h"

namespace oldfmt::test {

inline constexpr std::uint16_t kOddLength = 0xABCD;  // disagrees with every body size

// Appends a version-13 record: header bytes 0-2 recognisable, then version,
// type, flag and the length field kOddLength, then `size` body bytes of a
// running pattern.
inline void append_record(Bytes& chain, std::uint8_t type, std::uint8_t flag, std::size_t size) {
    const Bytes header = {0x5A, 0x5B, 0x5C, 13, type, flag, kOddLength >> 8, kOddLength & 0xFF};
    chain.insert(chain.end(), header.begin(), header.end());
    for (std::size_t i = 0; i < size; ++i) chain.push_back(static_cast<std::uint8_t>(i * 7 + type));
}

}  // namespace oldfmt::test
