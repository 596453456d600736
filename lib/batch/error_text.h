// The system's words for an errno value.
#pragma once

#include <string>

namespace oldfmt::batch {

// strerror's text, safe in any thread.
std::string error_text(int error);

}  // namespace oldfmt::batch
