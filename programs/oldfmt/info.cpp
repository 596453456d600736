// `oldfmt info`: what a file is, without converting it.
#include <cstdio>

#include "programs/oldfmt/commands.h"
#include "programs/oldfmt/common.h"

namespace oldfmt::cli {
namespace {

const char* container_name(oldfmt_container form) {
    return form == OLDFMT_CONTAINER_COMPRESSED ? "compressed" : "plain";
}

// What a conversion as `kind` would do with a body of `version`.
nlohmann::json plan(oldfmt_kind kind, int version) {
    const oldfmt_kind_info& row = *oldfmt_kind_get(kind);
    nlohmann::json o = {{"kind", row.name}, {"tool", row.tool_name}, {"from_version", version}};
    switch (oldfmt_kind_action(kind, version)) {
        case OLDFMT_ACTION_CONVERT: o["action"] = "convert"; o["to_version"] = row.target_version; break;
        case OLDFMT_ACTION_COPY: o["action"] = "copy"; o["to_version"] = version; break;
        case OLDFMT_ACTION_NONE: o["action"] = "refuse"; o["to_version"] = nullptr; break;
    }
    return o;
}

std::string plan_text(const nlohmann::json& p) {
    const std::string tool = p["tool"].get<std::string>(), kind = p["kind"].get<std::string>();
    const int from = p["from_version"].get<int>();
    if (p["action"] == "convert")
        return kind + ": " + tool + " converts " + std::to_string(from) + " -> " +
               std::to_string(p["to_version"].get<int>()) + " for every release (" + release_span() + ")";
    if (p["action"] == "copy") return kind + ": " + tool + " copies version " + std::to_string(from);
    return kind + ": " + tool + " refuses version " + std::to_string(from);
}

}  // namespace

nlohmann::json info_json(const std::string& path, const InputFile& file, const Inspection& in) {
    const oldfmt_file_info& info = in.info;
    nlohmann::json o;
    put_path(o, "path", path);
    o["container"] = in.container ? nlohmann::json(container_name(*in.container)) : nlohmann::json(nullptr);
    o["reader_result"] = info.reader_result;
    const bool opened = file.error == 0;
    o["stored_length"] = opened ? nlohmann::json(info.stored_length) : nlohmann::json(nullptr);
    o["checksum_stored"] = opened ? nlohmann::json(hex4(info.checksum_stored)) : nlohmann::json(nullptr);
    o["checksum_computed"] = opened ? nlohmann::json(hex4(info.checksum_computed)) : nlohmann::json(nullptr);
    o["checksum_ok"] = opened ? nlohmann::json(info.checksum_ok != 0) : nlohmann::json(nullptr);
    o["user_mark"] = opened ? nlohmann::json(info.user_mark) : nlohmann::json(nullptr);
    o["body_length"] = in.container ? nlohmann::json(info.body_length) : nlohmann::json(nullptr);
    o["version"] = in.container && info.has_version ? nlohmann::json(info.version) : nlohmann::json(nullptr);
    o["kinds"] = kind_names(in.kinds);
    nlohmann::json plans = nlohmann::json::array();
    if (in.container && info.has_version)
        for (int k = 0; k < OLDFMT_KIND_COUNT; ++k)
            if (in.kinds & (1u << k)) plans.push_back(plan(static_cast<oldfmt_kind>(k), info.version));
    o["plans"] = plans;
    std::string error;
    if (!opened)
        error = error_text(file.error);
    else if (!in.container)
        error = oldfmt_reader_message(info.reader_result);
    o["error"] = error.empty() ? nlohmann::json(nullptr) : nlohmann::json(error);
    return o;
}

int run_info(const InfoOptions& options) {
    int status = kExitOk;
    for (const std::string& path : options.files) {
        const InputFile file = read_input(path);
        const Inspection in = inspect(file);
        const oldfmt_file_info& info = in.info;
        const nlohmann::json o = info_json(path, file, in);
        const bool opened = file.error == 0;
        const std::string error = o["error"].is_null() ? std::string{} : o["error"].get<std::string>();
        const nlohmann::json& plans = o["plans"];
        if (!error.empty()) {
            status = kExitFailed;
            std::fprintf(stderr, "oldfmt: %s: %s\n", shown(path).c_str(), error.c_str());
        }

        if (options.json) {
            std::fputs(json_line(o).c_str(), stdout);
            continue;
        }
        std::printf("%s:\n", shown(path).c_str());
        if (!opened) {
            std::printf("  error: %s\n", error.c_str());
            continue;
        }
        std::printf("  container: %s, stored length %u, reader result %d%s\n",
                    in.container ? container_name(*in.container) : "unreadable", info.stored_length,
                    info.reader_result, in.container ? "" : (" (" + error + ")").c_str());
        std::printf("  checksum: stored %s, computed %s, %s\n", hex4(info.checksum_stored).c_str(),
                    hex4(info.checksum_computed).c_str(), info.checksum_ok ? "ok" : "MISMATCH");
        const unsigned mark = info.user_mark;
        std::printf("  user mark: 0x%02X%s\n", mark, mark == 'U' ? " ('U', a user file)" : "");
        if (in.container) {
            if (info.has_version)
                std::printf("  body: %zu bytes, format version %d\n", info.body_length, info.version);
            else
                std::printf("  body: %zu bytes, no format version\n", info.body_length);
        }
        if (in.kinds == 0)
            std::printf("  kinds: none identified%s\n",
                        in.container ? " (tonebank and patternscene files are only taken by name)" : "");
        else
            std::printf("  kinds: %s%s\n", kind_list(in.kinds).c_str(),
                        (in.kinds & (in.kinds - 1)) ? " (ambiguous: name the kind with --kind)" : "");
        for (const auto& p : plans) std::printf("  %s\n", plan_text(p).c_str());
    }
    return status;
}

}  // namespace oldfmt::cli
