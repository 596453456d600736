/*
 * Builds sample bodies from seeded pseudo-random bytes, gathers the samples of each kind into one
 * list and writes them as data files. The bodies take their bytes from Random, whose state
 * advances with each draw, so adding or reordering draws changes the bytes that follow.
 * write_sample puts a generated header before the body and picks the container form from the
 * sample's tool.
 */
#include "sample/samples.h"

#include <algorithm>
#include <cstring>

#include "container/container.h"

namespace oldfmt::sample {

// A state of 0 would stay 0 for good; the constructor's + 1 makes seed 0 start at 1.
std::uint32_t Random::next() {
    // xorshift64*
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return static_cast<std::uint32_t>((state_ * 0x2545F4914F6CDD1Dull) >> 32);
}

void Random::fill(std::span<std::uint8_t> out) {
    for (auto& b : out) b = byte();
}

void Random::fill_compressible(std::span<std::uint8_t> out) {
    constexpr std::size_t kWindow = 32768;  // how far back deflate looks
    std::size_t i = 0;
    while (i < out.size()) {
        // One draw decides it all: bit 0 the choice, the bits above it the length, those from bit
        // 8 the distance.
        const std::uint32_t r = next();
        // Runs of 4 to 63 bytes from up to kWindow back, or 1 to 16 random bytes.
        const bool repeat = i >= 64 && (r & 1) != 0;
        const std::size_t wanted = repeat ? 4 + (r >> 1) % 60 : 1 + (r >> 1) % 16;
        const std::size_t length = std::min(wanted, out.size() - i);
        // At most i, so the source never starts before `out`.
        const std::size_t distance = repeat ? 1 + (r >> 8) % std::min(i, kWindow) : 0;
        // Must go byte by byte: with distance 1 and length 5, each byte copies the one just
        // written.
        for (const std::size_t end = i + length; i < end; ++i) out[i] = repeat ? out[i - distance] : byte();
    }
}

std::vector<std::uint8_t> random_body(std::size_t size, std::uint8_t version, std::uint64_t seed) {
    std::vector<std::uint8_t> body(size);
    Random(seed).fill(body);
    if (size > 3) body[3] = version;
    return body;
}

std::vector<std::uint8_t> varied_body(std::size_t size, std::uint8_t version, std::uint64_t seed) {
    std::vector<std::uint8_t> body = random_body(size, version, seed);
    // Runs after the version is set, so version 0xEE would become 0xED too.
    std::replace(body.begin(), body.end(), std::uint8_t{0xEE}, std::uint8_t{0xED});
    return body;
}

std::vector<SampleFile> make_samples() {
    std::vector<SampleFile> out;
    add_copy_samples(out);
    add_keyframe_samples(out);
    add_snapshot_samples(out);
    add_keymem_samples(out);
    add_keyss_samples(out);
    add_dmess_samples(out);
    add_initstat_samples(out);
    add_setup_samples(out);
    return out;
}

std::vector<SampleFile> make_large_samples() {
    std::vector<SampleFile> out;
    add_large_copy_samples(out);
    add_large_snapshot_samples(out);
    add_large_keyframe_samples(out);
    return out;
}

namespace {

DataFileHeader sample_header(const SampleFile& sample) {
    DataFileHeader header{};
    const char magic[] = "OLDFMTSF";
    std::memcpy(header.data(), magic, 8);
    header[kUserMarkOffset] = sample.user_mark;
    // Starts after the mark at byte 8. Bodies of equal size get the same 27 bytes.
    Random(sample.body.size()).fill(std::span(header).subspan(9, 27));
    return header;
}

}  // namespace

bool write_sample(const std::string& dir, const SampleFile& sample) {
    DataFileHeader header = sample_header(sample);
    const std::string path = dir + "/" + sample.name;
    const WriteStatus written = sample.tool->compressed ? file_write_compress(path.c_str(), header, sample.body)
                                                        : file_write(path.c_str(), header, sample.body);
    return written == WriteStatus::ok;
}

}  // namespace oldfmt::sample
