// The steps of a conversion that the tools and the library's API share: the
// release check, the version gate and the converter's run in its work buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/buffer.h"
#include "container/header.h"
#include "kinds/tool_profile.h"

namespace oldfmt {

// A release argument is recognised by its first four characters; anything
// after them is ignored, and a shorter argument matches none.
bool is_known_release(const char* release);

// The release strings recognised, oldest first ("5.42" ... "5.49"); a null
// pointer follows the last.
std::span<const char* const> known_releases();

enum class Gate { copy, convert, unsupported };

// What happens to a body of format version `version` (byte 3 read signed).
Gate version_gate(const ToolProfile& tool, int version);

// The version gate for a body; a body of 1 to 3 bytes has no version byte and
// is unsupported.
Gate version_gate(const ToolProfile& tool, std::span<const std::uint8_t> body);

// The work buffer for the tool's converter and a body of `body_size` bytes:
// 1024 bytes more, all 0xEE; left unfilled where the converter writes every
// byte of its output (the fill would only be overwritten).
bool make_work_buffer(const ToolProfile& tool, std::size_t body_size, Buffer& work);

// Runs the tool's converter on `body` into `work`. Returns the output length,
// the first m bytes of `work`, -1 when the converter refused the body, or
// kConverterOutOfMemory. A `sink` is told what the conversion loses.
int run_converter(const ToolProfile& tool, std::span<const std::uint8_t> body, bool is_user,
                  std::span<std::uint8_t> work, LossSink* sink = nullptr);

}  // namespace oldfmt
