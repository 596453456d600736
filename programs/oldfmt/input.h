// Each file's record, as the library makes it: from the file at a path, or,
// for a path the walk could not take (a folder without -r, one that cannot
// be listed), from the walk's reason.
#pragma once

#include <string>

#include "programs/oldfmt/common.h"

namespace oldfmt::cli {

// The report of `operation` on `path` (on standard input's bytes with
// `standard_input`); with a `walk_error`, the report of a file not read,
// with `walk_status`, the walk's words and the system's errno behind them
// (`walk_errno`, 0 for none). Returns the library's status
// (OLDFMT_STATUS_OK with `report` set). Throws nothing.
oldfmt_status make_report(oldfmt_operation operation, const oldfmt_convert_options& options, const std::string& path,
                          const std::string& walk_error, oldfmt_status walk_status, Report& report,
                          bool standard_input = false, int walk_errno = 0) noexcept;

// The same for `info` and `check`, which have no use for a file without its
// record: a report that cannot be made for want of memory is the report of
// a file that ran out of it; std::bad_alloc when even that cannot be made.
Report report_of(oldfmt_operation operation, const oldfmt_convert_options& options, const std::string& path,
                 const std::string& walk_error, oldfmt_status walk_status, bool standard_input = false);

}  // namespace oldfmt::cli
