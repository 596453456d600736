// Field maps: a converter's layout as a table of pieces copied from a newer
// offset to an older one, plus the few named rules applied on top.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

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

}  // namespace oldfmt
