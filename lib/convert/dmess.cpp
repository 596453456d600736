#include "convert/dmess.h"

#include "convert/blocks.h"
#include "convert/field_map.h"

namespace oldfmt {
namespace {

constexpr std::size_t kBytesRead = kDmessBytesRead;  // the 84-byte version-9 tail is dropped unread
constexpr std::size_t kOlderBodySize = kDmessOlderSize;
constexpr std::uint8_t kOlderVersion = 7;
constexpr int kShortBody = -1;

// {older, newer, width}. The two BlockHeads (at 0 and 40) are copied whole and
// get the older version afterwards.
constexpr Piece kCopied[] = {
    {0, 0, 4}, {4, 4, 12}, {16, 16, 20}, {36, 36, 4}, {40, 40, 4}, {260, 260, 100},
};
constexpr std::size_t kVersionBytes[] = {3, 43};
constexpr std::size_t kCodeAt = 44;  // the same offset in both versions
// The version-9 tail, as far as the body holds it.
constexpr Range kDroppedNewer[] = {{kDmessBytesRead, kDmessNewerSize - kDmessBytesRead}};

}  // namespace

int dmess_9_7(std::span<const std::uint8_t> body, std::span<std::uint8_t> work, LossSink* sink) {
    if (body.size() < kBytesRead || work.size() < kOlderBodySize) return kShortBody;
    copy_pieces(body, work, kCopied);
    for (const std::size_t at : kVersionBytes) work[at] = kOlderVersion;
    convert_code_block(body.subspan(kCodeAt), work.subspan(kCodeAt), sink, 0);
    note_dropped(sink, body, kDroppedNewer);
    note_trailing(sink, body, kDmessNewerSize);
    return static_cast<int>(kOlderBodySize);
}

}  // namespace oldfmt
