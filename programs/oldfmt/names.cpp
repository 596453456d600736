/*
 * Sends the pieces quote_name emits to a string or a buffered stream.
 */
#include "programs/oldfmt/names.h"

#include "common/names.h"

namespace oldfmt::cli {

std::string shown(std::string_view name) {
    std::string out;
    quote_name(name, [&](const char* text, std::size_t n) { out.append(text, n); });
    return out;
}

void put_shown(std::FILE* stream, std::string_view name) {
    // Generic because put is a lambda of put_buffered, whose type has no name.
    put_buffered(stream, [&](const auto& put) { quote_name(name, put); });
}

}  // namespace oldfmt::cli
