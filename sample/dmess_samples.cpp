// Dmess files at version 9, which oldfmt_fxscene converts to version 7.
#include "common/bytes.h"
#include "sample/samples.h"

namespace oldfmt::sample {

void add_dmess_samples(std::vector<SampleFile>& out) {
    constexpr std::size_t kSize = 444, kCodeAt = 44;
    // One CodeBlock code that is kept and one that becomes 0x1001.
    auto kept = varied_body(kSize, 9, 901);
    store_be16(kept, kCodeAt, 0x0123);
    out.push_back({"dmess_v9.bin", &tool_profile(OLDFMT_KIND_DMESS), ' ', kept});
    auto replaced = varied_body(kSize, 9, 902);
    store_be16(replaced, kCodeAt, 0xFFFF);
    out.push_back({"dmess_v9_codeFFFF.bin", &tool_profile(OLDFMT_KIND_DMESS), ' ', replaced});
    // Without the 84-byte tail that version 7 drops: converts all the same.
    out.push_back({"dmess_v9_notail.bin", &tool_profile(OLDFMT_KIND_DMESS), ' ', varied_body(360, 9, 903)});
}

}  // namespace oldfmt::sample
