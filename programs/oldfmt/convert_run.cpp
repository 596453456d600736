// `oldfmt convert`, running: files and folders go through the library's
// batch engine (oldfmt_batch_*), which plans, converts with worker threads
// and writes the outputs durably; the command builds its options, prints
// each result as it comes, and stops it on a signal. Standard input and
// --stdout's one file are the command's own.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "batch/engine.h"
#include "programs/oldfmt/archive.h"
#include "programs/oldfmt/convert.h"
#include "programs/oldfmt/input.h"
#include "programs/oldfmt/names.h"
#include "programs/oldfmt/temporaries.h"

namespace oldfmt::cli {
namespace {

struct FreeOutput {
    void operator()(unsigned char* p) const { oldfmt_free(p); }
};

// The line of a file whose output could not be written to standard output.
Line failed_write(const ConvertOptions& options, const Job& job, oldfmt_report* report, int error) noexcept {
    try {
        if (oldfmt_report_fail_write(report, "standard output", error) == OLDFMT_STATUS_OK)
            return line_of(options, job, report, false);
    } catch (const std::bad_alloc&) {
    }
    return {};
}

// The one output written to standard output, its bytes exactly; 0 or the errno.
int write_to_stdout(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
}

// -o - or --stdout: the one input (a file, or "-" for standard input), its
// output to standard output, its line to stderr.
int run_to_stdout(const ConvertOptions& options, SignalTemporaries& temporaries) {
    JobList list(options);
    for (const std::string& path : options.paths) list.add_argument(path);
    const std::vector<Job> jobs = list.take();
    // A reader that goes away is a failure to write, told like any other.
    ::signal(SIGPIPE, SIG_IGN);
    Reporter reporter(options, jobs, 0);
    const oldfmt_convert_options decide = report_options(options);
    temporaries.take_stops();
    for (std::size_t index = 0; index < jobs.size() && !temporaries.stopping(); ++index) {
        const Job& job = jobs[index];
        Line line;
        try {
            Report report;
            if (make_report(OLDFMT_OPERATION_CONVERT, decide, job.input, job.error, job.error_status, report,
                            job.standard_input) == OLDFMT_STATUS_OK) {
                std::size_t size = 0;
                const std::unique_ptr<unsigned char, FreeOutput> output(
                    options.dry_run ? nullptr : oldfmt_report_take_output(report.get(), &size));
                if (output) {
                    const int error = write_to_stdout({output.get(), size});
                    line = error == 0 ? line_of(options, job, report.get(), true)
                                      : failed_write(options, job, report.get(), error);
                } else {
                    line = line_of(options, job, report.get(), false);
                }
            }
        } catch (const std::bad_alloc&) {
            line = {};
        }
        reporter.post(index, std::move(line));
    }
    if (temporaries.stopping()) {
        reporter.print_posted();
        temporaries.end_if_stopped();
    }
    const int status = reporter.finish();
    temporaries.end_if_stopped();
    temporaries.take_signals_here();
    return status;
}

// Where the engine's results go: the reporter, made once the run is planned.
struct Printing {
    const ConvertOptions* options;
    Reporter* reporter = nullptr;
};

// Each result as it comes, in input order: the engine's record as it is
// (JSON), or the line for people, made by the engine's worker from the
// library's report (batch::use_format). A line that could not be made for
// want of memory (an empty text) is the reporter's line of a file that ran
// out of it.
void print_result(void* context, const oldfmt_batch_result* result) {
    const Printing& printing = *static_cast<const Printing*>(context);
    const ConvertOptions& options = *printing.options;
    const std::string_view input(result->path);
    const std::string_view output(result->output != nullptr ? result->output : "");
    Line line;
    line.outcome = result->outcome;
    line.exit_status = result->exit_status;
    if (result->outcome == OLDFMT_OUTCOME_UP_TO_DATE) {
        line.up_to_date = true;  // printed from the reporter's up-to-date line, taking no memory
        printing.reporter->post_result(input, output, {}, std::move(line));
        return;
    }
    // The text without its newline: the record (JSON), or the line for people.
    std::string_view text(result->json, result->json_length);
    if (!options.json && !text.empty()) text.remove_suffix(1);
    printing.reporter->post_result(input, output, text, std::move(line));
}

}  // namespace

void tell_stale_temporaries_removed(const ConvertOptions& options, std::size_t removed) noexcept {
    if (removed > 0 && !options.json)
        std::fprintf(stderr, "oldfmt: convert: removed %zu temporary files left by runs that did not finish\n", removed);
}

int run_convert(const ConvertOptions& options) {
    // Taken by the signal thread before any temporary exists.
    static SignalTemporaries temporaries;

    // An archive as the input: its entries into an output archive.
    if (const std::optional<int> status = convert_archive_arguments(options, &temporaries)) return *status;
    if (options.to_stdout) return run_to_stdout(options, temporaries);

    std::vector<const char*> paths;
    for (const std::string& path : options.paths) paths.push_back(path.c_str());
    const std::vector<std::string> rules = options.filter.rules();
    std::vector<const char*> filters;
    for (const std::string& rule : rules) filters.push_back(rule.c_str());
    const oldfmt_convert_options convert = report_options(options);
    const char* sync_env = std::getenv("OLDFMT_BATCH_SYNC");
    Printing printing{&options};

    oldfmt_batch_options run{};
    run.struct_size = sizeof run;
    run.operation = OLDFMT_OPERATION_CONVERT;
    run.convert = &convert;
    run.paths = paths.data();
    run.path_count = paths.size();
    run.output_dir = options.in_place ? nullptr : options.output_dir.c_str();
    run.filters = filters.data();
    run.filter_count = filters.size();
    run.flags = (options.recursive ? OLDFMT_BATCH_RECURSIVE : 0u) | (options.in_place ? OLDFMT_BATCH_IN_PLACE : 0u) |
                (options.dry_run ? OLDFMT_BATCH_DRY_RUN : 0u) | (options.update ? OLDFMT_BATCH_UPDATE : 0u) |
                (options.keep_time ? 0u : OLDFMT_BATCH_NEW_TIMES) |
                (sync_env && std::string_view(sync_env) == "fsync" ? OLDFMT_BATCH_FSYNC_EACH : 0u);
    run.backup = plan_settings(options).backup;
    run.backup_suffix = options.backup_suffix.c_str();
    run.threads = options.jobs;
    run.on_result = print_result;
    run.context = &printing;

    const Batch batch = new_batch(run);

    if (std::string_view problems = oldfmt_batch_problems(batch.get(), nullptr); !problems.empty()) {
        for (;;) {
            const std::size_t end = std::min(problems.find('\n'), problems.size());
            std::fprintf(stderr, "oldfmt: convert: %.*s\n", static_cast<int>(end), problems.data());
            if (end == problems.size()) break;
            problems.remove_prefix(end + 1);
        }
        return kExitUsage;
    }
    const std::size_t links = batch::links_not_followed(batch.get());
    tell_links_not_followed("convert", links);

    if (!options.json)
        batch::use_format(batch.get(), [&options](std::string_view path, std::string_view output,
                                                  const oldfmt_report* report, bool) {
            return line_of(options, Job{std::string(path), std::string(output), ""}, report, false).text;
        });
    batch::use_temporaries(batch.get(), &temporaries);
    const std::size_t stale = batch::remove_stale_temporaries(batch.get());
    tell_stale_temporaries_removed(options, stale);
    Reporter reporter(options, oldfmt_batch_size(batch.get()), links, stale);
    printing.reporter = &reporter;
    temporaries.take_stops(batch.get());
    oldfmt_batch_run(batch.get());
    if (temporaries.stopping()) {
        // Stopped by a signal: the lines of the files done, whole, and no summary.
        reporter.print_posted();
        temporaries.end_if_stopped();
    }
    const int exit_status = reporter.finish();
    temporaries.release_locks();
    temporaries.end_if_stopped();
    temporaries.take_signals_here();  // one that came too late to stop the run still ends it
    return exit_status;
}

}  // namespace oldfmt::cli
