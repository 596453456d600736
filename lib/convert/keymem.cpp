/*
 * Converts a fixed array of blocks one by one, packing the shorter results back to back.
 */
#include "convert/keymem.h"

#include "convert/blocks.h"

namespace oldfmt {
namespace {

constexpr std::size_t kBlocks = kKeymemBlocks;
constexpr std::size_t kOlderBodySize = kKeymemOlderSize;
// The last block's dropped tail need not be there.
constexpr std::size_t kBytesRead = (kBlocks - 1) * kKeyMemNewerSize + kKeyMemOlderSize;  // 347180
constexpr int kShortBody = -1;

}  // namespace

int keymem_5_3(std::span<const std::uint8_t> body, std::span<std::uint8_t> work, LossSink* sink) {
    // Checked before the loop because subspan does not check its offsets.
    if (body.size() < kBytesRead || work.size() < kOlderBodySize) return kShortBody;
    // Block 1 moves from offset 648 to 500; block 535 starts at 346680 and may have only 500 bytes
    // left.
    for (std::size_t i = 0; i < kBlocks; ++i)
        convert_keymem_block(body.subspan(kKeyMemNewerSize * i), work.subspan(kKeyMemOlderSize * i), sink,
                             static_cast<std::int32_t>(i));
    // Measured from the full size, so the last block's tail does not count as trailing.
    note_trailing(sink, body, kKeymemNewerSize);
    return static_cast<int>(kOlderBodySize);
}

}  // namespace oldfmt
