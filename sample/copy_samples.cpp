// Files already at or below each tool's target version: the tools copy their
// bodies unchanged into a freshly written container. The large ones are for
// the benchmarks.
#include <algorithm>
#include <iterator>
#include <utility>

#include "sample/samples.h"

namespace oldfmt::sample {

void add_copy_samples(std::vector<SampleFile>& out) {
    struct Kind {
        const char* kind;
        const ToolProfile* tool;
        std::size_t older_size;  // body size of the kind at its target version
    };
    const Kind kinds[] = {
        {"keyframe", &tool_profile(OLDFMT_KIND_KEYFRAME), 416},   {"initstat", &tool_profile(OLDFMT_KIND_INITSTAT), 24760},
        {"setup", &tool_profile(OLDFMT_KIND_SETUP), 19144},    {"snapshot", &tool_profile(OLDFMT_KIND_SNAPSHOT), 204},
        {"keyss", &tool_profile(OLDFMT_KIND_KEYSS), 984},    {"dmess", &tool_profile(OLDFMT_KIND_DMESS), 360},
        {"keymem", &tool_profile(OLDFMT_KIND_KEYMEM), 268000}, {"tonebank", &tool_profile(OLDFMT_KIND_TONEBANK), 4096},
        {"patternscene", &tool_profile(OLDFMT_KIND_PATTERNSCENE), 65536},
    };
    std::uint64_t seed = 1;
    for (const Kind& k : kinds) {
        const auto target = static_cast<std::uint8_t>(k.tool->target_id);
        std::vector<std::uint8_t> body = random_body(k.older_size, target, seed++);
        // The two kinds with structure beyond their size get a valid one: a
        // keyframe whose 18 group entries are all empty, a snapshot whose
        // chain is one record of type 46 (24 body bytes) that ends it.
        if (k.tool->kind == OLDFMT_KIND_KEYFRAME)
            for (std::size_t e = 0; e < 18; ++e) body[4 + 156 + 12 * e] = 0xFF;
        if (k.tool->kind == OLDFMT_KIND_SNAPSHOT) {
            const std::uint8_t record[8] = {body[172], body[173], body[174], 9, 46, 0, 0, 24};
            std::copy(std::begin(record), std::end(record), body.begin() + 172);
        }
        out.push_back({std::string(k.kind) + "_v" + std::to_string(target) + ".bin", k.tool, ' ', std::move(body)});
    }
    // Older still, and a version byte above 0x7F, which counts as negative.
    out.push_back({"tonebank_v0.bin", &tool_profile(OLDFMT_KIND_TONEBANK), ' ', random_body(1000, 0, seed++)});
    out.push_back({"patternscene_vFF.bin", &tool_profile(OLDFMT_KIND_PATTERNSCENE), ' ', random_body(5000, 0xFF, seed++)});
}

void add_large_copy_samples(std::vector<SampleFile>& out) {
    constexpr std::size_t kSize = 4 << 20;
    const std::pair<const char*, const ToolProfile*> kinds[] = {
        {"keyframe", &tool_profile(OLDFMT_KIND_KEYFRAME)}, {"tonebank", &tool_profile(OLDFMT_KIND_TONEBANK)}, {"patternscene", &tool_profile(OLDFMT_KIND_PATTERNSCENE)}};
    std::uint64_t seed = 100;
    for (const auto& [kind, tool] : kinds) {
        const auto target = static_cast<std::uint8_t>(tool->target_id);
        std::vector<std::uint8_t> body(kSize);
        Random(seed++).fill_compressible(body);
        body[3] = target;
        out.push_back({std::string(kind) + "_large_v" + std::to_string(target) + ".bin", tool, ' ', body});
    }
}

}  // namespace oldfmt::sample
