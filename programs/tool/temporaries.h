// The temporary files of a tool's run, removed when SIGINT, SIGTERM or SIGHUP
// ends it. The signals are taken by handlers, installed when the first
// temporary file is made, each only where its signal still has the default
// disposition (an ignored signal stays ignored, a program's own handler stays
// in place). A handler removes every temporary being written, in any thread,
// and then ends the process as the signal would have.
#pragma once

#include "container/output_file.h"

namespace oldfmt {

// The list to pass to the writer. Any number of threads may write through it
// at once; up to 64 temporaries at a time are removed on a signal (more are
// written, but unlisted).
TemporaryFiles& temporaries_removed_on_signal();

// Removes every listed temporary file at this moment, for a program that
// handles the terminating signals itself and is about to end.
// Async-signal-safe. From the first call on, no new temporary file is made:
// the writer fails.
void remove_live_temporaries() noexcept;

}  // namespace oldfmt
