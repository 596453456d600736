// The system's words for an errno value (the library's, lib/batch/error_text.h).
#pragma once

#include "batch/error_text.h"

namespace oldfmt::cli {

using batch::error_text;

}  // namespace oldfmt::cli
