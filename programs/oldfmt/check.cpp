// `oldfmt check`: whether an older release can load each file. The kind, the
// container and the checksum are decided as `oldfmt convert` decides them
// (oldfmt_convert); the version and the layout are what the release needs.
#include <cstdio>

#include "programs/oldfmt/commands.h"
#include "programs/oldfmt/common.h"

namespace oldfmt::cli {
namespace {

// One file's answer; turned into text or JSON when printed.
struct CheckResult {
    std::optional<oldfmt_kind> kind;
    std::optional<bool> container_ok;
    std::optional<bool> checksum_ok;
    std::optional<int> version;
    std::optional<bool> version_ok;
    const char* layout = nullptr;  // "holds", "mismatch", "unknown", "not_checked"
    std::string problem;           // the first check that fails; empty when the file is fine
    LossReport losses;             // of converting it for the release; none when refused
};

const char* layout_name(int layout) { return layout == 1 ? "holds" : layout == 0 ? "mismatch" : "unknown"; }

CheckResult check_file(const CheckOptions& options, const std::string& path) {
    CheckResult r;
    const InputFile file = read_input(path);
    if (file.error != 0) {
        r.problem = error_text(file.error);
        return r;
    }
    // A named kind is taken as named: its layout is reported, not refused.
    const oldfmt_convert_options decide{sizeof decide, options.release.c_str(),
                                        options.kind ? static_cast<int>(*options.kind) : OLDFMT_KIND_AUTO,
                                        options.kind ? OLDFMT_CONVERT_FORCE : 0u};
    oldfmt_conversion c = new_conversion();
    oldfmt_losses losses = new_losses();
    const oldfmt_status status = oldfmt_convert_losses(file.bytes.data(), file.bytes.size(), &decide, &c, &losses);
    oldfmt_free(c.output);
    r.losses = take_losses(losses);
    if (c.kind == OLDFMT_KIND_AUTO) {
        r.problem = reason_text(c);  // unreadable, unknown or ambiguous
        return r;
    }
    r.kind = static_cast<oldfmt_kind>(c.kind);
    const int target = oldfmt_kind_get(*r.kind)->target_version;
    r.container_ok = c.reader_result > 0 && c.in_body_length >= 4;
    r.checksum_ok = c.checksum_ok != 0;
    if (!*r.container_ok) {
        r.problem = status == OLDFMT_STATUS_UNREADABLE ? reason_text(c) : "the body is shorter than 4 bytes";
        return r;
    }
    r.version = c.from_version;
    r.version_ok = c.from_version <= target;
    r.layout = *r.version_ok ? layout_name(c.layout) : "not_checked";
    if (!c.checksum_ok)
        r.problem = reason_text(c);
    else if (!*r.version_ok)
        r.problem = "format version " + std::to_string(c.from_version) + " is above " + std::to_string(target) +
                    ", the newest that release " + options.release + " reads";
    else if (c.layout == 0)
        r.problem = "the body does not hold the " + std::string(oldfmt_kind_get(*r.kind)->name) + " layout of version " +
                    std::to_string(c.from_version);
    return r;
}

nlohmann::json check_json(const CheckOptions& options, const std::string& path, const CheckResult& r) {
    const auto optional = [](const auto& value) { return value ? nlohmann::json(*value) : nlohmann::json(nullptr); };
    nlohmann::json o;
    put_path(o, "path", path);
    o["release"] = options.release;
    o["kind"] = r.kind ? nlohmann::json(oldfmt_kind_get(*r.kind)->name) : nlohmann::json(nullptr);
    o["target_version"] = r.kind ? nlohmann::json(oldfmt_kind_get(*r.kind)->target_version) : nlohmann::json(nullptr);
    o["container_ok"] = optional(r.container_ok);
    o["checksum_ok"] = optional(r.checksum_ok);
    o["version"] = optional(r.version);
    o["version_ok"] = optional(r.version_ok);
    o["layout"] = r.layout ? nlohmann::json(r.layout) : nlohmann::json(nullptr);
    o["ok"] = r.problem.empty();
    o["error"] = r.problem.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.problem);
    o["losses"] = losses_json(r.losses, options.losses);
    return o;
}

}  // namespace

int run_check(const CheckOptions& options) {
    int status = kExitOk;
    for (const std::string& path : options.files) {
        const CheckResult r = check_file(options, path);
        if (!r.problem.empty()) status = kExitFailed;
        if (options.json) {
            std::fputs(json_line(check_json(options, path, r)).c_str(), stdout);
        } else if (r.problem.empty()) {
            std::printf("%s: ok for %s (%s, version %d, checksum ok, layout %s)\n", shown(path).c_str(),
                        options.release.c_str(), oldfmt_kind_get(*r.kind)->name, *r.version,
                        std::string(r.layout) == "holds" ? "holds" : "not known at this version");
        } else {
            std::printf("%s: FAILS for %s: %s\n", shown(path).c_str(), options.release.c_str(), r.problem.c_str());
        }
        if (!options.json) std::fputs(losses_text(r.losses, options.losses, "  ").c_str(), stdout);
    }
    return status;
}

}  // namespace oldfmt::cli
