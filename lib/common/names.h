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

// Length of the bidirectional formatting character at s[i] (U+061C, U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069), or 0: shown raw, it reorders
// the text around it, so a name can pass for another.
inline std::size_t bidi_sequence(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const std::size_t left = s.size() - i;
    if (left >= 2 && b(0) == 0xD8 && b(1) == 0x9C) return 2;
    if (left < 3 || b(0) != 0xE2) return 0;
    if (b(1) == 0x80 && (b(2) == 0x8E || b(2) == 0x8F || (b(2) >= 0xAA && b(2) <= 0xAE))) return 3;
    if (b(1) == 0x81 && b(2) >= 0xA6 && b(2) <= 0xA9) return 3;
    return 0;
}

// Length of the C1 control (U+0080 to U+009F) at s[i], or 0.
inline std::size_t c1_sequence(std::string_view s, std::size_t i) {
    return s.size() - i >= 2 && static_cast<unsigned char>(s[i]) == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0 &&
                   static_cast<unsigned char>(s[i + 1]) >= 0x80
               ? 2
               : 0;
}

// A name quoted as a POSIX shell reads it back, the way `ls
// --quoting-style=shell-escape` shows names: as it is when no character is
// special, in double quotes when a single quote is the only trouble, else in
// single quotes with each control character, C1 control, bidirectional
// formatting character and byte that is not UTF-8 written as $'\n' or
// $'\302\200'. A '!' alone is left as it is: it joins an archive and its
// entry, and a shell reads it as itself but for the history of an
// interactive bash. What reaches `put` never holds a control byte nor a
// character that reorders the line.
template <typename Put>
void quote_name(std::string_view name, Put&& put) {
    if (name.empty()) {
        put("''", 2);
        return;
    }
    // Length of the character at i when it must be escaped, else 0.
    const auto hidden = [&](std::size_t i) -> std::size_t {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F) return 1;
        if (c < 0x80) return 0;
        if (utf8_sequence(name, i) == 0) return 1;
        if (const std::size_t n = c1_sequence(name, i)) return n;
        return bidi_sequence(name, i);
    };
    bool quote = false, apostrophe = false, double_quotes = true;
    for (std::size_t i = 0; i < name.size();) {
        if (const std::size_t n = hidden(i)) {
            quote = true;
            double_quotes = false;
            i += n;
            continue;
        }
        const char c = name[i];
        const std::size_t n = static_cast<unsigned char>(c) < 0x80 ? 1 : utf8_sequence(name, i);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("%+,-./:]_@!").find(c) != std::string_view::npos || n > 1;
        if (c == '\'') {
            quote = apostrophe = true;
        } else if (c == ' ') {
            quote = true;
        } else if (!plain) {
            // '#' and '~' only start a word; '{' and '}' matter alone.
            const bool word = c == '#' || c == '~' || c == '{' || c == '}';
            const bool leading = ((c == '#' || c == '~') && i == 0) || ((c == '{' || c == '}') && name.size() == 1);
            if (!word || leading) quote = true;
            if (!leading) double_quotes = false;
        }
        i += n;
    }
    if (!quote) {
        put(name.data(), name.size());
        return;
    }
    if (apostrophe && double_quotes) {
        put("\"", 1);
        put(name.data(), name.size());
        put("\"", 1);
        return;
    }
    char text[8];
    bool escaping = false;
    put("'", 1);
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = hidden(i);
        if (n == 0) {
            const std::size_t k = static_cast<unsigned char>(name[i]) < 0x80 ? 1 : utf8_sequence(name, i);
            // A single quote closes the quotes open, $'...' as well as '...'.
            if (name[i] == '\'') {
                put("'\\''", 4);
            } else {
                if (escaping) put("''", 2);
                put(name.data() + i, k);
            }
            escaping = false;
            i += k;
            continue;
        }
        if (!escaping) put("'$'", 3);
        escaping = true;
        for (std::size_t k = 0; k < n; ++k) {
            const auto c = static_cast<unsigned char>(name[i + k]);
            const char* named = c == '\a' ? "\\a" : c == '\b' ? "\\b" : c == '\t' ? "\\t" : c == '\n' ? "\\n"
                              : c == '\v' ? "\\v" : c == '\f' ? "\\f" : c == '\r' ? "\\r" : nullptr;
            if (named != nullptr) {
                put(named, 2);
            } else {
                std::snprintf(text, sizeof text, "\\%03o", c);
                put(text, 4);
            }
        }
        i += n;
    }
    put("'", 1);
}

// A name for people: printable text as it is, a backslash doubled, control
// characters as \n, \t, \r or octal (\033), bytes that are not UTF-8, C1
// controls and bidirectional formatting characters as \xHH. What reaches
// `put` (a pointer and a length) never holds a control byte.
template <typename Put>
void escape_name(std::string_view name, Put&& put) {
    char text[8];
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        const std::size_t n = utf8_sequence(name, i);
        if (n == 0 || c1_sequence(name, i) != 0 || bidi_sequence(name, i) != 0) {
            // Not UTF-8, a C1 control or a bidirectional formatting character: each byte as \xHH.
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
