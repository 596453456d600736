// The decisions that every face of the library makes alike about a file: what
// it is (oldfmt_inspect), whether and as what it is converted (oldfmt_convert),
// how a result counts and what would let it through, what each kind would do
// with it (oldfmt_plan_kind), whether a release loads it (oldfmt_check), and
// the words that say why not. Nothing here allocates but the readers' and
// converters' buffers, and nothing throws.
#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "api/steps.h"
#include "api/struct_size.h"
#include "api/text.h"
#include "common/buffer.h"
#include "container/container.h"
#include "gate/gate.h"
#include "identify/identify.h"
#include "oldfmt/oldfmt.h"

using namespace oldfmt;

namespace {

// Walked wherever both forms' reader results are copied out. The enum values themselves index
// `forms` and `reader_results`, so the order of the two entries here does not matter.
constexpr oldfmt_container kForms[] = {OLDFMT_CONTAINER_COMPRESSED, OLDFMT_CONTAINER_PLAIN};

// Each kind lives in one container form. The value returned doubles as an index into
// `Identified::forms`, which is how settle() and decide() find the body that belongs to a kind.
oldfmt_container form_of(const ToolProfile& tool) {
    return tool.compressed ? OLDFMT_CONTAINER_COMPRESSED : OLDFMT_CONTAINER_PLAIN;
}

// Any value other than the compressed one is worded as plain, so a result whose container field
// holds an odd number still gets a name.
const char* form_name(oldfmt_container form) { return form == OLDFMT_CONTAINER_COMPRESSED ? "compressed" : "plain"; }

// Sets the fields that describe the body read as `form`.
void note_body(oldfmt_conversion& r, oldfmt_container form, const FormRead& read) {
    r.container = form;
    r.reader_result = read.reader_result;
    // The length stays 0 when the reader holds no body. has_version() relies on this length, not
    // on the version field, to tell whether a version was read.
    r.in_body_length = read.holds_body() ? read.body.size : 0;
    // The version takes the first four bytes of the body, so a shorter body gets
    // OLDFMT_NO_VERSION.
    r.from_version = read.body.size >= 4 ? body_version(read.body.bytes()) : OLDFMT_NO_VERSION;
}

void note_checksum(oldfmt_conversion& r, std::span<const std::uint8_t> file, oldfmt_container form, const FormRead& read) {
    oldfmt_file_info info;
    // describe_file() fills a whole file description. Just the verdict and the two 4-byte
    // checksums are carried into the result, because the other fields are set by note_body() and
    // settle().
    describe_file(file, form, read.header, read.reader_result, read.body.bytes(), info);
    r.checksum_ok = info.checksum_ok;
    std::memcpy(r.checksum_stored, info.checksum_stored, 4);
    std::memcpy(r.checksum_computed, info.checksum_computed, 4);
}

// Settles the kind and its container form and checks the checksum, the steps
// before the conversion: oldfmt_convert()'s steps 1 and 2. On OK, `tool` is
// the kind and in.forms[its form] holds its body.
oldfmt_status settle(std::span<const std::uint8_t> file, const oldfmt_convert_options& options, oldfmt_conversion& r,
                     Identified& in, const ToolProfile*& tool) {
    // Tested before any byte of the file is read, so this refusal leaves the rest of the result as
    // blank_conversion() made it.
    if (!is_known_release(options.release)) return OLDFMT_STATUS_UNKNOWN_RELEASE;
    oldfmt_container form;
    if (options.kind == OLDFMT_KIND_AUTO) {
        identify(file, in);
        // forms_read is a bit set with one bit per form, 1u << form. 3 means both were read, and
        // add_reason() picks its two-form wording by that value.
        r.forms_read = 3;
        for (const oldfmt_container f : kForms) r.reader_results[f] = in.forms[f].reader_result;
        r.candidate_kinds = in.candidates;
        // Neither form read: the plain reader says why, as the tools do.
        form = in.readable ? in.container : OLDFMT_CONTAINER_PLAIN;
        // Noted before the returns below, so that a refused file still comes back with its
        // container, length, version and checksum for add_reason() to put into words.
        note_body(r, form, in.forms[form]);
        note_checksum(r, file, form, in.forms[form]);
        // Must come before the test of `readable`: a form that could not be read for want of
        // memory says nothing about the file, and would otherwise be reported as unreadable.
        if (in.out_of_memory) return OLDFMT_STATUS_OUT_OF_MEMORY;
        if (!in.readable) return OLDFMT_STATUS_UNREADABLE;
        if (in.candidates == 0) return OLDFMT_STATUS_UNKNOWN_KIND;
        if (std::popcount(in.candidates) > 1) return OLDFMT_STATUS_AMBIGUOUS_KIND;
        // The candidates are a bit set in which bit k stands for kind k, and exactly one bit is
        // left here. With candidates 0x08, countr_zero gives 3 and row 3 is taken, so the table
        // has to stay in the order of the kind values.
        tool = &kToolTable[std::countr_zero(in.candidates)];
        form = form_of(*tool);
        // The kind found decides the form, which need not be the one identify() put in
        // `container`. The body fields are therefore set again from the form that will be
        // converted.
        note_body(r, form, in.forms[form]);
        r.kind = tool->kind;
        r.layout = kProbeHolds;
    } else {
        // A named kind has just its own form read. The table lookup has no check of its own:
        // convert_deciding() and oldfmt_check() refuse a kind out of range before they get here.
        tool = &tool_profile(static_cast<oldfmt_kind>(options.kind));
        r.kind = tool->kind;
        form = form_of(*tool);
        const FormRead& read = read_form(file, form, in);
        // One bit alone, so add_reason() speaks of the single form that was tried.
        r.forms_read = 1u << form;
        r.reader_results[form] = read.reader_result;
        note_body(r, form, read);
        note_checksum(r, file, form, read);
        if (read.reader_result == kReadOutOfMemory) return OLDFMT_STATUS_OUT_OF_MEMORY;
        if (!read.holds_body()) return OLDFMT_STATUS_UNREADABLE;
        // A body under 4 bytes has no version to choose a layout by. It counts as "no layout
        // known" rather than as a mismatch, so it is not refused here and goes on to the checksum
        // and the conversion.
        r.layout = read.body.size < 4 ? kProbeNoLayout
                                      : probe_kind(*tool, r.from_version, read.body.bytes(), is_user_file(read.header));
        // Only a layout that is known and does not fit stops the conversion. kProbeNoLayout
        // passes, since nothing was there to compare with.
        if (r.layout == kProbeMismatch) {
            // What it looks like instead: the other form is read, this one's body reused.
            identify(file, in);
            if (in.out_of_memory) return OLDFMT_STATUS_OUT_OF_MEMORY;
            // Filled in before the flag is looked at, so a forced conversion also tells which
            // kinds the body looked like.
            r.candidate_kinds = in.candidates;
            if ((options.flags & OLDFMT_CONVERT_FORCE) == 0) return OLDFMT_STATUS_KIND_MISMATCH;
            r.kind_mismatch_ignored = 1;
        }
    }
    // The checksum comes last: a file that is both of the wrong kind and damaged is reported as a
    // kind mismatch first, and the checksum is refused once the kind is settled or forced.
    if (!r.checksum_ok) {
        if ((options.flags & OLDFMT_CONVERT_IGNORE_CHECKSUM) == 0) return OLDFMT_STATUS_CHECKSUM_MISMATCH;
        r.checksum_ignored = 1;
    }
    return OLDFMT_STATUS_OK;
}

// Runs settle(), converts the body it chose and then weighs the losses. It may return a failure
// after the converter has already put an output into `r`; convert_deciding() drops that output.
oldfmt_status decide(std::span<const std::uint8_t> file, const oldfmt_convert_options& options, oldfmt_conversion& r,
                     LossSink* sink) {
    Identified in;
    const ToolProfile* tool = nullptr;
    // The status is tested as a truth value, which works because OLDFMT_STATUS_OK is zero.
    if (const oldfmt_status status = settle(file, options, r, in, tool)) return status;
    const FormRead& read = in.forms[form_of(*tool)];
    const oldfmt_status status = convert_read_file(*tool, read.header, read.body.bytes(), {}, r, sink);
    if (status != OLDFMT_STATUS_OK || sink == nullptr) return status;
    // A sink that ran out of memory may lack entries. Neither a report nor the lossless test below
    // could rest on such a list, so the conversion is given up although the converter succeeded.
    if (sink->out_of_memory()) return OLDFMT_STATUS_OUT_OF_MEMORY;
    if ((options.flags & OLDFMT_CONVERT_LOSSLESS) != 0) {
        const auto losses = sink->losses();
        // Just the entries that held data count. A converter that drops a range of zero bytes
        // notes a loss too, but that does not make the conversion lossy.
        if (std::any_of(losses.begin(), losses.end(), [](const oldfmt_loss& l) { return l.holds_data != 0; }))
            return OLDFMT_STATUS_LOSSY;
    }
    return OLDFMT_STATUS_OK;
}

// A conversion result before anything is decided.
oldfmt_conversion blank_conversion() {
    oldfmt_conversion r{};
    r.struct_size = sizeof r;
    // Zero is a valid kind and could be a real version, so the zeroed struct is not enough: these
    // fields get values that mean "not known yet". judge() later tests for OLDFMT_KIND_AUTO to see
    // whether a kind was settled.
    r.from_version = r.to_version = OLDFMT_NO_VERSION;
    r.kind = OLDFMT_KIND_AUTO;
    r.container = OLDFMT_CONTAINER_PLAIN;
    r.layout = kProbeNoLayout;
    return r;
}

// ---- Words -----------------------------------------------------------------

const char* reader_message(int reader_result) { return oldfmt_reader_message(reader_result); }

// The kinds of `form` whose layout is known at `version`.
std::uint32_t kinds_with_layout(oldfmt_container form, int version) {
    std::uint32_t kinds = 0;
    // A layout is known at two versions at most, the one the row converts from and the one it
    // converts to. A row with no source version compares unequal to every number, so just its
    // target counts.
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
    // Without a version no layout could be tried, so the set stays empty and the text says that
    // none is known.
    const std::uint32_t tried = has_version(r) ? kinds_with_layout(r.container, r.from_version) : 0;
    // Three cases: candidates are present when several layouts hold, `tried` is empty when no
    // layout is known at this version, and otherwise the layouts that were tried and failed are
    // listed.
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
            // Names the first such kind in table order and stops, so the text ends in one concrete
            // suggestion even if a later row would fit as well.
            text.add("; %s files are never recognised from their bytes: if it is one, name the kind with --kind %s",
                     row.kind_name, row.kind_name);
            return;
        }
    text.add("; name the kind with --kind");
}

