// Each file's record as the batch engine hands it out, and as `oldfmt`
// prints it: the library's report JSON with the engine's keys added (the
// path, the output, dry_run), written back by nlohmann::json, compact, keys
// in byte order, bytes that are not UTF-8 replaced. nlohmann prints the
// library's record back byte for byte, so the record is the report's with
// only those keys added. The records that must be handed out whatever
// happens are made beforehand and the path put in without taking memory
// (append_json_path).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "oldfmt/oldfmt.h"

namespace oldfmt::batch {

// nlohmann::json's destructor takes memory for an object or array that still
// holds values (a list that flattens the tree), and a destructor cannot tell
// that it failed: a value held here is emptied from its leaves up before it
// goes, which takes none. So a record can be given up for want of memory at
// any point. (A value is never made an object by operator[] on null: when
// that takes no memory, the value is left an object without its map, which
// only nlohmann's own destructor knows to pass over.)
void empty_out(nlohmann::json& value) noexcept;
struct Json {
    Json() = default;
    ~Json() { empty_out(value); }
    Json(const Json&) = delete;
    Json& operator=(const Json&) = delete;
    nlohmann::json value;
};

// The library's record of a file, parsed into `out`, which holds whatever was
// parsed when parsing throws.
void record_of(const oldfmt_report* report, Json& out);

// Text for a JSON string: the bytes where they are UTF-8, U+FFFD for each
// byte that is not (as the library's records and nlohmann's replace handler
// have it).
std::string json_text(std::string_view bytes);

// Sets `key` to the path for JSON and, when the path is not UTF-8, `key` +
// "_hex" to its bytes in hex, so that a script can still find the file.
void put_path(nlohmann::json& object, const char* key, std::string_view path);

// One JSON object on one line, with its newline.
std::string json_line(const nlohmann::json& object);

// "key":"path" and, when the path is not UTF-8, ,"key_hex":"..." as
// put_path() and json_line() give them, appended to `out` within the room it
// has (json_path_room()): takes no memory.
void append_json_path(std::string& out, const char* key, std::string_view path) noexcept;
// The most that append_json_path() appends for a path of `length` bytes and
// a key of `key_length`.
std::size_t json_path_room(std::size_t key_length, std::size_t length);

}  // namespace oldfmt::batch
