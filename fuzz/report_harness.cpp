// The report of each operation on arbitrary bytes. The first byte picks the
// operation (modulo 3) and the options: bit 2 names the kind (the next byte,
// modulo the number of kinds) instead of identifying it, bits 3 to 6 are
// force, ignore-checksum, lossless and the list of losses. The rest is the
// file. The record must be one line of valid UTF-8 JSON that a reader can
// take apart, and agree with what the calls say of it.
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "common/names.h"
#include "fuzz/fuzz_check.h"
#include "oldfmt/oldfmt.h"

namespace {

// A string's end from its opening quote, or npos; checks its escapes.
std::size_t string_end(std::string_view json, std::size_t at) {
    for (std::size_t i = at + 1; i < json.size(); ++i) {
        if (json[i] == '"') return i;
        if (json[i] == '\\') ++i;
    }
    return std::string_view::npos;
}

// Brackets balance outside strings, and a control byte never appears raw: no
// name or reason can break the line or forge another.
void check_json(std::string_view json) {
    FUZZ_CHECK(!json.empty() && json.front() == '{' && json.back() == '}');
    FUZZ_CHECK(oldfmt::is_utf8(json));
    int depth = 0;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const auto c = static_cast<unsigned char>(json[i]);
        FUZZ_CHECK(c >= 0x20);
        if (c == '"') {
            i = string_end(json, i);
            FUZZ_CHECK(i != std::string_view::npos);
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            FUZZ_CHECK(--depth >= 0);
        }
    }
    FUZZ_CHECK(depth == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const unsigned pick = data[0];
    const auto operation = static_cast<oldfmt_operation>(pick % 3);
    oldfmt_convert_options options{};
    options.struct_size = sizeof options;
    options.release = "5.45";
    options.kind = (pick & 4) ? data[1] % OLDFMT_KIND_COUNT : OLDFMT_KIND_AUTO;
    options.flags = ((pick & 8) ? OLDFMT_CONVERT_FORCE : 0u) | ((pick & 16) ? OLDFMT_CONVERT_IGNORE_CHECKSUM : 0u) |
                    ((pick & 32) ? OLDFMT_CONVERT_LOSSLESS : 0u) | ((pick & 64) ? OLDFMT_REPORT_LOSS_LIST : 0u);
    oldfmt_report* report = nullptr;
    const oldfmt_status made = oldfmt_report_new(operation, data + 2, size - 2, &options, &report);
    if (made == OLDFMT_STATUS_OUT_OF_MEMORY) return 0;
    FUZZ_CHECK(made == OLDFMT_STATUS_OK && report != nullptr);
    std::size_t length = 0;
    const char* json = oldfmt_report_json(report, &length);
    FUZZ_CHECK(json != nullptr && std::strlen(json) == length);
    check_json({json, length});
    const oldfmt_status status = oldfmt_report_status(report);
    const char* name = oldfmt_status_name(status);
    FUZZ_CHECK(std::strcmp(name, "unknown") != 0);
    const std::string_view text(json, length);
    FUZZ_CHECK(text.find(std::string("\"status\":\"") + name + "\"") != std::string_view::npos);
    std::size_t out_size = 0;
    const unsigned char* output = oldfmt_report_output(report, &out_size);
    FUZZ_CHECK((output != nullptr) == (operation == OLDFMT_OPERATION_CONVERT && status == OLDFMT_STATUS_OK));
    FUZZ_CHECK(oldfmt_report_exit_status(report) == 0 || oldfmt_report_exit_status(report) == 1);
    if (operation == OLDFMT_OPERATION_CONVERT) {
        // A failure told afterwards keeps the record whole and drops the output.
        FUZZ_CHECK(oldfmt_report_fail_write(report, "out\n\x1b[2J.bin", ENOSPC) == OLDFMT_STATUS_OK);
        FUZZ_CHECK(oldfmt_report_output(report, nullptr) == nullptr);
        FUZZ_CHECK(oldfmt_report_status(report) == OLDFMT_STATUS_WRITE_ERROR);
        json = oldfmt_report_json(report, &length);
        check_json({json, length});
    }
    oldfmt_report_free(report);
    return 0;
}
