// Every entry point of the C API under an allocator that fails the Nth
// allocation, for N = 0, 1, 2, ... until a call runs without a failed
// allocation. A call that met a failed allocation returns
// OLDFMT_STATUS_OUT_OF_MEMORY (or its "no result" value), hands nothing out,
// frees whatever it allocated, and leaves an existing output file as it was;
// the call that met none gives what it gives with a working allocator.
//
// malloc, calloc, realloc and free are replaced for the whole program (the
// library allocates with operator new (nothrow), malloc and zlib, which all
// end up here), so this is a program of its own without a test framework,
// and runs without sanitizers, which replace the allocator themselves.
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "container/container.h"
#include "oldfmt/oldfmt.h"
#include "sample/samples.h"

extern "C" {
// glibc's own names for the real allocator. The replacements below have to go through them: a call
// to malloc() from inside the replaced malloc() would end up in itself.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* old, std::size_t size);
void __libc_free(void* p);
}

namespace {

// The state of the failing allocator; one thread only.
struct Allocations {
    bool armed = false;   // counting (and failing) only while a call runs
    long fail_at = -1;    // the index of the allocation to fail; -1: none
    long count = 0;       // allocations asked for while armed
    bool failed = false;  // the allocation fail_at was asked for and refused
    // The number can go below zero: freeing, while armed, a block that was allocated before arming
    // takes one off without ever having added one. A call has to end at exactly 0, so such blocks
    // must be freed with the allocator disarmed.
    long live = 0;        // allocated and not yet freed while armed
} g;

// A refused allocation sets errno as the C library's own does, so that a
// call such as opendir() says ENOMEM.
bool refuse() {
    // A request made while disarmed is neither counted nor refused, so set-up, checks and clean-up
    // outside a call do not shift the indices.
    if (!g.armed) return false;
    // The count goes up whether or not the request is refused, so one index matches and later
    // requests succeed again. With fail_at 2, requests 0 and 1 pass, the third is refused and the
    // fourth passes; with -1 no request matches.
    const bool fail = g.count++ == g.fail_at;
    g.failed = g.failed || fail;
    if (fail) errno = ENOMEM;
    return fail;
}

}  // namespace

// These definitions have C linkage and sit outside the namespace, so that they take the place of
// the C library's functions for calls from the whole program. A block is added to live when it was
// really obtained.
extern "C" void* malloc(std::size_t size) {
    if (refuse()) return nullptr;
    void* p = __libc_malloc(size);
    if (p != nullptr && g.armed) ++g.live;
    return p;
}

extern "C" void* calloc(std::size_t count, std::size_t size) {
    if (refuse()) return nullptr;
    void* p = __libc_calloc(count, size);
    if (p != nullptr && g.armed) ++g.live;
    return p;
}

// A refused realloc() leaves the old block alone, as the standard function does, so the caller
// still owns it and has to free it. Growing an existing block leaves live as it is; with a null
// old pointer the call acts like malloc() and adds one.
extern "C" void* realloc(void* old, std::size_t size) {
    if (refuse()) return nullptr;
    void* p = __libc_realloc(old, size);
    if (old == nullptr && p != nullptr && g.armed) ++g.live;
    return p;
}

extern "C" void free(void* p) {
    if (p != nullptr && g.armed) --g.live;
    __libc_free(p);
}

namespace {

int failures = 0;

// A failed check is counted and printed, and the program goes on, so one run can show further
// failures; main turns the count into the exit status. The do-while makes the macro a single
// statement, so that it can follow an if without braces.
#define CHECK(condition, ...)                                                                 \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            ++failures;                                                                       \
            std::fprintf(stderr, "FAIL %s:%d: %s: ", __FILE__, __LINE__, #condition);         \
            std::fprintf(stderr, __VA_ARGS__);                                                \
            std::fputc('\n', stderr);                                                         \
        }                                                                                     \
    } while (0)

using Bytes = std::vector<unsigned char>;

// A file's body, read and freed with the allocator disarmed, so that only
// the call under test meets the refused allocations.
struct UnarmedBody {
    // The earlier state is saved and put back, so the object works inside an armed call as well as
    // outside one. If the read fails, body is null (the oldfmt_read call checks that), and the
    // function under test is then given a null body.
    UnarmedBody(const Bytes& file, oldfmt_container form) {
        const bool armed = g.armed;
        g.armed = false;
        info.struct_size = sizeof info;
        oldfmt_read(file.data(), file.size(), form, &info, &body);
        g.armed = armed;
    }
    // The body was allocated disarmed, so it has to be freed disarmed; otherwise live would end at
    // -1 and check_call would report a run that leaked nothing.
    ~UnarmedBody() {
        const bool armed = g.armed;
        g.armed = false;
        oldfmt_free(body);
        g.armed = armed;
    }
    // A copy would free the same body a second time.
    UnarmedBody(const UnarmedBody&) = delete;
    UnarmedBody& operator=(const UnarmedBody&) = delete;
    oldfmt_file_info info{};
    unsigned char* body = nullptr;
};

// One call of one entry point; returns its status (OLDFMT_STATUS_OK for the
// functions that return something else, after checking it) and frees what it
// was handed.
struct Call {
    // The name begins with the API function's own name, either alone or followed by a space and a
    // label; main matches it against the names declared in the header.
    std::string name;
    // It runs at least twice, and once more for each allocation that can fail, so it must give the
    // same status whenever nothing is refused, and OLDFMT_STATUS_OUT_OF_MEMORY when an allocation
    // was. Allocations it makes itself are counted like the library's.
    std::function<int()> run;
    // Checked after every run that met a failed allocation.
    std::function<void()> after_failure = [] {};
    // Run before every run.
    std::function<void()> before = [] {};
};

