// The walk of the folders given with -r is the library's (lib/batch/walk.h);
// what the command says of it is here.
#pragma once

#include <cstddef>

#include "batch/walk.h"
#include "programs/oldfmt/filter.h"

namespace oldfmt::cli {

using batch::base_name;
using batch::FolderWalk;
using batch::folder_name;
using batch::FoundFile;
using batch::is_temporary_name;
using batch::join_path;

// "oldfmt: SUBCOMMAND: N symbolic link(s) below the folders not followed" on
// stderr, when there were any.
void tell_links_not_followed(const char* subcommand, std::size_t links);

}  // namespace oldfmt::cli