void add_reason(Text& text, const oldfmt_conversion& r) {
    // A result can come straight from a caller through oldfmt_conversion_reason(), so its kind may
    // be AUTO or out of range. `tool` is then null, and the cases that need it fall through to the
    // general message.
    const ToolProfile* tool = r.kind >= 0 && r.kind < OLDFMT_KIND_COUNT ? &tool_profile(static_cast<oldfmt_kind>(r.kind)) : nullptr;
    // A case that returns has written its own text. A case that breaks gets the general message of
    // the status at the end, as does a status value that is not listed.
    switch (r.status) {
        case OLDFMT_STATUS_OK:
            return;
        case OLDFMT_STATUS_UNKNOWN_RELEASE: {
            const auto releases = known_releases();
            text.add("the release is not one of %s to %s", releases.front(), releases.back());
            return;
        }
        case OLDFMT_STATUS_UNREADABLE:
            // Both forms were tried, so neither failure is the whole story and both readers'
            // messages are given. With a named kind there was one reader, and the text adds why
            // that form was expected.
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
            // settle() ran the identification after the mismatch. When it found nothing the hint
            // is left out, and the text goes straight on to --force.
            if (r.candidate_kinds != 0) {
                text.add(" (it looks like ");
                text.add_kinds(r.candidate_kinds, " or ");
                text.add(")");
            }
            text.add("; --force converts it as %s all the same", tool->kind_name);
            return;
        case OLDFMT_STATUS_CHECKSUM_MISMATCH:
            // The checksum can fail while the stored and the computed values agree. Showing two
            // equal numbers would explain nothing, so that case is worded as missing padding.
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
            // The order matters: without a version the number in from_version means nothing and
            // must not be printed. After that, the wording depends on whether the tool has a
            // source version. One with source 13 and target 12 would say of version 14 that it is
            // neither 13 nor at or below 12.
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
        case OLDFMT_STATUS_UNSAFE_NAME:
        case OLDFMT_STATUS_CANCELLED:
            break;
    }
    // Reached by each case that left the switch with break, so a status other than OK gets some
    // text.
    text.add("%s", oldfmt_status_message(r.status));
}

