// Names made safe to show: file names and other untrusted text for
// terminals (lib/common/names.h does the escaping for the library and the
// command alike).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace oldfmt::cli {

// A name for human output: printable text as it is, a backslash doubled,
// control characters as \n, \t, \r or octal (\033), bytes that are not UTF-8
// and C1 controls as \xHH. The result never holds a control byte.
std::string shown(std::string_view name);
// The same, written to `stream` without taking memory.
void put_shown(std::FILE* stream, std::string_view name);

// Text for a JSON string: the bytes where they are UTF-8, U+FFFD for each
// byte that is not (as the library's records and nlohmann's replace handler
// have it).
std::string json_text(std::string_view bytes);

}  // namespace oldfmt::cli
