// Keyframe bodies: a 416-byte head (BlockHead and KeyframeHead) whose tables
// describe up to 18 groups of items that follow it back to back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "convert/losses.h"

namespace oldfmt {

// The layout, the same at versions 13 and 9 but for the record chains.
namespace keyframe_layout {
inline constexpr std::size_t kHeadSize = 416;  // BlockHead (4) and KeyframeHead (412)
inline constexpr std::size_t kCountTableAt = 4 + 10;  // nine 16-bit item counts
inline constexpr std::size_t kCountTableSize = 9;
inline constexpr std::size_t kGroupTableAt = 4 + 156;  // 18 GroupEntry records
inline constexpr std::size_t kGroupEntries = 18;
inline constexpr std::size_t kGroupEntrySize = 12;
inline constexpr std::uint8_t kEmptyKind = 0xFF;
inline constexpr std::size_t kPlainItemSize = 6;  // item kind 1
// Item kinds 2 and 3: an item head of this size, then a record chain.
inline constexpr std::size_t item_head_size(std::uint8_t kind) { return kind == 2 ? 120 : 188; }
}  // namespace keyframe_layout

// Converts a version-13 keyframe body into a version-9 one: the head and the
// items are copied, each group's base chain goes through the record chain
// conversion, and every later item of a group is rebuilt, converted and coded
// again against the group's converted base chain. Returns the output length,
// or -1 when: the body is shorter than its head; an item, item head, record
// or DiffRecord lies past its end; a used group entry has an item kind other
// than 1, 2, 3 or 0xFF; a chain holds an unknown record type; in a group of two
// or more items a base-chain record's length field differs from its type's
// body size; a DiffEntry's word index lies outside its record; a difference
// chain does not end together with its base chain; or the output does not
// fit `work`. Returns kConverterOutOfMemory when its scratch buffers cannot
// be allocated. A sink is told the losses of every item's chain: the base
// chain's at body offsets, a later item's at offsets of its rebuilt chain.
int keyframe_13_9(std::span<const std::uint8_t> body, std::span<std::uint8_t> work, LossSink* sink = nullptr);

}  // namespace oldfmt