// The kinds worth naming for a file no kind was identified for: those of the
// form it was read as whose version gate takes its version.
std::uint32_t kinds_to_name(const oldfmt_conversion& r) {
    std::uint32_t kinds = 0;
    // The gate needs a version to judge by. Without one the set is empty, and the caller of
    // oldfmt_conversion_overrides() gets no kind to suggest.
    if (!has_version(r)) return kinds;
    for (const ToolProfile& row : kToolTable)
        if (form_of(row) == r.container && version_gate(row, r.from_version) != Gate::unsupported)
            kinds |= 1u << row.kind;
    return kinds;
}

// Besides OLDFMT_LAYOUT_NOT_CHECKED, which judge() sets for a version that is too new, any unknown
// value also comes out as "not_checked".
const char* layout_name(int layout) {
    switch (layout) {
        case kProbeHolds: return "holds";
        case kProbeMismatch: return "mismatch";
        case kProbeNoLayout: return "unknown";
    }
    return "not_checked";
}

// `oldfmt check`'s verdict: the kind, container and checksum settled as
// oldfmt_convert() settles them (a named kind taken as named), then what the
// release needs of the version and the layout.
oldfmt_status judge(std::span<const std::uint8_t> file, const char* release, int kind, oldfmt_verdict& v,
                    Text& reason) {
    oldfmt_conversion r = blank_conversion();
    oldfmt_convert_options options{};
    options.struct_size = sizeof options;
    options.release = release;
    options.kind = kind;
    // FORCE keeps a layout mismatch from ending settle() early, so the checksum is still checked
    // and the mismatch is reported further down. IGNORE_CHECKSUM is not set, so a bad checksum
    // still comes back as the status, which add_reason() needs for its text.
    options.flags = kind == OLDFMT_KIND_AUTO ? 0u : OLDFMT_CONVERT_FORCE;
    Identified in;
    const ToolProfile* tool = nullptr;
    r.status = settle(file, options, r, in, tool);
    // These two mean that no verdict could be reached. Every other status says something about the
    // file, so it ends up in the verdict while the call itself returns OK.
    if (r.status == OLDFMT_STATUS_OUT_OF_MEMORY || r.status == OLDFMT_STATUS_UNKNOWN_RELEASE) return r.status;
    v.kind = r.kind;
    // -1 stands for "not determined". The fields become 0 or 1 once the kind is known, and
    // version_ok stays at -1 when the container fails.
    v.container_ok = v.checksum_ok = v.version_ok = -1;
    v.target_version = OLDFMT_NO_VERSION;
    v.version = OLDFMT_NO_VERSION;
    v.layout = kProbeNoLayout;
    // `ok` keeps the 0 it had in the caller's zeroed verdict, and the reason says which of the
    // three it was.
    if (r.kind == OLDFMT_KIND_AUTO) {  // unreadable, of no kind or of several
        add_reason(reason, r);
        return OLDFMT_STATUS_OK;
    }
    const ToolProfile& row = tool_profile(static_cast<oldfmt_kind>(r.kind));
    v.target_version = row.target_id;
    // A body that was read but is shorter than 4 bytes fails here as well, since there is no
    // version to judge. Its reason is written separately below, because the status need not be
    // UNREADABLE.
    v.container_ok = r.reader_result > 0 && has_version(r);
    v.checksum_ok = r.checksum_ok != 0;
    if (!v.container_ok) {
        if (r.status == OLDFMT_STATUS_UNREADABLE)
            add_reason(reason, r);
        else
            reason.add("the body is shorter than 4 bytes");
        return OLDFMT_STATUS_OK;
    }
    v.version = r.from_version;
    // Older versions pass and newer ones fail: with target 12, version 11 is accepted and 13 is
    // not. This is stricter than converting, which may also take the row's source version.
    v.version_ok = r.from_version <= row.target_id;
    // The probe may have matched the layout of the newer source version. That says nothing about
    // what the release loads, so it is not passed on.
    v.layout = v.version_ok ? r.layout : OLDFMT_LAYOUT_NOT_CHECKED;
    v.layout_name = layout_name(v.layout);
    // At most one reason is given, in the order checksum, version, layout. A later fault stays
    // visible in its own field of the verdict.
    if (!v.checksum_ok)
        add_reason(reason, r);  // r.status is the checksum's
    else if (!v.version_ok)
        reason.add("format version %d is above %d, the newest that release %s reads", r.from_version, row.target_id,
                   release);
    else if (v.layout == kProbeMismatch)
        reason.add("the body does not hold the %s layout of version %d", row.kind_name, r.from_version);
    // The verdict is good exactly when no reason was written, so a new check has to add text to
    // make a file fail. An unknown layout adds none and passes. length() has to count text that
    // did not fit, because the caller may pass no buffer at all.
    v.ok = reason.length() == 0;
    return OLDFMT_STATUS_OK;
}

}  // namespace

