// Keymem files at version 5, which oldfmt_layerbank converts to version 3.
#include "sample/samples.h"

namespace oldfmt::sample {

void add_keymem_samples(std::vector<SampleFile>& out) {
    // 536 blocks of 648 bytes; the version bytes of blocks 1 to 535 are random
    // and all become 3.
    out.push_back({"keymem_v5.bin", &tool_profile(OLDFMT_KIND_KEYMEM), ' ', varied_body(347328, 5, 501)});
}

}  // namespace oldfmt::sample
