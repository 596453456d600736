/*
 * Builds a file's JSON record by two paths that must agree. The ordinary one parses the report
 * into a Json, adds paths with put_path() and prints with json_line(), allocating as it goes. The
 * other, append_json_path(), writes the same key and path text into a string reserved beforehand
 * through json_path_room().
 */
#include "batch/record.h"

#include <cstdio>

#include "common/names.h"

namespace oldfmt::batch {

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
    // The returned bool can go unread: `into` has exceptions on, so malformed text throws.
    nlohmann::json::sax_parse(text, text + length, &into);
}

std::string json_text(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8_sequence(bytes, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

namespace {

template <typename Put>
void path_hex(std::string_view path, Put&& put) {
    char text[3];
    for (const char c : path) {
        // Without the cast a negative char would sign-extend: byte E9 would print as "ffffffe9",
        // cut to "ff".
        std::snprintf(text, sizeof text, "%02x", static_cast<unsigned char>(c));
        put(text);
    }
}

}  // namespace

void put_path(nlohmann::json& object, const char* key, std::string_view path) {
    object[key] = json_text(path);
    if (is_utf8(path)) return;
    std::string hex;
    path_hex(path, [&](const char* digits) { hex += digits; });
    object[std::string(key) + "_hex"] = std::move(hex);
}

std::string json_line(const nlohmann::json& object) {
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// An upper bound: key length 4 and path length 10 give 24 + 4 + 60 + 20 = 108.
std::size_t json_path_room(std::size_t key_length, std::size_t length) {
    // "key":"..." with each byte at most six ("\u001f"), then ,"key_hex":"..."
    // with two digits a byte.
    return 2 * (key_length + 8) + 4 + 6 * length + 2 * length;
}

void append_json_path(std::string& out, const char* key, std::string_view path) noexcept {
    const auto put = [&](const char* text, std::size_t n) {
        // A piece that does not fit is dropped whole, while a later, shorter one may still go in,
        // so too little room yields broken JSON.
        if (out.capacity() - out.size() >= n) out.append(text, n);
    };
    const auto put_text = [&](const char* text) { put(text, std::char_traits<char>::length(text)); };
    put_text("\"");
    put_text(key);
    put_text("\":\"");
    escape_json(path, put);
    put_text("\"");
    if (is_utf8(path)) return;
    put_text(",\"");
    put_text(key);
    put_text("_hex\":\"");
    path_hex(path, put_text);
    put_text("\"");
}

}  // namespace oldfmt::batch
