// oldfmt_write_file, apart from the rest of the API: the output writer's path
// handling still builds strings, so this one entry point is compiled with
// exceptions and turns a failed allocation into OLDFMT_STATUS_OUT_OF_MEMORY
// before it can reach the caller.
#include <cerrno>
#include <cstdint>
#include <span>

#include "container/output_file.h"
#include "oldfmt/oldfmt.h"

extern "C" oldfmt_status oldfmt_write_file(const char* path, const void* data, size_t size) {
    if (path == nullptr || (data == nullptr && size != 0)) {
        errno = EINVAL;
        return OLDFMT_STATUS_INVALID_ARGUMENT;
    }
    try {
        const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data), data ? size : 0);
        return oldfmt::replace_file(path, {}, bytes) ? OLDFMT_STATUS_OK : OLDFMT_STATUS_WRITE_ERROR;
    } catch (...) {  // std::bad_alloc, or std::length_error for a path no string can hold
        errno = ENOMEM;
        return OLDFMT_STATUS_OUT_OF_MEMORY;
    }
}
