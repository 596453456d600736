// The one JSON writer of `oldfmt`: nlohmann::json, compact, keys in byte
// order, bytes that are not UTF-8 replaced. Each file's line is the library's
// record as it stands, with only the command's own keys added (the path, the
// output, dry_run): nlohmann prints the library's record back byte for byte.
// The lines that must be printed whatever happens are made beforehand and
// the path put in without taking memory (put_json_path).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "oldfmt/oldfmt.h"

namespace oldfmt::cli {

// nlohmann::json's destructor takes memory for an object or array that still
// holds values (a list that flattens the tree), and a destructor cannot tell
// that it failed: a value held here is emptied from its leaves up before it
// goes, which takes none. So a line can be given up for want of memory at any
// point without ending the run. (A value is never made an object by
// operator[] on null: when that takes no memory, the value is left an object
// without its map, which only nlohmann's own destructor knows to pass over.)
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

// Sets `key` to the path for JSON and, when the path is not UTF-8, `key` +
// "_hex" to its bytes in hex, so that a script can still find the file.
void put_path(nlohmann::json& object, const char* key, std::string_view path);

// One JSON object on one line, with its newline.
std::string json_line(const nlohmann::json& object);

// "key":"path" and, when the path is not UTF-8, ,"key_hex":"..." as
// put_path() and json_line() give them, written to `stream` without taking
// memory.
void put_json_path(std::FILE* stream, const char* key, std::string_view path);

}  // namespace oldfmt::cli
