// One report per file and operation: the record that `oldfmt info`, `check`
// and `convert` give for a file, built from the library's own decisions and
// serialised here once, so that the command, the JavaScript and Python
// modules and any other program show the same fields with the same values.
// Like the rest of the library it throws nothing and takes memory only with
// malloc, telling when that fails.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "api/struct_size.h"
#include "common/buffer.h"
#include "common/checked.h"
#include "common/names.h"
#include "container/container.h"
#include "gate/gate.h"
#include "kinds/tool_profile.h"
#include "oldfmt/oldfmt.h"
#include "report/json_writer.h"

using namespace oldfmt;

namespace {

// The conversion bits on their own. take_options() accepts these plus OLDFMT_REPORT_LOSS_LIST,
// which concerns the report alone, and convert_into() and build_check() mask with this constant so
// that asking for the loss list can't change how a file is converted or compared.
constexpr unsigned kConvertFlags = OLDFMT_CONVERT_FORCE | OLDFMT_CONVERT_IGNORE_CHECKSUM | OLDFMT_CONVERT_LOSSLESS;

// A library text written by one of its snprintf-like calls (which take no
// memory, so may be called twice), in memory taken with malloc (null when
// none can be had).
template <typename Write>
char* library_text(Write write) {
    // The first try goes to the stack, so the heap block is allocated once, at its exact size.
    // `write` returns the full length without the terminator, even when the text was cut short.
    // For n = 40, 41 bytes are allocated and copied from here. For n = 300, 301 bytes are
    // allocated and `write` runs again into them. The caller releases the result with std::free.
    char first[256];
    const std::size_t n = write(first, sizeof first);
    std::size_t size = 0;
    // Guards the one byte added for the terminator: were n the largest size_t, size would wrap to
    // 0 and the block would be too small.
    if (!checked_add(n, std::size_t{1}, size)) return nullptr;
    char* text = static_cast<char*>(std::malloc(size));
    if (text == nullptr) return nullptr;
    // Strictly less, because the terminator needs a byte too: a text of 255 characters fits in
    // `first`, while one of 256 was truncated and has to be written again.
    if (n < sizeof first)
        std::memcpy(text, first, size);
    else
        write(text, size);
    return text;
}

// `text` must not be null; callers with an optional text test it first. The n + 1 bytes include
// the terminator, and the copy is released with std::free. A null result means that no memory
// could be had.
char* copy_text(const char* text) {
    const std::size_t n = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy != nullptr) std::memcpy(copy, text, n + 1);
    return copy;
}

// strerror_r is the XSI one (an int) or the GNU one (the text), by the C library's choice.
[[maybe_unused]] const char* strerror_result(int rc, const char* buffer) { return rc == 0 ? buffer : "Unknown error"; }
// The GNU call may return a text of its own and leave the buffer untouched, so its return value is
// what counts. Overload resolution on the type of strerror_r's result picks this function or the
// one above, and the one not picked would otherwise raise an unused warning.
[[maybe_unused]] const char* strerror_result(const char* text, const char*) { return text; }

// The result may point into `buffer`, so it is good only as long as the caller's array is. Taking
// the array by reference fixes its size at 256, which keeps sizeof the size of the array and not
// of a pointer.
const char* system_words(int error_number, char (&buffer)[256]) {
    return strerror_result(strerror_r(error_number, buffer, sizeof buffer), buffer);
}

