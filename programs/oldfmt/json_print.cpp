/*
 * Writes a path as an escaped JSON string and, when it is not UTF-8, adds its exact bytes in hex,
 * from which the name can be recovered.
 */
#include "programs/oldfmt/json_print.h"

#include "common/names.h"
#include "programs/oldfmt/names.h"

namespace oldfmt::cli {

void put_json_path(std::FILE* stream, const char* key, std::string_view path) {
    std::fprintf(stream, "\"%s\":\"", key);
    put_buffered(stream, [&](const auto& put) { escape_json(path, put); });
    std::fputc('"', stream);
    if (is_utf8(path)) return;
    std::fprintf(stream, ",\"%s_hex\":\"", key);
    char text[3];
    for (const char c : path) {
        // Without the cast a signed char holding the byte e9 would widen to ffffffe9 and be cut to
        // ff by the three-byte buffer.
        std::snprintf(text, sizeof text, "%02x", static_cast<unsigned char>(c));
        std::fputs(text, stream);
    }
    std::fputc('"', stream);
}

}  // namespace oldfmt::cli
