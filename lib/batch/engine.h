// The batch engine behind oldfmt_batch_* (include/oldfmt/oldfmt.h): what
// the programs of this tree, linked with the static library, may do beyond
// the public API. Everything here takes a batch made by oldfmt_batch_new().
#pragma once

#include <cstddef>

#include "batch/marked_temporaries.h"
#include "oldfmt/oldfmt.h"

namespace oldfmt::batch {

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
