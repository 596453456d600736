// The one JSON writer of `oldfmt`: the library's records (lib/batch/record.h),
// and the lines that must be printed whatever happens, made beforehand and
// the path put in without taking memory (put_json_path).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "batch/record.h"
#include "oldfmt/oldfmt.h"

namespace oldfmt::cli {

using batch::empty_out;
using batch::Json;
using batch::json_line;
using batch::put_path;
using batch::record_of;

// "key":"path" and, when the path is not UTF-8, ,"key_hex":"..." as
// put_path() and json_line() give them, written to `stream` without taking
// memory.
void put_json_path(std::FILE* stream, const char* key, std::string_view path);

}  // namespace oldfmt::cli