// The name of a system error number ("ENOENT"), the same on every platform
// where the number is not; null for 0 and for a number not named here. The
// POSIX names: the ones a file's read or write can end with, and the rest.
const char* errno_name(int error_number) {
    struct Name {
        int number;
        const char* name;
    };
    // Every entry has its own #ifdef because a C library need not define all of these names; one
    // without a guard would stop the build where it is missing. The search below returns the first
    // match, so the order would matter if two entries had equal numbers.
    static constexpr Name kNames[] = {
#ifdef E2BIG
        {E2BIG, "E2BIG"},
#endif
#ifdef EACCES
        {EACCES, "EACCES"},
#endif
#ifdef EADDRINUSE
        {EADDRINUSE, "EADDRINUSE"},
#endif
#ifdef EADDRNOTAVAIL
        {EADDRNOTAVAIL, "EADDRNOTAVAIL"},
#endif
#ifdef EAFNOSUPPORT
        {EAFNOSUPPORT, "EAFNOSUPPORT"},
#endif
#ifdef EAGAIN
        {EAGAIN, "EAGAIN"},
#endif
#ifdef EALREADY
        {EALREADY, "EALREADY"},
#endif
#ifdef EBADF
        {EBADF, "EBADF"},
#endif
#ifdef EBADMSG
        {EBADMSG, "EBADMSG"},
#endif
#ifdef EBUSY
        {EBUSY, "EBUSY"},
#endif
#ifdef ECANCELED
        {ECANCELED, "ECANCELED"},
#endif
#ifdef ECHILD
        {ECHILD, "ECHILD"},
#endif
#ifdef ECONNABORTED
        {ECONNABORTED, "ECONNABORTED"},
#endif
#ifdef ECONNREFUSED
        {ECONNREFUSED, "ECONNREFUSED"},
#endif
#ifdef ECONNRESET
        {ECONNRESET, "ECONNRESET"},
#endif
#ifdef EDEADLK
        {EDEADLK, "EDEADLK"},
#endif
#ifdef EDESTADDRREQ
        {EDESTADDRREQ, "EDESTADDRREQ"},
#endif
#ifdef EDOM
        {EDOM, "EDOM"},
#endif
#ifdef EDQUOT
        {EDQUOT, "EDQUOT"},
#endif
#ifdef EEXIST
        {EEXIST, "EEXIST"},
#endif
#ifdef EFAULT
        {EFAULT, "EFAULT"},
#endif
#ifdef EFBIG
        {EFBIG, "EFBIG"},
#endif
#ifdef EHOSTUNREACH
        {EHOSTUNREACH, "EHOSTUNREACH"},
#endif
#ifdef EIDRM
        {EIDRM, "EIDRM"},
#endif
#ifdef EILSEQ
        {EILSEQ, "EILSEQ"},
#endif
#ifdef EINPROGRESS
        {EINPROGRESS, "EINPROGRESS"},
#endif
#ifdef EINTR
        {EINTR, "EINTR"},
#endif
#ifdef EINVAL
        {EINVAL, "EINVAL"},
#endif
#ifdef EIO
        {EIO, "EIO"},
#endif
#ifdef EISCONN
        {EISCONN, "EISCONN"},
#endif
#ifdef EISDIR
        {EISDIR, "EISDIR"},
#endif
#ifdef ELOOP
        {ELOOP, "ELOOP"},
#endif
#ifdef EMFILE
        {EMFILE, "EMFILE"},
#endif
#ifdef EMLINK
        {EMLINK, "EMLINK"},
#endif
#ifdef EMSGSIZE
        {EMSGSIZE, "EMSGSIZE"},
#endif
#ifdef EMULTIHOP
        {EMULTIHOP, "EMULTIHOP"},
#endif
#ifdef ENAMETOOLONG
        {ENAMETOOLONG, "ENAMETOOLONG"},
#endif
#ifdef ENETDOWN
        {ENETDOWN, "ENETDOWN"},
#endif
#ifdef ENETRESET
        {ENETRESET, "ENETRESET"},
#endif
#ifdef ENETUNREACH
        {ENETUNREACH, "ENETUNREACH"},
#endif
#ifdef ENFILE
        {ENFILE, "ENFILE"},
#endif
#ifdef ENOBUFS
        {ENOBUFS, "ENOBUFS"},
#endif
#ifdef ENODEV
        {ENODEV, "ENODEV"},
#endif
#ifdef ENOENT
        {ENOENT, "ENOENT"},
#endif
#ifdef ENOEXEC
        {ENOEXEC, "ENOEXEC"},
#endif
#ifdef ENOLCK
        {ENOLCK, "ENOLCK"},
#endif
#ifdef ENOLINK
        {ENOLINK, "ENOLINK"},
#endif
#ifdef ENOMEM
        {ENOMEM, "ENOMEM"},
#endif
#ifdef ENOMSG
        {ENOMSG, "ENOMSG"},
#endif
#ifdef ENOPROTOOPT
        {ENOPROTOOPT, "ENOPROTOOPT"},
#endif
#ifdef ENOSPC
        {ENOSPC, "ENOSPC"},
#endif
#ifdef ENOSYS
        {ENOSYS, "ENOSYS"},
#endif
#ifdef ENOTCONN
        {ENOTCONN, "ENOTCONN"},
#endif
#ifdef ENOTDIR
        {ENOTDIR, "ENOTDIR"},
#endif
#ifdef ENOTEMPTY
        {ENOTEMPTY, "ENOTEMPTY"},
#endif
#ifdef ENOTRECOVERABLE
        {ENOTRECOVERABLE, "ENOTRECOVERABLE"},
#endif
#ifdef ENOTSOCK
        {ENOTSOCK, "ENOTSOCK"},
#endif
#ifdef ENOTSUP
        {ENOTSUP, "ENOTSUP"},
#endif
#ifdef ENOTTY
        {ENOTTY, "ENOTTY"},
#endif
#ifdef ENXIO
        {ENXIO, "ENXIO"},
#endif
#ifdef EOVERFLOW
        {EOVERFLOW, "EOVERFLOW"},
#endif
#ifdef EOWNERDEAD
        {EOWNERDEAD, "EOWNERDEAD"},
#endif
#ifdef EPERM
        {EPERM, "EPERM"},
#endif
#ifdef EPIPE
        {EPIPE, "EPIPE"},
#endif
#ifdef EPROTO
        {EPROTO, "EPROTO"},
#endif
#ifdef EPROTONOSUPPORT
        {EPROTONOSUPPORT, "EPROTONOSUPPORT"},
#endif
#ifdef EPROTOTYPE
        {EPROTOTYPE, "EPROTOTYPE"},
#endif
#ifdef ERANGE
        {ERANGE, "ERANGE"},
#endif
#ifdef EROFS
        {EROFS, "EROFS"},
#endif
#ifdef ESPIPE
        {ESPIPE, "ESPIPE"},
#endif
#ifdef ESRCH
        {ESRCH, "ESRCH"},
#endif
#ifdef ESTALE
        {ESTALE, "ESTALE"},
#endif
#ifdef ETIMEDOUT
        {ETIMEDOUT, "ETIMEDOUT"},
#endif
#ifdef ETXTBSY
        {ETXTBSY, "ETXTBSY"},
#endif
#ifdef EXDEV
        {EXDEV, "EXDEV"},
#endif
    };
    if (error_number == 0) return nullptr;
    // Where two names share a number (EAGAIN and EWOULDBLOCK, ENOTSUP and
    // EOPNOTSUPP), the table holds the one POSIX requires.
    for (const Name& n : kNames)
        if (n.number == error_number) return n.name;
    // The report then has null under "errno", while the words of the error can still appear under
    // "error".
    return nullptr;
}

// Takes an int and checks the range first, because tool_profile() indexes the table without a
// check. A value that names no row, as a conversion without a settled kind can hold, gives a null
// pointer, which JsonWriter::field() writes as null.
const char* kind_name(int kind) {
    return kind >= 0 && kind < OLDFMT_KIND_COUNT ? tool_profile(static_cast<oldfmt_kind>(kind)).kind_name : nullptr;
}
const char* tool_name(int kind) {
    return kind >= 0 && kind < OLDFMT_KIND_COUNT ? tool_profile(static_cast<oldfmt_kind>(kind)).tool_name : nullptr;
}
// Anything other than the compressed form is called plain, so callers must first make sure that a
// form is known and pass null to the writer themselves when it is not.
const char* form_name(oldfmt_container form) { return form == OLDFMT_CONTAINER_COMPRESSED ? "compressed" : "plain"; }

// Writes the names of the kinds whose bits are set, in table order whatever order they were found
// in. Row i of the table is kind i, so a mask of 9 (bits 0 and 3) gives ["keyframe","snapshot"],
// and a mask of 0 gives an empty array rather than null.
void write_kinds(JsonWriter& out, std::uint32_t kinds) {
    out.begin_array();
    for (const ToolProfile& row : kToolTable)
        if (kinds & (1u << row.kind)) out.string(row.kind_name);
    out.end_array();
}

// Four bytes in the order they are stored, as a string: 0a ff 00 7b becomes "0aff007b". A JSON
// number would lose the leading zeros. The buffer holds the eight digits and the terminator.
void write_hex4(JsonWriter& out, const unsigned char* bytes) {
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
    out.string(text);
}

// A negative index means that the loss has no such position, and is written as null; 0 is a real
// first position and is written as 0.
void write_index(JsonWriter& out, const char* name, std::int32_t index) {
    out.key(name);
    index < 0 ? out.null() : out.integer(index);
}

