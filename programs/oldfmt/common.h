// Pieces that the subcommands of `oldfmt` share: reading input files, what a
// file is (container, checksum, version, candidate kinds), and names made safe
// for terminals and JSON.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/buffer.h"
#include "oldfmt/oldfmt.h"

namespace oldfmt::cli {

// Exit statuses.
inline constexpr int kExitOk = 0;      // every file succeeded
inline constexpr int kExitFailed = 1;  // a file failed or was skipped
inline constexpr int kExitUsage = 2;   // the command line is wrong

// The bytes of a file, or why it could not be read. Only as much is read as a
// reader can look at (header, largest stored data, pad bytes).
struct InputFile {
    Buffer data;
    std::span<const std::uint8_t> bytes;  // the file's, in `data`
    int error = 0;                        // errno of open or read (ENOMEM included); 0 when read
};
InputFile read_input(const std::string& path);

// What a file is, as `oldfmt info` reports it (oldfmt_inspect).
struct Inspection {
    int open_error = 0;        // errno of reading the file; 0 when read
    oldfmt_inspection inspection{};
    oldfmt_file_info info{};   // of inspection.container
    bool readable() const { return open_error == 0 && inspection.readable; }
};
Inspection inspect(const InputFile& file);

// The object `oldfmt info --json` prints for a file; `bytes` are the file's,
// whose conversions' losses each plan carries (their list only `with_losses`).
nlohmann::json info_json(const std::string& path, const Inspection& in, std::span<const std::uint8_t> bytes,
                         bool with_losses);

// The kinds of a mask, by name, in table order.
std::vector<std::string> kind_names(std::uint32_t kinds);
// "keyss", "keyss or dmess", "keyss, dmess or snapshot".
std::string kind_list(std::uint32_t kinds);

// The releases the tools accept, as "5.42 to 5.49".
std::string release_span();

// The library's words for a result (oldfmt_conversion_reason).
std::string reason_text(const oldfmt_conversion& result);

// A conversion result ready for oldfmt_convert: struct_size set, rest zero.
oldfmt_conversion new_conversion();

// A name for human output: printable text as it is, a backslash doubled,
// control characters as \n, \t, \r or octal (\033), bytes that are not UTF-8
// and C1 controls as \xHH. The result never holds a control byte.
std::string shown(std::string_view name);
// The same, written to `stream` without taking memory.
void put_shown(std::FILE* stream, std::string_view name);

// A path for JSON: the bytes where they are UTF-8, U+FFFD for bytes that are
// not (nlohmann's replace handler does the same when dumping).
std::string json_text(std::string_view bytes);
bool is_utf8(std::string_view bytes);

// A JSON string, as json_line() writes one, written to `stream` without
// taking memory: for the lines that must be printed whatever happens.
void put_json_string(std::FILE* stream, std::string_view bytes);
// "key":"path" and, when the path is not UTF-8, ,"key_hex":"..." (as put_path).
void put_json_path(std::FILE* stream, const char* key, std::string_view path);

// One JSON object on one line, invalid UTF-8 replaced.
std::string json_line(const nlohmann::json& object);

// What a conversion loses, as the library reports it (oldfmt_convert_losses).
struct LossReport {
    bool reported = false;  // false: refused, nothing converted or copied
    std::string summary;    // "loses nothing", or what the data lost amounts to
    std::size_t holding_data = 0;
    std::vector<oldfmt_loss> list;
};
// Takes the library's report over, releasing its list.
LossReport take_losses(oldfmt_losses& losses);
// A report ready for oldfmt_convert_losses: struct_size set, rest zero.
oldfmt_losses new_losses();
// {"summary", "loses_nothing", "count", "holding_data", "list"}: the list
// (each loss's fields and its line of text) only `with_list`, else null.
nlohmann::json losses_json(const LossReport& report, bool with_list);
// "<indent>losses: <summary>\n", then with `with_list` one line per loss,
// indented two more.
std::string losses_text(const LossReport& report, bool with_list, const std::string& indent);

// The four checksum bytes as 8 hex digits.
std::string hex4(const unsigned char* bytes);

// strerror's text, safe in any thread.
std::string error_text(int error);

}  // namespace oldfmt::cli

namespace oldfmt::cli {
// Sets `key` to the path for JSON and, when the path is not UTF-8, `key` +
// "_hex" to its bytes in hex, so that a script can still find the file.
void put_path(nlohmann::json& object, const char* key, const std::string& path);
}  // namespace oldfmt::cli
