// What a tool prints for `--help` (or `-h`) and `--version` given alone: its
// usage and its version, both made from the tool's row of the table of kinds.
#pragma once

#include <cstdio>
#include <span>

#include "kinds/tool_profile.h"

namespace oldfmt {

enum class InfoRequest { none, help, version };

// `--help` or `-h` alone asks for the usage, `--version` alone for the
// version; any other argument list, of any length, asks for neither.
InfoRequest info_request(std::span<const char* const> args);

// The usage: what the tool converts, from and to which format version, its
// arguments, the release strings and the exit statuses.
void print_tool_help(const ToolProfile& tool, std::FILE* out);

// One line: the tool's name, the project's name and version.
void print_tool_version(const ToolProfile& tool, std::FILE* out);

}  // namespace oldfmt