extern "C" {

oldfmt_status oldfmt_convert(const void* file, size_t size, const oldfmt_convert_options* options,
                             oldfmt_conversion* result) {
    // The result is checked here because it is written on every later path, including refusals.
    if (!struct_size_ok(result)) return OLDFMT_STATUS_INVALID_ARGUMENT;
    // Only a conversion that reports its losses can refuse a lossy one.
    if (struct_size_ok(options) && (options->flags & OLDFMT_CONVERT_LOSSLESS) != 0)
        return oldfmt_convert_losses(file, size, options, result, nullptr);
    // Filled in locally and given out whatever the status, so the caller also gets the details of
    // a refusal. On success the output buffer goes to the caller along with it.
    oldfmt_conversion r;
    const oldfmt_status status = convert_deciding(file, size, options, r, nullptr);
    give_out(r, result);
    return status;
}

}  // extern "C"

// The common core of oldfmt_convert() and oldfmt_convert_losses(). It checks the arguments, runs
// decide() and leaves `r` complete in every case, with the same status in r.status as in the
// return value.
oldfmt_status oldfmt::convert_deciding(const void* file, std::size_t size, const oldfmt_convert_options* options,
                                       oldfmt_conversion& r, LossSink* sink) {
    r = blank_conversion();
    // A null file is accepted when its size is 0 and is then treated as an empty file.
    if (!struct_size_ok(options) || (file == nullptr && size != 0)) {
        r.status = OLDFMT_STATUS_INVALID_ARGUMENT;
    } else {
        const oldfmt_convert_options own = taken_in(*options);
        // Unknown flag bits are refused rather than ignored. LOSSLESS without a sink is refused
        // too, since nobody would collect the losses it has to be judged by.
        if (own.release == nullptr || own.kind < OLDFMT_KIND_AUTO || own.kind >= OLDFMT_KIND_COUNT ||
            (own.flags & ~(OLDFMT_CONVERT_FORCE | OLDFMT_CONVERT_IGNORE_CHECKSUM | OLDFMT_CONVERT_LOSSLESS)) != 0 ||
            ((own.flags & OLDFMT_CONVERT_LOSSLESS) != 0 && sink == nullptr))
            r.status = OLDFMT_STATUS_INVALID_ARGUMENT;
        else
            r.status = decide({static_cast<const std::uint8_t*>(file), file ? size : 0}, own, r, sink);
    }
    // Keeps the rule that an output exists only with status OK. It matters for a lossy refusal and
    // for a sink out of memory, where the conversion had already produced its bytes.
    if (r.status != OLDFMT_STATUS_OK) {
        oldfmt_free(r.output);
        r.output = nullptr;
        r.output_size = 0;
    }
    return r.status;
}