// One loss; offsets count in the newer body (or in a keyframe item's rebuilt chain).
void write_loss(JsonWriter& out, const oldfmt_loss& l) {
    // A dropped value has no counterpart in the older body, so new_value, old_value and rule are
    // null together for this type. The keys are still written, which gives every loss the same set
    // of fields.
    const bool has_values = l.type != OLDFMT_LOSS_DROPPED;
    out.begin_object();
    out.field("block", oldfmt_block_name(l.block));
    write_index(out, "block_index", l.block_index);
    write_index(out, "entry", l.entry);
    write_index(out, "group", l.group);
    out.field("holds_data", l.holds_data != 0);
    out.field("in_item_chain", l.in_item_chain != 0);
    write_index(out, "item", l.item);
    out.key("new_value");
    has_values ? out.unsigned_integer(l.new_value) : out.null();
    out.key("nonzero");
    out.unsigned_integer(l.nonzero);
    out.key("offset");
    out.unsigned_integer(l.offset);
    out.key("old_value");
    has_values ? out.unsigned_integer(l.old_value) : out.null();
    out.field("parent", oldfmt_block_name(l.parent));
    write_index(out, "record", l.record);
    write_index(out, "record_type", l.record_type);
    out.field("rule", has_values ? oldfmt_loss_rule_name(l.rule) : nullptr);
    // Most of the work of library_text() done in place: a loss text of up to 255 characters needs
    // no heap memory, which matters because this runs once for each loss in a list. Only a longer
    // text is fetched again in full.
    char first[256];
    const std::size_t n = oldfmt_loss_text(&l, first, sizeof first);
    if (n < sizeof first) {
        out.field("text", std::string_view(first, n));
    } else {
        char* whole = library_text([&](char* at, std::size_t size) { return oldfmt_loss_text(&l, at, size); });
        // The writer refuses the whole text once fail() is called, so the empty string written
        // next never reaches a reader; it only lets the function go on to its end without a
        // special path.
        if (whole == nullptr) out.fail();
        out.field("text", whole ? std::string_view(whole, n) : std::string_view());
        std::free(whole);
    }
    out.field("type", oldfmt_loss_type_name(l.type));
    out.key("width");
    out.unsigned_integer(l.width);
    out.end_object();
}

// What a conversion loses, as every face shows it; null where it was refused.
// Returns false when memory ran out.
bool write_losses(JsonWriter& out, const oldfmt_losses& l, bool with_list) {
    // The key goes out before anything can fail. A return of false therefore leaves a key without
    // a value in the writer, and the caller must call out.fail(), as the callers here do, so that
    // the broken text is refused.
    out.key("losses");
    // Structures fresh from new_losses() have `reported` at 0, so a refused conversion, a plan
    // without an action and a file that was not read all end up here as null, distinct from an
    // object with a count of 0.
    if (!l.reported) {
        out.null();
        return true;
    }
    char* summary = library_text([&](char* at, std::size_t size) { return oldfmt_losses_summary(&l, at, size); });
    if (summary == nullptr) return false;
    out.begin_object();
    out.key("count");
    out.unsigned_integer(l.count);
    out.key("holding_data");
    out.unsigned_integer(l.holding_data);
    out.key("list");
    // Without the loss-list option the list is null, not an empty array, so that a reader can tell
    // "not asked for" from "nothing lost". The count and the summary are given either way.
    if (with_list) {
        out.begin_array();
        for (std::size_t i = 0; i < l.count; ++i) write_loss(out, l.losses[i]);
        out.end_array();
    } else {
        out.null();
    }
    // Judged by the losses that hold data, not by their number: with a count of 3 and holding_data
    // of 0 this is true although three losses are counted.
    out.field("loses_nothing", l.holding_data == 0);
    out.field("summary", summary);
    out.end_object();
    std::free(summary);
    return true;
}

// struct_size must hold the size of the structure before it is handed to the library, so a zeroed
// structure alone will not do. The other members start at zero: no list and nothing reported.
oldfmt_losses new_losses() {
    oldfmt_losses l{};
    l.struct_size = sizeof l;
    return l;
}

// Kind and versions start at their "none" values because 0 is a real kind (keyframe) and would be
// taken for an answer. A report whose file was not read keeps these values.
oldfmt_conversion new_conversion() {
    oldfmt_conversion c{};
    c.struct_size = sizeof c;
    c.kind = OLDFMT_KIND_AUTO;
    c.from_version = c.to_version = OLDFMT_NO_VERSION;
    return c;
}

// Frees the list and resets the structure, so that it can be filled by another call and the
// destructor doesn't free the same list again.
void drop_losses(oldfmt_losses& l) {
    oldfmt_free(l.losses);
    l = new_losses();
}

}  // namespace

// The facts a report is serialised from; kept so that it can be serialised
// again when the caller's own step fails.
struct oldfmt_report {
    // This and the other facts feed serialise(); `json` is derived from them. Code that changes a
    // fact after the report was built has to serialise again, as fail_report() does, or the text
    // and the accessor functions disagree.
    oldfmt_operation operation = OLDFMT_OPERATION_INFO;
    bool loss_list = false;
    // For CHECK this is the status of converting with the caller's options, not the verdict on the
    // file, which is in verdict_status and verdict.ok.
    oldfmt_status status = OLDFMT_STATUS_OK;  // the file's
    char* reason = nullptr;                   // the caller's words, or null for the library's
    bool failed_by_caller = false;            // oldfmt_report_fail(): the status is the caller's step's
    int error_number = 0;                     // the system's error behind the status, or 0
    // Decides whether size, kind, version and the like are shown or null. fail_report() also
    // clears it for INFO and CHECK, so there it can be false for a file whose bytes were once
    // present.
    bool read = false;                        // the library had the file's bytes
    bool up_to_date = false;                  // CONVERT: its output is already up to date; not read
    std::size_t in_size = 0;

    // CONVERT, and CHECK's status and action.
    oldfmt_conversion conversion = new_conversion();
    oldfmt_losses losses = new_losses();  // CONVERT's and CHECK's

    // CHECK.
    char* release = nullptr;
    // Whether the judgement itself could be made. verdict.ok counts only when this is
    // OLDFMT_STATUS_OK.
    oldfmt_status verdict_status = OLDFMT_STATUS_OK;  // oldfmt_check()'s own
    oldfmt_verdict verdict{};
    char* verdict_reason = nullptr;

    // INFO.
    oldfmt_inspection inspection{};
    oldfmt_file_info info{};
    // One slot for each kind, since every kind can be a candidate at most once. Only the first
    // plan_count slots are in use, packed without gaps, so the index is not the kind; plan.kind
    // tells that.
    struct Plan {
        oldfmt_plan plan;
        oldfmt_losses losses;
    } plans[OLDFMT_KIND_COUNT] = {};
    int plan_count = 0;

    // Owned by the report and handed out by oldfmt_report_json(). serialise() replaces it, and
    // only once the new text is complete.
    char* json = nullptr;
    std::size_t json_length = 0;

    // Two owners of memory meet here: what the library calls returned goes back through
    // oldfmt_free(), what this code took with malloc goes through std::free. Freeing null does
    // nothing, so a report abandoned halfway through building can be deleted as it is.
    ~oldfmt_report() {
        std::free(reason);
        oldfmt_free(conversion.output);
        oldfmt_free(losses.losses);
        std::free(release);
        std::free(verdict_reason);
        for (int i = 0; i < plan_count; ++i) oldfmt_free(plans[i].losses.losses);
        std::free(json);
    }

    oldfmt_action action() const { return operation == OLDFMT_OPERATION_INFO ? OLDFMT_ACTION_NONE : conversion.action; }
    // Being up to date counts only while the status is OK. Once oldfmt_report_fail() has set
    // another status, the outcome follows from that status and the action like that of any other
    // file.
    oldfmt_outcome outcome() const {
        return up_to_date && status == OLDFMT_STATUS_OK ? OLDFMT_OUTCOME_UP_TO_DATE : oldfmt_outcome_of(status, action());
    }
};

