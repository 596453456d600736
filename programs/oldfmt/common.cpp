/*
 * Reads and inspects input files, and turns the library's results and raw file names into text or
 * JSON. An input goes through read_input() and then inspect(), which carries a read error along in
 * its result. A conversion's losses are first moved by take_losses() into a report that owns its
 * data, which losses_json() and losses_text() then render. File names may hold arbitrary bytes, so
 * the name and JSON string writers share one strict UTF-8 decoder and differ only in what they put
 * in place of the bytes it refuses.
 */
#include "programs/oldfmt/common.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "container/container.h"

namespace oldfmt::cli {

// The bytes are set only after a complete read. Otherwise errno is kept at once, before another
// call can change it, and a nonzero error is what tells inspect() that there is nothing to look
// at.
InputFile read_input(const std::string& path) {
    InputFile file;
    if (read_whole_file(path.c_str(), file.data) == WholeFile::read)
        file.bytes = file.data.bytes();
    else
        file.error = errno;
    return file;
}

// Both struct sizes are filled in before the library sees the structs. A file that could not be
// read never reaches the library: its result is set here to OLDFMT_READ_CANNOT_OPEN.
Inspection inspect(const InputFile& file) {
    Inspection out;
    out.inspection.struct_size = sizeof out.inspection;
    out.info.struct_size = sizeof out.info;
    out.open_error = file.error;
    if (file.error != 0) {
        out.info.reader_result = OLDFMT_READ_CANNOT_OPEN;
        return out;
    }
    oldfmt_inspect(file.bytes.data(), file.bytes.size(), &out.inspection, &out.info);
    return out;
}

// Joins the first and last entries of the library's list. The list must not be empty, since count
// - 1 is used as an index.
std::string release_span() {
    std::size_t count = 0;
    const char* const* releases = oldfmt_releases(&count);
    return std::string(releases[0]) + " to " + releases[count - 1];
}

// The braces zero every member, so only the size has to be set before the library is given the
// struct.
oldfmt_conversion new_conversion() {
    oldfmt_conversion c{};
    c.struct_size = sizeof c;
    return c;
}

oldfmt_losses new_losses() {
    oldfmt_losses l{};
    l.struct_size = sizeof l;
    return l;
}

namespace {

// The library's words, written by one of its snprintf-like functions.
template <typename Write>
std::string library_text(Write write) {
    // The function returns the full length without the terminator, as snprintf does. A length of
    // 511 still fits here; 600 does not, so 601 bytes are allocated, the text is written again and
    // the terminator is cut off. It must therefore give the same text when called twice.
    char text[512];
    const std::size_t n = write(text, sizeof text);
    if (n < sizeof text) return text;
    std::string whole(n + 1, '\0');
    write(whole.data(), whole.size());
    whole.resize(n);
    return whole;
}

std::string loss_text(const oldfmt_loss& loss) {
    return library_text([&](char* text, std::size_t size) { return oldfmt_loss_text(&loss, text, size); });
}

}  // namespace

LossReport take_losses(oldfmt_losses& losses) {
    LossReport report;
    report.reported = losses.reported != 0;
    // The summary is made from the library's struct, so it has to be taken before the list is
    // freed below.
    if (report.reported)
        report.summary = library_text([&](char* text, std::size_t size) { return oldfmt_losses_summary(&losses, text, size); });
    report.holding_data = losses.holding_data;
    if (losses.losses != nullptr) report.list.assign(losses.losses, losses.losses + losses.count);
    // The entries have been copied, so the library's array can go. Clearing the pointer and the
    // count keeps the caller's struct from referring to freed memory.
    oldfmt_free(losses.losses);
    losses.losses = nullptr;
    losses.count = 0;
    return report;
}

// Gives null when no losses were reported at all, which differs from a report with a count of 0.
// The member loses_nothing follows holding_data, so it can be true while count is above 0.
nlohmann::json losses_json(const LossReport& report, bool with_list) {
    if (!report.reported) return nullptr;
    nlohmann::json o = {{"summary", report.summary},
                        {"loses_nothing", report.holding_data == 0},
                        {"count", report.list.size()},
                        {"holding_data", report.holding_data}};
    if (!with_list) {
        o["list"] = nullptr;
        return o;
    }
    // A negative index means that the loss has none, and becomes null.
    const auto index = [](std::int32_t i) { return i < 0 ? nlohmann::json(nullptr) : nlohmann::json(i); };
    nlohmann::json list = nlohmann::json::array();
    for (const oldfmt_loss& l : report.list) {
        // A dropped loss has no rule and no old or new value to show, so those members are null
        // for it.
        const bool has_values = l.type != OLDFMT_LOSS_DROPPED;
        list.push_back({{"type", oldfmt_loss_type_name(l.type)},
                        {"rule", has_values ? nlohmann::json(oldfmt_loss_rule_name(l.rule)) : nlohmann::json(nullptr)},
                        {"block", oldfmt_block_name(l.block)},
                        {"block_index", index(l.block_index)},
                        {"entry", index(l.entry)},
                        {"parent", oldfmt_block_name(l.parent)},
                        {"group", index(l.group)},
                        {"item", index(l.item)},
                        {"record", index(l.record)},
                        {"record_type", index(l.record_type)},
                        {"in_item_chain", l.in_item_chain != 0},
                        {"offset", l.offset},
                        {"width", l.width},
                        {"nonzero", l.nonzero},
                        {"old_value", has_values ? nlohmann::json(l.old_value) : nlohmann::json(nullptr)},
                        {"new_value", has_values ? nlohmann::json(l.new_value) : nlohmann::json(nullptr)},
                        {"holds_data", l.holds_data != 0},
                        {"text", loss_text(l)}});
    }
    o["list"] = std::move(list);
    return o;
}

std::string losses_text(const LossReport& report, bool with_list, const std::string& indent) {
    if (!report.reported) return {};
    std::string text = indent + "losses: " + report.summary + "\n";
    if (with_list)
        for (const oldfmt_loss& l : report.list) text += indent + "  " + loss_text(l) + "\n";
    return text;
}

// Works in two passes like library_text(): the fixed buffer first, then a string of the exact
// length when the text was cut.
std::string reason_text(const oldfmt_conversion& result) {
    char text[512];
    const std::size_t n = oldfmt_conversion_reason(&result, text, sizeof text);
    if (n < sizeof text) return text;
    std::string whole(n + 1, '\0');
    oldfmt_conversion_reason(&result, whole.data(), whole.size());
    whole.resize(n);
    return whole;
}

// Bit k of the mask stands for kind k: a mask of 5 gives the names of kinds 0 and 2, in that
// order. Bits from OLDFMT_KIND_COUNT up are ignored.
std::vector<std::string> kind_names(std::uint32_t kinds) {
    std::vector<std::string> names;
    for (int k = 0; k < OLDFMT_KIND_COUNT; ++k)
        if (kinds & (1u << k)) names.emplace_back(oldfmt_kind_get(static_cast<oldfmt_kind>(k))->name);
    return names;
}

// Three names read "a, b or c", two read "a or b", and an empty mask gives an empty string.
std::string kind_list(std::uint32_t kinds) {
    const auto names = kind_names(kinds);
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
        out += names[i];
    }
    return out;
}

