#include "convert/keyss.h"

#include "convert/blocks.h"
#include "convert/field_map.h"

namespace oldfmt {
namespace {

constexpr std::size_t kNewerBodySize = kKeyssNewerSize;
constexpr std::size_t kOlderBodySize = kKeyssOlderSize;
constexpr std::uint8_t kOlderVersion = 9;
constexpr int kShortBody = -1;

// {older, newer, width}. The two BlockHeads (at 0 and 40) are copied whole and
// get the older version afterwards.
constexpr Piece kCopied[] = {
    {0, 0, 4},       {4, 4, 12},      {16, 16, 20},    {36, 36, 4},      {40, 40, 4},
    {544, 692, 20},  {564, 712, 20},  {584, 732, 20},  {604, 752, 100},  {704, 852, 64},
};
constexpr std::size_t kVersionBytes[] = {3, 43};
constexpr std::size_t kKeyMemAt = 44;  // the same offset in both versions; 148 bytes shorter at 9
constexpr std::size_t kCodeNewer = 916, kCodeOlder = 768;

}  // namespace

int keyss_13_9(std::span<const std::uint8_t> body, std::span<std::uint8_t> work, LossSink* sink) {
    if (body.size() < kNewerBodySize || work.size() < kOlderBodySize) return kShortBody;
    copy_pieces(body, work, kCopied);
    for (const std::size_t at : kVersionBytes) work[at] = kOlderVersion;
    convert_keymem_block(body.subspan(kKeyMemAt), work.subspan(kKeyMemAt), sink, 0);
    convert_code_block(body.subspan(kCodeNewer), work.subspan(kCodeOlder), sink, 0);
    note_trailing(sink, body, kNewerBodySize);
    return static_cast<int>(kOlderBodySize);
}

}  // namespace oldfmt
