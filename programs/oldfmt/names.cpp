#include "programs/oldfmt/names.h"

#include "common/names.h"

namespace oldfmt::cli {

std::string shown(std::string_view name) {
    std::string out;
    quote_name(name, [&](const char* text, std::size_t n) { out.append(text, n); });
    return out;
}

void put_shown(std::FILE* stream, std::string_view name) {
    put_buffered(stream, [&](const auto& put) { quote_name(name, put); });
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

}  // namespace oldfmt::cli
