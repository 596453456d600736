// One converter on an arbitrary body with the driver's work buffer (body size
// plus 1024 bytes of 0xEE). Built once per converting kind; OLDFMT_FUZZ_KIND
// names the kind. The snapshot converter runs for both values of the user mark.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "container/header.h"
#include "kinds/tool_profile.h"
#include "fuzz/fuzz_check.h"

using namespace oldfmt;

namespace {

// Output size of the converters whose older layout has a fixed size.
int fixed_output_size(oldfmt_kind kind) {
    switch (kind) {
        case OLDFMT_KIND_INITSTAT: return 24760;
        case OLDFMT_KIND_SETUP: return 19144;
        case OLDFMT_KIND_KEYSS: return 984;
        case OLDFMT_KIND_DMESS: return 360;
        case OLDFMT_KIND_KEYMEM: return 268000;
        default: return -1;
    }
}

// A buffer kept from one input to the next: bodies of a few hundred kilobytes
// would otherwise cost large allocations (an mmap and its page faults each
// under the sanitizer) per conversion, most of a run's time. The bytes past
// the size in use stay poisoned, so a converter that writes past the span it
// was given is still caught.
class ReusedBuffer {
public:
    std::span<std::uint8_t> assign(std::size_t size, std::uint8_t fill) {
        ASAN_UNPOISON_MEMORY_REGION(bytes_.data(), bytes_.capacity());
        bytes_.assign(size, fill);
        ASAN_POISON_MEMORY_REGION(bytes_.data() + size, bytes_.capacity() - size);
        return bytes_;
    }

private:
    std::vector<std::uint8_t> bytes_;
};

void convert_and_check(const ToolProfile& tool, std::span<const std::uint8_t> body, bool is_user) {
    static ReusedBuffer work_buffer, again_buffer, body_buffer;
    const auto work = work_buffer.assign(body.size() + kWorkSlack, kFill);
    // Run again over a buffer of 0x00 where the converter is said to write
    // every byte of its output: the output must come out the same.
    const auto again = again_buffer.assign(work.size(), tool.writes_every_byte ? 0x00 : kFill);
    const auto body_before = body_buffer.assign(body.size(), 0);
    std::copy(body.begin(), body.end(), body_before.begin());
    const int m = tool.converter(body, work, is_user, nullptr);
    FUZZ_CHECK(std::memcmp(body_before.data(), body.data(), body.size()) == 0);  // the body is only read
    if (m >= 0) {
        FUZZ_CHECK(static_cast<std::size_t>(m) <= work.size());
        const int fixed = fixed_output_size(tool.kind);
        if (fixed >= 0) FUZZ_CHECK(m == fixed);
        if (tool.sets_is_user) FUZZ_CHECK(static_cast<std::size_t>(m) <= body.size());  // snapshots never grow
    }
    // The second run notes its losses: the output is the same, and every loss
    // lies in the body (or in a keyframe item's rebuilt chain).
    LossSink sink(body.data());
    FUZZ_CHECK(tool.converter(body, again, is_user, &sink) == m);
    for (const oldfmt_loss& l : sink.losses())
        FUZZ_CHECK(l.in_item_chain || (l.offset <= body.size() && l.width <= body.size() - l.offset));
    if (!tool.writes_every_byte) FUZZ_CHECK(std::ranges::equal(work, again));
    else if (m >= 0) FUZZ_CHECK(std::equal(work.begin(), work.begin() + m, again.begin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ToolProfile& tool = tool_profile(OLDFMT_FUZZ_KIND);
    if (size < 1 || tool.converter == nullptr) return 0;
    const auto body = fuzz_input(data, size);
    convert_and_check(tool, body, false);
    if (tool.sets_is_user) convert_and_check(tool, body, true);
    return 0;
}