namespace {

// ---- The records -----------------------------------------------------------

void write_convert(JsonWriter& out, const oldfmt_report& r) {
    const oldfmt_conversion& c = r.conversion;
    const oldfmt_outcome outcome = r.outcome();
    // Output size and target version are shown only for a conversion that succeeded and was
    // carried out. An up-to-date file has status OK as well, but nothing was converted, so both
    // are null.
    const bool delivered = r.status == OLDFMT_STATUS_OK && !r.up_to_date;
    std::uint32_t override_kinds = 0;
    // Overrides are asked for only when the conversion saw the file's bytes; otherwise `c` holds
    // just its starting values. override_kinds is used further down only if OLDFMT_OVERRIDE_KIND
    // is among the bits returned.
    const unsigned overrides = r.read ? oldfmt_conversion_overrides(&c, &override_kinds) : 0u;
    out.begin_object();
    out.field("action", oldfmt_outcome_action(outcome));
    out.key("candidate_kinds");
    write_kinds(out, c.candidate_kinds);
    out.field("checksum_ignored", c.checksum_ignored != 0);
    out.field("container", r.read && c.in_body_length > 0 ? form_name(c.container) : nullptr);
    out.field("errno", errno_name(r.error_number));
    out.key("error");
    // The order of these cases matters. The caller's own words win over any library text, a lossy
    // skip is explained by its losses, and the conversion's reason comes last because it fits only
    // when the conversion itself failed on bytes it had read.
    if (r.status == OLDFMT_STATUS_OK) {
        out.null();
    } else if (r.reason != nullptr) {
        out.string(r.reason);
    } else if (r.status == OLDFMT_STATUS_LOSSY) {
        // A file skipped as lossy: what it would lose is why.
        char* summary = library_text([&](char* at, std::size_t size) { return oldfmt_losses_summary(&r.losses, at, size); });
        if (summary == nullptr) out.fail();  // refuses the text
        out.string(summary ? summary : "");
        std::free(summary);
    } else if (!r.read || r.failed_by_caller) {
        // The conversion's own reason tells of the conversion, not of the
        // caller's step that failed after it (writing the output).
        out.string(oldfmt_status_message(r.status));
    } else {
        // Reached only for a file that was read, whose conversion was refused, and for which no
        // later step failed; only then does `c` hold the cause.
        char* reason = library_text([&](char* at, std::size_t size) { return oldfmt_conversion_reason(&c, at, size); });
        if (reason == nullptr) out.fail();
        out.string(reason ? reason : "");
        std::free(reason);
    }
    out.key("from_version");
    // The version is byte 3 of the body, so it takes at least four bytes to have one. A body of 3
    // bytes shows its container above but has null here.
    r.read && c.in_body_length >= 4 ? out.integer(c.from_version) : out.null();
    out.key("in_size");
    r.read ? out.unsigned_integer(r.in_size) : out.null();
    out.field("kind", r.read ? kind_name(c.kind) : nullptr);
    out.field("kind_mismatch_ignored", c.kind_mismatch_ignored != 0);
    // The losses are shown for a lossy skip as well as for a delivered file, because they come
    // from r.losses and do not depend on the status.
    if (!write_losses(out, r.losses, r.loss_list)) out.fail();
    out.key("out_size");
    delivered ? out.unsigned_integer(c.output_size) : out.null();
    out.field("outcome", oldfmt_outcome_name(outcome));
    out.key("overrides");
    out.begin_object();
    // A file that --lossless skipped goes through without it.
    out.field("accept_loss", r.status == OLDFMT_STATUS_LOSSY);
    out.field("force", (overrides & OLDFMT_CONVERT_FORCE) != 0);
    out.field("ignore_checksum", (overrides & OLDFMT_CONVERT_IGNORE_CHECKSUM) != 0);
    out.key("kinds");
    write_kinds(out, (overrides & OLDFMT_OVERRIDE_KIND) ? override_kinds : 0u);
    out.end_object();
    out.field("status", oldfmt_status_name(r.status));
    out.key("to_version");
    delivered ? out.integer(c.to_version) : out.null();
    out.field("tool", r.read ? tool_name(c.kind) : nullptr);
    out.end_object();
}

void write_check(JsonWriter& out, const oldfmt_report& r) {
    const oldfmt_verdict& v = r.verdict;
    // The verdict's fields mean something only if the file was read and oldfmt_check() could judge
    // it; all of them are passed through this flag.
    const bool judged = r.read && r.verdict_status == OLDFMT_STATUS_OK;
    // The verdict's flags have three states: negative is "not determined" and becomes null, 0
    // becomes false, and anything else true. Converting a negative value straight to bool would
    // show it as true.
    const auto flag = [&](const char* name, int value) {
        out.key(name);
        judged && value >= 0 ? out.boolean(value != 0) : out.null();
    };
    const bool ok = judged && v.ok != 0;
    out.begin_object();
    out.field("action", oldfmt_outcome_action(r.outcome()));
    flag("checksum_ok", v.checksum_ok);
    flag("container_ok", v.container_ok);
    out.field("errno", errno_name(r.error_number));
    out.key("error");
    // From the outermost failure inward: a file that was not read, then a check that could not be
    // made, then a file that was judged and found wanting. Only the last has a verdict_reason.
    if (ok)
        out.null();
    else if (!r.read)
        out.string(r.reason ? r.reason : oldfmt_status_message(r.status));
    else if (!judged)
        out.string(oldfmt_status_message(r.verdict_status));
    else
        out.string(r.verdict_reason ? r.verdict_reason : "");
    const char* kind = judged ? kind_name(v.kind) : nullptr;
    out.field("kind", kind);
    out.field("layout", judged ? v.layout_name : nullptr);
    if (!write_losses(out, r.losses, r.loss_list)) out.fail();
    out.field("ok", ok);
    out.field("release", r.release ? r.release : "");
    // "ok" above comes from the verdict, this from converting with the caller's options. Neither
    // is derived from the other, so a reader must not take an OK status for a passed check.
    out.field("status", oldfmt_status_name(r.status));
    out.key("target_version");
    kind ? out.integer(v.target_version) : out.null();
    out.key("version");
    // version_ok below zero means that no version was determined, so the number in v.version is
    // not shown.
    judged && v.version_ok >= 0 ? out.integer(v.version) : out.null();
    flag("version_ok", v.version_ok);
    out.end_object();
}

void write_info(JsonWriter& out, const oldfmt_report& r) {
    const oldfmt_file_info& info = r.info;
    // Two levels of knowledge: `opened` means that the bytes were there, which is enough for the
    // checksums, the stored length and the user mark; `readable` means that a container form also
    // gave a body, which the body length, container and version need.
    const bool opened = r.read;
    const bool readable = opened && r.inspection.readable;
    out.begin_object();
    out.key("body_length");
    readable ? out.unsigned_integer(info.body_length) : out.null();
    out.key("checksum_computed");
    opened ? write_hex4(out, info.checksum_computed) : out.null();
    out.key("checksum_ok");
    opened ? out.boolean(info.checksum_ok != 0) : out.null();
    out.key("checksum_stored");
    opened ? write_hex4(out, info.checksum_stored) : out.null();
    out.field("container", readable ? form_name(r.inspection.container) : nullptr);
    out.field("errno", errno_name(r.error_number));
    out.key("error");
    if (!opened) {
        out.string(r.reason ? r.reason : oldfmt_status_message(r.status));
    } else if (readable) {
        out.null();
    } else {
        char* reason =
            library_text([&](char* at, std::size_t size) { return oldfmt_inspection_reason(&r.inspection, at, size); });
        // As in write_convert(), a missing text spoils the whole report rather than showing an
        // empty reason: the empty string below is written into a text that is already refused.
        if (reason == nullptr) out.fail();
        out.string(reason ? reason : "");
        std::free(reason);
    }
    out.key("kinds");
    write_kinds(out, opened ? r.inspection.candidate_kinds : 0u);
    out.key("plans");
    out.begin_array();
    for (int i = 0; i < r.plan_count; ++i) {
        const oldfmt_plan& p = r.plans[i].plan;
        // A refused plan still appears, with its kind and source version, but has no version to
        // convert to. Its losses were left unreported by build_info(), so they are null too.
        const bool refused = p.action == OLDFMT_ACTION_NONE;
        out.begin_object();
        out.field("action", p.action_name);
        out.field("from_version", p.from_version);
        out.field("kind", kind_name(p.kind));
        if (!write_losses(out, r.plans[i].losses, r.loss_list)) out.fail();
        out.key("to_version");
        refused ? out.null() : out.integer(p.to_version);
        out.field("tool", tool_name(p.kind));
        out.end_object();
    }
    out.end_array();
    // A file that was not read gets the reader's own code for one that cannot be opened, so the
    // field is a number in both cases.
    out.field("reader_result", opened ? info.reader_result : OLDFMT_READ_CANNOT_OPEN);
    out.field("status", oldfmt_status_name(r.status));
    out.key("stored_length");
    opened ? out.unsigned_integer(info.stored_length) : out.null();
    out.key("user_mark");
    opened ? out.integer(info.user_mark) : out.null();
    out.key("version");
    readable && info.has_version ? out.integer(info.version) : out.null();
    out.end_object();
}

// Serialises the report again from its facts; false when memory ran out (the
// report keeps its former text).
bool serialise(oldfmt_report& r) {
    JsonWriter out;
    switch (r.operation) {
        case OLDFMT_OPERATION_INFO: write_info(out, r); break;
        case OLDFMT_OPERATION_CHECK: write_check(out, r); break;
        case OLDFMT_OPERATION_CONVERT: write_convert(out, r); break;
    }
    // The writer may have met a failed allocation at any point; take() is where it shows. The old
    // text is freed only after the new one is in hand, and from then on pointers obtained earlier
    // from oldfmt_report_json() are no longer valid.
    std::size_t length = 0;
    char* json = out.text().take(&length);
    if (json == nullptr) return false;
    std::free(r.json);
    r.json = json;
    r.json_length = length;
    return true;
}

// ---- Building --------------------------------------------------------------

bool valid_operation(oldfmt_operation operation) {
    // The value comes from callers in C, where an enumeration can hold any number. The switches on
    // the operation have no default case, so other values must be stopped here.
    return operation == OLDFMT_OPERATION_INFO || operation == OLDFMT_OPERATION_CHECK ||
           operation == OLDFMT_OPERATION_CONVERT;
}

// The options of a report call as this library knows them, checked: a
// release is needed but for INFO.
bool take_options(oldfmt_operation operation, const oldfmt_convert_options* options, oldfmt_convert_options& own,
                  oldfmt_status& refusal) {
    own = oldfmt_convert_options{};
    own.struct_size = sizeof own;
    own.kind = OLDFMT_KIND_AUTO;
    // The refusal is set in advance, so each plain `return false` below means an invalid argument;
    // only the unknown release replaces it. It has no meaning when the function returns true.
    refusal = OLDFMT_STATUS_INVALID_ARGUMENT;
    // INFO can do without options and then runs with the defaults just set. CHECK and CONVERT need
    // a release, which only the options can carry.
    if (options == nullptr) return operation == OLDFMT_OPERATION_INFO;
    // Has to come before the copy: only a structure whose stated size is accepted is read further.
    if (!struct_size_ok(options)) return false;
    own = taken_in(*options);
    // The kind may be AUTO or a row of the table. Unknown flag bits are refused instead of
    // ignored, so a caller learns that an option has no effect here.
    if (own.kind < OLDFMT_KIND_AUTO || own.kind >= OLDFMT_KIND_COUNT ||
        (own.flags & ~(kConvertFlags | OLDFMT_REPORT_LOSS_LIST)) != 0)
        return false;
    // INFO leaves before the release is looked at, so a null or unknown release is no error for
    // it.
    if (operation == OLDFMT_OPERATION_INFO) return true;
    if (own.release == nullptr) return false;
    if (!is_known_release(own.release)) {
        refusal = OLDFMT_STATUS_UNKNOWN_RELEASE;
        return false;
    }
    return true;
}

oldfmt_report* new_report(oldfmt_operation operation, const oldfmt_convert_options& options) {
    oldfmt_report* r = new (std::nothrow) oldfmt_report;
    if (r == nullptr) return nullptr;
    r->operation = operation;
    r->loss_list = (options.flags & OLDFMT_REPORT_LOSS_LIST) != 0;
    // Copied because the report outlives the caller's options and serialises the release again
    // after a failure. take_options() has already refused a null release for CHECK, which
    // copy_text() relies on.
    if (operation == OLDFMT_OPERATION_CHECK && (r->release = copy_text(options.release)) == nullptr) {
        delete r;
        return nullptr;
    }
    return r;
}

// What converting as `options` does and loses, into r.conversion and r.losses.
oldfmt_status convert_into(oldfmt_report& r, std::span<const std::uint8_t> file, oldfmt_convert_options options) {
    // `options` is a copy, so the caller's flags keep the loss-list bit. The conversion gets only
    // the bits that concern it.
    options.flags &= kConvertFlags;
    const oldfmt_status status = oldfmt_convert_losses(file.data(), file.size(), &options, &r.conversion, &r.losses);
    return status;
}

// INFO: what the file is, and each candidate kind's plan with what copying or
// converting as that kind loses: its body as the kind's container form reads
// it, taken by oldfmt_body_losses(), the converter a forced conversion that
// ignores the checksum runs (the checksum and the layout are reported apart;
// every release has the same target). The body of each form is read once for
// all its kinds, and no new file is made: only the losses are wanted.
bool build_info(oldfmt_report& r, std::span<const std::uint8_t> file) {
    // Both sizes have to be set before oldfmt_inspect() fills the structures. Returning false from
    // here on means only that memory ran out; an unreadable file is a valid result, told by
    // r.status.
    r.inspection.struct_size = sizeof r.inspection;
    r.info.struct_size = sizeof r.info;
    r.status = oldfmt_inspect(file.data(), file.size(), &r.inspection, &r.info);
    if (r.status == OLDFMT_STATUS_OUT_OF_MEMORY) return false;
    // Without a body or a version byte there is nothing to plan from, so the report is complete
    // with no plans.
    if (!r.inspection.readable || !r.info.has_version) return true;
    struct Body {
        bool read = false;
        oldfmt_status status = OLDFMT_STATUS_OK;
        oldfmt_file_info info{};
        unsigned char* bytes = nullptr;
        // Frees the body on every way out, including the early returns when memory runs out. The
        // losses are stored in the report, so the bodies are not needed after the loop.
        ~Body() { oldfmt_free(bytes); }
    } bodies[2];
    for (const ToolProfile& row : kToolTable) {
        if (!(r.inspection.candidate_kinds & (1u << row.kind))) continue;
        oldfmt_report::Plan& plan = r.plans[r.plan_count];
        plan.plan.struct_size = sizeof plan.plan;
        plan.losses = new_losses();
        // The slot is claimed only by the increment below. A kind that cannot be planned leaves
        // plan_count as it was, and the next candidate uses the same slot again.
        if (oldfmt_plan_kind(row.kind, r.info.version, &plan.plan) != OLDFMT_STATUS_OK) continue;
        // Counted before the losses are gathered, because the destructor frees the lists of
        // counted plans only; a failure further down then still releases what this plan holds.
        ++r.plan_count;
        if (plan.plan.action == OLDFMT_ACTION_NONE) continue;
        const oldfmt_container form = row.compressed ? OLDFMT_CONTAINER_COMPRESSED : OLDFMT_CONTAINER_PLAIN;
        Body& body = bodies[form];
        if (!body.read) {
            // Set before the attempt, so a form that cannot be read is tried once and not again
            // for every other kind of that form. The outcome stays in body.status.
            body.read = true;
            body.info.struct_size = sizeof body.info;
            body.status = oldfmt_read(file.data(), file.size(), form, &body.info, &body.bytes);
        }
        if (body.status == OLDFMT_STATUS_OUT_OF_MEMORY) return false;
        if (body.status != OLDFMT_STATUS_OK) continue;  // nothing to convert: no losses
        // Only the snapshot row has sets_is_user; for the other kinds the mark in the header has
        // no influence on the converter and 0 is passed.
        const int is_user = row.sets_is_user && body.info.user_mark == 'U';
        if (oldfmt_body_losses(row.kind, body.bytes, body.info.body_length, is_user, &plan.losses) ==
            OLDFMT_STATUS_OUT_OF_MEMORY)
            return false;
    }
    return true;
}

// CHECK: the release's verdict (a named kind taken as named), the status that
// converting with the caller's options gives, and what converting for the
// release loses, a named kind taken as named.
bool build_check(oldfmt_report& r, std::span<const std::uint8_t> file, const oldfmt_convert_options& options) {
    r.verdict.struct_size = sizeof r.verdict;
    char first[256];
    r.verdict_status =
        oldfmt_check(file.data(), file.size(), options.release, options.kind, &r.verdict, first, sizeof first);
    if (r.verdict_status == OLDFMT_STATUS_OUT_OF_MEMORY) return false;
    // A reason is kept only for a file that was judged and failed. If the check itself could not
    // be made, write_check() uses the text of verdict_status instead.
    if (r.verdict_status == OLDFMT_STATUS_OK && !r.verdict.ok) {
        // A reason longer than the first try is judged again into room for
        // all of it; that judgement can run out of memory too.
        const std::size_t n = r.verdict.reason_length;
        std::size_t size = 0;
        if (!checked_add(n, std::size_t{1}, size)) return false;
        if ((r.verdict_reason = static_cast<char*>(std::malloc(size))) == nullptr) return false;
        // reason_length leaves out the terminator, so 255 characters still fit in `first` and 256
        // do not. The second call repeats the check with the same file and options, this time with
        // size bytes for the text.
        if (n < sizeof first)
            std::memcpy(r.verdict_reason, first, size);
        else if (oldfmt_check(file.data(), file.size(), options.release, options.kind, &r.verdict, r.verdict_reason,
                              size) != OLDFMT_STATUS_OK)
            return false;
    }
    // The flags under which the losses are to be measured: a named kind is forced, while an
    // automatic one uses no flags at all.
    const unsigned as_named = options.kind == OLDFMT_KIND_AUTO ? 0u : OLDFMT_CONVERT_FORCE;
    r.status = convert_into(r, file, options);
    // A check produces no file; only status, action and losses are wanted from this conversion.
    // The pointer is cleared so that the destructor doesn't free the output twice and
    // oldfmt_report_output() reports none.
    oldfmt_free(r.conversion.output);
    r.conversion.output = nullptr;
    if (r.status == OLDFMT_STATUS_OUT_OF_MEMORY) return false;
    // The losses just gathered can stay if the caller's flags were those already. With a named
    // kind and no flags, 0 differs from FORCE, so the losses are measured again with FORCE while
    // r.status and the action stay those of the unforced conversion. The loss-list bit is masked
    // out and causes no second run.
    if ((options.flags & kConvertFlags) != as_named) {
        drop_losses(r.losses);
        oldfmt_convert_options named = options;
        named.flags = as_named;
        // Receives the second conversion's details, which are thrown away so that they don't
        // overwrite the action kept in r.conversion.
        oldfmt_conversion ignored = new_conversion();
        if (oldfmt_convert_losses(file.data(), file.size(), &named, &ignored, &r.losses) == OLDFMT_STATUS_OUT_OF_MEMORY)
            return false;
        oldfmt_free(ignored.output);
    }
    return true;
}

// Takes ownership of `r`: it is either handed to the caller or deleted. On failure *report keeps
// the null that the entry points stored, so a caller sees a whole report or none.
oldfmt_status finish(oldfmt_report* r, bool built, oldfmt_report** report) {
    if (!built || !serialise(*r)) {
        delete r;
        return OLDFMT_STATUS_OUT_OF_MEMORY;
    }
    *report = r;
    return OLDFMT_STATUS_OK;
}

oldfmt_status report_of_bytes(oldfmt_operation operation, std::span<const std::uint8_t> file,
                              const oldfmt_convert_options& options, oldfmt_report** report) {
    oldfmt_report* r = new_report(operation, options);
    if (r == nullptr) return OLDFMT_STATUS_OUT_OF_MEMORY;
    // Set for an empty file too: "read" means that the bytes were available, not that there were
    // any.
    r->read = true;
    r->in_size = file.size();
    bool built = true;
    switch (operation) {
        case OLDFMT_OPERATION_INFO:
            built = build_info(*r, file);
            break;
        case OLDFMT_OPERATION_CHECK:
            built = build_check(*r, file, options);
            break;
        case OLDFMT_OPERATION_CONVERT:
            // Even OLDFMT_STATUS_OUT_OF_MEMORY is stored as the file's status here, and the call
            // returns OK if the report can be written. For INFO and CHECK the same shortage makes
            // `built` false and the call itself fails.
            r->status = convert_into(*r, file, options);
            // A file that ran out of memory is a result like any other; only
            // the report itself must be whole.
            break;
    }
    return finish(r, built, report);
}

oldfmt_status report_unread(oldfmt_operation operation, const oldfmt_convert_options& options, oldfmt_status status,
                            const char* reason, int error_number, oldfmt_report** report) {
    // `read` stays false and the conversion keeps its starting values, so size, kind and versions
    // come out as null. The reason is copied, which lets callers pass a buffer on their stack.
    oldfmt_report* r = new_report(operation, options);
    if (r == nullptr) return OLDFMT_STATUS_OUT_OF_MEMORY;
    r->status = status;
    r->error_number = error_number;
    if (reason != nullptr && (r->reason = copy_text(reason)) == nullptr) {
        delete r;
        return OLDFMT_STATUS_OUT_OF_MEMORY;
    }
    return finish(r, true, report);
}

// Refuses success as a failure, and also any number that the library has no name for, since the
// status is shown by name in the report.
bool valid_failure(oldfmt_status status) {
    return status != OLDFMT_STATUS_OK && std::string_view(oldfmt_status_name(status)) != "unknown";
}

}  // namespace

