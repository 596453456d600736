// The --include and --exclude rules of a command line; the rules themselves
// and their matching are the library's (lib/batch/filter.h).
#pragma once

#include "batch/filter.h"

namespace oldfmt::cli {

using batch::PathFilter;
using batch::glob_matches;

// Collects the --include and --exclude rules of a command line in the order
// given ("--include P", "--include=P", the same for --exclude), up to "--".
PathFilter filter_of_arguments(int argc, const char* const* argv);

}  // namespace oldfmt::cli
