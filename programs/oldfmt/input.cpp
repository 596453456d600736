#include "programs/oldfmt/input.h"

#include <new>
#include <stdexcept>

namespace oldfmt::cli {

oldfmt_status make_report(oldfmt_operation operation, const oldfmt_convert_options& options, const std::string& path,
                          const std::string& walk_error, oldfmt_status walk_status, Report& report) noexcept {
    oldfmt_report* made = nullptr;
    const oldfmt_status status =
        walk_error.empty() ? oldfmt_report_new_file(operation, path.c_str(), &options, &made)
                           : oldfmt_report_new_unread(operation, &options, walk_status, walk_error.c_str(), &made);
    report.reset(made);
    return status;
}

Report report_of(oldfmt_operation operation, const oldfmt_convert_options& options, const std::string& path,
                 const std::string& walk_error, oldfmt_status walk_status) {
    Report report;
    oldfmt_status status = make_report(operation, options, path, walk_error, walk_status, report);
    if (status == OLDFMT_STATUS_OUT_OF_MEMORY) {
        oldfmt_report* made = nullptr;
        status = oldfmt_report_new_unread(operation, &options, OLDFMT_STATUS_OUT_OF_MEMORY, nullptr, &made);
        report.reset(made);
        if (status == OLDFMT_STATUS_OUT_OF_MEMORY) throw std::bad_alloc();
    }
    // The command line was checked against the library's own lists.
    if (status != OLDFMT_STATUS_OK) throw std::runtime_error(oldfmt_status_message(status));
    return report;
}

}  // namespace oldfmt::cli
