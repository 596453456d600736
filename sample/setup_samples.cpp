// Setup files at version 14 for oldfmt_sysprefs: random bytes with the flag
// words, pair entries and grid entries set to values where the rules act.
#include <algorithm>
#include <array>

#include "common/bytes.h"
#include "convert/setup.h"
#include "sample/samples.h"

namespace oldfmt::sample {

namespace {

constexpr std::size_t kFlagWordsNewer = 320, kFlags = 48, kFlagEntrySize = 12;
constexpr std::uint16_t kFlagWords[] = {0xFFFF, 0xA5C3, 0x00FF, 0x0000, 0x8000, 0x4000,
                                        0x2000, 0x1000, 0x0800, 0x0400, 0x0200, 0x0100};

constexpr std::size_t kPairsNewer = 14122, kPairs = 64;
constexpr std::size_t kGridNewer = 17340, kGridRows = 8, kGridRowSize = 34, kGridEntriesPerRow = 8;

using Entry = std::array<std::uint8_t, 4>;
// Matching by either half, near misses, and bytes above 127.
constexpr Entry kPairEntries[] = {
    {0x02, 0x13, 0xEE, 0xEE}, {0xEE, 0xEE, 0x03, 0x10}, {0x00, 0x10, 0x00, 0x10}, {0x04, 0x10, 0x04, 0x10},
    {0x00, 0x14, 0x00, 0x0F}, {0x80, 0x10, 0x83, 0x11}, {0x03, 0x0F, 0x01, 0x13}, {0x01, 0x12, 0xFF, 0xFF},
};
// Lead bytes 21 (split), 28 and 20 (kept), 29 and above (cleared).
constexpr Entry kGridEntries[] = {
    {0x15, 0xAB, 0x77, 0x88}, {0x15, 0x0F, 0x55, 0x66}, {0x1C, 0x11, 0x22, 0x33},
    {0x1D, 0x11, 0x22, 0x33}, {0xFF, 0x01, 0x02, 0x03}, {0x14, 0x99, 0x98, 0x97},
};

void put(std::vector<std::uint8_t>& body, std::size_t at, const Entry& entry) {
    std::copy(entry.begin(), entry.end(), body.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

void add_setup_samples(std::vector<SampleFile>& out) {
    auto body = random_body(kSetupNewerSize, 14, 1402);
    for (std::size_t i = 0; i < kFlags; ++i)
        store_be16(body, kFlagWordsNewer + kFlagEntrySize * i, kFlagWords[i % std::size(kFlagWords)]);
    for (std::size_t e = 0; e < kPairs; ++e) put(body, kPairsNewer + 4 * e, kPairEntries[e % std::size(kPairEntries)]);
    for (std::size_t r = 0; r < kGridRows; ++r)
        for (std::size_t j = 0; j < kGridEntriesPerRow; ++j)
            put(body, kGridNewer + kGridRowSize * r + 4 * j, kGridEntries[(r + j) % std::size(kGridEntries)]);
    out.push_back({"setup_v14.bin", &tool_profile(OLDFMT_KIND_SETUP), ' ', body});

    // One byte short of the version-14 layout: the tool reports a conversion error.
    body.pop_back();
    out.push_back({"setup_v14_short.bin", &tool_profile(OLDFMT_KIND_SETUP), ' ', body});
}

}  // namespace oldfmt::sample
