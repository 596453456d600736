// Building record chains and difference chains byte by byte in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "common/bytes.h"
#include "tests/test_util.h"

namespace oldfmt::test {

// Concatenation of byte strings.
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// 32-bit big-endian words.
inline Bytes words(std::initializer_list<std::uint32_t> values) {
    Bytes out(4 * values.size());
    std::size_t at = 0;
    for (std::uint32_t v : values) store_be32(out, std::exchange(at, at + 4), v);
    return out;
}

// `size` bytes counting up from `first`.
inline Bytes pattern(std::size_t size, std::uint8_t first) {
    Bytes out(size);
    for (auto& b : out) b = first++;
    return out;
}

// A record: header (bytes 0 to 2 fixed, version, type, flag, length) and body.
// `length` overrides the length field, which otherwise holds the body size.
inline Bytes record(std::uint8_t type, std::uint8_t flag, const Bytes& body, std::uint8_t version = 13,
                    int length = -1) {
    Bytes out = {0x11, 0x22, 0x33, version, type, flag, 0, 0};
    store_be16(out, 6, static_cast<std::uint16_t>(length < 0 ? body.size() : static_cast<std::size_t>(length)));
    return cat({out, body});
}

// A DiffRecord with the given (word index, delta) entries.
inline Bytes diff_record(std::uint8_t type, std::uint8_t flag,
                         std::initializer_list<std::pair<std::uint16_t, std::uint32_t>> entries) {
    Bytes out = {0x00, 0x07, 0x13, 0x09, 0, 0, type, flag};
    store_be16(out, 4, static_cast<std::uint16_t>(entries.size()));
    for (const auto& [k, delta] : entries) {
        Bytes entry(6);
        store_be16(entry, 0, k);
        store_be32(entry, 2, delta);
        out = cat({out, entry});
    }
    return out;
}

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
