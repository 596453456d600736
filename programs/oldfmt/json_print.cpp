/*
 * Converts between the library's records, nlohmann values and printed lines. record_of() parses a
 * record, put_path() adds the path to it, and json_line() prints the result. put_json_path()
 * writes the same path members straight to a stream, so the two must keep giving the same text.
 * Both share path_hex() for paths that are not UTF-8.
 */
#include "programs/oldfmt/json_print.h"

#include "common/names.h"
#include "programs/oldfmt/names.h"

namespace oldfmt::cli {

// Works depth first: the items are emptied before the container that holds them is cleared.
// Strings and numbers are left to their own destructors. It calls itself once per level of
// nesting.
void empty_out(nlohmann::json& value) noexcept {
    if (!value.is_structured()) return;
    for (nlohmann::json& item : value) empty_out(item);
    value.clear();  // its items hold nothing now: destroying them takes no memory
}

void record_of(const oldfmt_report* report, Json& out) {
    std::size_t length = 0;
    const char* text = oldfmt_report_json(report, &length);
    // Parsed in place (not into a value of nlohmann's own that a failure would destroy).
    nlohmann::detail::json_sax_dom_parser<nlohmann::json> into(out.value, true);
    // The length is passed along, so the end of the text does not depend on a terminator. The
    // parser was made with exceptions on, so malformed text throws.
    nlohmann::json::sax_parse(text, text + length, &into);
}

namespace {

template <typename Put>
void path_hex(std::string_view path, Put&& put) {
    char text[3];
    for (const char c : path) {
        // The cast matters where char is signed: byte 0xE9 would otherwise widen to ffffffe9 and
        // be cut to "ff" by the three-byte buffer, instead of giving "e9".
        std::snprintf(text, sizeof text, "%02x", static_cast<unsigned char>(c));
        put(text);
    }
}

}  // namespace

void put_path(nlohmann::json& object, const char* key, std::string_view path) {
    // For a path that is not UTF-8 this text has replacement characters and no longer names the
    // file; the hex member below keeps the exact bytes.
    object[key] = json_text(path);
    if (is_utf8(path)) return;
    std::string hex;
    path_hex(path, [&](const char* digits) { hex += digits; });
    object[std::string(key) + "_hex"] = std::move(hex);
}

std::string json_line(const nlohmann::json& object) {
    // An indent of -1 gives the compact form on one line. The replace handler matters for stray
    // bytes in other strings, as dump() throws on them by default.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Writes members without braces or a leading comma, which the caller supplies. The key is printed
// unescaped, so it must need no escaping.
void put_json_path(std::FILE* stream, const char* key, std::string_view path) {
    std::fprintf(stream, "\"%s\":\"", key);
    put_buffered(stream, [&](const auto& put) { escape_json(path, put); });
    std::fputc('"', stream);
    if (is_utf8(path)) return;
    std::fprintf(stream, ",\"%s_hex\":\"", key);
    path_hex(path, [&](const char* digits) { std::fputs(digits, stream); });
    std::fputc('"', stream);
}

}  // namespace oldfmt::cli