namespace {

// Length of the UTF-8 sequence at s[i], or 0 when none starts there.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    // The caller must keep i below s.size(); this byte is read unchecked.
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n;
    std::uint32_t cp;
    // C0 and C1 could only start overlong forms, and F5 and above only values past U+10FFFF, so
    // they are refused with the stray continuation bytes.
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
    else return 0;
    if (s.size() - i < n) return 0;
    // Each continuation byte adds six bits. For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

// Stops at the first byte that starts no valid sequence. Empty input counts as UTF-8.
bool is_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8_sequence(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

namespace {

// shown()'s escaping, handing the pieces to `put` (a pointer and a length) so
// that the text can go straight to a stream without being built first.
template <typename Put>
void escape_name(std::string_view name, Put&& put) {
    char text[8];
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        const std::size_t n = utf8_sequence(name, i);
        // The second byte is read only when n is 2, which proves it exists. C2 85 is written as
        // \xC2\x85; a stray FF is written as \xFF and decoding resumes at the next byte.
        if (n == 0 || (n == 2 && c == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0)) {
            // Not UTF-8, or a C1 control (U+0080 to U+009F): each byte as \xHH.
            for (std::size_t k = 0; k < (n == 0 ? 1 : n); ++k) {
                std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned char>(name[i + k]));
                put(text, 4);
            }
            i += n == 0 ? 1 : n;
            continue;
        }
        if (n == 1) {
            switch (c) {
                // A backslash is doubled so that a name holding a backslash and an n cannot be
                // mistaken for one holding a newline.
                case '\\': put("\\\\", 2); break;
                case '\n': put("\\n", 2); break;
                case '\t': put("\\t", 2); break;
                case '\r': put("\\r", 2); break;
                default:
                    if (c < 0x20 || c == 0x7F) {
                        // Three octal digits cover these values: 0x1B gives \033 and 0x7F gives
                        // \177, four characters each.
                        std::snprintf(text, sizeof text, "\\%03o", c);
                        put(text, 4);
                    } else {
                        put(name.data() + i, 1);
                    }
            }
        } else {
            put(name.data() + i, n);
        }
        i += n;
    }
}

}  // namespace