long runs = 0;              // calls run with one allocation refused
long most_allocations = 0;  // by one call

struct Outcome {
    int status;
    long allocations;
    bool failed;
    long live;
};

// The before step runs ahead of arming, so what it allocates is not counted. Assigning a fresh
// Allocations resets the figures of the last run and arms in one step, and disarming follows the
// call at once, so that nothing later adds to count or live.
Outcome run_once(const Call& call, long fail_at) {
    call.before();
    g = Allocations{true, fail_at, 0, false, 0};
    const int status = call.run();
    g.armed = false;
    return {status, g.count, g.failed, g.live};
}

// First comes a run with nothing refused, whose status is the yardstick, then one run for each
// index. A call with three allocations is run five times: the normal run, three runs with N = 0, 1
// and 2 that must report out of memory, and one with N = 3, which no request reaches, so its
// status must equal the normal one and the loop ends.
void check_call(const Call& call) {
    const Outcome normal = run_once(call, -1);
    CHECK(normal.live == 0, "%s: %ld allocations not freed", call.name.c_str(), normal.live);
    most_allocations = std::max(most_allocations, normal.allocations);
    for (long n = 0;; ++n) {
        const Outcome o = run_once(call, n);
        CHECK(o.live == 0, "%s, allocation %ld failed: %ld allocations not freed", call.name.c_str(), n, o.live);
        if (!o.failed) {
            CHECK(o.status == normal.status, "%s: status %d with every allocation, %d before", call.name.c_str(),
                  o.status, normal.status);
            break;
        }
        ++runs;
        CHECK(o.status == OLDFMT_STATUS_OUT_OF_MEMORY, "%s, allocation %ld failed: status %s", call.name.c_str(), n,
              oldfmt_status_name(static_cast<oldfmt_status>(o.status)));
        call.after_failure();
        // A call that still meets a refusal at index 10001 is given up as a failure, so that one
        // call cannot keep the program running without end.
        if (n > 10000) {
            CHECK(false, "%s: no end to its allocations", call.name.c_str());
            break;
        }
    }
}

// A data file of the sample: a zero header with its user mark, packed in its
// kind's container form.
Bytes container_of(const oldfmt::sample::SampleFile& s) {
    // The header is zero but for the mark, and pack() gives back separate parts, which have to be
    // joined in this order: header, stored body, padding. A failure to pack is a failure of the
    // set-up rather than of a call under test, so the program aborts.
    oldfmt::DataFileHeader header{};
    header[oldfmt::kUserMarkOffset] = s.user_mark;
    oldfmt::PackedContainer packed;
    if (oldfmt::pack(header, s.body, s.tool->compressed, packed) != oldfmt::WriteStatus::ok) std::abort();
    Bytes file(packed.header.begin(), packed.header.end());
    file.insert(file.end(), packed.stored.begin(), packed.stored.end());
    file.insert(file.end(), packed.pad().begin(), packed.pad().end());
    return file;
}

// A file that is missing or cannot be opened reads as empty, which differs from both the old and
// the new bytes, so the comparisons in main fail for a lost output as well.
Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The dot entries are left out so that the size is the number of real entries. A folder that
// cannot be opened gives an empty list, and the check for exactly one name fails then too.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// struct_size tells the library how much of the struct it may fill and has to be set before each
// call. The other fields start at zero, so output is null unless the library stores a pointer.
oldfmt_conversion new_conversion() {
    oldfmt_conversion c{};
    c.struct_size = sizeof c;
    return c;
}

