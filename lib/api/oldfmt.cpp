// The public C API over the container library, the table of kinds and the
// converters. Nothing here keeps state between calls.
#include "oldfmt/oldfmt.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "api/steps.h"
#include "api/struct_size.h"
#include "common/checked.h"
#include "container/container.h"
#include "container/output_file.h"
#include "gate/gate.h"
#include "identify/identify.h"
#include "kinds/tool_profile.h"

using namespace oldfmt;

namespace {

// The kind table's rows in the public form, derived from the one table.
constexpr oldfmt_kind_info public_row(const ToolProfile& row) {
    // The values must follow the field order of oldfmt_kind_info. A row without a source version
    // shows OLDFMT_NO_VERSION, because a C struct cannot carry an empty optional.
    return {row.kind,
            row.kind_name,
            row.tool_name,
            row.compressed ? OLDFMT_CONTAINER_COMPRESSED : OLDFMT_CONTAINER_PLAIN,
            row.target_id,
            row.source_version.value_or(OLDFMT_NO_VERSION)};
}

// Expands the index pack into one public_row call per table row, so the whole array is a constant
// and needs no set-up at run time.
template <std::size_t... I>
constexpr std::array<oldfmt_kind_info, sizeof...(I)> public_rows(std::index_sequence<I...>) {
    return {public_row(kToolTable[I])...};
}

// The length comes from kToolTable, so a new row there appears here too. oldfmt_kind_get uses the
// kind as the index, which requires the table's rows to stand in the order of the enum.
constexpr auto kPublicKinds = public_rows(std::make_index_sequence<std::size(kToolTable)>{});

// Guards the array index in oldfmt_kind_get and the tool_profile calls. OLDFMT_KIND_COUNT itself
// is one past the end and is refused.
bool valid_kind(oldfmt_kind kind) { return kind >= 0 && kind < OLDFMT_KIND_COUNT; }

// A null pointer is accepted with size 0, as an empty input; with a larger size it is refused.
bool valid_span(const void* data, std::size_t size) { return data != nullptr || size == 0; }

std::span<const std::uint8_t> as_bytes(const void* data, std::size_t size) {
    return {static_cast<const std::uint8_t*>(data), data ? size : 0};
}

// The two versions need setting by hand, since the zeros from the braces could be read as a real
// version 0.
oldfmt_conversion no_conversion() {
    oldfmt_conversion c{};
    c.struct_size = sizeof c;
    c.action = OLDFMT_ACTION_NONE;
    c.from_version = OLDFMT_NO_VERSION;
    c.to_version = OLDFMT_NO_VERSION;
    return c;
}

// The path shared by both public file conversions: arguments, release, container, then the
// conversion proper. The destination decides where the output goes; the callers clean up after a
// failure.
oldfmt_status convert_file(oldfmt_kind kind, const char* release, const void* file, std::size_t file_size,
                           Destination destination, oldfmt_conversion& result) {
    if (!valid_kind(kind) || !valid_span(file, file_size) || release == nullptr) return OLDFMT_STATUS_INVALID_ARGUMENT;
    if (!is_known_release(release)) return OLDFMT_STATUS_UNKNOWN_RELEASE;
    const ToolProfile& tool = tool_profile(kind);

    DataFileHeader header;
    Buffer body;
    // The reader's result is stored in the public struct at once, so a caller whose file is
    // refused can still pass it to oldfmt_reader_message.
    result.reader_result = parse_container(as_bytes(file, file_size), tool.compressed, header, body);
    if (result.reader_result == kReadOutOfMemory) return OLDFMT_STATUS_OUT_OF_MEMORY;
    // A positive result is the length of the body. Zero is refused here together with the errors,
    // since an empty body leaves nothing to convert; read_bytes lets it pass.
    if (result.reader_result < 1) return OLDFMT_STATUS_UNREADABLE;
    return convert_read_file(tool, header, body.bytes(), destination, result);
}

oldfmt_status read_bytes(std::span<const std::uint8_t> bytes, oldfmt_container container, oldfmt_file_info& info,
                         unsigned char** body) {
    DataFileHeader header;
    Buffer decoded;
    const int reader_result = parse_container(bytes, container == OLDFMT_CONTAINER_COMPRESSED, header, decoded);
    // The description is filled in before the result is judged, so the caller's info is also there
    // for a file that cannot be read.
    describe_file(bytes, container, header, reader_result, decoded.bytes(), info);
    if (info.reader_result == kReadOutOfMemory) return OLDFMT_STATUS_OUT_OF_MEMORY;
    if (info.reader_result < 0) return OLDFMT_STATUS_UNREADABLE;
    // An empty body is a success without a buffer: *body keeps the null that the public functions
    // stored in it before they called this.
    if (body != nullptr && decoded.size > 0) {
        *body = hand_out(decoded.bytes());
        if (*body == nullptr) return OLDFMT_STATUS_OUT_OF_MEMORY;
    }
    return OLDFMT_STATUS_OK;
}

// Compared by value because a C caller can pass any integer as the enum, and read_bytes would
// treat whatever is not compressed as plain.
bool valid_container(oldfmt_container container) {
    return container == OLDFMT_CONTAINER_PLAIN || container == OLDFMT_CONTAINER_COMPRESSED;
}

oldfmt_file_info empty_file_info(oldfmt_container container) {
    oldfmt_file_info info{};
    info.struct_size = sizeof info;
    info.container = container;
    return info;
}

}  // namespace

