// Sample data files of every kind, for the demo, the tests and the benchmarks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kinds/tool_profile.h"

namespace oldfmt::sample {

struct SampleFile {
    std::string name;            // file name, e.g. "keymem_v5.bin"
    const ToolProfile* tool;     // the tool that reads this kind (and its container form)
    std::uint8_t user_mark;      // header byte 8: 'U' for a user snapshot
    std::vector<std::uint8_t> body;
};

// Deterministic pseudo-random bytes, so every run writes the same samples.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint32_t next();
    std::uint8_t byte() { return static_cast<std::uint8_t>(next() >> 24); }
    void fill(std::span<std::uint8_t> out);
    // Bytes that deflate about as well as real data do: random bytes mixed
    // with runs repeated from earlier in `out`.
    void fill_compressible(std::span<std::uint8_t> out);

private:
    std::uint64_t state_;
};

// A body of `size` random bytes whose format-version byte (byte 3) is `version`.
std::vector<std::uint8_t> random_body(std::size_t size, std::uint8_t version, std::uint64_t seed);

// The same without any 0xEE byte, so that a 0xEE in the converted body shows a
// byte that the converter left unwritten.
std::vector<std::uint8_t> varied_body(std::size_t size, std::uint8_t version, std::uint64_t seed);

// Each kind adds its own samples; make_samples() gathers them all.
void add_copy_samples(std::vector<SampleFile>& out);
void add_keyframe_samples(std::vector<SampleFile>& out);
void add_snapshot_samples(std::vector<SampleFile>& out);
void add_keymem_samples(std::vector<SampleFile>& out);
void add_keyss_samples(std::vector<SampleFile>& out);
void add_dmess_samples(std::vector<SampleFile>& out);
void add_initstat_samples(std::vector<SampleFile>& out);
void add_setup_samples(std::vector<SampleFile>& out);
std::vector<SampleFile> make_samples();

// Bodies of several MiB, for the benchmarks of the tools whose bodies vary in
// size: a large snapshot and keyframe to convert, and large bodies that the
// tools copy.
void add_large_snapshot_samples(std::vector<SampleFile>& out);
void add_large_keyframe_samples(std::vector<SampleFile>& out);
void add_large_copy_samples(std::vector<SampleFile>& out);
std::vector<SampleFile> make_large_samples();

// Writes the sample into `dir`; returns false on failure.
bool write_sample(const std::string& dir, const SampleFile& sample);

}  // namespace oldfmt::sample
