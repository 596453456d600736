// `oldfmt info`: what a file is, without converting it.
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "programs/oldfmt/commands.h"
#include "programs/oldfmt/common.h"

namespace oldfmt::cli {
namespace {

const char* container_name(oldfmt_container form) {
    return form == OLDFMT_CONTAINER_COMPRESSED ? "compressed" : "plain";
}

// What a conversion as `kind` would do with a body of `version`.
struct Plan {
    const oldfmt_kind_info* row;
    int from_version;
    oldfmt_action action;
    int to_version;  // when not refused
    LossReport losses;  // of copying or converting the file as this kind
};

// What converting `bytes` as `kind` loses. Every release has the same target
// version, so the oldest stands for all; the checksum and the layout are
// reported apart, so they are not in the way here.
LossReport losses_as(const std::vector<std::uint8_t>& bytes, oldfmt_kind kind) {
    const oldfmt_convert_options options{sizeof options, oldfmt_releases(nullptr)[0], kind,
                                         OLDFMT_CONVERT_FORCE | OLDFMT_CONVERT_IGNORE_CHECKSUM};
    oldfmt_losses losses = new_losses();
    oldfmt_convert_losses(bytes.data(), bytes.size(), &options, nullptr, &losses);
    return take_losses(losses);
}

// The plans of the candidate kinds, in table order.
std::vector<Plan> plans_of(const Inspection& in, const std::vector<std::uint8_t>& bytes) {
    std::vector<Plan> plans;
    if (!in.readable() || !in.info.has_version) return plans;
    const int version = in.info.version;
    for (int k = 0; k < OLDFMT_KIND_COUNT; ++k) {
        if (!(in.inspection.candidate_kinds & (1u << k))) continue;
        const auto kind = static_cast<oldfmt_kind>(k);
        const oldfmt_action action = oldfmt_kind_action(kind, version);
        const oldfmt_kind_info* row = oldfmt_kind_get(kind);
        plans.push_back({row, version, action, action == OLDFMT_ACTION_CONVERT ? row->target_version : version,
                         action == OLDFMT_ACTION_NONE ? LossReport{} : losses_as(bytes, kind)});
    }
    return plans;
}

const char* action_word(oldfmt_action action) {
    return action == OLDFMT_ACTION_CONVERT ? "convert" : action == OLDFMT_ACTION_COPY ? "copy" : "refuse";
}

nlohmann::json plan_json(const Plan& p, bool with_losses) {
    return {{"kind", p.row->name},
            {"tool", p.row->tool_name},
            {"from_version", p.from_version},
            {"action", action_word(p.action)},
            {"to_version", p.action == OLDFMT_ACTION_NONE ? nlohmann::json(nullptr) : nlohmann::json(p.to_version)},
            {"losses", losses_json(p.losses, with_losses)}};
}

std::string plan_text(const Plan& p) {
    const std::string head = std::string(p.row->name) + ": " + p.row->tool_name;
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
    if (in.readable()) return {};
    oldfmt_conversion c = new_conversion();
    c.status = OLDFMT_STATUS_UNREADABLE;
    c.kind = OLDFMT_KIND_AUTO;
    c.forms_read = 3;
    std::copy(std::begin(in.inspection.reader_results), std::end(in.inspection.reader_results), c.reader_results);
    return reason_text(c);
}

}  // namespace

nlohmann::json info_json(const std::string& path, const Inspection& in, const std::vector<std::uint8_t>& bytes,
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
    for (const std::string& path : options.files) {
        const InputFile file = read_input(path);
        const Inspection in = inspect(file);
        const std::string error = info_error(in);
        if (!error.empty()) status = kExitFailed;
        if (options.json) {
            std::fputs(json_line(info_json(path, in, file.bytes, options.losses)).c_str(), stdout);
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
                        in.readable() ? " (tonebank and patternscene files are only taken by name)" : "");
        else
            std::printf("  kinds: %s%s\n", kind_list(kinds).c_str(),
                        (kinds & (kinds - 1)) ? " (ambiguous: name the kind with --kind)" : "");
        for (const Plan& p : plans_of(in, file.bytes)) {
            std::printf("  %s\n", plan_text(p).c_str());
            std::fputs(losses_text(p.losses, options.losses, "    ").c_str(), stdout);
        }
    }
    return status;
}

}  // namespace oldfmt::cli