extern "C" {

const char* oldfmt_version(void) { return OLDFMT_VERSION_STRING; }

const char* oldfmt_status_name(oldfmt_status status) {
    switch (status) {
        case OLDFMT_STATUS_OK: return "ok";
        case OLDFMT_STATUS_INVALID_ARGUMENT: return "invalid_argument";
        case OLDFMT_STATUS_UNKNOWN_RELEASE: return "unknown_release";
        case OLDFMT_STATUS_UNREADABLE: return "unreadable";
        case OLDFMT_STATUS_UNSUPPORTED_VERSION: return "unsupported_version";
        case OLDFMT_STATUS_CANNOT_CONVERT: return "cannot_convert";
        case OLDFMT_STATUS_OUT_OF_MEMORY: return "out_of_memory";
        case OLDFMT_STATUS_TOO_LARGE: return "too_large";
        case OLDFMT_STATUS_WRITE_ERROR: return "write_error";
        case OLDFMT_STATUS_UNKNOWN_KIND: return "unknown_kind";
        case OLDFMT_STATUS_AMBIGUOUS_KIND: return "ambiguous_kind";
        case OLDFMT_STATUS_KIND_MISMATCH: return "kind_mismatch";
        case OLDFMT_STATUS_CHECKSUM_MISMATCH: return "checksum_mismatch";
        case OLDFMT_STATUS_BUFFER_TOO_SMALL: return "buffer_too_small";
        case OLDFMT_STATUS_LOSSY: return "lossy";
        case OLDFMT_STATUS_UNSAFE_NAME: return "unsafe_name";
        case OLDFMT_STATUS_CANCELLED: return "cancelled";
    }
    return "unknown";
}

const char* oldfmt_status_message(oldfmt_status status) {
    switch (status) {
        case OLDFMT_STATUS_OK: return "success";
        case OLDFMT_STATUS_INVALID_ARGUMENT: return "invalid argument";
        case OLDFMT_STATUS_UNKNOWN_RELEASE: return "unknown release";
        case OLDFMT_STATUS_UNREADABLE: return "the container cannot be read";
        case OLDFMT_STATUS_UNSUPPORTED_VERSION: return "the format version cannot be converted";
        case OLDFMT_STATUS_CANNOT_CONVERT: return "the body cannot be converted";
        case OLDFMT_STATUS_OUT_OF_MEMORY: return "out of memory";
        case OLDFMT_STATUS_TOO_LARGE: return "the output exceeds the container's limit";
        case OLDFMT_STATUS_WRITE_ERROR: return "the output could not be written";
        case OLDFMT_STATUS_UNKNOWN_KIND: return "the kind cannot be identified";
        case OLDFMT_STATUS_AMBIGUOUS_KIND: return "the file could be of several kinds";
        case OLDFMT_STATUS_KIND_MISMATCH: return "the file does not hold the named kind's layout";
        case OLDFMT_STATUS_CHECKSUM_MISMATCH: return "the checksum does not hold";
        case OLDFMT_STATUS_BUFFER_TOO_SMALL: return "the output buffer is too small";
        case OLDFMT_STATUS_LOSSY: return "the conversion would lose data";
        case OLDFMT_STATUS_UNSAFE_NAME: return "the entry's name cannot be used as a path";
        case OLDFMT_STATUS_CANCELLED: return "the run was cancelled";
    }
    return "unknown status";
}

// Memory handed out by this API has to come back through here: it is released by the library's own
// C runtime, which need not be the caller's. Null is accepted and does nothing.
void oldfmt_free(void* buffer) { std::free(buffer); }

// The pointer leads into a constant array that lives as long as the library. The caller must not
// free it.
const oldfmt_kind_info* oldfmt_kind_get(oldfmt_kind kind) {
    return valid_kind(kind) ? &kPublicKinds[static_cast<std::size_t>(kind)] : nullptr;
}

// An unknown name returns the same status as a null argument, and *kind is then left as it was.
oldfmt_status oldfmt_kind_find(const char* name, oldfmt_kind* kind) {
    if (name == nullptr || kind == nullptr) return OLDFMT_STATUS_INVALID_ARGUMENT;
    const ToolProfile* row = find_tool_profile(name);
    if (row == nullptr) return OLDFMT_STATUS_INVALID_ARGUMENT;
    *kind = row->kind;
    return OLDFMT_STATUS_OK;
}

int oldfmt_release_is_known(const char* release) { return is_known_release(release) ? 1 : 0; }

const char* const* oldfmt_releases(size_t* count) {
    const std::span<const char* const> releases = known_releases();
    if (count != nullptr) *count = releases.size();
    return releases.data();  // a null pointer follows the last
}

// Negative values are errors and the others are body lengths. So 0 means an empty body, 1 to 3 are
// lengths too short to be useful, and from 4 on the body counts as read.
const char* oldfmt_reader_message(int reader_result) {
    switch (reader_result) {
        case OLDFMT_READ_CANNOT_OPEN: return "the file cannot be opened";
        case OLDFMT_READ_BAD_LENGTH: return "the stored length is 0 or too large";
        case OLDFMT_READ_TRUNCATED: return "the file is shorter than its stored length";
        case OLDFMT_READ_INFLATE_FAILED: return "the stored data does not inflate";
        case OLDFMT_READ_OUT_OF_MEMORY: return "out of memory";
        case 0: return "the body is empty";
        case 1:
        case 2:
        case 3: return "the body is shorter than 4 bytes";
    }
    return reader_result > 0 ? "the body was read" : "unknown reader result";
}

oldfmt_status oldfmt_read(const void* file, size_t file_size, oldfmt_container container,
                          oldfmt_file_info* info, unsigned char** body) {
    // Cleared before the arguments are checked, so the caller may pass *body to oldfmt_free
    // whatever status comes back.
    if (body != nullptr) *body = nullptr;
    if (!struct_size_ok(info) || !valid_span(file, file_size) || !valid_container(container))
        return OLDFMT_STATUS_INVALID_ARGUMENT;
    // The work goes into a local struct, and the caller's is written once at the end, after a
    // failed read as well.
    oldfmt_file_info filled = empty_file_info(container);
    const oldfmt_status status = read_bytes(as_bytes(file, file_size), container, filled, body);
    give_out(filled, info);
    return status;
}

oldfmt_status oldfmt_read_file(const char* path, oldfmt_container container, oldfmt_file_info* info,
                               unsigned char** body) {
    if (body != nullptr) *body = nullptr;
    if (!struct_size_ok(info) || path == nullptr || !valid_container(container))
        return OLDFMT_STATUS_INVALID_ARGUMENT;
    oldfmt_file_info filled = empty_file_info(container);
    Buffer file;
    oldfmt_status status;
    switch (read_whole_file(path, file)) {
        case WholeFile::read:
            status = read_bytes(file.bytes(), container, filled, body);
            break;
        case WholeFile::out_of_memory:
            filled.reader_result = OLDFMT_READ_OUT_OF_MEMORY;
            status = OLDFMT_STATUS_OUT_OF_MEMORY;
            break;
        case WholeFile::cannot_read:
        // Shares the branch of cannot_read, so that status has a value on every path.
        default:
            filled.reader_result = OLDFMT_READ_CANNOT_OPEN;
            status = OLDFMT_STATUS_UNREADABLE;
            break;
    }
    // The caller may want errno to learn why the file could not be opened. It is saved across
    // give_out, which might change it.
    const int error = errno;
    give_out(filled, info);
    errno = error;
    return status;
}

// An invalid kind and an unsupported version both come back as OLDFMT_ACTION_NONE; the caller
// cannot tell them apart from the answer.
oldfmt_action oldfmt_kind_action(oldfmt_kind kind, int version) {
    if (!valid_kind(kind)) return OLDFMT_ACTION_NONE;
    switch (version_gate(tool_profile(kind), version)) {
        case Gate::copy: return OLDFMT_ACTION_COPY;
        case Gate::convert: return OLDFMT_ACTION_CONVERT;
        case Gate::unsupported: break;
    }
    return OLDFMT_ACTION_NONE;
}

int oldfmt_probe(oldfmt_kind kind, int version, const void* body, size_t size, int is_user) {
    if (!valid_kind(kind) || !valid_span(body, size)) return kProbeNoLayout;
    return probe_kind(tool_profile(kind), version, as_bytes(body, size), is_user != 0);
}

oldfmt_status oldfmt_identify(const void* file, size_t size, uint32_t* kinds_mask) {
    // The mask is cleared before the file is checked, so a failed call does not leave bits from an
    // earlier one in it.
    if (kinds_mask != nullptr) *kinds_mask = 0;
    if (kinds_mask == nullptr || !valid_span(file, size)) return OLDFMT_STATUS_INVALID_ARGUMENT;
    return identify_file(as_bytes(file, size), *kinds_mask);
}

oldfmt_status oldfmt_convert_file(oldfmt_kind kind, const char* release, const void* file, size_t file_size,
                                  oldfmt_conversion* result) {
    if (!struct_size_ok(result)) return OLDFMT_STATUS_INVALID_ARGUMENT;
    oldfmt_conversion filled = no_conversion();
    // The empty destination names no caller's buffer, so the output arrives in memory that is
    // allocated on the way and passes to the caller with the result.
    const oldfmt_status status = convert_file(kind, release, file, file_size, {}, filled);
    if (status != OLDFMT_STATUS_OK) {
        // A failure can come after the output was allocated. It is freed and its fields are
        // cleared, so the caller owns a buffer only when the status is OK.
        std::free(filled.output);
        filled.output = nullptr;
        filled.output_size = 0;
    }
    give_out(filled, result);
    return status;
}

size_t oldfmt_convert_file_bound(oldfmt_kind kind, size_t file_size) {
    if (!valid_kind(kind)) return 0;
    // A compressed stream never exceeds the compression buffer, which is a
    // multiple of 4 (no pad bytes then). A plain body is at most the input's
    // stored data and the converter's slack.
    if (tool_profile(kind).compressed) return kHeaderSize + kZlibCapacity;
    const std::size_t stored = file_size > kHeaderSize ? std::min<std::size_t>(file_size - kHeaderSize, kMaxStoredLength) : 0;
    // At most 48 + 0x5FFFFF + 1024 + 3, which fits in any size_t.
    std::size_t body = 0, padded = 0, bound = 0;
    if (!checked_add(stored, kWorkSlack, body) || !padded_length(body, padded) ||
        !checked_add(kHeaderSize, padded, bound))
        return 0;
    return bound;
}

oldfmt_status oldfmt_convert_file_into(oldfmt_kind kind, const char* release, const void* file, size_t file_size,
                                       void* out, size_t out_capacity, oldfmt_conversion* result) {
    if (!struct_size_ok(result)) return OLDFMT_STATUS_INVALID_ARGUMENT;
    oldfmt_conversion filled = no_conversion();
    // This status stands when out is null but a capacity is claimed. The result is still filled
    // in, with no conversion.
    oldfmt_status status = OLDFMT_STATUS_INVALID_ARGUMENT;
    if (out != nullptr || out_capacity == 0)  // a null `out` of capacity 0 still learns the size needed
        status = convert_file(kind, release, file, file_size, {false, static_cast<unsigned char*>(out), out_capacity},
                              filled);
    // OLDFMT_STATUS_BUFFER_TOO_SMALL keeps output_size, as it tells the caller how much room to
    // bring to the next call. Nothing is freed here, since the buffer is the caller's.
    if (status != OLDFMT_STATUS_OK && status != OLDFMT_STATUS_BUFFER_TOO_SMALL) filled.output_size = 0;
    give_out(filled, result);
    return status;
}

namespace {

oldfmt_status convert_body_alone(oldfmt_kind kind, const void* body, size_t body_size, int is_user,
                                 oldfmt_conversion& result, LossSink* sink) {
    if (!valid_kind(kind) || !valid_span(body, body_size)) return OLDFMT_STATUS_INVALID_ARGUMENT;
    // The readers never hand out more; the converters' lengths are ints.
    if (body_size > OLDFMT_MAX_BODY_LENGTH) return OLDFMT_STATUS_TOO_LARGE;
    // The size check above has to come first: it makes this narrowing to int keep the value. A
    // bare body has no container, so its length stands in for the reader's result.
    result.reader_result = static_cast<int>(body_size);
    if (body_size == 0) return OLDFMT_STATUS_UNREADABLE;

    Buffer work;
    // A view, not a copy. The bytes it shows may lie in work, so hand_out has to run before this
    // function returns and work is destroyed.
    std::span<const std::uint8_t> out_body;
    const ToolProfile& tool = tool_profile(kind);
    // Returns on any status other than zero, which relies on OLDFMT_STATUS_OK being zero.
    if (const oldfmt_status status =
            convert_body(tool, as_bytes(body, body_size), is_user != 0, work, out_body, result, {}, sink))
        return status;
    if (sink) return OLDFMT_STATUS_OK;  // only the report is wanted
    result.output = hand_out(out_body);
    // The size is set after this check, so a failed allocation leaves output null and output_size
    // at 0.
    if (result.output == nullptr) return OLDFMT_STATUS_OUT_OF_MEMORY;
    result.output_size = out_body.size();
    return OLDFMT_STATUS_OK;
}

}  // namespace

}  // extern "C"

