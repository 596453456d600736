// Steps of the public API that more than one entry point takes: describing a
// file read as one container form, and converting a body already read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "container/header.h"
#include "kinds/tool_profile.h"
#include "oldfmt/oldfmt.h"

namespace oldfmt {

// Fills `info` (all of it, struct_size included) for `file` read as `form`:
// `header` and `reader_result` are the reader's, `body` the body it read.
void describe_file(std::span<const std::uint8_t> file, oldfmt_container form, const DataFileHeader& header,
                   int reader_result, std::span<const std::uint8_t> body, oldfmt_file_info& info);

// Copies or converts `body` (read from a file with `header`) for `tool` and
// hands out the new file in result.output, exactly as oldfmt_convert_file().
// Sets action, from/to_version, the body lengths and the output.
oldfmt_status convert_read_file(const ToolProfile& tool, const DataFileHeader& header,
                                std::span<const std::uint8_t> body, oldfmt_conversion& result);

}  // namespace oldfmt
