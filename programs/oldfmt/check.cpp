// `oldfmt check`: whether an older release can load each file, as the
// library's record of it says.
#include <algorithm>
#include <cstdio>

#include "programs/oldfmt/archive.h"
#include "programs/oldfmt/commands.h"
#include "programs/oldfmt/common.h"
#include "programs/oldfmt/input.h"
#include "programs/oldfmt/json_print.h"
#include "programs/oldfmt/names.h"
#include "programs/oldfmt/texts.h"
#include "programs/oldfmt/walk.h"

namespace oldfmt::cli {
namespace {

using nlohmann::json;

// The record for people.
std::string check_text(const std::string& path, const json& r) {
    const std::string release = r["release"];
    std::string out = shown(path);
    if (r["ok"].get<bool>())
        out += ": ok for " + release + " (" + r["kind"].get<std::string>() + ", version " +
               std::to_string(r["version"].get<int>()) + ", checksum ok, layout " +
               (r["layout"] == "holds" ? "holds" : "not known at this version") + ")\n";
    else
        out += ": FAILS for " + release + ": " + r["error"].get<std::string>() + "\n";
    return out + losses_text(r["losses"], "  ");
}

}  // namespace

int run_check(const CheckOptions& options) {
    int status = kExitOk;
    FolderWalk walk(std::nullopt, &options.filter);
    const std::vector<FoundFile> files = files_of_arguments(options.files, options.recursive, "check", walk);
    tell_links_not_followed("check", walk.links_not_followed());
    const oldfmt_convert_options report_options{sizeof report_options, options.release.c_str(),
                                                options.kind ? static_cast<int>(*options.kind) : OLDFMT_KIND_AUTO,
                                                options.losses ? OLDFMT_REPORT_LOSS_LIST : 0u};
    const auto show = [&](const std::string& path, const oldfmt_report* report) {
        status = std::max(status, oldfmt_report_exit_status(report));
        Json record;
        record_of(report, record);
        if (options.json) {
            put_path(record.value, "path", path);
            std::fputs(json_line(record.value).c_str(), stdout);
        } else {
            std::fputs(check_text(path, record.value).c_str(), stdout);
        }
    };
    for (const FoundFile& file : files) {
        // An archive named on the command line: one result per entry.
        if (!file.standard_input && file.error.empty() && file.relative == file.path &&
            report_archive_entries(OLDFMT_OPERATION_CHECK, report_options, options.filter, file.path, show))
            continue;
        const Report report =
            report_of(OLDFMT_OPERATION_CHECK, report_options, file.path, file.error, file.error_status,
                      file.standard_input);
        show(file.path, report.get());
    }
    return status;
}

}  // namespace oldfmt::cli
