#include "api/steps.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/checked.h"
#include "container/container.h"
#include "gate/gate.h"

namespace oldfmt {
namespace {

// Writes the packed container into `at`, which holds packed.file_size() bytes.
void write_packed(const PackedContainer& packed, unsigned char* at) {
    at = std::copy(packed.header.begin(), packed.header.end(), at);
    if (!packed.stored.empty()) at = std::copy(packed.stored.begin(), packed.stored.end(), at);
    std::copy(packed.pad().begin(), packed.pad().end(), at);
}

// The converter's output: its length, the first m bytes of `work`, -1 when it
// refused the body, or kConverterOutOfMemory.
int run_converter(const ToolProfile& tool, std::span<const std::uint8_t> body, bool is_user,
                  std::span<std::uint8_t> work, LossSink* sink) {
    const int m = tool.converter(body, work, is_user, sink);
    // Passed on before the range check, which could otherwise fold it into -1 and hide the cause.
    if (m == kConverterOutOfMemory) return m;
    // A length beyond the work buffer counts as a refusal, so the caller can take the first m
    // bytes unchecked. Zero is accepted and gives an empty body.
    return (m < 0 || static_cast<std::size_t>(m) > work.size()) ? -1 : m;
}

}  // namespace

void describe_file(std::span<const std::uint8_t> file, oldfmt_container form, const DataFileHeader& header,
                   int reader_result, std::span<const std::uint8_t> body, oldfmt_file_info& info) {
    info = oldfmt_file_info{};
    info.struct_size = sizeof info;
    info.container = form;
    info.reader_result = reader_result;
    std::copy(header.begin(), header.end(), info.header);
    info.stored_length = stored_length(header);
    info.user_mark = header[kUserMarkOffset];
    std::copy_n(header.begin() + kChecksumOffset, 4, info.checksum_stored);

    // The checksum over the stored data and pad bytes that the file holds. A
    // file shorter than its header has no stored checksum to agree with.
    const auto after_header = file.size() > kHeaderSize ? file.subspan(kHeaderSize) : std::span<const std::uint8_t>{};
    // A padded length that a size_t cannot hold is longer than any file in
    // memory: then everything after the header is summed, and the file is short.
    std::size_t padded = 0;
    const bool padded_fits = padded_length(info.stored_length, padded);
    const auto summed = padded_fits ? after_header.first(std::min(after_header.size(), padded)) : after_header;
    const auto sum = checksum_of(summed);
    std::copy(sum.begin(), sum.end(), info.checksum_computed);
    info.checksum_ok = file.size() >= kHeaderSize && padded_fits && summed.size() == padded &&
                       std::memcmp(info.checksum_stored, info.checksum_computed, 4) == 0;

    if (reader_result < 0) return;
    info.body_length = body.size();
    info.has_version = body.size() >= 4;
    info.version = info.has_version ? body_version(body) : 0;
}

oldfmt_status convert_body(const ToolProfile& tool, std::span<const std::uint8_t> body, bool is_user, Buffer& work,
                           std::span<const std::uint8_t>& out_body, oldfmt_conversion& result,
                           BeforeConverting before, LossSink* sink) {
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
            std::size_t work_size = 0;
            if (!checked_add(body.size(), kWorkSlack, work_size) || !work.allocate(work_size))
                return OLDFMT_STATUS_OUT_OF_MEMORY;
            // The fill would only be overwritten where the converter writes every byte.
            if (!tool.writes_every_byte) std::fill_n(work.data.get(), work.size, kFill);
            if (before.call != nullptr) before.call(tool, before.context);
            if (sink) sink->set_origin(body.data(), false);
            const int m = run_converter(tool, body, is_user, work.bytes(), sink);
            if (m == kConverterOutOfMemory) return OLDFMT_STATUS_OUT_OF_MEMORY;
            if (m < 0) return OLDFMT_STATUS_CANNOT_CONVERT;
            out_body = work.bytes().first(static_cast<std::size_t>(m));
            break;
        }
    }
    result.out_body_length = out_body.size();
    return OLDFMT_STATUS_OK;
}

oldfmt_status convert_read_file(const ToolProfile& tool, const DataFileHeader& header,
                                std::span<const std::uint8_t> body, Destination destination,
                                oldfmt_conversion& result, LossSink* sink) {
    // Declared at function level because out_body may point into it until packing is done.
    Buffer work;
    std::span<const std::uint8_t> out_body;
    const bool is_user = tool.sets_is_user && is_user_file(header);
    // Relies on OLDFMT_STATUS_OK being zero: a nonzero status ends the conversion here.
    if (const oldfmt_status status = convert_body(tool, body, is_user, work, out_body, result, {}, sink))
        return status;

    PackedContainer packed;
    switch (pack(header, out_body, tool.compressed, packed)) {
        case WriteStatus::ok: break;
        case WriteStatus::out_of_memory: return OLDFMT_STATUS_OUT_OF_MEMORY;
        case WriteStatus::compress_failed:
        case WriteStatus::failed: return OLDFMT_STATUS_TOO_LARGE;
    }
    // Set before the capacity check, so a refused caller learns the size needed: a 300-byte file
    // for a 256-byte buffer reports 300 and writes nothing.
    result.output_size = packed.file_size();
    if (destination.hand_out) {
        result.output = static_cast<unsigned char*>(std::malloc(packed.file_size()));
        if (result.output == nullptr) return OLDFMT_STATUS_OUT_OF_MEMORY;
        write_packed(packed, result.output);
    } else {
        if (packed.file_size() > destination.capacity) return OLDFMT_STATUS_BUFFER_TOO_SMALL;
        write_packed(packed, destination.out);
    }
    return OLDFMT_STATUS_OK;
}

unsigned char* hand_out(std::span<const std::uint8_t> bytes) {
    // At least one byte is requested because malloc(0) may return null, which callers would
    // mistake for a failed allocation.
    auto* copy = static_cast<unsigned char*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (copy != nullptr && !bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    return copy;
}

}  // namespace oldfmt