// The calls over one data file of `kind`.
void add_file_calls(std::vector<Call>& calls, const std::string& label, oldfmt_kind kind, const Bytes& file) {
    // The lambdas below outlive this function and hold the file by reference, so the caller's copy
    // must stay in place until the last call has run. The form is a plain value and is copied into
    // them.
    const oldfmt_container form = oldfmt_kind_get(kind)->container;
    calls.push_back({"oldfmt_read " + label, [&file, form] {
                         oldfmt_file_info info{};
                         info.struct_size = sizeof info;
                         unsigned char* body = nullptr;
                         const oldfmt_status status = oldfmt_read(file.data(), file.size(), form, &info, &body);
                         if (status != OLDFMT_STATUS_OK) CHECK(body == nullptr, "a body handed out with a failure");
                         oldfmt_free(body);
                         return static_cast<int>(status);
                     }});
    calls.push_back({"oldfmt_identify " + label, [&file] {
                         // The mask starts at 1, so that finding 0 after a failure shows that the
                         // library cleared it.
                         std::uint32_t kinds = 1;
                         const oldfmt_status status = oldfmt_identify(file.data(), file.size(), &kinds);
                         if (status == OLDFMT_STATUS_OUT_OF_MEMORY) CHECK(kinds == 0, "kinds with a failure");
                         return static_cast<int>(status);
                     }});
    calls.push_back({"oldfmt_convert_file " + label, [&file, kind] {
                         oldfmt_conversion c = new_conversion();
                         const oldfmt_status status = oldfmt_convert_file(kind, "5.45", file.data(), file.size(), &c);
                         if (status != OLDFMT_STATUS_OK) CHECK(c.output == nullptr, "output handed out with a failure");
                         oldfmt_free(c.output);
                         return static_cast<int>(status);
                     }});
    // The caller's buffer, allocated before any call runs.
    auto out = std::make_shared<Bytes>(oldfmt_convert_file_bound(kind, file.size()));
    // The shared pointer is copied into the lambda, which keeps the buffer alive after this
    // function returns. Its allocation happens while disarmed, so it does not count, and each run
    // writes into the same buffer.
    calls.push_back({"oldfmt_convert_file_into " + label, [&file, kind, out] {
                         oldfmt_conversion c = new_conversion();
                         const oldfmt_status status = oldfmt_convert_file_into(kind, "5.45", file.data(), file.size(),
                                                                               out->data(), out->size(), &c);
                         CHECK(c.output == nullptr, "output handed out by the _into function");
                         return static_cast<int>(status);
                     }});
    // The decisions every face shares: identified, and named with both overrides.
    for (const int as : {static_cast<int>(OLDFMT_KIND_AUTO), static_cast<int>(kind)})
        calls.push_back({"oldfmt_convert " + label + (as == OLDFMT_KIND_AUTO ? " identified" : " named"),
                         [&file, as] {
                             const oldfmt_convert_options options{
                                 sizeof options, "5.45", as,
                                 as == OLDFMT_KIND_AUTO ? 0u : OLDFMT_CONVERT_FORCE | OLDFMT_CONVERT_IGNORE_CHECKSUM};
                             oldfmt_conversion c = new_conversion();
                             const oldfmt_status status = oldfmt_convert(file.data(), file.size(), &options, &c);
                             if (status != OLDFMT_STATUS_OK) CHECK(c.output == nullptr, "output handed out with a failure");
                             char reason[256];
                             // The reason is asked for while the allocator is still armed. Should
                             // it allocate, a refusal there would leave status as the conversion
                             // set it, and check_call would report that it is not out of memory.
                             oldfmt_conversion_reason(&c, reason, sizeof reason);
                             oldfmt_free(c.output);
                             return static_cast<int>(status);
                         }});
    calls.push_back({"oldfmt_convert_losses " + label + " identified", [&file] {
                         const oldfmt_convert_options options{sizeof options, "5.45", OLDFMT_KIND_AUTO, 0};
                         oldfmt_conversion c = new_conversion();
                         oldfmt_losses losses{};
                         losses.struct_size = sizeof losses;
                         const oldfmt_status status = oldfmt_convert_losses(file.data(), file.size(), &options, &c, &losses);
                         oldfmt_free(c.output);
                         oldfmt_free(losses.losses);
                         return static_cast<int>(status);
                     }});
    // The losses of the same conversions; lossless refuses a lossy one.
    for (const unsigned flags : {0u, OLDFMT_CONVERT_LOSSLESS})
        calls.push_back({"oldfmt_convert_losses " + label + (flags ? " lossless" : ""), [&file, kind, flags] {
                             const oldfmt_convert_options options{sizeof options, "5.45", kind,
                                                                  OLDFMT_CONVERT_FORCE | OLDFMT_CONVERT_IGNORE_CHECKSUM | flags};
                             oldfmt_conversion c = new_conversion();
                             oldfmt_losses losses{};
                             losses.struct_size = sizeof losses;
                             const oldfmt_status status = oldfmt_convert_losses(file.data(), file.size(), &options, &c, &losses);
                             if (status != OLDFMT_STATUS_OK) CHECK(c.output == nullptr, "output handed out with a failure");
                             // A conversion refused as lossy is the one failure that may still
                             // hand out a report, since the losses are what explains the refusal;
                             // any other failure must leave the list null and reported at 0.
                             if (status != OLDFMT_STATUS_OK && status != OLDFMT_STATUS_LOSSY)
                                 CHECK(losses.losses == nullptr && !losses.reported, "a report with a failure");
                             char summary[256];
                             oldfmt_losses_summary(&losses, summary, sizeof summary);
                             oldfmt_free(c.output);
                             oldfmt_free(losses.losses);
                             return static_cast<int>(status);
                         }});
    calls.push_back({"oldfmt_body_losses " + label, [&file, kind, form] {
                         // The body is read anew in each run, with the allocator disarmed, so the
                         // indices start at the first allocation of oldfmt_body_losses. Its
                         // destructor runs after the return value has been computed but before
                         // run_once disarms, which is why it disarms for itself.
                         const UnarmedBody read(file, form);
                         oldfmt_losses losses{};
                         losses.struct_size = sizeof losses;
                         const oldfmt_status status = oldfmt_body_losses(kind, read.body, read.info.body_length,
                                                                         read.info.user_mark == 'U', &losses);
                         if (status != OLDFMT_STATUS_OK) CHECK(losses.losses == nullptr, "a report with a failure");
                         oldfmt_free(losses.losses);
                         return static_cast<int>(status);
                     }});
    for (const int as : {static_cast<int>(OLDFMT_KIND_AUTO), static_cast<int>(kind)})
        calls.push_back({"oldfmt_check " + label + (as == OLDFMT_KIND_AUTO ? " identified" : " named"), [&file, as] {
                             oldfmt_verdict v{};
                             v.struct_size = sizeof v;
                             char reason[256];
                             return static_cast<int>(
                                 oldfmt_check(file.data(), file.size(), "5.45", as, &v, reason, sizeof reason));
                         }});
    calls.push_back({"oldfmt_inspect " + label, [&file] {
                         oldfmt_inspection in{};
                         in.struct_size = sizeof in;
                         oldfmt_file_info info{};
                         info.struct_size = sizeof info;
                         return static_cast<int>(oldfmt_inspect(file.data(), file.size(), &in, &info));
                     }});
    // Each operation's report, with the list of losses: whole, or none at all.
    for (const oldfmt_operation operation : {OLDFMT_OPERATION_INFO, OLDFMT_OPERATION_CHECK, OLDFMT_OPERATION_CONVERT})
        calls.push_back({"oldfmt_report_new " + label + " operation " + std::to_string(operation), [&file, kind, operation] {
                             const bool convert = operation == OLDFMT_OPERATION_CONVERT;
                             const oldfmt_convert_options options{
                                 sizeof options, "5.45", convert ? static_cast<int>(kind) : OLDFMT_KIND_AUTO,
                                 OLDFMT_REPORT_LOSS_LIST | (convert ? OLDFMT_CONVERT_FORCE | OLDFMT_CONVERT_IGNORE_CHECKSUM : 0u)};
                             oldfmt_report* report = nullptr;
                             const oldfmt_status status = oldfmt_report_new(operation, file.data(), file.size(), &options, &report);
                             // There are two levels of failure. Either no report could be made,
                             // and the status returned says so, or there is a report and the
                             // file's own status is inside it. A refused allocation may end in
                             // either, and both have to reach check_call as out of memory.
                             if (status != OLDFMT_STATUS_OK) {
                                 CHECK(report == nullptr, "a report handed out with a failure");
                                 return static_cast<int>(status);
                             }
                             CHECK(oldfmt_report_json(report, nullptr) != nullptr, "a report without its JSON");
                             // A conversion that ran out of memory is the file's result, in a whole report.
                             const oldfmt_status file_status = oldfmt_report_status(report);
                             oldfmt_report_free(report);
                             return static_cast<int>(file_status);
                         }});
    calls.push_back({"oldfmt_convert_body " + label, [&file, kind, form] {
                         const UnarmedBody read(file, form);
                         oldfmt_conversion c = new_conversion();
                         const oldfmt_status status = oldfmt_convert_body(kind, read.body, read.info.body_length,
                                                                          read.info.user_mark == 'U', &c);
                         if (status != OLDFMT_STATUS_OK) CHECK(c.output == nullptr, "output handed out with a failure");
                         oldfmt_free(c.output);
                         return static_cast<int>(status);
                     }});
}

