// The public C API on arbitrary bytes. The first byte picks the kind (byte
// modulo the number of kinds) and the operation (byte / kinds, modulo 5):
// oldfmt_read as plain or compressed, oldfmt_convert_file, or
// oldfmt_convert_body as a non-user or user body. The rest is the file or
// the body.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "oldfmt/oldfmt.h"

namespace {

using Bytes = std::vector<unsigned char>;

enum Operation { kReadPlain, kReadCompressed, kConvertFile, kConvertBody, kConvertUserBody, kOperations };

struct Conversion : oldfmt_conversion {
    Conversion() : oldfmt_conversion{} { struct_size = sizeof(oldfmt_conversion); }
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;
    ~Conversion() { oldfmt_free(output); }
    Bytes bytes() const { return output ? Bytes(output, output + output_size) : Bytes{}; }
};

void check_status(oldfmt_status status) {
    const char* name = oldfmt_status_name(status);
    FUZZ_CHECK(name != nullptr && std::strcmp(name, "unknown") != 0);
    FUZZ_CHECK(oldfmt_status_message(status) != nullptr);
}

// Reads `file`; checks the fields against each other and against a second
// read without a body. Returns the body, or nothing when unreadable.
bool read(const unsigned char* file, std::size_t size, oldfmt_container container, oldfmt_file_info& info, Bytes& body) {
    unsigned char* out = nullptr;
    const oldfmt_status status = oldfmt_read(file, size, container, &info, &out);
    check_status(status);
    FUZZ_CHECK(status == OLDFMT_STATUS_OK || status == OLDFMT_STATUS_UNREADABLE);
    FUZZ_CHECK(info.container == container);
    FUZZ_CHECK((status == OLDFMT_STATUS_OK) == (info.reader_result >= 0));
    FUZZ_CHECK(info.reader_result >= OLDFMT_READ_INFLATE_FAILED);
    FUZZ_CHECK(std::memcmp(info.header, file, size < OLDFMT_HEADER_SIZE ? size : OLDFMT_HEADER_SIZE) == 0);
    body = out ? Bytes(out, out + info.body_length) : Bytes{};
    oldfmt_free(out);
    if (status == OLDFMT_STATUS_OK) {
        FUZZ_CHECK(info.body_length == static_cast<std::size_t>(info.reader_result));
        FUZZ_CHECK(info.body_length <= OLDFMT_MAX_BODY_LENGTH);
        FUZZ_CHECK((out == nullptr) == (info.body_length == 0));
        FUZZ_CHECK(info.has_version == (info.body_length >= 4));
        if (info.has_version) FUZZ_CHECK(info.version == static_cast<signed char>(body[3]));
        // A plain body is the stored data itself.
        if (container == OLDFMT_CONTAINER_PLAIN)
            FUZZ_CHECK(info.body_length == info.stored_length &&
                       std::memcmp(body.data(), file + OLDFMT_HEADER_SIZE, info.body_length) == 0);
    } else {
        FUZZ_CHECK(out == nullptr && info.body_length == 0);
    }
    oldfmt_file_info again{};
    again.struct_size = sizeof again;
    FUZZ_CHECK(oldfmt_read(file, size, container, &again, nullptr) == status);
    FUZZ_CHECK(again.reader_result == info.reader_result && again.checksum_ok == info.checksum_ok &&
               std::memcmp(again.checksum_computed, info.checksum_computed, 4) == 0);
    return status == OLDFMT_STATUS_OK;
}

// What a conversion's fields say about each other, whatever its status.
void check_conversion(const oldfmt_kind_info& kind, oldfmt_status status, const Conversion& result) {
    check_status(status);
    FUZZ_CHECK(status != OLDFMT_STATUS_INVALID_ARGUMENT && status != OLDFMT_STATUS_UNKNOWN_RELEASE &&
               status != OLDFMT_STATUS_WRITE_ERROR);
    FUZZ_CHECK((status == OLDFMT_STATUS_OK) == (result.output != nullptr));
    if (status != OLDFMT_STATUS_OK) {
        FUZZ_CHECK(result.output_size == 0);
        return;
    }
    FUZZ_CHECK(result.in_body_length == static_cast<std::size_t>(result.reader_result));
    if (result.action == OLDFMT_ACTION_COPY) {
        FUZZ_CHECK(result.from_version <= kind.target_version && result.to_version == result.from_version);
        FUZZ_CHECK(result.out_body_length == result.in_body_length);
    } else {
        FUZZ_CHECK(result.action == OLDFMT_ACTION_CONVERT);
        FUZZ_CHECK(result.from_version == kind.source_version && result.to_version == kind.target_version);
    }
    FUZZ_CHECK(oldfmt_kind_action(kind.kind, result.from_version) == result.action);
}

void convert_file(const oldfmt_kind_info& kind, const unsigned char* file, std::size_t size) {
    Conversion result;
    const oldfmt_status status = oldfmt_convert_file(kind.kind, "5.45", file, size, &result);
    check_conversion(kind, status, result);
    Conversion again;
    FUZZ_CHECK(oldfmt_convert_file(kind.kind, "5.49b", file, size, &again) == status);
    FUZZ_CHECK(again.bytes() == result.bytes());
    // Within the bound, and into the caller's buffer of just that size: the
    // same status and bytes.
    FUZZ_CHECK(result.output_size <= oldfmt_convert_file_bound(kind.kind, size));
    Bytes out(result.output_size);
    Conversion into;
    FUZZ_CHECK(oldfmt_convert_file_into(kind.kind, "5.45", file, size, out.data(), out.size(), &into) == status);
    FUZZ_CHECK(into.output == nullptr && into.output_size == result.output_size);
    FUZZ_CHECK(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(into.output_size)) == result.bytes());
    if (status != OLDFMT_STATUS_OK) return;

