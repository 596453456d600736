// Steps of a conversion that more than one entry point takes, and the tools'
// run as well: describing a file read as one container form, the version gate
// with the converter's run in its work buffer, and converting a body already
// read into a new file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/buffer.h"
#include "container/header.h"
#include "convert/losses.h"
#include "kinds/tool_profile.h"
#include "oldfmt/oldfmt.h"

namespace oldfmt {

// Fills `info` (all of it, struct_size included) for `file` read as `form`:
// `header` and `reader_result` are the reader's, `body` the body it read.
void describe_file(std::span<const std::uint8_t> file, oldfmt_container form, const DataFileHeader& header,
                   int reader_result, std::span<const std::uint8_t> body, oldfmt_file_info& info);

// Called once the work buffer is ready, right before the converter runs (the
// tools print their "from -> to" line there).
struct BeforeConverting {
    void (*call)(const ToolProfile& tool, void* context) = nullptr;
    void* context = nullptr;
};

// The version gate, then for a body at the kind's source version the work
// buffer (1024 bytes more than the body, all 0xEE unless the converter writes
// every byte) and the converter's run. On OK, `out_body` is the new body: the
// input itself when copied, else the start of `work`. Sets action,
// from/to_version and the body lengths of `result`. Returns
// OLDFMT_STATUS_UNSUPPORTED_VERSION (also for a body without a version byte),
// OLDFMT_STATUS_OUT_OF_MEMORY or OLDFMT_STATUS_CANNOT_CONVERT.
oldfmt_status convert_body(const ToolProfile& tool, std::span<const std::uint8_t> body, bool is_user, Buffer& work,
                           std::span<const std::uint8_t>& out_body, oldfmt_conversion& result,
                           BeforeConverting before = {}, LossSink* sink = nullptr);

// Where the new file of a conversion goes: a buffer handed out (result.output,
// released with oldfmt_free), or the caller's `out` of `capacity` bytes.
struct Destination {
    bool hand_out = true;
    unsigned char* out = nullptr;
    std::size_t capacity = 0;
};

// Copies or converts `body` (read from a file with `header`) for `tool` and
// writes the new file, exactly as the tool writes it, to `destination`: what
// oldfmt_convert_file() does once the file is read. A `sink` is told what the
// conversion loses.
oldfmt_status convert_read_file(const ToolProfile& tool, const DataFileHeader& header,
                                std::span<const std::uint8_t> body, Destination destination,
                                oldfmt_conversion& result, LossSink* sink = nullptr);

// A copy of `bytes` in memory that oldfmt_free() releases (null when it
// cannot be allocated).
unsigned char* hand_out(std::span<const std::uint8_t> bytes);

// oldfmt_convert() into `result` (all of it), telling `sink` what the
// conversion loses; with OLDFMT_CONVERT_LOSSLESS, `sink` must not be null.
oldfmt_status convert_deciding(const void* file, std::size_t size, const oldfmt_convert_options* options,
                               oldfmt_conversion& result, LossSink* sink);

// oldfmt_convert_body() without the output, telling `sink` what it loses.
oldfmt_status convert_body_losses(oldfmt_kind kind, const void* body, std::size_t body_size, int is_user,
                                  oldfmt_conversion& result, LossSink& sink);

}  // namespace oldfmt
