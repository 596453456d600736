// What the subcommands of `oldfmt` share: exit statuses, and the library's
// report of a file held for as long as it is shown.
#pragma once

#include <memory>
#include <new>
#include <stdexcept>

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

struct BatchFree {
    void operator()(oldfmt_batch* batch) const { oldfmt_batch_free(batch); }
};
using Batch = std::unique_ptr<oldfmt_batch, BatchFree>;

// The engine's plan of a run whose options the command line made, checked
// there against the library's own lists: only memory can be wanting.
// Throws std::bad_alloc for that.
inline Batch new_batch(const oldfmt_batch_options& options) {
    oldfmt_batch* made = nullptr;
    const oldfmt_status status = oldfmt_batch_new(&options, &made);
    if (status == OLDFMT_STATUS_OUT_OF_MEMORY) throw std::bad_alloc();
    if (status != OLDFMT_STATUS_OK) throw std::runtime_error(oldfmt_status_message(status));
    return Batch(made);
}

}  // namespace oldfmt::cli