// Lets losses.cpp reach the function in the unnamed namespace above. It stands outside extern "C"
// because it belongs to the C++ namespace and takes a LossSink by reference.
oldfmt_status oldfmt::convert_body_losses(oldfmt_kind kind, const void* body, std::size_t body_size, int is_user,
                                          oldfmt_conversion& result, LossSink& sink) {
    return convert_body_alone(kind, body, body_size, is_user, result, &sink);
}

extern "C" {

oldfmt_status oldfmt_convert_body(oldfmt_kind kind, const void* body, size_t body_size, int is_user,
                                  oldfmt_conversion* result) {
    if (!struct_size_ok(result)) return OLDFMT_STATUS_INVALID_ARGUMENT;
    oldfmt_conversion filled = no_conversion();
    // No clean-up is needed after a failure, unlike in oldfmt_convert_file: convert_body_alone
    // allocates the output as its last step.
    const oldfmt_status status = convert_body_alone(kind, body, body_size, is_user, filled, nullptr);
    give_out(filled, result);
    return status;
}

oldfmt_status oldfmt_write_file(const char* path, const void* data, size_t size) {
    if (path == nullptr || !valid_span(data, size)) {
        // Sets errno for the refused arguments too, so a caller that prints it after a failure
        // does not show a stale value.
        errno = EINVAL;
        return OLDFMT_STATUS_INVALID_ARGUMENT;
    }
    // replace_file takes a list of parts to write; the data goes in as a single one, which is
    // empty for size 0.
    const std::span<const std::uint8_t> parts[] = {as_bytes(data, size)};
    return replace_file(path, parts) ? OLDFMT_STATUS_OK : OLDFMT_STATUS_WRITE_ERROR;
}

}  // extern "C"