extern "C" {

// A null file with size 0 is an empty file, a null file with any other size is refused. *report is
// cleared before the remaining checks, so after every later failure it is null and can be passed
// to oldfmt_report_free().
oldfmt_status oldfmt_report_new(oldfmt_operation operation, const void* file, size_t size,
                                const oldfmt_convert_options* options, oldfmt_report** report) {
    if (report == nullptr) return OLDFMT_STATUS_INVALID_ARGUMENT;
    *report = nullptr;
    oldfmt_convert_options own;
    oldfmt_status refusal;
    if (!valid_operation(operation) || (file == nullptr && size != 0)) return OLDFMT_STATUS_INVALID_ARGUMENT;
    if (!take_options(operation, options, own, refusal)) return refusal;
    return report_of_bytes(operation, {static_cast<const std::uint8_t*>(file), file ? size : 0}, own, report);
}

// A file that cannot be read still yields a report and a return of OK; the failure is in the
// report's status. Other return values mean refused arguments or no memory for the report.
oldfmt_status oldfmt_report_new_file(oldfmt_operation operation, const char* path,
                                     const oldfmt_convert_options* options, oldfmt_report** report) {
    if (report == nullptr) return OLDFMT_STATUS_INVALID_ARGUMENT;
    *report = nullptr;
    oldfmt_convert_options own;
    oldfmt_status refusal;
    if (!valid_operation(operation) || path == nullptr) return OLDFMT_STATUS_INVALID_ARGUMENT;
    if (!take_options(operation, options, own, refusal)) return refusal;
    Buffer bytes;
    switch (read_whole_file(path, bytes)) {
        case WholeFile::read:
            return report_of_bytes(operation, bytes.bytes(), own, report);
        case WholeFile::out_of_memory:
            return report_unread(operation, own, OLDFMT_STATUS_OUT_OF_MEMORY, nullptr, 0, report);
        case WholeFile::cannot_read:
            break;
    }
    // Saved at once, because later calls such as strerror_r() may change errno.
    const int error_number = errno;
    char words[256];
    return report_unread(operation, own, OLDFMT_STATUS_UNREADABLE, system_words(error_number, words), error_number,
                         report);
}

// For a caller that tried to get the file itself and failed. A null reason is allowed; the report
// then uses the library's message for the status.
oldfmt_status oldfmt_report_new_unread(oldfmt_operation operation, const oldfmt_convert_options* options,
                                       oldfmt_status status, const char* reason, oldfmt_report** report) {
    if (report == nullptr) return OLDFMT_STATUS_INVALID_ARGUMENT;
    *report = nullptr;
    oldfmt_convert_options own;
    oldfmt_status refusal;
    if (!valid_operation(operation) || !valid_failure(status)) return OLDFMT_STATUS_INVALID_ARGUMENT;
    if (!take_options(operation, options, own, refusal)) return refusal;
    return report_unread(operation, own, status, reason, 0, report);
}

// Like oldfmt_report_new_unread(), with the system error kept as well. Zero is accepted and means
// that there is none; negative numbers are refused.
oldfmt_status oldfmt_report_new_unread_errno(oldfmt_operation operation, const oldfmt_convert_options* options,
                                             oldfmt_status status, const char* reason, int error_number,
                                             oldfmt_report** report) {
    if (report == nullptr) return OLDFMT_STATUS_INVALID_ARGUMENT;
    *report = nullptr;
    oldfmt_convert_options own;
    oldfmt_status refusal;
    if (!valid_operation(operation) || !valid_failure(status) || error_number < 0)
        return OLDFMT_STATUS_INVALID_ARGUMENT;
    if (!take_options(operation, options, own, refusal)) return refusal;
    return report_unread(operation, own, status, reason, error_number, report);
}

// No file is given and none is read: the status stays OK and the outcome becomes
// OLDFMT_OUTCOME_UP_TO_DATE, while sizes, versions and losses are null. The options are still
// checked as for a conversion, so a release is needed.
oldfmt_status oldfmt_report_new_up_to_date(const oldfmt_convert_options* options, oldfmt_report** report) {
    if (report == nullptr) return OLDFMT_STATUS_INVALID_ARGUMENT;
    *report = nullptr;
    oldfmt_convert_options own;
    oldfmt_status refusal;
    if (!take_options(OLDFMT_OPERATION_CONVERT, options, own, refusal)) return refusal;
    oldfmt_report* r = new_report(OLDFMT_OPERATION_CONVERT, own);
    if (r == nullptr) return OLDFMT_STATUS_OUT_OF_MEMORY;
    r->up_to_date = true;
    return finish(r, true, report);
}

}  // extern "C"

