/*
 * Runs the common loop of the subcommands that only report. The arguments are first expanded to a
 * full list of files, then each file's report is made, printed and released before the next one.
 * Archive entries and single files go through the same `show` function, which also gathers the
 * exit status.
 */
#include "programs/oldfmt/show_reports.h"

#include <algorithm>
#include <cstdio>

#include "programs/oldfmt/archive.h"
#include "programs/oldfmt/common.h"
#include "programs/oldfmt/input.h"
#include "programs/oldfmt/json_print.h"
#include "programs/oldfmt/walk.h"

namespace oldfmt::cli {

int show_reports(const ShownFiles& shown, const oldfmt_convert_options& options) {
    FolderWalk walk(std::nullopt, &shown.filter);
    const std::vector<FoundFile> files = files_of_arguments(shown.arguments, shown.recursive, shown.verb, walk);
    // The count is complete only after the walk above has finished.
    tell_links_not_followed(shown.subcommand, walk.links_not_followed());
    int status = kExitOk;
    const auto show = [&](const std::string& path, const oldfmt_report* report) {
        // Keeps the largest status so far, so a later success cannot hide an earlier failure.
        status = std::max(status, oldfmt_report_exit_status(report));
        Json record;
        record_of(report, record);
        if (shown.json) {
            put_path(record.value, "path", path);
            std::fputs(json_line(record.value).c_str(), stdout);
        } else {
            std::fputs(shown.text(path, record.value).c_str(), stdout);
        }
    };
    // When report_archive_entries() returns true, the file is done and gets no report of its own;
    // otherwise it is handled as a single file. Standard input and paths with a walk error skip
    // that attempt.
    for (const FoundFile& file : files) {
        // An archive named on the command line: one result per entry.
        if (!file.standard_input && file.error.empty() && file.relative == file.path &&
            report_archive_entries(shown.operation, options, shown.filter, file.path, show))
            continue;
        const Report report =
            report_of(shown.operation, options, file.path, file.error, file.error_status, file.standard_input);
        show(file.path, report.get());
    }
    return status;
}

}  // namespace oldfmt::cli
