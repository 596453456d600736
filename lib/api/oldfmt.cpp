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

#include "container/container.h"
#include "container/output_file.h"
#include "driver/conversion.h"
#include "driver/tool_profile.h"
#include "identify/identify.h"
#include "api/steps.h"

using namespace oldfmt;

namespace {

// The kind table's rows in the public form, derived from the one table.
constexpr oldfmt_kind_info public_row(const ToolProfile& row) {
    return {row.kind,
            row.kind_name,
            row.tool_name,
            row.compressed ? OLDFMT_CONTAINER_COMPRESSED : OLDFMT_CONTAINER_PLAIN,
            row.target_id,
            row.source_version.value_or(OLDFMT_NO_VERSION)};
}

template <std::size_t... I>
constexpr std::array<oldfmt_kind_info, sizeof...(I)> public_rows(std::index_sequence<I...>) {
    return {public_row(kToolTable[I])...};
}

constexpr auto kPublicKinds = public_rows(std::make_index_sequence<std::size(kToolTable)>{});

bool valid_kind(oldfmt_kind kind) { return kind >= 0 && kind < OLDFMT_KIND_COUNT; }

bool valid_span(const void* data, std::size_t size) { return data != nullptr || size == 0; }

std::span<const std::uint8_t> as_bytes(const void* data, std::size_t size) {
    return {static_cast<const std::uint8_t*>(data), data ? size : 0};
}

// A copy of `bytes` in memory that oldfmt_free() releases.
unsigned char* hand_out(std::span<const std::uint8_t> bytes) {
    auto* copy = static_cast<unsigned char*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (copy != nullptr && !bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    return copy;
}

// Writes the packed container into one buffer that oldfmt_free() releases.
unsigned char* hand_out(const PackedContainer& packed) {
    auto* file = static_cast<unsigned char*>(std::malloc(packed.file_size()));
    if (file == nullptr) return nullptr;
    unsigned char* at = file;
    at = std::copy(packed.header.begin(), packed.header.end(), at);
    if (!packed.stored.empty()) at = std::copy(packed.stored.begin(), packed.stored.end(), at);
    std::copy(packed.pad().begin(), packed.pad().end(), at);
    return file;
}

// The version gate, the converter and the result fields shared by files and
// bodies. On OK, `out_body` is the new body (in `body` or in `work`).
oldfmt_status convert_body(const ToolProfile& tool, std::span<const std::uint8_t> body, bool is_user,
                           Buffer& work, std::span<const std::uint8_t>& out_body, oldfmt_conversion& result) {
    result.in_body_length = body.size();
    result.from_version = body.size() < 4 ? OLDFMT_NO_VERSION : body_version(body);
    switch (version_gate(tool, body)) {
        case Gate::unsupported:
            return OLDFMT_STATUS_UNSUPPORTED_VERSION;
        case Gate::copy:
            result.action = OLDFMT_ACTION_COPY;
            result.to_version = result.from_version;
            out_body = body;
            break;
        case Gate::convert: {
            result.action = OLDFMT_ACTION_CONVERT;
            result.to_version = tool.target_id;
            if (!make_work_buffer(tool, body.size(), work)) return OLDFMT_STATUS_OUT_OF_MEMORY;
            const int m = run_converter(tool, body, is_user, work.bytes());
            if (m < 0) return OLDFMT_STATUS_CANNOT_CONVERT;
            out_body = work.bytes().first(static_cast<std::size_t>(m));
            break;
        }
    }
    result.out_body_length = out_body.size();
    return OLDFMT_STATUS_OK;
}

// A result before anything was done: the caller's struct_size is kept.
void clear_conversion(oldfmt_conversion& result) {
    const std::size_t struct_size = result.struct_size;
    result = oldfmt_conversion{};
    result.struct_size = struct_size;
    result.from_version = result.to_version = OLDFMT_NO_VERSION;
}

}  // namespace

void oldfmt::describe_file(std::span<const std::uint8_t> file, oldfmt_container form, const DataFileHeader& header,
                           int reader_result, std::span<const std::uint8_t> body, oldfmt_file_info& info) {
    info = oldfmt_file_info{};
    info.struct_size = sizeof info;
    info.container = form;
    info.reader_result = reader_result;
    std::copy(header.begin(), header.end(), info.header);
    info.stored_length = stored_length(header);
    info.user_mark = header[kUserMarkOffset];
    std::copy_n(header.begin() + kChecksumOffset, 4, info.checksum_stored);

    // The checksum over the stored data and pad bytes that the file holds.
    const auto after_header = file.size() > kHeaderSize ? file.subspan(kHeaderSize) : std::span<const std::uint8_t>{};
    const std::size_t padded = padded_length(info.stored_length);
    const auto summed = after_header.first(std::min(after_header.size(), padded));
    const auto sum = checksum_of(summed);
    std::copy(sum.begin(), sum.end(), info.checksum_computed);
    info.checksum_ok = summed.size() == padded && std::memcmp(info.checksum_stored, info.checksum_computed, 4) == 0;

    if (reader_result < 0) return;
    info.body_length = body.size();
    info.has_version = body.size() >= 4;
    info.version = info.has_version ? body_version(body) : 0;
}

oldfmt_status oldfmt::convert_read_file(const ToolProfile& tool, const DataFileHeader& header,
                                        std::span<const std::uint8_t> body, oldfmt_conversion& result) {
    Buffer work;
    std::span<const std::uint8_t> out_body;
    const bool is_user = tool.sets_is_user && is_user_file(header);
    if (const oldfmt_status status = convert_body(tool, body, is_user, work, out_body, result)) return status;

    PackedContainer packed;
    if (pack(header, out_body, tool.compressed, packed) != WriteStatus::ok) return OLDFMT_STATUS_TOO_LARGE;
    result.output = hand_out(packed);
    if (result.output == nullptr) return OLDFMT_STATUS_OUT_OF_MEMORY;
    result.output_size = packed.file_size();
    return OLDFMT_STATUS_OK;
}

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
    }
    return "unknown status";
}

