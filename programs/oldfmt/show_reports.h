// What `info` and `check` share: the files of the arguments, each shown as
// the library's record of it.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "oldfmt/oldfmt.h"
#include "programs/oldfmt/filter.h"

namespace oldfmt::cli {

// The text a subcommand prints for a file's record.
using RecordText = std::string (*)(const std::string& path, const nlohmann::json& record);

struct ShownFiles {
    const char* subcommand;  // "info", "check": in what the run says of the walk
    const char* verb;        // "inspect", "check": in a folder's result without -r
    oldfmt_operation operation;
    const std::vector<std::string>& arguments;
    bool recursive;
    const PathFilter& filter;
    bool json;
    RecordText text;
};

// Finds the files as files_of_arguments() does and prints each one's record
// (of an archive named on the command line, each entry's, as
// "ARCHIVE!ENTRY") in order: a JSON line with its path, or `text` of it.
// Returns the run's exit status, the largest of the files'.
int show_reports(const ShownFiles& shown, const oldfmt_convert_options& options);

}  // namespace oldfmt::cli
