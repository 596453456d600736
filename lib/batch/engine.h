// The batch engine behind oldfmt_batch_* (include/oldfmt/oldfmt.h): what
// the programs of this tree, linked with the static library, may do beyond
// the public API. Everything here takes a batch made by oldfmt_batch_new().
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "batch/marked_temporaries.h"
#include "oldfmt/oldfmt.h"

namespace oldfmt::batch {

// A program's own text for each file, made by the worker that had it (so in
// parallel) from the file's final report, instead of the record: its path,
// its output (empty when none), the report, and whether the output holds the
// new file. It may throw std::bad_alloc: the file then gets the result of one
// that ran out of memory, whose text is empty; so is the text of a file found
// up to date. Call before oldfmt_batch_run().
using Format = std::function<std::string(std::string_view path, std::string_view output, const oldfmt_report* report,
                                         bool written)>;
void use_format(oldfmt_batch* batch, Format format) noexcept;

// The run's temporaries are listed in `temporaries` (which must outlive the
// run) instead of the batch's own, so that a program that ends on a signal
// can remove them. Call before oldfmt_batch_run().
void use_temporaries(oldfmt_batch* batch, MarkedTemporaries* temporaries) noexcept;

// The symbolic links met by the walk, none of them followed.
std::size_t links_not_followed(const oldfmt_batch* batch) noexcept;

// Removes the temporaries that killed runs left in the output folders now,
// rather than first thing in oldfmt_batch_run() (which then does not again).
// Returns how many; 0 for a dry run, INFO and CHECK.
std::size_t remove_stale_temporaries(oldfmt_batch* batch) noexcept;

}  // namespace oldfmt::batch
