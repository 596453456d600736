// The decisions that every face of the library makes alike about a file: what
// it is (oldfmt_inspect), whether and as what it is converted (oldfmt_convert),
// and the words that say why not (oldfmt_conversion_reason). Nothing here
// allocates but the readers' and converters' buffers, and nothing throws.
#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "api/steps.h"
#include "api/text.h"
#include "common/buffer.h"
#include "container/container.h"
#include "driver/conversion.h"
#include "identify/identify.h"
#include "oldfmt/oldfmt.h"

using namespace oldfmt;

namespace {

// The sizes of the caller-allocated structs in this release: a caller's
// struct_size below them is refused, and only this much is ever written.
constexpr std::size_t kConversionSize = sizeof(oldfmt_conversion);
constexpr std::size_t kOptionsSize = sizeof(oldfmt_convert_options);
constexpr std::size_t kInspectionSize = sizeof(oldfmt_inspection);
constexpr std::size_t kFileInfoSize = sizeof(oldfmt_file_info);

constexpr oldfmt_container kForms[] = {OLDFMT_CONTAINER_COMPRESSED, OLDFMT_CONTAINER_PLAIN};

oldfmt_container form_of(const ToolProfile& tool) {
    return tool.compressed ? OLDFMT_CONTAINER_COMPRESSED : OLDFMT_CONTAINER_PLAIN;
}

const char* form_name(oldfmt_container form) { return form == OLDFMT_CONTAINER_COMPRESSED ? "compressed" : "plain"; }

// The file read as one container form.
struct FormRead {
    DataFileHeader header{};
    Buffer body;
    int reader_result = 0;
    bool holds_body() const { return reader_result > 0; }
};

void read_form(std::span<const std::uint8_t> file, oldfmt_container form, FormRead& out) {
    out.reader_result = parse_container(file, form == OLDFMT_CONTAINER_COMPRESSED, out.header, out.body);
    if (out.reader_result < 0) out.body = Buffer{};
}

// The file read as both forms, and the kinds whose layouts hold either body.
struct Inspected {
    FormRead forms[2];  // by oldfmt_container
    std::uint32_t candidates = 0;
    bool readable = false;
    oldfmt_container container = OLDFMT_CONTAINER_PLAIN;  // the form described: compressed when both read
};

void inspect(std::span<const std::uint8_t> file, Inspected& in) {
    for (const oldfmt_container form : kForms) {
        FormRead& read = in.forms[form];
        read_form(file, form, read);
        if (!read.holds_body()) continue;
        in.candidates |= candidate_kinds(form == OLDFMT_CONTAINER_COMPRESSED, read.body.bytes(), is_user_file(read.header));
        if (!in.readable) {
            in.readable = true;
            in.container = form;
        }
    }
}

// Copies `full` into the caller's struct, as far as its struct_size reaches.
template <class T>
void copy_out(const T& full, T* out) {
    const std::size_t size = std::min(out->struct_size, sizeof(T));
    const std::size_t caller_size = out->struct_size;
    std::memcpy(static_cast<void*>(out), &full, size);
    out->struct_size = caller_size;
}

// Sets the fields that describe the body read as `form`.
void note_body(oldfmt_conversion& r, oldfmt_container form, const FormRead& read) {
    r.container = form;
    r.reader_result = read.reader_result;
    r.in_body_length = read.holds_body() ? read.body.size : 0;
    r.from_version = read.body.size >= 4 ? body_version(read.body.bytes()) : OLDFMT_NO_VERSION;
}

void note_checksum(oldfmt_conversion& r, std::span<const std::uint8_t> file, oldfmt_container form, const FormRead& read) {
    oldfmt_file_info info;
    describe_file(file, form, read.header, read.reader_result, read.body.bytes(), info);
    r.checksum_ok = info.checksum_ok;
    std::memcpy(r.checksum_stored, info.checksum_stored, 4);
    std::memcpy(r.checksum_computed, info.checksum_computed, 4);
}

oldfmt_status decide(std::span<const std::uint8_t> file, const oldfmt_convert_options& options, oldfmt_conversion& r,
                     LossSink* sink) {
    if (!is_known_release(options.release)) return OLDFMT_STATUS_UNKNOWN_RELEASE;
    Inspected in;
    const ToolProfile* tool = nullptr;
    oldfmt_container form;
    if (options.kind == OLDFMT_KIND_AUTO) {
        inspect(file, in);
        r.forms_read = 3;
        for (const oldfmt_container f : kForms) r.reader_results[f] = in.forms[f].reader_result;
        r.candidate_kinds = in.candidates;
        // Neither form read: the plain reader says why, as the tools do.
        form = in.readable ? in.container : OLDFMT_CONTAINER_PLAIN;
        note_body(r, form, in.forms[form]);
        note_checksum(r, file, form, in.forms[form]);
        for (const oldfmt_container f : kForms)
            if (in.forms[f].reader_result == kReadOutOfMemory) return OLDFMT_STATUS_OUT_OF_MEMORY;
        if (!in.readable) return OLDFMT_STATUS_UNREADABLE;
        if (in.candidates == 0) return OLDFMT_STATUS_UNKNOWN_KIND;
        if (std::popcount(in.candidates) > 1) return OLDFMT_STATUS_AMBIGUOUS_KIND;
        tool = &kToolTable[std::countr_zero(in.candidates)];
        form = form_of(*tool);
        note_body(r, form, in.forms[form]);
        r.kind = tool->kind;
        r.layout = kProbeHolds;
    } else {
        tool = &tool_profile(static_cast<oldfmt_kind>(options.kind));
        r.kind = tool->kind;
        form = form_of(*tool);
        read_form(file, form, in.forms[form]);
        r.forms_read = 1u << form;
        r.reader_results[form] = in.forms[form].reader_result;
        note_body(r, form, in.forms[form]);
        note_checksum(r, file, form, in.forms[form]);
        if (in.forms[form].reader_result == kReadOutOfMemory) return OLDFMT_STATUS_OUT_OF_MEMORY;
        if (!in.forms[form].holds_body()) return OLDFMT_STATUS_UNREADABLE;
        const FormRead& read = in.forms[form];
        r.layout = read.body.size < 4 ? kProbeNoLayout
                                      : probe_kind(*tool, r.from_version, read.body.bytes(), is_user_file(read.header));
        if (r.layout == kProbeMismatch) {
            if (identify_file(file, r.candidate_kinds) == OLDFMT_STATUS_OUT_OF_MEMORY)  // what it looks like instead
                return OLDFMT_STATUS_OUT_OF_MEMORY;
            if ((options.flags & OLDFMT_CONVERT_FORCE) == 0) return OLDFMT_STATUS_KIND_MISMATCH;
            r.kind_mismatch_ignored = 1;
        }
    }
    if (!r.checksum_ok) {
        if ((options.flags & OLDFMT_CONVERT_IGNORE_CHECKSUM) == 0) return OLDFMT_STATUS_CHECKSUM_MISMATCH;
        r.checksum_ignored = 1;
    }
    const FormRead& read = in.forms[form];
    const oldfmt_status status = convert_read_file(*tool, read.header, read.body.bytes(), r, sink);
    if (status != OLDFMT_STATUS_OK || sink == nullptr) return status;
    if (sink->out_of_memory()) return OLDFMT_STATUS_OUT_OF_MEMORY;
    if ((options.flags & OLDFMT_CONVERT_LOSSLESS) != 0) {
        const auto losses = sink->losses();
        if (std::any_of(losses.begin(), losses.end(), [](const oldfmt_loss& l) { return l.holds_data != 0; }))
            return OLDFMT_STATUS_LOSSY;
    }
    return OLDFMT_STATUS_OK;
}

// ---- Words -----------------------------------------------------------------

const char* reader_message(int reader_result) { return oldfmt_reader_message(reader_result); }

// The kinds of `form` whose layout is known at `version`.
std::uint32_t kinds_with_layout(oldfmt_container form, int version) {
    std::uint32_t kinds = 0;
    for (const ToolProfile& row : kToolTable)
        if (form_of(row) == form && row.probe != nullptr && (row.source_version == version || row.target_id == version))
            kinds |= 1u << row.kind;
    return kinds;
}

// Version -1 (0xFF) and OLDFMT_NO_VERSION are one value: the length tells.
bool has_version(const oldfmt_conversion& r) { return r.in_body_length >= 4; }

// "a compressed container holding a 1132-byte body of format version 13"
void add_body(Text& text, const oldfmt_conversion& r) {
    text.add("a %s container holding a %zu-byte body ", form_name(r.container), r.in_body_length);
    if (!has_version(r))
        text.add("without a format version");
    else
        text.add("of format version %d", r.from_version);
}

// What identification found, for a file no kind or several kinds were taken for.
void add_identification(Text& text, const oldfmt_conversion& r) {
    add_body(text, r);
    const std::uint32_t tried = has_version(r) ? kinds_with_layout(r.container, r.from_version) : 0;
    if (r.candidate_kinds != 0) {
        text.add(", which the layouts of ");
        text.add_kinds(r.candidate_kinds);
        text.add(" all hold");
    } else if (tried == 0) {
        text.add("; no %s kind's layout is known at that version", form_name(r.container));
    } else {
        text.add(", which the %s of ", std::popcount(tried) == 1 ? "layout" : "layouts");
        text.add_kinds(tried);
        text.add(" at that version %s", std::popcount(tried) == 1 ? "does not hold" : "do not hold");
    }
    if (!r.checksum_ok) text.add("; its checksum does not hold either, so it may be damaged");
    // The kinds without a known layout whose files this could be.
    for (const ToolProfile& row : kToolTable)
        if (row.probe == nullptr && form_of(row) == r.container && has_version(r) &&
            r.from_version <= row.target_id) {
            text.add("; %s files are never recognised from their bytes: if it is one, name the kind with --kind %s",
                     row.kind_name, row.kind_name);
            return;
        }
    text.add("; name the kind with --kind");
}

void add_reason(Text& text, const oldfmt_conversion& r) {
    const ToolProfile* tool = r.kind >= 0 && r.kind < OLDFMT_KIND_COUNT ? &tool_profile(static_cast<oldfmt_kind>(r.kind)) : nullptr;
    switch (r.status) {
        case OLDFMT_STATUS_OK:
            return;
        case OLDFMT_STATUS_UNKNOWN_RELEASE: {
            const auto releases = known_releases();
            text.add("the release is not one of %s to %s", releases.front(), releases.back());
            return;
        }
        case OLDFMT_STATUS_UNREADABLE:
            if (r.forms_read == 3) {
                text.add("the file reads as neither container form: as a plain one, %s; as a compressed one, %s",
                         reader_message(r.reader_results[OLDFMT_CONTAINER_PLAIN]),
                         reader_message(r.reader_results[OLDFMT_CONTAINER_COMPRESSED]));
            } else {
                text.add("the %s container cannot be read", form_name(r.container));
                if (tool) text.add(" (%s files are %s)", tool->kind_name, form_name(r.container));
                text.add(": %s", reader_message(r.reader_result));
            }
            return;
        case OLDFMT_STATUS_UNKNOWN_KIND:
            text.add("no kind's layout holds: ");
            add_identification(text, r);
            return;
        case OLDFMT_STATUS_AMBIGUOUS_KIND:
            text.add("several kinds' layouts hold: ");
            add_identification(text, r);
            return;
        case OLDFMT_STATUS_KIND_MISMATCH:
            if (!tool) break;
            text.add("the %s layout of version %d does not hold this %zu-byte body", tool->kind_name, r.from_version,
                     r.in_body_length);
            if (r.candidate_kinds != 0) {
                text.add(" (it looks like ");
                text.add_kinds(r.candidate_kinds, " or ");
                text.add(")");
            }
            text.add("; --force converts it as %s all the same", tool->kind_name);
            return;
        case OLDFMT_STATUS_CHECKSUM_MISMATCH:
            if (std::memcmp(r.checksum_stored, r.checksum_computed, 4) != 0)
                text.add("the checksum does not hold (stored %02x%02x%02x%02x, computed %02x%02x%02x%02x): the data is "
                         "damaged",
                         r.checksum_stored[0], r.checksum_stored[1], r.checksum_stored[2], r.checksum_stored[3],
                         r.checksum_computed[0], r.checksum_computed[1], r.checksum_computed[2], r.checksum_computed[3]);
            else
                text.add("the checksum does not hold: pad bytes are missing after the stored data, the file is cut short");
            text.add("; --ignore-checksum converts it all the same");
            return;
        case OLDFMT_STATUS_UNSUPPORTED_VERSION:
            if (!tool) break;
            if (!has_version(r))
                text.add("the body has no format version");
            else if (tool->source_version)
                text.add("format version %d is neither the version %s converts (%d) nor at or below %d", r.from_version,
                         tool->tool_name, *tool->source_version, tool->target_id);
            else
                text.add("format version %d is above %d, and %s converts no version", r.from_version, tool->target_id,
                         tool->tool_name);
            return;
        case OLDFMT_STATUS_CANNOT_CONVERT:
            if (!tool) break;
            text.add("%s cannot convert this %zu-byte body of format version %d: it is damaged or too short",
                     tool->tool_name, r.in_body_length, r.from_version);
            return;
        case OLDFMT_STATUS_TOO_LARGE:
            text.add("the new body of %zu bytes exceeds what a container can store", r.out_body_length);
            return;
        case OLDFMT_STATUS_INVALID_ARGUMENT:
        case OLDFMT_STATUS_OUT_OF_MEMORY:
        case OLDFMT_STATUS_WRITE_ERROR:
        case OLDFMT_STATUS_BUFFER_TOO_SMALL:
        case OLDFMT_STATUS_LOSSY:
            break;
    }
    text.add("%s", oldfmt_status_message(r.status));
}

}  // namespace

