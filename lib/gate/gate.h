// The releases the tools accept, and the version gate: what a kind does with
// a body of each format version.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "container/header.h"
#include "kinds/tool_profile.h"

namespace oldfmt {

// A release argument is recognised by its first four characters; anything
// after them is ignored, and a shorter argument matches none.
bool is_known_release(const char* release);

// The release strings recognised, oldest first ("5.42" ... "5.49"); a null
// pointer follows the last.
std::span<const char* const> known_releases();

enum class Gate { copy, convert, unsupported };

// What happens to a body of format version `version` (byte 3 read signed).
Gate version_gate(const ToolProfile& tool, int version);

// The version gate for a body; a body of 1 to 3 bytes has no version byte and
// is unsupported.
Gate version_gate(const ToolProfile& tool, std::span<const std::uint8_t> body);

}  // namespace oldfmt
