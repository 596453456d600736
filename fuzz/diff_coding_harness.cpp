// The difference coding on arbitrary base and difference chains. Input: a
// 16-bit big-endian length B, then B bytes of base chain, then the difference
// chain. Whatever decodes cleanly must encode against the same base and
// decode again to the same bytes.
#include <vector>

#include "common/bytes.h"
#include "convert/converter.h"
#include "convert/diff_coding.h"
#include "fuzz/fuzz_check.h"

using namespace oldfmt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz_input(data, size);
    if (input.size() < 2) return 0;
    const std::size_t base_size = std::min<std::size_t>(load_be16(input, 0), input.size() - 2);
    const auto base = input.subspan(2, base_size);
    const auto diffs = input.subspan(2 + base_size);

    std::vector<std::uint8_t> rebuilt(base.size(), kFill), rebuilt_again(base.size(), kFill);
    std::int32_t position = 0, position_again = 0;
    const int decoded = diff2data(base, rebuilt, diffs, &position);
    FUZZ_CHECK(decoded == 0 || decoded == kDiffChainsDiffer || decoded == -1);
    FUZZ_CHECK(diff2data(base, rebuilt_again, diffs, &position_again) == decoded);
    FUZZ_CHECK(rebuilt == rebuilt_again && position == position_again);
    FUZZ_CHECK(position >= 0 && static_cast<std::size_t>(position) <= diffs.size());

    // Rebuilding onto a copy of the base writes what diff2data writes over
    // such a copy, with its result and position, even where it fails; undoing
    // that gives back the base.
    const std::vector<std::uint8_t> copy(base.begin(), base.end());
    std::vector<std::uint8_t> over_copy = copy, onto = copy;
    std::int32_t over_position = 0, onto_position = 0;
    FUZZ_CHECK(diff2data(base, over_copy, diffs, &over_position) == decoded);
    FUZZ_CHECK(diff2data_onto_base(base, onto, diffs, &onto_position) == decoded);
    FUZZ_CHECK(onto == over_copy && onto_position == position);
    FUZZ_CHECK(undo_diff2data(base, onto, diffs, 0) == decoded);
    FUZZ_CHECK(onto == copy);
    if (decoded != 0) return 0;

    // Each record costs at most 8 + 6 * floor(L / 4) bytes, and L >= 0 with
    // an 8-byte header: three times the base size always suffices.
    std::vector<std::uint8_t> encoded(3 * base.size() + 16, kFill);
    std::int32_t written = 0;
    FUZZ_CHECK(data2diff(base, rebuilt, encoded, &written) == 0);
    FUZZ_CHECK(written > 0 && static_cast<std::size_t>(written) <= encoded.size());
    std::vector<std::uint8_t> round_trip(base.size(), kFill);
    std::int32_t read = 0;
    const auto encoded_chain = std::span<const std::uint8_t>(encoded).first(static_cast<std::size_t>(written));
    FUZZ_CHECK(diff2data(base, round_trip, encoded_chain, &read) == 0);
    FUZZ_CHECK(read == written);
    FUZZ_CHECK(round_trip == rebuilt);
    return 0;
}
