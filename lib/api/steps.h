// Steps of the public API that more than one entry point takes: describing a
// file read as one container form, and converting a body already read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "container/header.h"
#include "convert/losses.h"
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
// A `sink` is told what the conversion loses.
oldfmt_status convert_read_file(const ToolProfile& tool, const DataFileHeader& header,
                                std::span<const std::uint8_t> body, oldfmt_conversion& result,
                                LossSink* sink = nullptr);

// oldfmt_convert() into `result` (all of it), telling `sink` what the
// conversion loses; with OLDFMT_CONVERT_LOSSLESS, `sink` must not be null.
oldfmt_status convert_deciding(const void* file, std::size_t size, const oldfmt_convert_options* options,
                               oldfmt_conversion& result, LossSink* sink);

// Copies `full` into the caller's `out` as far as its struct_size reaches.
void publish_conversion(const oldfmt_conversion& full, oldfmt_conversion* out);

// oldfmt_convert_body() without the output, telling `sink` what it loses.
oldfmt_status convert_body_losses(oldfmt_kind kind, const void* body, std::size_t body_size, int is_user,
                                  oldfmt_conversion& result, LossSink& sink);

}  // namespace oldfmt
