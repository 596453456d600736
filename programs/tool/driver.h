// The flow every tool runs: check the command line, read the input, gate on the
// body's format version, convert or copy, write the output, report.
#pragma once

#include <cstdio>
#include <span>

#include "container/output_file.h"
#include "kinds/tool_profile.h"

namespace oldfmt {

// Run results; main returns them and the shell sees their low 8 bits.
enum ToolExit : int {
    kExitOk = 0,
    kExitUsage = -1,        // 255: argument count or release string
    kExitRead = -2,         // 254: reader failed or body empty
    kExitUnsupported = -3,  // 253: version the tool cannot convert
    kExitConvert = -4,      // 252: converter failed
    kExitWrite = -5,        // 251: output not written completely
};

// `args` are the arguments after the program name. Message lines go to `out`.
// `temporaries` learns the name of the output's temporary file.
ToolExit run_tool(const ToolProfile& tool, std::span<const char* const> args, std::FILE* out,
                  TemporaryFiles* temporaries = nullptr);

// Entry point for a tool's main().
int tool_main(const ToolProfile& tool, int argc, char** argv, TemporaryFiles* temporaries = nullptr);

}  // namespace oldfmt
