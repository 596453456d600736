#include "container/header.h"

#include <cstring>

#include "common/bytes.h"

namespace oldfmt {

std::uint32_t stored_length(const DataFileHeader& header) {
    return load_be32(header, kStoredLengthOffset);
}

void set_stored_length(DataFileHeader& header, std::uint32_t length) {
    store_be32(header, kStoredLengthOffset, length);
}

std::array<std::uint8_t, 4> checksum_of(std::span<const std::uint8_t> padded) {
    // Words are loaded and the result stored in the host's order, so byte k of
    // the result is the XOR of the bytes at k modulo 4 on any host. Eight bytes
    // are taken at a time: both halves of the 64-bit sum are sums of 4-byte
    // words, and folding them gives the 4-byte sum.
    std::uint64_t wide = 0;
    std::size_t i = 0;
    for (; padded.size() - i >= 8; i += 8) {
        std::uint64_t words;
        std::memcpy(&words, padded.data() + i, 8);
        wide ^= words;
    }
    std::uint32_t acc = static_cast<std::uint32_t>(wide) ^ static_cast<std::uint32_t>(wide >> 32);
    std::array<std::uint8_t, 4> sum;
    std::memcpy(sum.data(), &acc, 4);
    for (; i < padded.size(); ++i) sum[i % 4] ^= padded[i];
    return sum;
}

void set_checksum(DataFileHeader& header, std::span<const std::uint8_t> stored, std::span<const std::uint8_t> pad) {
    auto sum = checksum_of(stored);
    for (std::size_t i = 0; i < pad.size(); ++i) sum[(stored.size() % 4 + i) % 4] ^= pad[i];
    for (std::size_t k = 0; k < sum.size(); ++k) header[kChecksumOffset + k] = sum[k];
}

}  // namespace oldfmt
