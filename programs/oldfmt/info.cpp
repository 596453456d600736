// `oldfmt info`: what a file is, without converting it, as the library's
// record of it says.
#include <cstdio>

#include "programs/oldfmt/commands.h"
#include "programs/oldfmt/common.h"
#include "programs/oldfmt/json_print.h"
#include "programs/oldfmt/names.h"
#include "programs/oldfmt/show_reports.h"
#include "programs/oldfmt/texts.h"

namespace oldfmt::cli {
namespace {

using nlohmann::json;

// The kinds never identified from their bytes (no source version), from the
// table: "tonebank and patternscene".
std::string kinds_taken_by_name() {
    // Collects the names first and joins them afterwards, because the word before a name depends
    // on whether it is the last one.
    std::vector<std::string> by_name;
    for (int k = 0; k < OLDFMT_KIND_COUNT; ++k)
        if (const oldfmt_kind_info* row = oldfmt_kind_get(static_cast<oldfmt_kind>(k));
            row->source_version == OLDFMT_NO_VERSION)
            by_name.push_back(row->name);
    std::string out;
    // The separator goes before each name but the first: three names A, B and C give "A, B and C",
    // two give "A and B", one stands alone, and none leaves the text empty.
    for (std::size_t i = 0; i < by_name.size(); ++i) out += (i == 0 ? "" : i + 1 == by_name.size() ? " and " : ", ") + by_name[i];
    return out;
}

// One plan as a sentence without a newline; info_text() adds the indent and the line end. An
// action other than "convert" and "copy" is worded as a refusal, and to_version is read for
// "convert" alone.
std::string plan_text(const json& plan) {
    const std::string head = plan["kind"].get<std::string>() + ": " + plan["tool"].get<std::string>();
    const std::string action = plan["action"];
    const std::string from = std::to_string(plan["from_version"].get<int>());
    if (action == "convert")
        return head + " converts " + from + " -> " + std::to_string(plan["to_version"].get<int>()) +
               " for every release (" + release_span() + ")";
    if (action == "copy") return head + " copies version " + from;
    return head + " refuses version " + from;
}

// Masking to the low byte keeps the result at two digits, so "0x55" and its terminator fit well
// within the buffer.
std::string hex_byte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

// The record for people.
std::string info_text(const std::string& path, const json& r) {
    std::string out = shown(path) + ":\n";
    // get<std::string>() throws on a JSON null, so a record without an error is given an empty
    // text here.
    const std::string error = r["error"].is_null() ? "" : r["error"].get<std::string>();
    // The checksum flag and the numbers below are read with typed get(), which throws on null, so
    // such a record ends with its error line.
    if (r["checksum_ok"].is_null()) {  // not opened
        out += "  error: " + error + "\n";
        return out;
    }
    // A null container still leaves a stored length, a reader result and checksums to print. The
    // error then goes in brackets after the reader result, and the body line is left out.
    const bool readable = !r["container"].is_null();
    out += "  container: " + (readable ? r["container"].get<std::string>() : "unreadable") + ", stored length " +
           std::to_string(r["stored_length"].get<std::uint32_t>()) + ", reader result " +
           std::to_string(r["reader_result"].get<int>()) + (readable ? "" : " (" + error + ")") + "\n";
    out += "  checksum: stored " + r["checksum_stored"].get<std::string>() + ", computed " +
           r["checksum_computed"].get<std::string>() + ", " + (r["checksum_ok"].get<bool>() ? "ok" : "MISMATCH") + "\n";
    // Printed in hex, with the letter explained for one value: 'U' is 0x55 and gives "0x55 ('U', a
    // user file)"; another mark is shown as the bare number.
    const unsigned mark = r["user_mark"].get<unsigned>();
    out += "  user mark: " + hex_byte(mark) + (mark == 'U' ? " ('U', a user file)" : "") + "\n";
    if (readable) {
        out += "  body: " + std::to_string(r["body_length"].get<std::size_t>()) + " bytes, ";
        out += r["version"].is_null() ? "no format version\n"
                                      : "format version " + std::to_string(r["version"].get<int>()) + "\n";
    }
    // Three cases: no kind, one kind, or several, where the user is told to choose with --kind.
    // The hint about kinds taken by name is added only when the container was readable, since
    // otherwise the container itself is the reason.
    const json& kinds = r["kinds"];
    if (kinds.empty())
        out += "  kinds: none identified" +
               (readable ? " (" + kinds_taken_by_name() + " files are only taken by name)" : std::string()) + "\n";
    else
        out += "  kinds: " + kind_list(kinds) + (kinds.size() > 1 ? " (ambiguous: name the kind with --kind)" : "") +
               "\n";
    // One line per plan, followed by its losses indented two spaces deeper, so that they read as
    // belonging to that plan.
    for (const json& plan : r["plans"]) out += "  " + plan_text(plan) + "\n" + losses_text(plan["losses"], "    ");
    return out;
}

}  // namespace

int run_info(const InfoOptions& options) {
    // The first member is the size of the structure itself, and the flag asks the library to put
    // the list of losses in the record. Without --losses the flags are 0.
    const oldfmt_convert_options report_options{sizeof report_options, nullptr, OLDFMT_KIND_AUTO,
                                                options.losses ? OLDFMT_REPORT_LOSS_LIST : 0u};
    // info_text is passed as a function for show_reports() to call on each record; with --json it
    // is not called. The result is the run's exit status.
    return show_reports({"info", "inspect", OLDFMT_OPERATION_INFO, options.files, options.recursive, options.filter,
                         options.json, info_text},
                        report_options);
}

}  // namespace oldfmt::cli
