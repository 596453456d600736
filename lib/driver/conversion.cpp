/*
 * Sorts a body by its version into copy, convert or unsupported, and runs a tool's converter in a
 * buffer prepared for it. The gate comes first, since run_converter calls tool.converter directly
 * and Gate::convert is the answer that guarantees one.
 */
#include "driver/conversion.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace oldfmt {
namespace {

// Ends in a null pointer, for the public API's null-terminated list.
constexpr const char* kReleases[] = {"5.42", "5.43", "5.44", "5.45", "5.46", "5.47", "5.48", "5.49", nullptr};

}  // namespace

std::span<const char* const> known_releases() { return std::span(kReleases).first(std::size(kReleases) - 1); }

bool is_known_release(const char* release) {
    const std::span<const char* const> releases = known_releases();
    return release != nullptr && std::any_of(releases.begin(), releases.end(), [release](const char* known) {
               return std::strncmp(release, known, 4) == 0;
           });
}

Gate version_gate(const ToolProfile& tool, int version) {
    // Tested first, so negative versions are copied too: with target 9 and source 13, version 9
    // copies, 13 converts and 11 is unsupported.
    if (version <= tool.target_id) return Gate::copy;
    if (tool.converter != nullptr && tool.source_version == version) return Gate::convert;
    return Gate::unsupported;
}

Gate version_gate(const ToolProfile& tool, std::span<const std::uint8_t> body) {
    return body.size() < 4 ? Gate::unsupported : version_gate(tool, body_version(body));
}

bool make_work_buffer(const ToolProfile& tool, std::size_t body_size, Buffer& work) {
    // The slack lets output outgrow its input, as a setup body does from 19092 to 19144 bytes.
    if (!work.allocate(body_size + kWorkSlack)) return false;
    if (!tool.writes_every_byte) std::fill_n(work.data.get(), work.size, kFill);
    return true;
}

int run_converter(const ToolProfile& tool, std::span<const std::uint8_t> body, bool is_user,
                  std::span<std::uint8_t> work, LossSink* sink) {
    const int m = tool.converter(body, work, is_user, sink);
    // Returned before the next test, which turns other negative results and lengths beyond the
    // buffer into -1.
    if (m == kConverterOutOfMemory) return m;
    return (m < 0 || static_cast<std::size_t>(m) > work.size()) ? -1 : m;
}

}  // namespace oldfmt
