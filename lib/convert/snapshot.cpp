#include "convert/snapshot.h"

#include "common/checked.h"
#include "convert/field_map.h"
#include "convert/record_chain.h"

namespace oldfmt {
namespace {

// The head: {older, newer, width} pieces up to the record chain, which starts
// right after the last piece.
struct SnapshotHead {
    std::span<const Piece> pieces;
    std::size_t newer_size, older_size;
    std::span<const Range> dropped;  // newer bytes of the head block with no room in the older one
};

constexpr Piece kHeadPieces[] = {
    {0, 0, 4},        // body BlockHead
    {4, 4, 12},       // carried over
    {16, 16, 152},    // head block
    {168, 168, 4},    // carried over
};
constexpr Piece kUserHeadPieces[] = {
    {0, 0, 4},        // body BlockHead
    {4, 4, 12},       // carried over
    {16, 16, 264},    // head block: its first 264 of 570 bytes
    {280, 586, 4},    // carried over
};
constexpr Range kUserHeadDropped[] = {{280, 306}};  // head block bytes 264 to 569
constexpr SnapshotHead kHead{kHeadPieces, kSnapshotHeadSize, kSnapshotHeadSize, {}};
constexpr SnapshotHead kUserHead{kUserHeadPieces, kSnapshotUserHeadNewerSize, kSnapshotUserHeadOlderSize,
                                 kUserHeadDropped};
static_assert(newer_covered(kHead.pieces, kHead.dropped, kHead.newer_size));
static_assert(newer_covered(kUserHead.pieces, kUserHead.dropped, kUserHead.newer_size));

constexpr std::size_t kVersionAt = 3;
constexpr std::uint8_t kOlderVersion = 9;
constexpr std::size_t kHeadBlockVersionAt = 19;  // head block byte 3
constexpr std::uint8_t kHeadBlockOlderVersion = 2;
constexpr std::size_t kUserHeadLastAt = 279;     // last kept byte of the user head block
constexpr std::uint8_t kUserHeadLast = 0;

}  // namespace

int snapshot_13_9(std::span<const std::uint8_t> body, std::span<std::uint8_t> work, bool is_user, LossSink* sink) {
    const SnapshotHead& head = is_user ? kUserHead : kHead;
    if (body.size() < head.newer_size || work.size() < head.older_size) return -1;
    copy_pieces(body, work, head.pieces);
    work[kVersionAt] = kOlderVersion;
    if (is_user) {
        if (sink)
            sink->rule(body.subspan(newer_of(head.pieces, kUserHeadLastAt), 1), OLDFMT_RULE_HEAD_LAST_BYTE,
                       {OLDFMT_BLOCK_HEAD}, work[kUserHeadLastAt], kUserHeadLast);
        work[kUserHeadLastAt] = kUserHeadLast;
    }
    work[kHeadBlockVersionAt] = kHeadBlockOlderVersion;
    note_dropped(sink, body, head.dropped, {OLDFMT_BLOCK_HEAD});

    std::int32_t consumed = 0;
    std::int32_t produced = 0;
    if (motidashi_13_9(body.subspan(head.newer_size), &consumed, work.subspan(head.older_size), &produced, sink) < 0)
        return -1;
    // The chain lies inside the body after its head: the sum is at most the body's size.
    std::size_t chain_end = 0;
    if (consumed >= 0 && checked_add(head.newer_size, static_cast<std::size_t>(consumed), chain_end))
        note_trailing(sink, body, chain_end);
    return static_cast<int>(head.older_size) + produced;
}

}  // namespace oldfmt
