#include "batch/error_text.h"

#include <cstring>

namespace oldfmt::batch {
namespace {
// strerror_r is the XSI one (an int) or the GNU one (the text) by the C library's choice.
[[maybe_unused]] const char* strerror_result(int rc, const char* buffer) { return rc == 0 ? buffer : "Unknown error"; }
[[maybe_unused]] const char* strerror_result(const char* text, const char*) { return text; }
}  // namespace

std::string error_text(int error) {
    char buffer[256];
    return strerror_result(strerror_r(error, buffer, sizeof buffer), buffer);
}

}  // namespace oldfmt::batch
