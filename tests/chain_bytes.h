// Building record chains and difference chains byte by byte in tests, and the
// version-8 EffectMeBlock expected from a version-12 one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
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

// Nine CodeBlock codes on both sides of the limit (the comparison is
// unsigned), and what the conversion makes of them.
inline constexpr std::uint16_t kCodesIn[9] = {0x0000, 0x6FFF, 0x7000, 0x8000, 0xFFFF, 0x1234, 0x6FFE, 0x7001, 0x1001};
inline constexpr std::uint16_t kCodesOut[9] = {0x0000, 0x6FFF, 0x1001, 0x1001, 0x1001, 0x1234, 0x6FFE, 0x1001, 0x1001};

// Stores `codes` as the codes of the nine CodeBlocks of a version-12
// EffectMeBlock.
inline void set_effect_me_codes(std::span<std::uint8_t> block, const std::uint16_t (&codes)[9]) {
    for (std::size_t j = 0; j < 9; ++j) store_be16(block, 6896 + 216 * j, codes[j]);
}

// The version-8 EffectMeBlock (7704 bytes) expected from the version-12 one
// that `src` starts with, from the layout: an older offset maps to the same
// newer offset before the KeyMemBlocks, to the same place within a 648-byte
// block inside them, and to 1184 bytes further on after them; the last two
// bytes of each KeyMemBlock stay 0xEE. `codes` are the nine CodeBlock codes
// expected.
inline Bytes expected_effect_me(std::span<const std::uint8_t> src, const std::uint16_t (&codes)[9]) {
    Bytes out(7704);
    for (std::size_t o = 0; o < out.size(); ++o) {
        const std::size_t n = o < 1324   ? o
                              : o < 5324 ? 1324 + (o - 1324) / 500 * 648 + (o - 1324) % 500
                                         : o + 1184;
        out[o] = src[n];
    }
    out[3] = 8;
    for (std::size_t i = 0; i < 8; ++i) {
        const std::size_t block = 1324 + 500 * i;
        if (i < 4) out[block + 3] = 3;
        out[block + 498] = out[block + 499] = 0xEE;
    }
    for (std::size_t j = 0; j < 9; ++j) {
        store_be16(out, 5712 + 216 * j, codes[j]);
        out[5712 + 216 * j + 5] = 0;
    }
    return out;
}

}  // namespace oldfmt::test
