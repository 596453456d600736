// Structural probes: whether a body holds a kind's layout in full, at the
// kind's newer version (the one its converter takes) or its older one (the
// one the converter makes). A probe accounts for every byte of the body, so it
// is stricter than the converter, which ignores whatever follows its data;
// it accepts every body that the converter's input format allows and every
// body the converter writes. Probes read only inside the body, and their work
// is bounded by its length.
#pragma once

#include <cstdint>
#include <span>

namespace oldfmt {

enum class Layout { newer, older };

// `is_user`: the file's header marks a user file (byte 8 is 'U'); only the
// snapshot layout depends on it.
using LayoutProbe = bool (*)(std::span<const std::uint8_t> body, Layout layout, bool is_user);

// Fixed sizes.
bool probe_initstat(std::span<const std::uint8_t> body, Layout layout, bool is_user);
bool probe_setup(std::span<const std::uint8_t> body, Layout layout, bool is_user);
bool probe_keyss(std::span<const std::uint8_t> body, Layout layout, bool is_user);
bool probe_keymem(std::span<const std::uint8_t> body, Layout layout, bool is_user);
// 444 bytes at version 9, 360 at version 7; a version-9 body of 360 bytes,
// whose tail the converter never reads, is taken too.
bool probe_dmess(std::span<const std::uint8_t> body, Layout layout, bool is_user);
// The head, then one record chain that ends exactly at the end of the body.
bool probe_snapshot(std::span<const std::uint8_t> body, Layout layout, bool is_user);
// The head, then every group of the group table in order: plain items, or
// item heads with a base chain and difference chains that match it record by
// record (the converter's conditions), ending exactly at the end of the body.
bool probe_keyframe(std::span<const std::uint8_t> body, Layout layout, bool is_user);

}  // namespace oldfmt
