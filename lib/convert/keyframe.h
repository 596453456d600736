// Keyframe bodies: a 416-byte head (BlockHead and KeyframeHead) whose tables
// describe up to 18 groups of items that follow it back to back.
#pragma once

#include <cstdint>
#include <span>

namespace oldfmt {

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
// fit `work`.
int keyframe_13_9(std::span<const std::uint8_t> body, std::span<std::uint8_t> work);

}  // namespace oldfmt
