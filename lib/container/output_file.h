// Replacing an output file without ever leaving it damaged.
#pragma once

#include <cstdint>
#include <span>

namespace oldfmt {

// Creates the directory part of `path` with its missing parents, then writes
// `head`, `data` and `tail` as the new content of `path`. A regular or missing
// output is replaced atomically: the bytes go to a temporary file beside it
// (named "<name>.oldfmt-tmp.XXXXXX"), which is synced and renamed over the
// output, so the output holds either its old bytes or all new ones. A symbolic
// link is followed; an existing device or FIFO is written directly. Returns
// true when every byte was written and the file closed without error, false
// with errno saying why otherwise.
bool replace_file(const char* path, std::span<const std::uint8_t> head, std::span<const std::uint8_t> data,
                  std::span<const std::uint8_t> tail = {});

}  // namespace oldfmt
