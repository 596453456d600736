// `oldfmt info`: what a file is, without converting it.
#include <cerrno>
#include <cstdio>

#include "programs/oldfmt/commands.h"
#include "programs/oldfmt/common.h"
#include "programs/oldfmt/walk.h"

namespace oldfmt::cli {
namespace {

const char* container_name(oldfmt_container form) {
    return form == OLDFMT_CONTAINER_COMPRESSED ? "compressed" : "plain";
}

// The kinds never identified from their bytes (no source version), from the
// table: "tonebank and patternscene".
std::string kinds_taken_by_name() {
    std::vector<std::string> by_name;
    for (int k = 0; k < OLDFMT_KIND_COUNT; ++k)
        if (const oldfmt_kind_info* row = oldfmt_kind_get(static_cast<oldfmt_kind>(k));
            row->source_version == OLDFMT_NO_VERSION)
            by_name.push_back(row->name);
    std::string out;
    for (std::size_t i = 0; i < by_name.size(); ++i) out += (i == 0 ? "" : i + 1 == by_name.size() ? " and " : ", ") + by_name[i];
    return out;
}

// What a conversion as a candidate kind would do, and what it loses.
struct Plan {
    oldfmt_plan plan;
    LossReport losses;  // of copying or converting the file as this kind; none when refused
};

// What converting `bytes` as `kind` loses. Every release has the same target
// version, so the oldest stands for all; the checksum and the layout are
// reported apart, so they are not in the way here.
LossReport losses_as(std::span<const std::uint8_t> bytes, oldfmt_kind kind) {
    const oldfmt_convert_options options{sizeof options, oldfmt_releases(nullptr)[0], kind,
                                         OLDFMT_CONVERT_FORCE | OLDFMT_CONVERT_IGNORE_CHECKSUM};
    oldfmt_losses losses = new_losses();
    oldfmt_convert_losses(bytes.data(), bytes.size(), &options, nullptr, &losses);
    return take_losses(losses);
}

// The plans of the candidate kinds, in table order: what a conversion as
// each would do (oldfmt_plan_kind) and what it loses.
std::vector<Plan> plans_of(const Inspection& in, std::span<const std::uint8_t> bytes) {
    std::vector<Plan> plans;
    if (!in.readable() || !in.info.has_version) return plans;
    for (int k = 0; k < OLDFMT_KIND_COUNT; ++k) {
        if (!(in.inspection.candidate_kinds & (1u << k))) continue;
        oldfmt_plan plan{};
        plan.struct_size = sizeof plan;
        if (oldfmt_plan_kind(static_cast<oldfmt_kind>(k), in.info.version, &plan) == OLDFMT_STATUS_OK)
            plans.push_back({plan, plan.action == OLDFMT_ACTION_NONE ? LossReport{} : losses_as(bytes, plan.kind)});
    }
    return plans;
}

nlohmann::json plan_json(const Plan& plan, bool with_losses) {
    const oldfmt_plan& p = plan.plan;
    const oldfmt_kind_info* row = oldfmt_kind_get(p.kind);
    return {{"kind", row->name},
            {"tool", row->tool_name},
            {"from_version", p.from_version},
            {"action", p.action_name},
            {"to_version", p.action == OLDFMT_ACTION_NONE ? nlohmann::json(nullptr) : nlohmann::json(p.to_version)},
            {"losses", losses_json(plan.losses, with_losses)}};
}

std::string plan_text(const oldfmt_plan& p) {
    const oldfmt_kind_info* row = oldfmt_kind_get(p.kind);
    const std::string head = std::string(row->name) + ": " + row->tool_name;
    switch (p.action) {
        case OLDFMT_ACTION_CONVERT:
            return head + " converts " + std::to_string(p.from_version) + " -> " + std::to_string(p.to_version) +
                   " for every release (" + release_span() + ")";
        case OLDFMT_ACTION_COPY:
            return head + " copies version " + std::to_string(p.from_version);
        case OLDFMT_ACTION_NONE:
            break;
    }
    return head + " refuses version " + std::to_string(p.from_version);
}

// Why the file tells nothing: it did not open, or reads as no container form
// (in the library's words). Empty when it reads.
std::string info_error(const Inspection& in) {
    if (in.open_error != 0) return error_text(in.open_error);
    char text[512];
    const std::size_t n = oldfmt_inspection_reason(&in.inspection, text, sizeof text);
    if (n < sizeof text) return text;
    std::string whole(n + 1, '\0');
    oldfmt_inspection_reason(&in.inspection, whole.data(), whole.size());
    whole.resize(n);
    return whole;
}

}  // namespace

nlohmann::json info_json(const std::string& path, const Inspection& in, std::span<const std::uint8_t> bytes,
                         bool with_losses) {
    const oldfmt_file_info& info = in.info;
    const bool opened = in.open_error == 0;
    const bool readable = in.readable();
    nlohmann::json o;
    put_path(o, "path", path);
    o["container"] = readable ? nlohmann::json(container_name(in.inspection.container)) : nlohmann::json(nullptr);
    o["reader_result"] = info.reader_result;
    o["stored_length"] = opened ? nlohmann::json(info.stored_length) : nlohmann::json(nullptr);
    o["checksum_stored"] = opened ? nlohmann::json(hex4(info.checksum_stored)) : nlohmann::json(nullptr);
    o["checksum_computed"] = opened ? nlohmann::json(hex4(info.checksum_computed)) : nlohmann::json(nullptr);
    o["checksum_ok"] = opened ? nlohmann::json(info.checksum_ok != 0) : nlohmann::json(nullptr);
    o["user_mark"] = opened ? nlohmann::json(info.user_mark) : nlohmann::json(nullptr);
    o["body_length"] = readable ? nlohmann::json(info.body_length) : nlohmann::json(nullptr);
    o["version"] = readable && info.has_version ? nlohmann::json(info.version) : nlohmann::json(nullptr);
    o["kinds"] = kind_names(in.inspection.candidate_kinds);
    o["plans"] = nlohmann::json::array();
    for (const Plan& p : plans_of(in, bytes)) o["plans"].push_back(plan_json(p, with_losses));
    const std::string error = info_error(in);
    o["error"] = error.empty() ? nlohmann::json(nullptr) : nlohmann::json(error);
    return o;
}

int run_info(const InfoOptions& options) {
    int status = kExitOk;
    FolderWalk walk;
    const std::vector<FoundFile> files = files_of_arguments(options.files, options.recursive, "inspect", walk);
    tell_links_not_followed("info", walk.links_not_followed());
    for (const FoundFile& file : files) {
        const std::string& path = file.path;
        // A folder without -r, or one that cannot be listed, reads as a file
        // that does not open.
        Inspection in;
        InputFile input;
        if (file.error.empty()) {
            input = read_input(path);
            in = inspect(input);
        } else {
            in.open_error = EISDIR;
            in.info.reader_result = OLDFMT_READ_CANNOT_OPEN;
        }
        const std::string error = file.error.empty() ? info_error(in) : file.error;
        if (!error.empty()) status = kExitFailed;
        if (options.json) {
            nlohmann::json o = info_json(path, in, input.bytes, options.losses);
            if (!file.error.empty()) o["error"] = error;
            std::fputs(json_line(o).c_str(), stdout);
            continue;
        }
        const oldfmt_file_info& info = in.info;
        const std::uint32_t kinds = in.inspection.candidate_kinds;
        std::printf("%s:\n", shown(path).c_str());
        if (in.open_error != 0) {
            std::printf("  error: %s\n", error.c_str());
            continue;
        }
        std::printf("  container: %s, stored length %u, reader result %d%s\n",
                    in.readable() ? container_name(in.inspection.container) : "unreadable", info.stored_length,
                    info.reader_result, in.readable() ? "" : (" (" + error + ")").c_str());
        std::printf("  checksum: stored %s, computed %s, %s\n", hex4(info.checksum_stored).c_str(),
                    hex4(info.checksum_computed).c_str(), info.checksum_ok ? "ok" : "MISMATCH");
        const unsigned mark = info.user_mark;
        std::printf("  user mark: 0x%02X%s\n", mark, mark == 'U' ? " ('U', a user file)" : "");
        if (in.readable()) {
            if (info.has_version)
                std::printf("  body: %zu bytes, format version %d\n", info.body_length, info.version);
            else
                std::printf("  body: %zu bytes, no format version\n", info.body_length);
        }
        if (kinds == 0)
            std::printf("  kinds: none identified%s\n",
                        in.readable() ? (" (" + kinds_taken_by_name() + " files are only taken by name)").c_str()
                                      : "");
        else
            std::printf("  kinds: %s%s\n", kind_list(kinds).c_str(),
                        (kinds & (kinds - 1)) ? " (ambiguous: name the kind with --kind)" : "");
        for (const Plan& p : plans_of(in, input.bytes)) {
            std::printf("  %s\n", plan_text(p.plan).c_str());
            std::fputs(losses_text(p.losses, options.losses, "    ").c_str(), stdout);
        }
    }
    return status;
}

}  // namespace oldfmt::cli