extern "C" {

oldfmt_status oldfmt_inspect(const void* file, size_t size, oldfmt_inspection* inspection, oldfmt_file_info* info) {
    if (!struct_size_ok(inspection) || !struct_size_ok(info) || (file == nullptr && size != 0))
        return OLDFMT_STATUS_INVALID_ARGUMENT;
    const std::span<const std::uint8_t> bytes{static_cast<const std::uint8_t*>(file), file ? size : 0};
    Identified in;
    identify(bytes, in);
    // Returns before anything is given out, so both of the caller's structs stay as they were.
    if (in.out_of_memory) return OLDFMT_STATUS_OUT_OF_MEMORY;
    oldfmt_inspection out{};
    out.struct_size = sizeof out;
    out.readable = in.readable;
    out.container = in.container;
    out.candidate_kinds = in.candidates;
    for (const oldfmt_container form : kForms) out.reader_results[form] = in.forms[form].reader_result;
    oldfmt_file_info described;
    // For an unreadable file this is still the form that identify() left in `container`, so the
    // description always matches the container reported beside it.
    const FormRead& read = in.forms[in.container];
    describe_file(bytes, in.container, read.header, read.reader_result, read.body.bytes(), described);
    give_out(out, inspection);
    give_out(described, info);
    // Both structs have been filled in even when the file is unreadable. The reader results in the
    // inspection are what oldfmt_inspection_reason() needs to explain it.
    return in.readable ? OLDFMT_STATUS_OK : OLDFMT_STATUS_UNREADABLE;
}

// A result whose struct size is not accepted gets the text for an invalid argument, and a result
// with status OK gets an empty text and length 0.
size_t oldfmt_conversion_reason(const oldfmt_conversion* result, char* buffer, size_t size) {
    Text text(buffer, size);
    if (!struct_size_ok(result))
        text.add("%s", oldfmt_status_message(OLDFMT_STATUS_INVALID_ARGUMENT));
    else
        add_reason(text, taken_in(*result));
    return text.length();
}

size_t oldfmt_inspection_reason(const oldfmt_inspection* inspection, char* buffer, size_t size) {
    Text text(buffer, size);
    if (!struct_size_ok(inspection)) {
        text.add("%s", oldfmt_status_message(OLDFMT_STATUS_INVALID_ARGUMENT));
    } else if (!inspection->readable) {
        // Rebuilds the conversion result that an automatic conversion of an unreadable file would
        // have, so that add_reason() words both alike. Setting both bits of forms_read selects the
        // message that quotes the two readers.
        const oldfmt_inspection in = taken_in(*inspection);
        oldfmt_conversion r = blank_conversion();
        r.status = OLDFMT_STATUS_UNREADABLE;
        r.forms_read = 3;
        std::copy(std::begin(in.reader_results), std::end(in.reader_results), r.reader_results);
        add_reason(text, r);
    }
    return text.length();
}

// The action counts just for OK, where it tells a conversion from a copy. UP_TO_DATE does not come
// from here, since no status stands for it.
oldfmt_outcome oldfmt_outcome_of(oldfmt_status status, oldfmt_action action) {
    // Every status is named here, so that a new one cannot go uncounted.
    switch (status) {
        case OLDFMT_STATUS_OK:
            return action == OLDFMT_ACTION_CONVERT ? OLDFMT_OUTCOME_CONVERTED : OLDFMT_OUTCOME_COPIED;
        case OLDFMT_STATUS_UNKNOWN_KIND:
        case OLDFMT_STATUS_AMBIGUOUS_KIND:
        case OLDFMT_STATUS_KIND_MISMATCH:
        case OLDFMT_STATUS_LOSSY:
            // Skipped means that the file was left alone for a reason of kind or of loss. A bad
            // checksum counts as failed instead, although a flag could let it through.
            return OLDFMT_OUTCOME_SKIPPED;
        case OLDFMT_STATUS_INVALID_ARGUMENT:
        case OLDFMT_STATUS_UNKNOWN_RELEASE:
        case OLDFMT_STATUS_UNREADABLE:
        case OLDFMT_STATUS_UNSUPPORTED_VERSION:
        case OLDFMT_STATUS_CANNOT_CONVERT:
        case OLDFMT_STATUS_OUT_OF_MEMORY:
        case OLDFMT_STATUS_TOO_LARGE:
        case OLDFMT_STATUS_WRITE_ERROR:
        case OLDFMT_STATUS_CHECKSUM_MISMATCH:
        case OLDFMT_STATUS_BUFFER_TOO_SMALL:
        case OLDFMT_STATUS_UNSAFE_NAME:
        case OLDFMT_STATUS_CANCELLED:
            break;
    }
    return OLDFMT_OUTCOME_FAILED;
}

const char* oldfmt_outcome_name(oldfmt_outcome outcome) {
    switch (outcome) {
        case OLDFMT_OUTCOME_CONVERTED: return "converted";
        case OLDFMT_OUTCOME_COPIED: return "copied";
        case OLDFMT_OUTCOME_SKIPPED: return "skipped";
        case OLDFMT_OUTCOME_FAILED: return "failed";
        case OLDFMT_OUTCOME_UP_TO_DATE: return "up_to_date";
    }
    return "unknown";
}

// Gives the verb for what was done with a file, where oldfmt_outcome_name() gives the result. A
// failed outcome and an unknown value both give "none".
const char* oldfmt_outcome_action(oldfmt_outcome outcome) {
    switch (outcome) {
        case OLDFMT_OUTCOME_CONVERTED: return "convert";
        case OLDFMT_OUTCOME_COPIED: return "copy";
        case OLDFMT_OUTCOME_SKIPPED: return "skip";
        case OLDFMT_OUTCOME_UP_TO_DATE: return "keep";
        case OLDFMT_OUTCOME_FAILED: break;
    }
    return "none";
}

// A skipped file gives 1 just like a failed one; converted, copied and up to date give 0.
int oldfmt_outcome_exit_status(oldfmt_outcome outcome) {
    return outcome == OLDFMT_OUTCOME_CONVERTED || outcome == OLDFMT_OUTCOME_COPIED ||
                   outcome == OLDFMT_OUTCOME_UP_TO_DATE
               ? 0
               : 1;
}

unsigned oldfmt_conversion_overrides(const oldfmt_conversion* result, uint32_t* kinds) {
    // Cleared before the first return, so the caller can read it whatever comes back.
    if (kinds != nullptr) *kinds = 0;
    if (!struct_size_ok(result)) return 0;
    const oldfmt_conversion r = taken_in(*result);
    switch (r.status) {
        case OLDFMT_STATUS_KIND_MISMATCH:
            return OLDFMT_CONVERT_FORCE;
        case OLDFMT_STATUS_CHECKSUM_MISMATCH:
            return OLDFMT_CONVERT_IGNORE_CHECKSUM;
        case OLDFMT_STATUS_UNKNOWN_KIND:
        case OLDFMT_STATUS_AMBIGUOUS_KIND:
            // With several candidates the choice is among those whose layouts hold. With none, the
            // version gate gives a wider guess. That set may be empty, and OLDFMT_OVERRIDE_KIND is
            // returned all the same.
            if (kinds != nullptr) *kinds = r.status == OLDFMT_STATUS_AMBIGUOUS_KIND ? r.candidate_kinds : kinds_to_name(r);
            return OLDFMT_OVERRIDE_KIND;
        default:
            return 0;
    }
}

// Answers from the kind's table row and the version number alone, without a file, through the same
// version_gate() that kinds_to_name() uses.
oldfmt_status oldfmt_plan_kind(oldfmt_kind kind, int version, oldfmt_plan* plan) {
    if (!struct_size_ok(plan) || kind < 0 || kind >= OLDFMT_KIND_COUNT) return OLDFMT_STATUS_INVALID_ARGUMENT;
    const ToolProfile& row = tool_profile(kind);
    oldfmt_plan out{};
    out.struct_size = sizeof out;
    out.kind = kind;
    out.from_version = version;
    switch (version_gate(row, version)) {
        case Gate::copy:
            out.action = OLDFMT_ACTION_COPY;
            // A copy keeps the version it has, even when it is older than the row's target.
            out.to_version = version;
            out.action_name = "copy";
            break;
        case Gate::convert:
            out.action = OLDFMT_ACTION_CONVERT;
            out.to_version = row.target_id;
            out.action_name = "convert";
            break;
        case Gate::unsupported:
            out.action = OLDFMT_ACTION_NONE;
            out.to_version = OLDFMT_NO_VERSION;
            out.action_name = "refuse";
            break;
    }
    give_out(out, plan);
    return OLDFMT_STATUS_OK;
}

oldfmt_status oldfmt_check(const void* file, size_t size, const char* release, int kind, oldfmt_verdict* verdict,
                           char* reason, size_t reason_size) {
    Text text(reason, reason_size);
    if (!struct_size_ok(verdict) || (file == nullptr && size != 0) || release == nullptr || kind < OLDFMT_KIND_AUTO ||
        kind >= OLDFMT_KIND_COUNT || (reason == nullptr && reason_size != 0))
        return OLDFMT_STATUS_INVALID_ARGUMENT;
    oldfmt_verdict v{};
    v.struct_size = sizeof v;
    const oldfmt_status status = judge({static_cast<const std::uint8_t*>(file), file ? size : 0}, release, kind, v, text);
    // An error leaves the caller's verdict unwritten; a file that fails the check comes back as OK
    // with `ok` at 0.
    if (status != OLDFMT_STATUS_OK) return status;
    // Set after judge(), which writes the text.
    v.reason_length = text.length();
    give_out(v, verdict);
    return OLDFMT_STATUS_OK;
}

}  // extern "C"
