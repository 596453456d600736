// File names and other untrusted text made safe to show: UTF-8 checked by
// hand, and the escaping that keeps a control character or a byte that is not
// UTF-8 from reaching a terminal or forging a line of output. Allocates
// nothing; the pieces go to a callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace oldfmt {

// Length of the UTF-8 sequence at s[i] (i < s.size()), or 0 when none starts
// there: overlong forms, surrogates and values past U+10FFFF are not UTF-8.
inline std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
    else return 0;
    if (s.size() - i < n) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

inline bool is_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8_sequence(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// A name for people: printable text as it is, a backslash doubled, control
// characters as \n, \t, \r or octal (\033), bytes that are not UTF-8 and C1
// controls as \xHH. What reaches `put` (a pointer and a length) never holds a
// control byte.
template <typename Put>
void escape_name(std::string_view name, Put&& put) {
    char text[8];
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        const std::size_t n = utf8_sequence(name, i);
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
                case '\\': put("\\\\", 2); break;
                case '\n': put("\\n", 2); break;
                case '\t': put("\\t", 2); break;
                case '\r': put("\\r", 2); break;
                default:
                    if (c < 0x20 || c == 0x7F) {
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

// A JSON string's contents: `"`, `\` and control characters escaped as
// JSON.stringify and nlohmann::json escape them, bytes that are not UTF-8 as
// U+FFFD; everything else as it is.
template <typename Put>
void escape_json(std::string_view bytes, Put&& put) {
    char text[8];
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8_sequence(bytes, i);
        if (n == 0) {
            put("\xEF\xBF\xBD", 3);
            ++i;
            continue;
        }
        const auto c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
            case '"': put("\\\"", 2); break;
            case '\\': put("\\\\", 2); break;
            case '\b': put("\\b", 2); break;
            case '\f': put("\\f", 2); break;
            case '\n': put("\\n", 2); break;
            case '\r': put("\\r", 2); break;
            case '\t': put("\\t", 2); break;
            default:
                if (c < 0x20) {
                    std::snprintf(text, sizeof text, "\\u%04x", c);
                    put(text, 6);
                } else {
                    put(bytes.data() + i, n);
                }
        }
        i += n;
    }
}

}  // namespace oldfmt