// The functions that the header declares (lines "OLDFMT_API <type> name(").
std::vector<std::string> declared_functions(const std::string& header) {
    // A header that cannot be opened gives an empty list, which main reports as a failure, so a
    // wrong path does not pass as nothing left to test.
    std::ifstream in(header);
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("OLDFMT_API ", 0) != 0) continue;
        const std::size_t open = line.find('(');
        // The search goes backwards from the parenthesis, so a return type with the same prefix is
        // passed over: a line that starts with OLDFMT_API oldfmt_status oldfmt_read( gives
        // oldfmt_read. The parenthesis has to be on the same line as OLDFMT_API for the function
        // to be found.
        const std::size_t start = line.rfind("oldfmt_", open);
        if (open != std::string::npos && start != std::string::npos) names.push_back(line.substr(start, open - start));
    }
    return names;
}

}  // namespace

// argv[1]: the public header, whose every function must be among the calls.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OLDFMT_H\n", argv[0]);
        return 2;
    }
    // The calls that allocate nothing: each runs once, and the loop ends at N = 0.
    std::vector<Call> calls;
    // The call returns OLDFMT_STATUS_OK whatever happens, and that is what proves the absence of
    // allocations: if the function asked for memory, the run with N = 0 would refuse it, and
    // check_call would demand out of memory and get OK. The function passed in runs twice, in the
    // normal run and at N = 0.
    const auto no_allocation = [](const char* name, std::function<bool()> ok) {
        return Call{name, [name, ok] {
                        CHECK(ok(), "%s gave a wrong result", name);
                        return static_cast<int>(OLDFMT_STATUS_OK);
                    }};
    };
    calls.push_back(no_allocation("oldfmt_version", [] { return std::strcmp(oldfmt_version(), OLDFMT_VERSION_STRING) == 0; }));
    calls.push_back(no_allocation("oldfmt_status_name", [] { return oldfmt_status_name(OLDFMT_STATUS_OUT_OF_MEMORY) != nullptr; }));
    calls.push_back(no_allocation("oldfmt_status_message", [] { return oldfmt_status_message(OLDFMT_STATUS_OK) != nullptr; }));
    calls.push_back(no_allocation("oldfmt_free", [] { oldfmt_free(nullptr); return true; }));
    calls.push_back(no_allocation("oldfmt_kind_get", [] { return oldfmt_kind_get(OLDFMT_KIND_SETUP) != nullptr; }));
    calls.push_back(no_allocation("oldfmt_kind_find", [] {
        oldfmt_kind kind;
        return oldfmt_kind_find("oldfmt_scene", &kind) == OLDFMT_STATUS_OK && kind == OLDFMT_KIND_SNAPSHOT;
    }));
    calls.push_back(no_allocation("oldfmt_release_is_known", [] { return oldfmt_release_is_known("5.49b") == 1; }));
    calls.push_back(no_allocation("oldfmt_releases", [] {
        std::size_t count = 0;
        return oldfmt_releases(&count) != nullptr && count > 0;
    }));
    calls.push_back(no_allocation("oldfmt_reader_message", [] { return oldfmt_reader_message(OLDFMT_READ_OUT_OF_MEMORY) != nullptr; }));
    calls.push_back(no_allocation("oldfmt_kind_action", [] { return oldfmt_kind_action(OLDFMT_KIND_KEYSS, 13) == OLDFMT_ACTION_CONVERT; }));
    // The buffer is too small for the text: the call returns the length of the whole reason, more
    // than 16, and leaves the first 15 characters and a null in the buffer.
    calls.push_back(no_allocation("oldfmt_conversion_reason", [] {
        oldfmt_conversion c{};
        c.struct_size = sizeof c;
        c.status = OLDFMT_STATUS_UNKNOWN_KIND;
        char text[16];
        return oldfmt_conversion_reason(&c, text, sizeof text) > sizeof text && std::strlen(text) == sizeof text - 1;
    }));
    calls.push_back(no_allocation("oldfmt_outcome_of", [] {
        return oldfmt_outcome_of(OLDFMT_STATUS_KIND_MISMATCH, OLDFMT_ACTION_NONE) == OLDFMT_OUTCOME_SKIPPED;
    }));
    calls.push_back(no_allocation("oldfmt_outcome_name", [] { return std::strcmp(oldfmt_outcome_name(OLDFMT_OUTCOME_COPIED), "copied") == 0; }));
    calls.push_back(no_allocation("oldfmt_outcome_action", [] { return std::strcmp(oldfmt_outcome_action(OLDFMT_OUTCOME_SKIPPED), "skip") == 0; }));
    calls.push_back(no_allocation("oldfmt_outcome_exit_status", [] { return oldfmt_outcome_exit_status(OLDFMT_OUTCOME_FAILED) == 1; }));
    calls.push_back(no_allocation("oldfmt_conversion_overrides", [] {
        oldfmt_conversion c{};
        c.struct_size = sizeof c;
        c.status = OLDFMT_STATUS_CHECKSUM_MISMATCH;
        return oldfmt_conversion_overrides(&c, nullptr) == OLDFMT_CONVERT_IGNORE_CHECKSUM;
    }));
    calls.push_back(no_allocation("oldfmt_plan_kind", [] {
        oldfmt_plan plan{};
        plan.struct_size = sizeof plan;
        return oldfmt_plan_kind(OLDFMT_KIND_KEYSS, 13, &plan) == OLDFMT_STATUS_OK && plan.action == OLDFMT_ACTION_CONVERT;
    }));
    calls.push_back(no_allocation("oldfmt_inspection_reason", [] {
        oldfmt_inspection in{};
        in.struct_size = sizeof in;
        in.reader_results[OLDFMT_CONTAINER_PLAIN] = OLDFMT_READ_TRUNCATED;
        in.reader_results[OLDFMT_CONTAINER_COMPRESSED] = OLDFMT_READ_TRUNCATED;
        char text[256];
        return oldfmt_inspection_reason(&in, text, sizeof text) > 0;
    }));
    calls.push_back(no_allocation("oldfmt_convert_file_bound", [] { return oldfmt_convert_file_bound(OLDFMT_KIND_INITSTAT, 100) > 100; }));
    calls.push_back(no_allocation("oldfmt_loss_text", [] {
        oldfmt_loss loss{};
        loss.width = 148;
        char text[16];
        return oldfmt_loss_text(&loss, text, sizeof text) > sizeof text;
    }));
    calls.push_back(no_allocation("oldfmt_losses_summary", [] {
        oldfmt_losses losses{};
        losses.struct_size = sizeof losses;
        losses.reported = 1;
        char text[64];
        return oldfmt_losses_summary(&losses, text, sizeof text) == std::strlen("loses nothing");
    }));
    calls.push_back(no_allocation("oldfmt_loss_type_name", [] { return std::strcmp(oldfmt_loss_type_name(OLDFMT_LOSS_BITS), "bits") == 0; }));
    calls.push_back(no_allocation("oldfmt_loss_rule_name", [] { return std::strcmp(oldfmt_loss_rule_name(OLDFMT_RULE_CODE_LIMIT), "code_limit") == 0; }));
    calls.push_back(no_allocation("oldfmt_block_name", [] { return std::strcmp(oldfmt_block_name(OLDFMT_BLOCK_KEYMEM), "keymem") == 0; }));

    // One data file of every sample: every kind, copied and converted, user
    // snapshots, keyframe groups of several items (scratch buffers).
    std::vector<std::pair<std::string, oldfmt_kind>> labels;
    // labels[i] belongs to files[i], so the two grow together; bodies has entries for the samples
    // alone and none for the truncated file added last.
    std::vector<Bytes> files;
    std::vector<Bytes> bodies;
    for (const auto& s : oldfmt::sample::make_samples()) {
        labels.emplace_back(s.name, s.tool->kind);
        files.push_back(container_of(s));
        bodies.push_back(Bytes(s.body.begin(), s.body.end()));
    }
    // A damaged stream and a truncated file: failures of their own kind.
    files.push_back(files.front());
    // Cut to half, the first sample fails even with a working allocator, and check_call compares
    // with that status. Where an allocation is refused on the way, out of memory must still win
    // over the damage.
    files.back().resize(files.back().size() / 2);
    labels.emplace_back("truncated " + labels.front().first, labels.front().second);
    // This has to come after the last push_back on files, because the calls keep references to its
    // elements, which a reallocation of the vector would leave dangling.
    for (std::size_t i = 0; i < files.size(); ++i) add_file_calls(calls, labels[i].first, labels[i].second, files[i]);

    const Bytes& keyframe_body = bodies.front();
    calls.push_back(no_allocation("oldfmt_probe", [&keyframe_body] {
        return oldfmt_probe(OLDFMT_KIND_DMESS, 9, keyframe_body.data(), keyframe_body.size(), 0) >= 0;
    }));

    // By path: a data file to read, an output file to replace.
    char dir_template[] = "/tmp/oldfmt-alloc-XXXXXX";
    if (::mkdtemp(dir_template) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::string dir = dir_template;
    const std::string input = dir + "/input.bin";
    write_bytes(input, files.front());
    const oldfmt_container input_form = oldfmt_kind_get(labels.front().second)->container;
    calls.push_back({"oldfmt_read_file", [&input, input_form] {
                         oldfmt_file_info info{};
                         info.struct_size = sizeof info;
                         unsigned char* body = nullptr;
                         const oldfmt_status status = oldfmt_read_file(input.c_str(), input_form, &info, &body);
                         if (status != OLDFMT_STATUS_OK) CHECK(body == nullptr, "a body handed out with a failure");
                         oldfmt_free(body);
                         return static_cast<int>(status);
                     }});
    const std::string output_dir = dir + "/out";
    const std::string output = output_dir + "/sub/output.bin";
    const Bytes old_bytes{'o', 'l', 'd'};
    const Bytes& new_bytes = files.back();
    calls.push_back({"oldfmt_write_file",
                     [&output, &new_bytes] {
                         return static_cast<int>(oldfmt_write_file(output.c_str(), new_bytes.data(), new_bytes.size()));
                     },
                     [&output, &output_dir, &old_bytes] {
                         // The old file as it was, and no temporary left beside it.
                         CHECK(read_bytes(output) == old_bytes, "the output lost its old bytes");
                         // The count of one relies on the order of the calls: report.bin goes into
                         // the same folder, but the call that writes it comes later in the list.
                         // Put before this one, it would make the count two.
                         CHECK(names_in(output_dir + "/sub").size() == 1, "a temporary file was left");
                     },
                     [&output, &old_bytes] { write_bytes(output, old_bytes); }});
    // A report by path, and the caller's steps after it: each failure of
    // memory leaves the report as it was, or gives none.
    const oldfmt_convert_options report_options{sizeof report_options, "5.45", OLDFMT_KIND_AUTO, OLDFMT_REPORT_LOSS_LIST};
    const auto new_report = [&input, report_options](oldfmt_report** report) {
        return oldfmt_report_new_file(OLDFMT_OPERATION_CONVERT, input.c_str(), &report_options, report);
    };
    calls.push_back({"oldfmt_report_new_file", [new_report] {
                         oldfmt_report* report = nullptr;
                         const oldfmt_status status = new_report(&report);
                         if (status != OLDFMT_STATUS_OK) CHECK(report == nullptr, "a report handed out with a failure");
                         const oldfmt_status file_status = report ? oldfmt_report_status(report) : status;
                         oldfmt_report_free(report);
                         return static_cast<int>(file_status);
                     }});
    calls.push_back({"oldfmt_report_new_unread", [report_options] {
                         oldfmt_report* report = nullptr;
                         // No file is read: the caller supplies the status and the text. The
                         // creation's status is returned, not the report's, since the report
                         // itself is about an unreadable file.
                         const oldfmt_status status = oldfmt_report_new_unread(
                             OLDFMT_OPERATION_CHECK, &report_options, OLDFMT_STATUS_UNREADABLE, "is a folder", &report);
                         if (status != OLDFMT_STATUS_OK) CHECK(report == nullptr, "a report handed out with a failure");
                         oldfmt_report_free(report);
                         return static_cast<int>(status);
                     }});
    calls.push_back({"oldfmt_report_new_up_to_date", [report_options] {
                         oldfmt_report* report = nullptr;
                         const oldfmt_status status = oldfmt_report_new_up_to_date(&report_options, &report);
                         if (status != OLDFMT_STATUS_OK) CHECK(report == nullptr, "a report handed out with a failure");
                         if (report) CHECK(oldfmt_report_outcome(report) == OLDFMT_OUTCOME_UP_TO_DATE, "not up to date");
                         oldfmt_report_free(report);
                         return static_cast<int>(status);
                     }});
    // The caller's failures after the library's report: one that fails for
    // want of memory leaves the report as it was (but writing the output,
    // whose failure is the report's to tell).
    const auto failing = [new_report](const char* name, bool keeps, std::function<oldfmt_status(oldfmt_report*)> fail) {
        // A refused allocation can fall into three stages: making the report, the conversion
        // inside it, or the caller's step under test. With small N the first two end the run
        // early; later N reach fail(), after which the report is compared with its state before.
        return Call{name, [new_report, fail, name, keeps] {
                        oldfmt_report* report = nullptr;
                        oldfmt_status status = new_report(&report);
                        if (status != OLDFMT_STATUS_OK) return static_cast<int>(status);
                        // The input converts without error when nothing is refused, so any other
                        // status here is the refusal's work and is passed on as out of memory.
                        if (oldfmt_report_status(report) != OLDFMT_STATUS_OK) {
                            oldfmt_report_free(report);
                            return static_cast<int>(OLDFMT_STATUS_OUT_OF_MEMORY);  // the conversion's own
                        }
                        // A std::string would allocate while armed and be counted, so the copy
                        // goes into a static array. It holds JSON of up to 65535 bytes and its
                        // null; a longer text is not kept and the comparison is skipped.
                        static char before[1 << 16];
                        std::size_t length = 0;
                        const char* json = oldfmt_report_json(report, &length);
                        const bool kept = length < sizeof before;
                        if (kept) std::memcpy(before, json, length + 1);
                        status = fail(report);
                        if (status == OLDFMT_STATUS_OUT_OF_MEMORY && keeps && kept)
                            CHECK(std::strcmp(before, oldfmt_report_json(report, nullptr)) == 0,
                                  "%s changed the report and failed", name);
                        oldfmt_report_free(report);
                        return static_cast<int>(status);
                    }};
    };
    calls.push_back(failing("oldfmt_report_fail", true, [](oldfmt_report* r) {
        return oldfmt_report_fail(r, OLDFMT_STATUS_WRITE_ERROR, "the disk said no");
    }));
    calls.push_back(failing("oldfmt_report_fail_write", true, [](oldfmt_report* r) {
        return oldfmt_report_fail_write(r, "out/name.bin", ENOSPC);
    }));
    const std::string report_output = output_dir + "/sub/report.bin";
    // This one is exempt from the comparison, so the report may change when writing fails. The
    // path is taken by reference and must live as long as the calls.
    calls.push_back(failing("oldfmt_report_write_output", false, [&report_output](oldfmt_report* r) {
        return oldfmt_report_write_output(r, report_output.c_str());
    }));
    // What reads a report takes no memory.
    oldfmt_report* shown = nullptr;
    if (new_report(&shown) != OLDFMT_STATUS_OK) return 2;
    calls.push_back(no_allocation("oldfmt_report_json", [shown] {
        std::size_t length = 0;
        const char* json = oldfmt_report_json(shown, &length);
        return json != nullptr && std::strlen(json) == length;
    }));
    calls.push_back(no_allocation("oldfmt_report_status", [shown] { return oldfmt_report_status(shown) == OLDFMT_STATUS_OK; }));
    calls.push_back(no_allocation("oldfmt_report_outcome", [shown] { return oldfmt_report_outcome(shown) <= OLDFMT_OUTCOME_COPIED; }));
    calls.push_back(no_allocation("oldfmt_report_exit_status", [shown] { return oldfmt_report_exit_status(shown) == 0; }));
    calls.push_back(no_allocation("oldfmt_report_output", [shown] {
        std::size_t size = 0;
        return oldfmt_report_output(shown, &size) != nullptr && size > 0;
    }));
    // This must stay behind the oldfmt_report_output call, which needs the output still in the
    // report. The normal run takes it; at N = 0 there is nothing left to take and the output is
    // still gone. The block was allocated before arming, so freeing it armed would bring live to
    // -1.
    calls.push_back(no_allocation("oldfmt_report_take_output", [shown] {
        unsigned char* output = oldfmt_report_take_output(shown, nullptr);
        const bool taken = oldfmt_report_output(shown, nullptr) == nullptr;  // the first run took it
        g.armed = false;  // made before the calls ran
        oldfmt_free(output);
        g.armed = true;
        return taken;
    }));
    calls.push_back(no_allocation("oldfmt_report_free", [] { oldfmt_report_free(nullptr); return true; }));
    calls.push_back(no_allocation("oldfmt_entry_name_check", [] {
        const char* reason = nullptr;
        return oldfmt_entry_name_check("a/../b.bin", 10, &reason) == OLDFMT_STATUS_UNSAFE_NAME && reason != nullptr &&
               oldfmt_entry_name_check("a/b.bin", 7, nullptr) == OLDFMT_STATUS_OK;
    }));
    // The 10 characters of the first name shrink to the 7 of a/b.bin once the leading dot and the
    // doubled slash are gone; a name that ends in a dot component is refused.
    calls.push_back(no_allocation("oldfmt_entry_name_normalize", [] {
        char out[16];
        std::size_t length = 0;
        return oldfmt_entry_name_normalize("./a//b.bin", 10, out, &length, nullptr) == OLDFMT_STATUS_OK && length == 7 &&
               oldfmt_entry_name_normalize("a/.", 3, out, &length, nullptr) == OLDFMT_STATUS_UNSAFE_NAME;
    }));
    // The batch engine over a folder, planned and run (a dry run, which
    // writes nothing: the writer's failures are each file's, told by the
    // command's own allocation test). A failed allocation gives no batch, or
    // the result of a file that ran out of memory; every file gets one.
    const std::string tree = dir + "/tree";
    // The folder holds two copies of the input, a.bin and sub/b.bin. The checks below depend on
    // that: a size of 2, sub/b.bin at index 1 and index 2 out of range.
    const std::string tree_command = "mkdir -p " + tree + "/sub && cp " + input + " " + tree + "/a.bin && cp " + input +
                                     " " + tree + "/sub/b.bin";
    if (std::system(tree_command.c_str()) != 0) return 2;
    struct Told {
        std::size_t results = 0;
        bool out_of_memory = false;
        bool in_order = true;
    };
    // The struct just borrows its pointers. output_dir points into the string that this lambda
    // holds, and the paths, filters and Told belong to the caller, so the lambda and those have to
    // stay alive until the batch is freed.
    const auto batch_options = [tree, output_dir](const oldfmt_convert_options* convert, const char* const* paths,
                                                  const char* const* filters, Told* told) {
        oldfmt_batch_options o{};
        o.struct_size = sizeof o;
        o.operation = OLDFMT_OPERATION_CONVERT;
        o.convert = convert;
        o.paths = paths;
        o.path_count = 1;
        o.output_dir = output_dir.c_str();
        o.filters = filters;
        o.filter_count = 1;
        o.flags = OLDFMT_BATCH_RECURSIVE | OLDFMT_BATCH_DRY_RUN;
        o.on_result = [](void* context, const oldfmt_batch_result* r) {
            Told& t = *static_cast<Told*>(context);
            // Results have to arrive with index 0, 1 and so on: the index is compared with the
            // number seen before this one, and a single mismatch leaves in_order false for good.
            t.in_order = t.in_order && r->index == t.results;
            ++t.results;
            t.out_of_memory = t.out_of_memory || oldfmt_report_status(r->report) == OLDFMT_STATUS_OUT_OF_MEMORY;
        };
        o.context = told;
        return o;
    };
    // Planning and running happen in one armed call, so the indices go on from one to the other. A
    // refusal while planning gives no batch; one while running is told in the result of a file.
    const auto plan_and_run = [batch_options, tree, report_options] {
                         const char* paths[] = {tree.c_str()};
                         const char* filters[] = {"- *.txt"};
                         Told told;
                         const oldfmt_batch_options o = batch_options(&report_options, paths, filters, &told);
                         oldfmt_batch* batch = nullptr;
                         oldfmt_status status = oldfmt_batch_new(&o, &batch);
                         if (status != OLDFMT_STATUS_OK) {
                             CHECK(batch == nullptr, "a batch handed out with a failure");
                             return static_cast<int>(status);
                         }
                         status = oldfmt_batch_run(batch);
                         // A file that ran out of memory does not fail the run: the status must
                         // stay OK and each planned file must still get its result. told carries
                         // the failure instead, and the return below turns it into the status
                         // check_call expects.
                         CHECK(status == OLDFMT_STATUS_OK && told.results == oldfmt_batch_size(batch) && told.in_order,
                               "%zu results of %zu, status %s", told.results, oldfmt_batch_size(batch),
                               oldfmt_status_name(status));
                         oldfmt_batch_free(batch);
                         return static_cast<int>(told.out_of_memory ? OLDFMT_STATUS_OUT_OF_MEMORY : status);
                     };
    // The same work is listed under both names, so that the comparison with the header finds each
    // of the two functions.
    calls.push_back({"oldfmt_batch_new over a folder", plan_and_run});
    calls.push_back({"oldfmt_batch_run over a folder", plan_and_run});
    // What a planned batch tells takes no memory.
    const char* planned_paths[] = {tree.c_str()};
    const char* planned_filters[] = {"+ *"};
    Told planned_told;
    const oldfmt_batch_options planned_options =
        batch_options(&report_options, planned_paths, planned_filters, &planned_told);
    oldfmt_batch* planned = nullptr;
    // This batch is planned and never run, so the count of converted files below is 0 and its exit
    // status 0, while the size and the summary already give the two files.
    if (oldfmt_batch_new(&planned_options, &planned) != OLDFMT_STATUS_OK) return 2;
    calls.push_back(no_allocation("oldfmt_batch_problems", [planned] {
        std::size_t length = 1;
        return std::strcmp(oldfmt_batch_problems(planned, &length), "") == 0 && length == 0;
    }));
    calls.push_back(no_allocation("oldfmt_batch_size", [planned] { return oldfmt_batch_size(planned) == 2; }));
    const std::string second = tree + "/sub/b.bin";
    calls.push_back(no_allocation("oldfmt_batch_item", [planned, second] {
        const char* path = nullptr;
        const char* out = nullptr;
        return oldfmt_batch_item(planned, 1, &path, &out) == OLDFMT_STATUS_OK && second == path &&
               out != nullptr && oldfmt_batch_item(planned, 2, &path, &out) == OLDFMT_STATUS_INVALID_ARGUMENT;
    }));
    calls.push_back(no_allocation("oldfmt_batch_summary_json", [planned] {
        std::size_t length = 0;
        const char* summary = oldfmt_batch_summary_json(planned, &length);
        return summary != nullptr && std::strlen(summary) == length && std::strstr(summary, "\"files\":2") != nullptr;
    }));
    calls.push_back(no_allocation("oldfmt_batch_exit_status", [planned] { return oldfmt_batch_exit_status(planned) == 0; }));
    calls.push_back(no_allocation("oldfmt_batch_count", [planned] {
        return oldfmt_batch_count(planned, OLDFMT_OUTCOME_CONVERTED) == 0;
    }));
    calls.push_back(no_allocation("oldfmt_batch_cancel", [] {
        oldfmt_batch_cancel(nullptr);
        return true;
    }));
    calls.push_back(no_allocation("oldfmt_batch_free", [] {
        oldfmt_batch_free(nullptr);
        return true;
    }));
    // The output folder has to exist before the first run of the write call, whose before step
    // puts the old file there without creating folders.
    std::string mkdir_command = "mkdir -p " + output_dir + "/sub";
    if (std::system(mkdir_command.c_str()) != 0) return 2;

    const std::vector<std::string> declared = declared_functions(argv[1]);
    CHECK(!declared.empty(), "no function declared in %s", argv[1]);
    for (const std::string& name : declared) {
        bool called = false;
        // The space after the name matters: oldfmt_convert_file with a label begins with
        // oldfmt_convert too, but must not count as a call of it.
        for (const Call& call : calls) called = called || call.name == name || call.name.rfind(name + " ", 0) == 0;
        CHECK(called, "%s is not among the calls", name.c_str());
    }

    for (const Call& call : calls) check_call(call);
    // The last run of the write call is the one without a refusal, and its before step had put the
    // old bytes back ahead of it, so the new bytes prove that this run replaced them.
    CHECK(read_bytes(output) == new_bytes, "the output was not written in the end");
    oldfmt_report_free(shown);
    oldfmt_batch_free(planned);

    const std::string cleanup = "rm -rf " + dir;
    (void)std::system(cleanup.c_str());
    std::printf("%zu calls (up to %ld allocations each), %ld runs with one allocation refused: %d failure(s)\n",
                calls.size(), most_allocations, runs, failures);
    return failures == 0 ? 0 : 1;
}