namespace {

// Turns a finished report into a failed one, all or nothing. The order is: copy the reason, save
// the old facts, change them, serialise, and only then free what was replaced. Freeing earlier
// would leave nothing to go back to if the new text can't be made.
oldfmt_status fail_report(oldfmt_report* report, oldfmt_status status, const char* reason, int error_number) {
    if (report == nullptr || !valid_failure(status)) return OLDFMT_STATUS_INVALID_ARGUMENT;
    char* own_reason = nullptr;
    if (reason != nullptr && (own_reason = copy_text(reason)) == nullptr) return OLDFMT_STATUS_OUT_OF_MEMORY;
    oldfmt_report& r = *report;
    // What the failure changes, kept until the report is serialised again, so
    // that a report that cannot be is left as it was.
    struct Facts {
        oldfmt_status status;
        char* reason;
        oldfmt_action action;
        oldfmt_losses losses;
        bool read;
        bool failed_by_caller;
        int error_number;
    };
    // A plain copy of the members: `before` and the report share the old reason and loss list for
    // a moment. The next lines therefore overwrite those members without freeing them.
    const Facts before{r.status, r.reason, r.conversion.action, r.losses, r.read, r.failed_by_caller, r.error_number};
    r.status = status;
    r.failed_by_caller = true;
    r.error_number = error_number;
    r.reason = own_reason;
    r.conversion.action = OLDFMT_ACTION_NONE;
    r.losses = new_losses();
    // Info and check tell a failure as that of a file they could not judge.
    if (r.operation != OLDFMT_OPERATION_CONVERT) r.read = false;
    // The old JSON text is still in place, since serialise() replaces it only on success, so
    // restoring the facts makes the two agree again. The new losses hold no list, which leaves
    // own_reason as the one thing to free.
    if (!serialise(r)) {
        r.status = before.status;
        r.reason = before.reason;
        r.conversion.action = before.action;
        r.losses = before.losses;
        r.read = before.read;
        r.failed_by_caller = before.failed_by_caller;
        r.error_number = before.error_number;
        std::free(own_reason);
        return OLDFMT_STATUS_OUT_OF_MEMORY;
    }
    // Now nothing refers to the old facts. The output goes too, so a failed report no longer
    // offers bytes through oldfmt_report_output().
    std::free(before.reason);
    oldfmt_free(before.losses.losses);
    oldfmt_free(r.conversion.output);
    r.conversion.output = nullptr;
    r.conversion.output_size = 0;
    return OLDFMT_STATUS_OK;
}

}  // namespace

