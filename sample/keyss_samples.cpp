// Keyss files at version 13, which oldfmt_layerscene converts to version 9.
#include "common/bytes.h"
#include "sample/samples.h"

namespace oldfmt::sample {

void add_keyss_samples(std::vector<SampleFile>& out) {
    constexpr std::size_t kSize = 1132, kCodeAt = 916;
    // One CodeBlock code that is kept and one that becomes 0x1001.
    auto kept = varied_body(kSize, 13, 1301);
    store_be16(kept, kCodeAt, 0x6FFF);
    out.push_back({"keyss_v13.bin", &tool_profile(OLDFMT_KIND_KEYSS), ' ', kept});
    auto replaced = varied_body(kSize, 13, 1302);
    store_be16(replaced, kCodeAt, 0x7000);
    out.push_back({"keyss_v13_code7000.bin", &tool_profile(OLDFMT_KIND_KEYSS), ' ', replaced});
}

}  // namespace oldfmt::sample
