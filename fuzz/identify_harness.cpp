// Identification and `oldfmt info` on arbitrary bytes taken as a whole data
// file: the probes stay inside the body, every result is one the API names,
// an identified file converts as its kind, and the info record is valid JSON
// for any name (the input bytes serve as a file name too).
#include <climits>

#include <algorithm>
#include <bit>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz/fuzz_check.h"
#include "identify/identify.h"
#include "oldfmt/oldfmt.h"
#include "programs/oldfmt/json_print.h"
#include "programs/oldfmt/names.h"

using namespace oldfmt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint32_t kinds = 0;
    const oldfmt_status status = oldfmt_identify(data, size, &kinds);
    FUZZ_CHECK(status == OLDFMT_STATUS_OK || (status == OLDFMT_STATUS_UNREADABLE && kinds == 0));
    FUZZ_CHECK((kinds >> OLDFMT_KIND_COUNT) == 0);
    for (const ToolProfile& tool : kToolTable) {
        // The probes on the raw bytes as a body, at both versions, both heads.
        for (const int version : {tool.target_id, tool.source_version.value_or(-1)})
            for (const int user : {0, 1}) {
                const int probe = oldfmt_probe(tool.kind, version, data, size, user);
                FUZZ_CHECK(probe == -1 || probe == 0 || probe == 1);
                FUZZ_CHECK((probe == -1) == (tool.probe == nullptr));
            }
        if (!(kinds & (1u << tool.kind))) continue;
        FUZZ_CHECK(tool.probe != nullptr);
        // A file whose layout holds converts (or copies) as its kind.
        oldfmt_conversion c{};
        c.struct_size = sizeof c;
        const oldfmt_status converted = oldfmt_convert_file(tool.kind, "5.45", data, size, &c);
        FUZZ_CHECK(converted == OLDFMT_STATUS_OK || converted == OLDFMT_STATUS_TOO_LARGE);
        oldfmt_free(c.output);
    }

    // The decision of `oldfmt convert` agrees with identification, and its
    // reason is one terminated line.
    oldfmt_conversion decided{};
    decided.struct_size = sizeof decided;
    const oldfmt_convert_options options{sizeof options, "5.45", OLDFMT_KIND_AUTO, 0};
    const oldfmt_status decision = oldfmt_convert(data, size, &options, &decided);
    FUZZ_CHECK(decided.candidate_kinds == kinds);
    if (status == OLDFMT_STATUS_UNREADABLE) FUZZ_CHECK(decision == OLDFMT_STATUS_UNREADABLE);
    else if (kinds == 0) FUZZ_CHECK(decision == OLDFMT_STATUS_UNKNOWN_KIND);
    else if (std::popcount(kinds) > 1) FUZZ_CHECK(decision == OLDFMT_STATUS_AMBIGUOUS_KIND);
    else FUZZ_CHECK(decided.kind == std::countr_zero(kinds));
    FUZZ_CHECK((decided.output != nullptr) == (decision == OLDFMT_STATUS_OK));
    char reason[64];
    const std::size_t length = oldfmt_conversion_reason(&decided, reason, sizeof reason);
    FUZZ_CHECK(std::char_traits<char>::length(reason) == std::min(length, sizeof reason - 1));
    FUZZ_CHECK((length == 0) == (decision == OLDFMT_STATUS_OK));
    oldfmt_free(decided.output);

    // As a name, at most PATH_MAX bytes: a longer one is no file name, and
    // escaping and parsing a 350 KB one made each input take a tenth of a second.
    const std::string name(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, PATH_MAX));
    const std::string shown = cli::shown(name);
    for (const char ch : shown) FUZZ_CHECK(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F);
    // The library's info record, as `oldfmt info --json` shows it: what
    // nlohmann prints of it is the record itself, and the command's path
    // makes a valid line for any name.
    const oldfmt_convert_options info_options{sizeof info_options, nullptr, OLDFMT_KIND_AUTO, OLDFMT_REPORT_LOSS_LIST};
    oldfmt_report* report = nullptr;
    FUZZ_CHECK(oldfmt_report_new(OLDFMT_OPERATION_INFO, data, size, &info_options, &report) == OLDFMT_STATUS_OK);
    std::size_t json_length = 0;
    const char* json = oldfmt_report_json(report, &json_length);
    cli::Json parsed;
    cli::record_of(report, parsed);
    nlohmann::json& record = parsed.value;
    FUZZ_CHECK(cli::json_line(record) == std::string(json, json_length) + "\n");
    FUZZ_CHECK(record["kinds"].size() == static_cast<std::size_t>(std::popcount(kinds)));
    oldfmt_report_free(report);
    cli::put_path(record, "path", name);
    const std::string line = cli::json_line(record);
    FUZZ_CHECK(nlohmann::json::accept(line));
    return 0;
}