void oldfmt_free(void* buffer) { std::free(buffer); }

const oldfmt_kind_info* oldfmt_kind_get(oldfmt_kind kind) {
    return valid_kind(kind) ? &kPublicKinds[static_cast<std::size_t>(kind)] : nullptr;
}

oldfmt_status oldfmt_kind_find(const char* name, oldfmt_kind* kind) {
    if (name == nullptr || kind == nullptr) return OLDFMT_STATUS_INVALID_ARGUMENT;
    const ToolProfile* row = find_tool_profile(name);
    if (row == nullptr) return OLDFMT_STATUS_INVALID_ARGUMENT;
    *kind = row->kind;
    return OLDFMT_STATUS_OK;
}

int oldfmt_release_is_known(const char* release) { return is_known_release(release) ? 1 : 0; }

oldfmt_status oldfmt_read(const void* file, size_t file_size, oldfmt_container container,
                          oldfmt_file_info* info, unsigned char** body) {
    if (body != nullptr) *body = nullptr;
    if (info == nullptr || !valid_span(file, file_size) ||
        (container != OLDFMT_CONTAINER_PLAIN && container != OLDFMT_CONTAINER_COMPRESSED))
        return OLDFMT_STATUS_INVALID_ARGUMENT;
    const auto bytes = as_bytes(file, file_size);
    DataFileHeader header;
    Buffer decoded;
    const int reader_result = parse_container(bytes, container == OLDFMT_CONTAINER_COMPRESSED, header, decoded);
    describe_file(bytes, container, header, reader_result, decoded.bytes(), *info);

    if (info->reader_result < 0) return OLDFMT_STATUS_UNREADABLE;
    if (body != nullptr && decoded.size > 0) {
        *body = hand_out(decoded.bytes());
        if (*body == nullptr) return OLDFMT_STATUS_OUT_OF_MEMORY;
    }
    return OLDFMT_STATUS_OK;
}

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
    if (kinds_mask != nullptr) *kinds_mask = 0;
    if (kinds_mask == nullptr || !valid_span(file, size)) return OLDFMT_STATUS_INVALID_ARGUMENT;
    return identify_file(as_bytes(file, size), *kinds_mask) ? OLDFMT_STATUS_OK : OLDFMT_STATUS_UNREADABLE;
}

oldfmt_status oldfmt_convert_file(oldfmt_kind kind, const char* release, const void* file, size_t file_size,
                                  oldfmt_conversion* result) {
    if (result == nullptr) return OLDFMT_STATUS_INVALID_ARGUMENT;
    clear_conversion(*result);
    if (!valid_kind(kind) || !valid_span(file, file_size) || release == nullptr) return OLDFMT_STATUS_INVALID_ARGUMENT;
    if (!is_known_release(release)) return OLDFMT_STATUS_UNKNOWN_RELEASE;
    const ToolProfile& tool = tool_profile(kind);

    DataFileHeader header;
    Buffer body;
    result->reader_result = parse_container(as_bytes(file, file_size), tool.compressed, header, body);
    if (result->reader_result < 1) return OLDFMT_STATUS_UNREADABLE;
    return convert_read_file(tool, header, body.bytes(), *result);
}

oldfmt_status oldfmt_convert_body(oldfmt_kind kind, const void* body, size_t body_size, int is_user,
                                  oldfmt_conversion* result) {
    if (result == nullptr) return OLDFMT_STATUS_INVALID_ARGUMENT;
    clear_conversion(*result);
    if (!valid_kind(kind) || !valid_span(body, body_size)) return OLDFMT_STATUS_INVALID_ARGUMENT;
    // The readers never hand out more; the converters' lengths are ints.
    if (body_size > OLDFMT_MAX_BODY_LENGTH) return OLDFMT_STATUS_TOO_LARGE;
    result->reader_result = static_cast<int>(body_size);
    if (body_size == 0) return OLDFMT_STATUS_UNREADABLE;

    Buffer work;
    std::span<const std::uint8_t> out_body;
    const ToolProfile& tool = tool_profile(kind);
    if (const oldfmt_status status = convert_body(tool, as_bytes(body, body_size), is_user != 0, work, out_body, *result))
        return status;
    result->output = hand_out(out_body);
    if (result->output == nullptr) return OLDFMT_STATUS_OUT_OF_MEMORY;
    result->output_size = out_body.size();
    return OLDFMT_STATUS_OK;
}

oldfmt_status oldfmt_write_file(const char* path, const void* data, size_t size) {
    if (path == nullptr || !valid_span(data, size)) {
        errno = EINVAL;
        return OLDFMT_STATUS_INVALID_ARGUMENT;
    }
    const std::span<const std::uint8_t> parts[] = {as_bytes(data, size)};
    return replace_file(path, parts) ? OLDFMT_STATUS_OK : OLDFMT_STATUS_WRITE_ERROR;
}

}  // extern "C"