    // The new file reads back in the kind's form with a good checksum, keeps
    // the input's header but for length and checksum, and holds the body
    // that converting the input's body alone gives.
    oldfmt_file_info in_info{}, out_info{};
    in_info.struct_size = sizeof in_info;
    out_info.struct_size = sizeof out_info;
    Bytes in_body, out_body;
    FUZZ_CHECK(read(file, size, kind.container, in_info, in_body));
    FUZZ_CHECK(read(result.output, result.output_size, kind.container, out_info, out_body));
    FUZZ_CHECK(out_info.checksum_ok == 1);
    FUZZ_CHECK(out_body.size() == result.out_body_length);
    FUZZ_CHECK(std::memcmp(out_info.header, in_info.header, 36) == 0);
    FUZZ_CHECK(std::memcmp(out_info.header + 44, in_info.header + 44, 4) == 0);
    Conversion body_alone;
    FUZZ_CHECK(oldfmt_convert_body(kind.kind, in_body.data(), in_body.size(), in_info.user_mark == 'U', &body_alone) ==
               OLDFMT_STATUS_OK);
    FUZZ_CHECK(body_alone.bytes() == out_body);
    if (result.action == OLDFMT_ACTION_COPY) FUZZ_CHECK(out_body == in_body);
}

void convert_body(const oldfmt_kind_info& kind, const unsigned char* body, std::size_t size, int is_user) {
    Conversion result;
    const oldfmt_status status = oldfmt_convert_body(kind.kind, body, size, is_user, &result);
    check_conversion(kind, status, result);
    FUZZ_CHECK(result.reader_result == static_cast<int>(size));
    Conversion again;
    FUZZ_CHECK(oldfmt_convert_body(kind.kind, body, size, is_user, &again) == status);
    FUZZ_CHECK(again.bytes() == result.bytes());
    if (status != OLDFMT_STATUS_OK) return;
    FUZZ_CHECK(result.output_size == result.out_body_length);
    // A body at or below the target comes out unchanged.
    if (static_cast<signed char>(body[3]) <= kind.target_version)
        FUZZ_CHECK(result.action == OLDFMT_ACTION_COPY && result.bytes() == Bytes(body, body + size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const oldfmt_kind_info& kind = *oldfmt_kind_get(static_cast<oldfmt_kind>(data[0] % OLDFMT_KIND_COUNT));
    const int operation = data[0] / OLDFMT_KIND_COUNT % kOperations;
    const unsigned char* rest = data + 1;
    const std::size_t rest_size = size - 1;
    oldfmt_file_info info{};
    info.struct_size = sizeof info;
    Bytes body;
    switch (operation) {
        case kReadPlain: read(rest, rest_size, OLDFMT_CONTAINER_PLAIN, info, body); break;
        case kReadCompressed: read(rest, rest_size, OLDFMT_CONTAINER_COMPRESSED, info, body); break;
        case kConvertFile: convert_file(kind, rest, rest_size); break;
        case kConvertBody: convert_body(kind, rest, rest_size, 0); break;
        case kConvertUserBody: convert_body(kind, rest, rest_size, 1); break;
    }
    return 0;
}
