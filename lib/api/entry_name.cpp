// The rule for names of archive entries, shared by every face: the command's
// archives and the page's .zip files refuse the same names for the same
// reasons.
#include <cstdint>
#include <string_view>

#include "oldfmt/oldfmt.h"

namespace {

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

const char* name_problem(std::string_view name) {
    if (name.empty()) return "the entry has no name";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return "the entry's name holds a control character";
    }
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(name[i + k]); };
        // U+0080 to U+009F.
        if (b(0) == 0xC2 && b(1) >= 0x80 && b(1) <= 0x9F) return "the entry's name holds a C1 control character";
        // U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069: a name shown with one reads as another.
        if ((b(0) == 0xD8 && b(1) == 0x9C) ||
            (i + 2 < name.size() && b(0) == 0xE2 &&
             ((b(1) == 0x80 && (b(2) == 0x8E || b(2) == 0x8F || (b(2) >= 0xAA && b(2) <= 0xAE))) ||
              (b(1) == 0x81 && b(2) >= 0xA6 && b(2) <= 0xA9))))
            return "the entry's name holds a bidirectional formatting character";
    }
    if (name.find('\\') != std::string_view::npos) return "the entry's name holds a backslash";
    if (name.front() == '/' || (name.size() >= 2 && is_drive_letter(name[0]) && name[1] == ':'))
        return "the entry's name is an absolute path";
    for (std::size_t start = 0;;) {
        const std::size_t slash = name.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? name.size() : slash;
        if (end - start == 2 && name[start] == '.' && name[start + 1] == '.')
            return "the entry's name has a \"..\" component";
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return nullptr;
}

}  // namespace

extern "C" {

oldfmt_status oldfmt_entry_name_check(const char* name, size_t length, const char** reason) {
    // A null name of length 0 gets past this and is refused as an empty name, with its reason. An
    // invalid argument leaves *reason unwritten.
    if ((name == nullptr && length != 0) || length > SIZE_MAX / 2) return OLDFMT_STATUS_INVALID_ARGUMENT;
    const char* problem = name_problem(length == 0 ? std::string_view() : std::string_view(name, length));
    if (reason != nullptr) *reason = problem;
    return problem == nullptr ? OLDFMT_STATUS_OK : OLDFMT_STATUS_UNSAFE_NAME;
}

oldfmt_status oldfmt_entry_name_normalize(const char* name, size_t length, char* out, size_t* out_length,
                                          const char** reason) {
    if (out_length == nullptr || (out == nullptr && length != 0)) return OLDFMT_STATUS_INVALID_ARGUMENT;
    const oldfmt_status checked = oldfmt_entry_name_check(name, length, reason);
    if (checked != OLDFMT_STATUS_OK) return checked;
    const std::string_view whole(name, length);
    // Components are copied forward in place: `out` may be `name` itself.
    std::size_t used = 0;
    bool last_is_dot = false;
    for (std::size_t start = 0; start <= length;) {
        std::size_t end = whole.find('/', start);
        if (end == std::string_view::npos) end = length;
        const std::string_view part = whole.substr(start, end - start);
        if (!part.empty()) last_is_dot = part == ".";
        if (!part.empty() && part != ".") {
            if (used != 0) out[used++] = '/';
            for (const char c : part) out[used++] = c;
        }
        start = end + 1;
    }
    const char* problem = nullptr;
    // A last "." names the folder it is in, never a file.
    if (last_is_dot) problem = "the entry's name ends in a \".\" component";
    else if (used == 0) problem = "the entry has no name";
    if (reason != nullptr) *reason = problem;
    *out_length = problem == nullptr ? used : 0;
    return problem == nullptr ? OLDFMT_STATUS_OK : OLDFMT_STATUS_UNSAFE_NAME;
}

}  // extern "C"
