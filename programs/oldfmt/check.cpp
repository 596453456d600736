// `oldfmt check`: whether an older release can load each file. The kind, the
// container and the checksum are decided as `oldfmt convert` decides them
// (oldfmt_convert); the version and the layout are what the release needs.
#include <cstdio>

#include "programs/oldfmt/commands.h"
#include "programs/oldfmt/common.h"

namespace oldfmt::cli {
namespace {

const char* layout_name(int layout) { return layout == 1 ? "holds" : layout == 0 ? "mismatch" : "unknown"; }

// The JSON object of one file; "error" is the first check that fails.
nlohmann::json check_file(const CheckOptions& options, const std::string& path) {
    nlohmann::json o;
    put_path(o, "path", path);
    o["release"] = options.release;
    o["kind"] = nullptr;
    for (const char* key : {"target_version", "container_ok", "checksum_ok", "version", "version_ok", "layout"})
        o[key] = nullptr;
    std::string problem;
    const InputFile file = read_input(path);
    if (file.error != 0) {
        problem = error_text(file.error);
    } else {
        // A named kind is taken as named: its layout is reported, not refused.
        const oldfmt_convert_options decide{sizeof decide, options.release.c_str(),
                                            options.kind ? static_cast<int>(*options.kind) : OLDFMT_KIND_AUTO,
                                            options.kind ? OLDFMT_CONVERT_FORCE : 0u};
        oldfmt_conversion c = new_conversion();
        const oldfmt_status status = oldfmt_convert(file.bytes.data(), file.bytes.size(), &decide, &c);
        oldfmt_free(c.output);
        if (c.kind != OLDFMT_KIND_AUTO) {
            const oldfmt_kind_info& row = *oldfmt_kind_get(static_cast<oldfmt_kind>(c.kind));
            o["kind"] = row.name;
            o["target_version"] = row.target_version;
            const bool read = c.reader_result > 0 && c.in_body_length >= 4;
            o["container_ok"] = read;
            o["checksum_ok"] = c.checksum_ok != 0;
            if (!read) {
                problem = status == OLDFMT_STATUS_UNREADABLE ? reason_text(c)
                                                             : std::string("the body is shorter than 4 bytes");
            } else {
                const bool version_ok = c.from_version <= row.target_version;
                o["version"] = c.from_version;
                o["version_ok"] = version_ok;
                o["layout"] = version_ok ? layout_name(c.layout) : "not_checked";
                if (!c.checksum_ok)
                    problem = reason_text(c);
                else if (!version_ok)
                    problem = "format version " + std::to_string(c.from_version) + " is above " +
                              std::to_string(row.target_version) + ", the newest that release " + options.release +
                              " reads";
                else if (c.layout == 0)
                    problem = "the body does not hold the " + std::string(row.name) + " layout of version " +
                              std::to_string(c.from_version);
            }
        } else {
            problem = reason_text(c);  // unreadable, unknown or ambiguous
        }
    }
    o["ok"] = problem.empty();
    o["error"] = problem.empty() ? nlohmann::json(nullptr) : nlohmann::json(problem);
    return o;
}

}  // namespace

int run_check(const CheckOptions& options) {
    int status = kExitOk;
    for (const std::string& path : options.files) {
        const nlohmann::json o = check_file(options, path);
        const bool ok = o["ok"].get<bool>();
        if (!ok) status = kExitFailed;
        if (options.json) {
            std::fputs(json_line(o).c_str(), stdout);
        } else if (ok) {
            std::printf("%s: ok for %s (%s, version %d, checksum ok, layout %s)\n", shown(path).c_str(),
                        options.release.c_str(), o["kind"].get<std::string>().c_str(), o["version"].get<int>(),
                        o["layout"] == "holds" ? "holds" : "not known at this version");
        } else {
            std::printf("%s: FAILS for %s: %s\n", shown(path).c_str(), options.release.c_str(),
                        o["error"].get<std::string>().c_str());
        }
    }
    return status;
}

}  // namespace oldfmt::cli
