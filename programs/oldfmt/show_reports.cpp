#include "programs/oldfmt/show_reports.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>

#include "batch/engine.h"
#include "common/retrying.h"
#include "programs/oldfmt/archive.h"
#include "programs/oldfmt/common.h"
#include "programs/oldfmt/input.h"
#include "programs/oldfmt/json_print.h"
#include "programs/oldfmt/walk.h"

namespace oldfmt::cli {
namespace {

// Arguments in command-line order: a run of files and folders for the
// engine, or one argument that is the command's own (standard input, or a
// file that begins as an archive: each entry gets its own result).
struct Part {
    std::vector<std::string> arguments;
    bool engine = true;
    Batch batch;
};

// Where the engine's results go.
struct Printing {
    const ShownFiles* shown;
    oldfmt_batch* batch = nullptr;
    int status = kExitOk;
    bool out_of_memory = false;  // a line could not be made: the run stops, as it would without the engine
};

void print_result(void* context, const oldfmt_batch_result* result) {
    Printing& printing = *static_cast<Printing*>(context);
    if (printing.out_of_memory) return;
    printing.status = std::max(printing.status, result->exit_status);
    if (printing.shown->json) {
        std::fwrite(result->json, 1, result->json_length, stdout);
        std::fputc('\n', stdout);
        return;
    }
    // The text for people, made by the engine's worker (batch::use_format);
    // none when it could not be made for want of memory.
    if (result->json_length == 0) {
        printing.out_of_memory = true;
        oldfmt_batch_cancel(printing.batch);
        return;
    }
    std::fwrite(result->json, 1, result->json_length, stdout);
}

// The command's own argument: an archive's entries, or standard input.
bool is_own(const std::string& path) {
    if (path == "-") return true;
    struct stat st;
    if (retrying([&] { return ::stat(path.c_str(), &st); }) != 0 || S_ISDIR(st.st_mode)) return false;
    return looks_like_archive(path) == 1;
}

}  // namespace

int show_reports(const ShownFiles& shown, const oldfmt_convert_options& options) {
    std::vector<Part> parts;
    for (const std::string& path : shown.arguments) {
        const bool own = is_own(path);
        if (own || parts.empty() || !parts.back().engine) parts.emplace_back();
        parts.back().arguments.push_back(path);
        parts.back().engine = !own;
    }
    // Every run planned before anything is shown, so that what the walk met
    // is told first, as for one run.
    Printing printing{&shown};
    const std::vector<std::string> rules = shown.filter.rules();
    std::vector<const char*> filters;
    for (const std::string& rule : rules) filters.push_back(rule.c_str());
    std::size_t links = 0;
    for (Part& part : parts) {
        if (!part.engine) continue;
        std::vector<const char*> paths;
        for (const std::string& path : part.arguments) paths.push_back(path.c_str());
        oldfmt_batch_options run{};
        run.struct_size = sizeof run;
        run.operation = shown.operation;
        run.convert = &options;
        run.paths = paths.data();
        run.path_count = paths.size();
        run.filters = filters.data();
        run.filter_count = filters.size();
        run.flags = shown.recursive ? OLDFMT_BATCH_RECURSIVE : 0u;
        run.threads = 1;
        run.on_result = print_result;
        run.context = &printing;
        part.batch = new_batch(run);
        oldfmt_batch* const made = part.batch.get();
        links += batch::links_not_followed(made);
        if (!shown.json)
            batch::use_format(made, [&shown](std::string_view path, std::string_view, const oldfmt_report* report, bool) {
                Json record;
                record_of(report, record);
                return shown.text(std::string(path), record.value);
            });
    }
    tell_links_not_followed(shown.subcommand, links);

    const auto show = [&](const std::string& path, const oldfmt_report* report) {
        printing.status = std::max(printing.status, oldfmt_report_exit_status(report));
        Json record;
        record_of(report, record);
        if (shown.json) {
            put_path(record.value, "path", path);
            std::fputs(json_line(record.value).c_str(), stdout);
        } else {
            std::fputs(shown.text(path, record.value).c_str(), stdout);
        }
    };
    for (Part& part : parts) {
        if (part.engine) {
            printing.batch = part.batch.get();
            oldfmt_batch_run(part.batch.get());
            if (printing.out_of_memory) throw std::bad_alloc();
            continue;
        }
        const std::string& path = part.arguments.front();
        // An archive named on the command line: one result per entry.
        if (path != "-" && report_archive_entries(shown.operation, options, shown.filter, path, show)) continue;
        const Report report = report_of(shown.operation, options, path, "", OLDFMT_STATUS_OK, path == "-");
        show(path, report.get());
    }
    return printing.status;
}

}  // namespace oldfmt::cli
