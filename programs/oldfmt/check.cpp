// `oldfmt check`: whether an older release can load each file, as the library
// judges it (oldfmt_check).
#include <cstdio>

#include "programs/oldfmt/commands.h"
#include "programs/oldfmt/common.h"
#include "programs/oldfmt/walk.h"

namespace oldfmt::cli {
namespace {

// One file's answer; turned into text or JSON when printed.
struct CheckResult {
    oldfmt_verdict verdict{};
    std::string problem;  // the first check that fails; empty when the file is fine
    LossReport losses;    // of converting it for the release; none when refused
};

// `walk_error`: why the walk could not take the path (a folder without -r,
// one that cannot be listed); empty when it is a file to check.
CheckResult check_file(const CheckOptions& options, const std::string& path, const std::string& walk_error) {
    CheckResult r;
    r.verdict.struct_size = sizeof r.verdict;
    r.verdict.kind = OLDFMT_KIND_AUTO;
    r.verdict.container_ok = r.verdict.checksum_ok = r.verdict.version_ok = -1;
    if (!walk_error.empty()) {
        r.problem = walk_error;
        return r;
    }
    const InputFile file = read_input(path);
    if (file.error != 0) {
        r.problem = error_text(file.error);
        return r;
    }
    const int kind = options.kind ? static_cast<int>(*options.kind) : OLDFMT_KIND_AUTO;
    char text[512];
    const oldfmt_status status = oldfmt_check(file.bytes.data(), file.bytes.size(), options.release.c_str(), kind,
                                              &r.verdict, text, sizeof text);
    if (status != OLDFMT_STATUS_OK) {
        r.verdict.ok = 0;
        r.problem = oldfmt_status_message(status);
    } else if (r.verdict.reason_length >= sizeof text) {
        std::string whole(r.verdict.reason_length + 1, '\0');
        oldfmt_check(file.bytes.data(), file.bytes.size(), options.release.c_str(), kind, &r.verdict, whole.data(),
                     whole.size());
        whole.resize(r.verdict.reason_length);
        r.problem = whole;
    } else {
        r.problem = text;
    }
    // What converting it for the release would lose; a named kind is taken as
    // named, as the check takes it.
    const oldfmt_convert_options convert{sizeof convert, options.release.c_str(), kind,
                                         options.kind ? OLDFMT_CONVERT_FORCE : 0u};
    oldfmt_losses losses = new_losses();
    oldfmt_convert_losses(file.bytes.data(), file.bytes.size(), &convert, nullptr, &losses);
    r.losses = take_losses(losses);
    return r;
}

nlohmann::json check_json(const CheckOptions& options, const std::string& path, const CheckResult& r) {
    const oldfmt_verdict& v = r.verdict;
    const auto flag = [](int value) { return value < 0 ? nlohmann::json(nullptr) : nlohmann::json(value != 0); };
    const oldfmt_kind_info* kind = v.kind == OLDFMT_KIND_AUTO ? nullptr : oldfmt_kind_get(static_cast<oldfmt_kind>(v.kind));
    nlohmann::json o;
    put_path(o, "path", path);
    o["release"] = options.release;
    o["kind"] = kind ? nlohmann::json(kind->name) : nlohmann::json(nullptr);
    o["target_version"] = kind ? nlohmann::json(v.target_version) : nlohmann::json(nullptr);
    o["container_ok"] = flag(v.container_ok);
    o["checksum_ok"] = flag(v.checksum_ok);
    o["version"] = v.version_ok < 0 ? nlohmann::json(nullptr) : nlohmann::json(v.version);
    o["version_ok"] = flag(v.version_ok);
    o["layout"] = v.layout_name ? nlohmann::json(v.layout_name) : nlohmann::json(nullptr);
    o["ok"] = v.ok != 0;
    o["error"] = v.ok ? nlohmann::json(nullptr) : nlohmann::json(r.problem);
    o["losses"] = losses_json(r.losses, options.losses);
    return o;
}

}  // namespace

int run_check(const CheckOptions& options) {
    int status = kExitOk;
    FolderWalk walk;
    const std::vector<FoundFile> files = files_of_arguments(options.files, options.recursive, "check", walk);
    tell_links_not_followed("check", walk.links_not_followed());
    for (const FoundFile& file : files) {
        const std::string& path = file.path;
        const CheckResult r = check_file(options, path, file.error);
        const oldfmt_verdict& v = r.verdict;
        if (!v.ok) status = kExitFailed;
        if (options.json) {
            std::fputs(json_line(check_json(options, path, r)).c_str(), stdout);
        } else if (v.ok) {
            std::printf("%s: ok for %s (%s, version %d, checksum ok, layout %s)\n", shown(path).c_str(),
                        options.release.c_str(), oldfmt_kind_get(static_cast<oldfmt_kind>(v.kind))->name, v.version,
                        v.layout == 1 ? "holds" : "not known at this version");
        } else {
            std::printf("%s: FAILS for %s: %s\n", shown(path).c_str(), options.release.c_str(), r.problem.c_str());
        }
        if (!options.json) std::fputs(losses_text(r.losses, options.losses, "  ").c_str(), stdout);
    }
    return status;
}

}  // namespace oldfmt::cli
