#include "convert/snapshot.h"

#include "convert/field_map.h"
#include "convert/record_chain.h"

namespace oldfmt {
namespace {

// The head: {older, newer, width} pieces up to the record chain, which starts
// right after the last piece.
struct SnapshotHead {
    std::span<const Piece> pieces;
    std::size_t newer_size, older_size;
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
constexpr SnapshotHead kHead{kHeadPieces, kSnapshotHeadSize, kSnapshotHeadSize};
constexpr SnapshotHead kUserHead{kUserHeadPieces, kSnapshotUserHeadNewerSize, kSnapshotUserHeadOlderSize};

constexpr std::size_t kVersionAt = 3;
constexpr std::uint8_t kOlderVersion = 9;
constexpr std::size_t kHeadBlockVersionAt = 19;  // head block byte 3
constexpr std::uint8_t kHeadBlockOlderVersion = 2;
constexpr std::size_t kUserHeadLastAt = 279;     // last kept byte of the user head block
constexpr std::uint8_t kUserHeadLast = 0;

}  // namespace

int snapshot_13_9(std::span<const std::uint8_t> body, std::span<std::uint8_t> work, bool is_user) {
    const SnapshotHead& head = is_user ? kUserHead : kHead;
    if (body.size() < head.newer_size || work.size() < head.older_size) return -1;
    copy_pieces(body, work, head.pieces);
    work[kVersionAt] = kOlderVersion;
    if (is_user) work[kUserHeadLastAt] = kUserHeadLast;
    work[kHeadBlockVersionAt] = kHeadBlockOlderVersion;

    std::int32_t produced = 0;
    if (motidashi_13_9(body.subspan(head.newer_size), nullptr, work.subspan(head.older_size), &produced) < 0)
        return -1;
    return static_cast<int>(head.older_size) + produced;
}

}  // namespace oldfmt
