// Names made safe to show: file names and other untrusted text for
// terminals (lib/common/names.h does the escaping for the library and the
// command alike).
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace oldfmt::cli {

// A name for human output, quoted as `ls --quoting-style=shell-escape` quotes
// it: control characters, C1 controls, bidirectional formatting characters
// and bytes that are not UTF-8 as $'\n' or $'\302\200'. The result never holds
// a control byte.
std::string shown(std::string_view name);
// The same, written to `stream` without taking memory.
void put_shown(std::FILE* stream, std::string_view name);

// Writes to `stream` what `escape` puts (escape(put), put(text, n)), gathered in a buffer of the stack: a few stream calls per
// name, not one per byte (a re-run prints a line for each of many thousand
// files). Takes no memory.
template <typename Escape>
void put_buffered(std::FILE* stream, Escape&& escape) {
    char buffer[256] = {};
    std::size_t used = 0;
    escape([&](const char* text, std::size_t n) {
        if (used + n > sizeof buffer) {
            std::fwrite(buffer, 1, used, stream);
            used = 0;
        }
        if (n > sizeof buffer) {
            std::fwrite(text, 1, n, stream);
            return;
        }
        std::memcpy(buffer + used, text, n);
        used += n;
    });
    std::fwrite(buffer, 1, used, stream);
}

}  // namespace oldfmt::cli
