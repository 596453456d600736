// What the subcommands of `oldfmt` share: exit statuses, and the library's
// report of a file held for as long as it is shown.
#pragma once

#include <memory>

#include "oldfmt/oldfmt.h"

namespace oldfmt::cli {

// Exit statuses.
inline constexpr int kExitOk = 0;      // every file succeeded
inline constexpr int kExitFailed = 1;  // a file failed or was skipped
inline constexpr int kExitUsage = 2;   // the command line is wrong

struct ReportFree {
    void operator()(oldfmt_report* report) const { oldfmt_report_free(report); }
};
using Report = std::unique_ptr<oldfmt_report, ReportFree>;

}  // namespace oldfmt::cli
