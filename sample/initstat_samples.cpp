// Initstat files at version 13 for oldfmt_powerup: random bytes with the remap
// runs and code items set to the values where the conversion rules act.
#include "common/bytes.h"
#include "convert/initstat.h"
#include "sample/samples.h"

namespace oldfmt::sample {

namespace {

// Each A-run is followed by its B-run: 18-51, 170-203, 322-355, 474-507.
constexpr std::size_t kRemapFirst = 18, kRemapStride = 152, kRemapPairs = 4, kRemapPairLength = 34;
constexpr std::size_t kCodeItemsNewer = 21256, kCodeItems = 24, kCodeItemSize = 16;
constexpr std::uint16_t kCodes[] = {0x0000, 0x1001, 0x6FFE, 0x6FFF, 0x7000, 0x7001, 0x8000, 0xFFFF};

}  // namespace

void add_initstat_samples(std::vector<SampleFile>& out) {
    auto body = random_body(kInitstatNewerSize, 13, 1301);
    // Values 16 to 25 in turn: both remap tables, and the values each leaves alone.
    std::uint8_t value = 16;
    for (std::size_t r = 0; r < kRemapPairs; ++r) {
        for (std::size_t i = 0; i < kRemapPairLength; ++i) {
            body[kRemapFirst + kRemapStride * r + i] = value;
            value = value == 25 ? 16 : value + 1;
        }
    }
    for (std::size_t k = 0; k < kCodeItems; ++k)
        store_be16(body, kCodeItemsNewer + kCodeItemSize * k, kCodes[k % std::size(kCodes)]);
    out.push_back({"initstat_v13.bin", &tool_profile(OLDFMT_KIND_INITSTAT), ' ', body});

    // One byte short of the version-13 layout: the tool reports a conversion error.
    body.pop_back();
    out.push_back({"initstat_v13_short.bin", &tool_profile(OLDFMT_KIND_INITSTAT), ' ', body});
}

}  // namespace oldfmt::sample
