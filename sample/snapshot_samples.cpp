// Snapshot files at version 13, user and non-user, whose record chains hold
// every kind of record the conversion knows, and a large one for the benchmarks.
#include "common/bytes.h"
#include "sample/samples.h"

namespace oldfmt::sample {
namespace {

struct SampleRecord {
    std::uint8_t type;
    std::uint8_t flag;       // nonzero: another record follows
    std::uint16_t size;      // body size at version 13
};

// EffectMe records, the four copied ranges and the 64-to-28 range, each range
// by its first and last type; flags 1 and 0xFF both go on, and the chain's
// last record gets flag 0.
constexpr SampleRecord kChain[] = {
    {1, 1, 8888},   {46, 1, 24},   {101, 0xFF, 24}, {102, 1, 144}, {103, 1, 144},
    {104, 1, 384},  {105, 1, 384}, {106, 1, 140},   {109, 1, 140}, {110, 1, 64},
    {117, 0xFF, 64}, {16, 1, 8888}, {4, 1, 8888},   {13, 1, 8888},
};

// A version-13 snapshot body: a random head of `head_size` bytes, then kChain
// `rounds` times over (only its very last record ends the chain), with length
// fields that match the record bodies. The record bodies are random, or
// deflate about as well as real data where `compressible`.
std::vector<std::uint8_t> snapshot_body(std::size_t head_size, std::uint64_t seed, std::size_t rounds = 1,
                                        bool compressible = false) {
    std::vector<std::uint8_t> body = random_body(head_size, 13, seed);
    Random random(seed + 1);
    for (std::size_t round = 0; round < rounds; ++round) {
        for (const SampleRecord& record : kChain) {
            const bool last = round + 1 == rounds && &record == std::end(kChain) - 1;
            std::uint8_t header[8] = {0, 0, 0, 13, record.type, last ? std::uint8_t{0} : record.flag, 0, 0};
            random.fill(std::span(header).first(3));
            store_be16(header, 6, record.size);
            body.insert(body.end(), std::begin(header), std::end(header));
            const std::size_t at = body.size();
            body.resize(at + record.size);
            const auto record_body = std::span(body).subspan(at);
            compressible ? random.fill_compressible(record_body) : random.fill(record_body);
        }
    }
    return body;
}

}  // namespace

void add_snapshot_samples(std::vector<SampleFile>& out) {
    out.push_back({"snapshot_v13.bin", &tool_profile(OLDFMT_KIND_SNAPSHOT), ' ', snapshot_body(172, 130)});
    out.push_back({"snapshot_user_v13.bin", &tool_profile(OLDFMT_KIND_SNAPSHOT), 'U', snapshot_body(590, 131)});
    // From a release newer than the tool knows: version 14 is neither the
    // version it converts nor at or below its target, so it is refused.
    out.push_back({"snapshot_v14.bin", &tool_profile(OLDFMT_KIND_SNAPSHOT), ' ', random_body(2000, 14, 133)});
}

void add_large_snapshot_samples(std::vector<SampleFile>& out) {
    // 110 rounds of the chain, 1540 records: a body of 4 MiB.
    out.push_back({"snapshot_large_v13.bin", &tool_profile(OLDFMT_KIND_SNAPSHOT), 'U', snapshot_body(590, 132, 110, true)});
}

}  // namespace oldfmt::sample