extern "C" {

oldfmt_status oldfmt_convert(const void* file, size_t size, const oldfmt_convert_options* options,
                             oldfmt_conversion* result) {
    if (result == nullptr || result->struct_size < kConversionSize) return OLDFMT_STATUS_INVALID_ARGUMENT;
    // Only a conversion that reports its losses can refuse a lossy one.
    if (options != nullptr && (options->flags & OLDFMT_CONVERT_LOSSLESS) != 0)
        return oldfmt_convert_losses(file, size, options, result, nullptr);
    oldfmt_conversion r{};
    const oldfmt_status status = convert_deciding(file, size, options, r, nullptr);
    copy_out(r, result);
    return status;
}

}  // extern "C"

oldfmt_status oldfmt::convert_deciding(const void* file, std::size_t size, const oldfmt_convert_options* options,
                                       oldfmt_conversion& r, LossSink* sink) {
    r = oldfmt_conversion{};
    r.struct_size = kConversionSize;
    r.from_version = r.to_version = OLDFMT_NO_VERSION;
    r.kind = OLDFMT_KIND_AUTO;
    r.container = OLDFMT_CONTAINER_PLAIN;
    r.layout = kProbeNoLayout;
    if (options == nullptr || options->struct_size < kOptionsSize || (file == nullptr && size != 0) ||
        options->release == nullptr || options->kind < OLDFMT_KIND_AUTO || options->kind >= OLDFMT_KIND_COUNT ||
        (options->flags & ~(OLDFMT_CONVERT_FORCE | OLDFMT_CONVERT_IGNORE_CHECKSUM | OLDFMT_CONVERT_LOSSLESS)) != 0 ||
        ((options->flags & OLDFMT_CONVERT_LOSSLESS) != 0 && sink == nullptr))
        r.status = OLDFMT_STATUS_INVALID_ARGUMENT;
    else
        r.status = decide({static_cast<const std::uint8_t*>(file), file ? size : 0}, *options, r, sink);
    if (r.status != OLDFMT_STATUS_OK) {
        oldfmt_free(r.output);
        r.output = nullptr;
        r.output_size = 0;
    }
    return r.status;
}