std::string shown(std::string_view name) {
    std::string out;
    escape_name(name, [&](const char* text, std::size_t n) { out.append(text, n); });
    return out;
}

void put_shown(std::FILE* stream, std::string_view name) {
    escape_name(name, [&](const char* text, std::size_t n) { std::fwrite(text, 1, n, stream); });
}

void put_json_string(std::FILE* stream, std::string_view bytes) {
    std::fputc('"', stream);
    char text[8];
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8_sequence(bytes, i);
        // Each byte that is not UTF-8 becomes one U+FFFD, so the original cannot be recovered from
        // the string; put_json_path() adds the hex form for that.
        if (n == 0) {
            std::fputs("\xEF\xBF\xBD", stream);
            ++i;
            continue;
        }
        const auto c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
            case '"': std::fputs("\\\"", stream); break;
            case '\\': std::fputs("\\\\", stream); break;
            case '\b': std::fputs("\\b", stream); break;
            case '\f': std::fputs("\\f", stream); break;
            case '\n': std::fputs("\\n", stream); break;
            case '\r': std::fputs("\\r", stream); break;
            case '\t': std::fputs("\\t", stream); break;
            default:
                // Only one-byte sequences can be below 0x20. Longer ones start at C2 or above and
                // are written whole.
                if (c < 0x20) {
                    std::snprintf(text, sizeof text, "\\u%04x", c);
                    std::fputs(text, stream);
                } else {
                    std::fwrite(bytes.data() + i, 1, n, stream);
                }
        }
        i += n;
    }
    std::fputc('"', stream);
}

// Writes members without braces or a leading comma, which are left to the caller, and the key
// unescaped. With key "path", the bytes 61 FF give "a" and U+FFFD under path, and "61ff" under
// path_hex.
void put_json_path(std::FILE* stream, const char* key, std::string_view path) {
    std::fprintf(stream, "\"%s\":", key);
    put_json_string(stream, path);
    if (is_utf8(path)) return;
    std::fprintf(stream, ",\"%s_hex\":\"", key);
    for (const char c : path) std::fprintf(stream, "%02x", static_cast<unsigned char>(c));
    std::fputc('"', stream);
}

// Replaces bad bytes as put_json_string() does but escapes nothing, since the JSON library escapes
// the string when it is dumped.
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

std::string json_line(const nlohmann::json& object) {
    // An indent of -1 keeps the object on one line. The replace handler matters because the
    // default one throws on a string that is not UTF-8.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string hex4(const unsigned char* bytes) {
    // Eight digits and the terminator; the caller must provide at least four bytes.
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

namespace {
// strerror_r is the XSI one (an int) or the GNU one (the text) by the C library's choice.
[[maybe_unused]] const char* strerror_result(int rc, const char* buffer) { return rc == 0 ? buffer : "Unknown error"; }
// The return type of strerror_r picks the overload, leaving the other unused. The GNU text need
// not be in the buffer, so the returned pointer is what counts.
[[maybe_unused]] const char* strerror_result(const char* text, const char*) { return text; }
}  // namespace

std::string error_text(int error) {
    char buffer[256];
    return strerror_result(strerror_r(error, buffer, sizeof buffer), buffer);
}

}  // namespace oldfmt::cli

namespace oldfmt::cli {
// The counterpart of put_json_path() for a JSON object held in memory: the hex member is added
// only when the path is not UTF-8.
void put_path(nlohmann::json& object, const char* key, const std::string& path) {
    object[key] = json_text(path);
    if (is_utf8(path)) return;
    std::string hex;
    char text[3];
    for (const char c : path) {
        std::snprintf(text, sizeof text, "%02x", static_cast<unsigned char>(c));
        hex += text;
    }
    object[std::string(key) + "_hex"] = hex;
}
}  // namespace oldfmt::cli
