// One converter on an arbitrary body with the driver's work buffer (body size
// plus 1024 bytes of 0xEE). Built once per tool; OLDFMT_FUZZ_PROFILE names the
// tool's row. The snapshot converter runs with both values of IsUser.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "container/header.h"
#include "driver/tool_profile.h"
#include "fuzz/fuzz_check.h"

using namespace oldfmt;

namespace {

// Output size of the converters whose older layout has a fixed size.
int fixed_output_size(std::string_view tool) {
    if (tool == "oldfmt_powerup") return 24760;
    if (tool == "oldfmt_sysprefs") return 19144;
    if (tool == "oldfmt_layerscene") return 984;
    if (tool == "oldfmt_fxscene") return 360;
    if (tool == "oldfmt_layerbank") return 268000;
    return -1;
}

void convert_and_check(const ToolProfile& tool, std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> work(body.size() + kWorkSlack, kFill);
    // Run again over a buffer of 0x00 where the converter is said to write
    // every byte of its output: the output must come out the same.
    std::vector<std::uint8_t> again(work.size(), tool.writes_every_byte ? 0x00 : kFill);
    const std::vector<std::uint8_t> body_before(body.begin(), body.end());
    const int m = tool.converter(body, work);
    FUZZ_CHECK(std::memcmp(body_before.data(), body.data(), body.size()) == 0);  // the body is only read
    if (m >= 0) {
        FUZZ_CHECK(padded_length(static_cast<std::size_t>(m)) <= work.size());
        const int fixed = fixed_output_size(tool.tool_name);
        if (fixed >= 0) FUZZ_CHECK(m == fixed);
        if (tool.sets_is_user) FUZZ_CHECK(static_cast<std::size_t>(m) <= body.size());  // snapshots never grow
    }
    FUZZ_CHECK(tool.converter(body, again) == m);
    if (!tool.writes_every_byte) FUZZ_CHECK(work == again);
    else if (m >= 0) FUZZ_CHECK(std::equal(work.begin(), work.begin() + m, again.begin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ToolProfile& tool = OLDFMT_FUZZ_PROFILE;
    if (size < 1 || tool.converter == nullptr) return 0;
    const auto body = fuzz_input(data, size);
    if (tool.sets_is_user) {
        for (int user : {0, 1}) {
            IsUser = user;
            convert_and_check(tool, body);
        }
    } else {
        convert_and_check(tool, body);
    }
    return 0;
}
