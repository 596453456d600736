// `oldfmt check`: whether an older release can load each file, as the
// library's record of it says.
#include "programs/oldfmt/commands.h"
#include "programs/oldfmt/common.h"
#include "programs/oldfmt/json_print.h"
#include "programs/oldfmt/names.h"
#include "programs/oldfmt/show_reports.h"
#include "programs/oldfmt/texts.h"

namespace oldfmt::cli {
namespace {

using nlohmann::json;

// The record for people.
std::string check_text(const std::string& path, const json& r) {
    // The record is const, so operator[] inserts nothing: release, ok and losses must be in every
    // record. The keys kind, version and layout are read only when ok is true, and error only when
    // it is false.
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
    // The first member is the struct's own size. The release pointer is borrowed from the options,
    // so they must outlive the call. A kind left unset becomes OLDFMT_KIND_AUTO.
    const oldfmt_convert_options report_options{sizeof report_options, options.release.c_str(),
                                                options.kind ? static_cast<int>(*options.kind) : OLDFMT_KIND_AUTO,
                                                options.losses ? OLDFMT_REPORT_LOSS_LIST : 0u};
    // check_text is handed over as the function that words one record.
    return show_reports({"check", "check", OLDFMT_OPERATION_CHECK, options.files, options.recursive, options.filter,
                         options.json, check_text},
                        report_options);
}

}  // namespace oldfmt::cli
