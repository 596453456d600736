// Which kinds a data file can be, from its bytes alone: the header carries no
// kind, so each form the file reads as (plain or compressed) is probed with
// the layouts of the kinds of that form, at each kind's source and target
// version. Kinds without a known layout (no converter) are never guessed.
#pragma once

#include <cstdint>
#include <span>

#include "kinds/tool_profile.h"

namespace oldfmt {

enum ProbeResult : int {
    kProbeNoLayout = -1,  // no layout known for this kind at this version
    kProbeMismatch = 0,   // the body does not hold the layout
    kProbeHolds = 1,      // the body holds the layout in full
};

// Probes `body` as `tool`'s kind at format version `version` (its source or
// target version; any other gives kProbeNoLayout). A body whose byte 3 is not
// `version` does not hold that version's layout.
ProbeResult probe_kind(const ToolProfile& tool, int version, std::span<const std::uint8_t> body, bool is_user);

// The kinds (bit 1 << kind) of one container form whose probe at the body's
// own version accepts the body.
std::uint32_t candidate_kinds(bool compressed, std::span<const std::uint8_t> body, bool is_user);

// Reads `file` as a plain and as a compressed container and gathers the
// candidates of each form that reads. Returns OLDFMT_STATUS_OK,
// OLDFMT_STATUS_UNREADABLE when neither form reads into a body of at least
// one byte, or OLDFMT_STATUS_OUT_OF_MEMORY (no kinds then).
oldfmt_status identify_file(std::span<const std::uint8_t> file, std::uint32_t& kinds);

}  // namespace oldfmt