extern "C" {

oldfmt_status oldfmt_report_fail(oldfmt_report* report, oldfmt_status status, const char* reason) {
    return fail_report(report, status, reason, 0);
}

// Builds the reason from "cannot write ", the escaped path, ": " and the system's words for the
// error. A lack of memory is reported under its own status with the library's message, without
// path or error number.
oldfmt_status oldfmt_report_fail_write(oldfmt_report* report, const char* path, int error_number) {
    if (report == nullptr || path == nullptr) return OLDFMT_STATUS_INVALID_ARGUMENT;
    if (error_number == ENOMEM) return oldfmt_report_fail(report, OLDFMT_STATUS_OUT_OF_MEMORY, nullptr);
    GrowingText reason;
    reason.append("cannot write ");
    escape_name(path, [&](const char* bytes, std::size_t n) { reason.append(bytes, n); });
    char words[256];
    reason.append(": ");
    reason.append(system_words(error_number, words));
    // The appends above don't tell when one fails; take() returns null for all of them.
    // fail_report() makes its own copy of the text, so this one is freed right after.
    char* text = reason.take(nullptr);
    if (text == nullptr) return OLDFMT_STATUS_OUT_OF_MEMORY;
    const oldfmt_status status = fail_report(report, OLDFMT_STATUS_WRITE_ERROR, text, error_number);
    std::free(text);
    return status;
}

// Returns OK without touching the path when there is nothing to write: the file had failed
// already, or the report holds no output, as for INFO and CHECK or after
// oldfmt_report_take_output(). A caller that must know whether a file was written has to look at
// the status and output first.
oldfmt_status oldfmt_report_write_output(oldfmt_report* report, const char* path) {
    if (report == nullptr || path == nullptr) return OLDFMT_STATUS_INVALID_ARGUMENT;
    if (report->status != OLDFMT_STATUS_OK || report->conversion.output == nullptr) return OLDFMT_STATUS_OK;
    if (oldfmt_write_file(path, report->conversion.output, report->conversion.output_size) == OLDFMT_STATUS_OK)
        return OLDFMT_STATUS_OK;
    // Read before anything else can change errno; both the report's reason and the return value
    // below depend on it.
    const int error_number = errno;
    // On success the report itself now tells of the failed write and its output is freed, so
    // calling again does not retry. If the report couldn't be changed, that error is returned and
    // the report still holds its output.
    const oldfmt_status failed = oldfmt_report_fail_write(report, path, error_number);
    if (failed != OLDFMT_STATUS_OK) return failed;
    return error_number == ENOMEM ? OLDFMT_STATUS_OUT_OF_MEMORY : OLDFMT_STATUS_WRITE_ERROR;
}

// The text belongs to the report and is valid until the report is freed or successfully failed,
// which replaces it. The length leaves out the terminator.
const char* oldfmt_report_json(const oldfmt_report* report, size_t* length) {
    if (report == nullptr) return nullptr;
    if (length != nullptr) *length = report->json_length;
    return report->json;
}

oldfmt_status oldfmt_report_status(const oldfmt_report* report) {
    return report == nullptr ? OLDFMT_STATUS_INVALID_ARGUMENT : report->status;
}

int oldfmt_report_errno(const oldfmt_report* report) { return report == nullptr ? 0 : report->error_number; }

// With no report the answer is a failure, which agrees with the exit status of 1 given below for
// the same case.
oldfmt_outcome oldfmt_report_outcome(const oldfmt_report* report) {
    return report == nullptr ? OLDFMT_OUTCOME_FAILED : report->outcome();
}

// INFO succeeds when a container form could be read, whatever the checksum says. CHECK goes by the
// verdict and not by the report's status. CONVERT goes by the outcome. Failing an INFO or CHECK
// report clears `read`, which turns its exit status to 1.
int oldfmt_report_exit_status(const oldfmt_report* report) {
    if (report == nullptr) return 1;
    switch (report->operation) {
        case OLDFMT_OPERATION_INFO:
            return report->read && report->inspection.readable ? 0 : 1;
        case OLDFMT_OPERATION_CHECK:
            return report->read && report->verdict_status == OLDFMT_STATUS_OK && report->verdict.ok ? 0 : 1;
        case OLDFMT_OPERATION_CONVERT:
            break;
    }
    return oldfmt_outcome_exit_status(report->outcome());
}

// The bytes stay the report's own: they are gone after oldfmt_report_free(), a successful failure
// call, or a hand-over through oldfmt_report_take_output(). The size is 0 whenever the pointer is
// null.
const unsigned char* oldfmt_report_output(const oldfmt_report* report, size_t* size) {
    if (size != nullptr) *size = report && report->conversion.output ? report->conversion.output_size : 0;
    return report ? report->conversion.output : nullptr;
}

// Hands the bytes over; the caller then frees them, with oldfmt_free() as the report would have
// done. A second call returns null and size 0, and oldfmt_report_write_output() finds nothing left
// to write.
unsigned char* oldfmt_report_take_output(oldfmt_report* report, size_t* size) {
    if (size != nullptr) *size = report && report->conversion.output ? report->conversion.output_size : 0;
    if (report == nullptr) return nullptr;
    unsigned char* output = report->conversion.output;
    report->conversion.output = nullptr;  // output_size stays: the record still tells it
    return output;
}

// Null is allowed, since deleting a null pointer does nothing. The JSON text and any output not
// taken go with the report.
void oldfmt_report_free(oldfmt_report* report) { delete report; }

}  // extern "C"