void oldfmt::publish_conversion(const oldfmt_conversion& full, oldfmt_conversion* out) { copy_out(full, out); }

extern "C" {

oldfmt_status oldfmt_inspect(const void* file, size_t size, oldfmt_inspection* inspection, oldfmt_file_info* info) {
    if (inspection == nullptr || info == nullptr || inspection->struct_size < kInspectionSize ||
        info->struct_size < kFileInfoSize || (file == nullptr && size != 0))
        return OLDFMT_STATUS_INVALID_ARGUMENT;
    const std::span<const std::uint8_t> bytes{static_cast<const std::uint8_t*>(file), file ? size : 0};
    Inspected in;
    inspect(bytes, in);
    for (const oldfmt_container form : kForms)
        if (in.forms[form].reader_result == kReadOutOfMemory) return OLDFMT_STATUS_OUT_OF_MEMORY;
    oldfmt_inspection out{};
    out.struct_size = kInspectionSize;
    out.readable = in.readable;
    out.container = in.container;
    out.candidate_kinds = in.candidates;
    for (const oldfmt_container form : kForms) out.reader_results[form] = in.forms[form].reader_result;
    oldfmt_file_info described;
    const FormRead& read = in.forms[in.container];
    describe_file(bytes, in.container, read.header, read.reader_result, read.body.bytes(), described);
    copy_out(out, inspection);
    copy_out(described, info);
    return in.readable ? OLDFMT_STATUS_OK : OLDFMT_STATUS_UNREADABLE;
}

size_t oldfmt_conversion_reason(const oldfmt_conversion* result, char* buffer, size_t size) {
    Text text(buffer, size);
    if (result == nullptr || result->struct_size < kConversionSize)
        text.add("%s", oldfmt_status_message(OLDFMT_STATUS_INVALID_ARGUMENT));
    else
        add_reason(text, *result);
    return text.length();
}

}  // extern "C"
