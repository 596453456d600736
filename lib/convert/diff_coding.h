// Difference chains: the later items of a keyframe group store, for each record
// of the group's base chain, only the 32-bit body words in which they differ
// from the base record.
//
// DiffRecord: marker bytes 00 07 13 09, entry count N (16-bit), the base
// record's type and continuation flag, then N DiffEntry records of 6 bytes:
// word index k (16-bit, counted from the first byte of the record body) and
// delta (32-bit, item word - base word modulo 2^32). All fields big-endian.
// A rebuilt record takes its whole header from its base record; the one to
// three trailing body bytes of a length that is not a multiple of 4 belong to
// no word and come from the base record too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace oldfmt {

inline constexpr std::size_t kDiffRecordHeadSize = 8;
inline constexpr std::size_t kDiffEntrySize = 6;

// diff2data result when one chain ended before the other.
inline constexpr int kDiffChainsDiffer = 1;

// Rebuilds a record chain into `destination` from the chain `base` and the
// difference chain at buffer[*position], one DiffRecord per base record.
// Entries are applied in stored order; repeated indices add up. Decoding stops
// after the first record whose base record or DiffRecord has a continuation
// flag of 0, with *position just past the last DiffRecord read. Returns 0 when
// both flags were 0 there, kDiffChainsDiffer when only one was, and -1 (with
// *position unchanged) when a base record, rebuilt record or DiffRecord would
// lie past the end of its span or a word index is at or beyond the record's
// number of body words.
int diff2data(std::span<const std::uint8_t> base, std::span<std::uint8_t> destination,
              std::span<const std::uint8_t> buffer, std::int32_t* position);

// The later items of a group differ from the base chain in a few words, so
// they are rebuilt one after another in one destination that holds a copy of
// the base chain, instead of copying the whole base chain for each of them:
// diff2data_onto_base is diff2data without the copying of the base records,
// for a destination whose walked part equals the base chain; undo_diff2data
// then sets the words that the same difference chain changed back to the base
// chain's, so that the next item can be rebuilt onto the base chain again.
// Both walk and check as diff2data does and return its results; undo_diff2data
// leaves the position where it was.
int diff2data_onto_base(std::span<const std::uint8_t> base, std::span<std::uint8_t> destination,
                        std::span<const std::uint8_t> buffer, std::int32_t* position);
int undo_diff2data(std::span<const std::uint8_t> base, std::span<std::uint8_t> destination,
                   std::span<const std::uint8_t> buffer, std::int32_t position);

// Encodes `chain`, which has the shape of `base` (walked with base's record
// lengths), as a difference chain written at buffer[*position]: entries in
// ascending word order, one per differing word; ends after the base record
// whose continuation flag is 0, with *position just past the last DiffRecord
// written. Returns 0, or -1 (with *position unchanged) when a record of
// either chain or a DiffRecord would lie past the end of its span.
int data2diff(std::span<const std::uint8_t> base, std::span<const std::uint8_t> chain,
              std::span<std::uint8_t> buffer, std::int32_t* position);

}  // namespace oldfmt
