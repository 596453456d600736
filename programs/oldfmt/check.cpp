// `oldfmt check`: whether an older release can load each file.
#include <bit>
#include <cstdio>

#include "programs/oldfmt/commands.h"
#include "programs/oldfmt/common.h"

namespace oldfmt::cli {

int run_check(const CheckOptions& options) {
    int status = kExitOk;
    for (const std::string& path : options.files) {
        const InputFile file = read_input(path);
        nlohmann::json o;
        put_path(o, "path", path);
        o["release"] = options.release;
        std::string problem;  // the first check that fails
        std::optional<oldfmt_kind> kind = options.kind;
        if (file.error != 0) {
            problem = error_text(file.error);
        } else if (!kind) {
            std::uint32_t kinds = 0;
            oldfmt_identify(file.bytes.data(), file.bytes.size(), &kinds);
            if (kinds == 0)
                problem = "unknown kind: no kind's layout holds (name the kind with --kind)";
            else if (std::popcount(kinds) > 1)
                problem = "ambiguous kind: " + kind_list(kinds) + " (name the kind with --kind)";
            else
                kind = static_cast<oldfmt_kind>(std::countr_zero(kinds));
        }
        o["kind"] = kind ? nlohmann::json(oldfmt_kind_get(*kind)->name) : nlohmann::json(nullptr);
        for (const char* key : {"target_version", "container_ok", "checksum_ok", "version", "version_ok", "layout"})
            o[key] = nullptr;
        if (kind) {
            const oldfmt_kind_info& row = *oldfmt_kind_get(*kind);
            o["target_version"] = row.target_version;
            oldfmt_file_info info{};
            info.struct_size = sizeof info;
            unsigned char* body = nullptr;
            const bool read = oldfmt_read(file.bytes.data(), file.bytes.size(), row.container, &info, &body) ==
                                  OLDFMT_STATUS_OK && info.has_version;
            o["container_ok"] = read;
            o["checksum_ok"] = info.checksum_ok != 0;
            if (!read) {
                problem = "the " + std::string(row.container == OLDFMT_CONTAINER_COMPRESSED ? "compressed" : "plain") +
                          " container does not read: " + oldfmt_reader_message(info.reader_result);
            } else {
                o["version"] = info.version;
                o["version_ok"] = info.version <= row.target_version;
                const int layout = oldfmt_probe(*kind, info.version, body, info.body_length, info.user_mark == 'U');
                o["layout"] = !o["version_ok"].get<bool>() ? "not_checked"
                              : layout == 1                ? "holds"
                              : layout == 0                ? "mismatch"
                                                           : "unknown";
                if (!info.checksum_ok)
                    problem = "the checksum does not hold (stored " + hex4(info.checksum_stored) + ", computed " +
                              hex4(info.checksum_computed) + ")";
                else if (info.version > row.target_version)
                    problem = "format version " + std::to_string(info.version) + " is above " +
                              std::to_string(row.target_version) + ", the newest that release " + options.release +
                              " reads";
                else if (layout == 0)
                    problem = "the body does not hold the " + std::string(row.name) + " layout of version " +
                              std::to_string(info.version);
            }
            oldfmt_free(body);
        }
        o["ok"] = problem.empty();
        o["error"] = problem.empty() ? nlohmann::json(nullptr) : nlohmann::json(problem);
        if (!problem.empty()) {
            status = kExitFailed;
            std::fprintf(stderr, "oldfmt: %s: %s\n", shown(path).c_str(), problem.c_str());
        }
        if (options.json) {
            std::fputs(json_line(o).c_str(), stdout);
        } else if (problem.empty()) {
            const std::string layout = o["layout"].get<std::string>();
            std::printf("%s: ok for %s (%s, version %d, checksum ok, layout %s)\n", shown(path).c_str(),
                        options.release.c_str(), o["kind"].get<std::string>().c_str(), o["version"].get<int>(),
                        layout == "holds" ? "holds" : "not known at this version");
        } else {
            std::printf("%s: FAILS for %s: %s\n", shown(path).c_str(), options.release.c_str(), problem.c_str());
        }
    }
    return status;
}

}  // namespace oldfmt::cli
