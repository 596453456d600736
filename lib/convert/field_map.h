// Field maps: a converter's layout as a table of pieces copied from a newer
// offset to an older one, plus the few named rules applied on top.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

#include "convert/losses.h"

namespace oldfmt {

struct Piece {
    std::size_t older;  // offset in the older layout (destination)
    std::size_t newer;  // offset in the newer layout (source)
    std::size_t width;
};

inline void copy_piece(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, const Piece& p) {
    const auto from = src.subspan(p.newer, p.width);
    std::copy(from.begin(), from.end(), dst.subspan(p.older, p.width).begin());
}

inline void copy_pieces(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                        std::span<const Piece> pieces) {
    for (const Piece& p : pieces) copy_piece(src, dst, p);
}

// A stretch of one layout, for checking that a field map accounts for every
// byte: what it copies, converts, leaves unwritten or drops.
struct Range {
    std::size_t offset;
    std::size_t width;
};

// True when the ranges lie inside 0..total-1, none overlaps another, and
// together they cover every offset once. Meant for static_assert.
constexpr bool covers_exactly_once(std::span<const Range> ranges, std::size_t total) {
    std::size_t covered = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const Range& a = ranges[i];
        if (a.width == 0 || a.offset > total || a.width > total - a.offset) return false;
        for (std::size_t j = i + 1; j < ranges.size(); ++j) {
            const Range& b = ranges[j];
            if (a.offset < b.offset + b.width && b.offset < a.offset + a.width) return false;
        }
        covered += a.width;
    }
    return covered == total;
}

// The newer offset that the piece holding older offset `older` copies it
// from: where the value rules, which work on the copied bytes, read theirs.
constexpr std::size_t newer_of(std::span<const Piece> pieces, std::size_t older) {
    for (const Piece& p : pieces)
        if (older >= p.older && older - p.older < p.width) return p.newer + (older - p.older);
    return older;  // not copied: no rule works there (the tests hold each rule's offsets to a piece)
}

constexpr bool is_copied(std::span<const Piece> pieces, std::size_t older, std::size_t width) {
    for (const Piece& p : pieces)
        if (older >= p.older && older + width <= p.older + p.width) return true;
    return false;
}

// Notes the newer ranges that a layout drops, as far as `src` holds them.
inline void note_dropped(LossSink* sink, std::span<const std::uint8_t> src, std::span<const Range> dropped,
                         LossPlace place = {}) {
    if (!sink) return;
    for (const Range& r : dropped) sink->dropped(clipped(src, r.offset, r.width), place);
}

// True when the copied pieces and the dropped ranges account for every newer
// byte of a layout of `total` bytes once. Meant for static_assert.
constexpr bool newer_covered(std::span<const Piece> pieces, std::span<const Range> dropped, std::size_t total) {
    Range all[64]{};
    std::size_t n = 0;
    if (pieces.size() + dropped.size() > std::size(all)) return false;
    for (const Piece& p : pieces) all[n++] = {p.newer, p.width};
    for (const Range& r : dropped) all[n++] = r;
    return covers_exactly_once(std::span<const Range>(all, n), total);
}

// Byte 3 of a BlockHead inside the older layout, and the version it gets.
struct VersionByte {
    std::size_t at;
    std::uint8_t version;
};

inline void set_version_bytes(std::span<std::uint8_t> dst, std::span<const VersionByte> bytes) {
    for (const VersionByte& v : bytes) dst[v.at] = v.version;
}

}  // namespace oldfmt
