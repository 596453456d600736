#include "identify/identify.h"

#include "common/buffer.h"
#include "container/container.h"
#include "container/header.h"

namespace oldfmt {

ProbeResult probe_kind(const ToolProfile& tool, int version, std::span<const std::uint8_t> body, bool is_user) {
    if (tool.probe == nullptr || !tool.source_version) return kProbeNoLayout;
    Layout layout;
    if (version == *tool.source_version)
        layout = Layout::newer;
    else if (version == tool.target_id)
        layout = Layout::older;
    else
        return kProbeNoLayout;
    if (body.size() < 4 || body_version(body) != version) return kProbeMismatch;
    return tool.probe(body, layout, is_user) ? kProbeHolds : kProbeMismatch;
}

std::uint32_t candidate_kinds(bool compressed, std::span<const std::uint8_t> body, bool is_user) {
    if (body.size() < 4) return 0;
    std::uint32_t kinds = 0;
    for (const ToolProfile& tool : kToolTable)
        if (tool.compressed == compressed && probe_kind(tool, body_version(body), body, is_user) == kProbeHolds)
            kinds |= std::uint32_t{1} << tool.kind;
    return kinds;
}

oldfmt_status identify_file(std::span<const std::uint8_t> file, std::uint32_t& kinds) {
    kinds = 0;
    bool readable = false;
    for (const bool compressed : {false, true}) {
        DataFileHeader header;
        Buffer body;
        const int n = parse_container(file, compressed, header, body);
        if (n == kReadOutOfMemory) {
            kinds = 0;
            return OLDFMT_STATUS_OUT_OF_MEMORY;
        }
        if (n < 1) continue;
        readable = true;
        kinds |= candidate_kinds(compressed, body.bytes(), is_user_file(header));
    }
    return readable ? OLDFMT_STATUS_OK : OLDFMT_STATUS_UNREADABLE;
}

}  // namespace oldfmt
