// Which kinds a data file can be, from its bytes alone: the header carries no
// kind, so each form the file reads as (plain or compressed) is probed with
// the layouts of the kinds of that form, at each kind's source and target
// version. Kinds without a known layout (no converter) are never guessed.
#pragma once

#include <cstdint>
#include <span>

#include "common/buffer.h"
#include "container/header.h"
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

// A whole file read as one container form.
struct FormRead {
    bool read = false;  // the reader has run
    DataFileHeader header{};
    Buffer body;
    int reader_result = 0;
    bool holds_body() const { return reader_result > 0; }
};

// A whole file read as both container forms, each at most once, and the
// kinds whose layouts hold either body.
struct Identified {
    FormRead forms[2];  // by oldfmt_container
    std::uint32_t candidates = 0;
    bool readable = false;                                // a form reads into a body of at least one byte
    oldfmt_container container = OLDFMT_CONTAINER_PLAIN;  // that form; compressed when both do
    bool out_of_memory = false;                           // a reader ran out of memory (no kinds then)
};

// Reads `file` as `form` into in.forms[form], unless it was read already.
const FormRead& read_form(std::span<const std::uint8_t> file, oldfmt_container form, Identified& in);

// Reads `file` as both forms (a form read already is taken as it is) and
// gathers the candidates of each form that reads.
void identify(std::span<const std::uint8_t> file, Identified& in);

// identify() as a status: OLDFMT_STATUS_OK, OLDFMT_STATUS_UNREADABLE when
// neither form reads into a body of at least one byte, or
// OLDFMT_STATUS_OUT_OF_MEMORY (no kinds then).
oldfmt_status identify_file(std::span<const std::uint8_t> file, std::uint32_t& kinds);

}  // namespace oldfmt
