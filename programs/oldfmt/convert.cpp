// `oldfmt convert`: converts files and folders of files for a release, each
// exactly as its kind's tool would, with worker threads and batched syncs.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <thread>

#include "common/retrying.h"
#include "programs/oldfmt/batch_output.h"
#include "programs/oldfmt/commands.h"
#include "programs/oldfmt/common.h"
#include "programs/oldfmt/temporaries.h"
#include "programs/oldfmt/walk.h"

namespace oldfmt::cli {
namespace {

// A batch is committed (synced, then renamed) after this many files or bytes.
// A batch holds one open descriptor per filesystem, whatever its size.
constexpr std::size_t kBatchFiles = 256;
// Large files are synced a few at a time, while the other workers convert.
constexpr std::size_t kBatchBytes = 16u << 20;

struct Job {
    std::string input;
    std::string output;
    std::string error;  // found before reading: a folder without -r, a folder that cannot be listed
    oldfmt_status error_status = OLDFMT_STATUS_UNREADABLE;
};

// One file's result: the library's status and what it decided, then what the
// writer did. Turned into text or JSON only when printed.
struct FileResult {
    oldfmt_status status = OLDFMT_STATUS_OK;
    oldfmt_action action = OLDFMT_ACTION_NONE;
    std::optional<oldfmt_kind> kind;
    std::uint32_t candidate_kinds = 0;
    std::optional<int> from_version;
    std::optional<int> to_version;
    std::optional<std::size_t> in_size;   // of the input file
    std::optional<std::size_t> out_size;  // of the output file
    bool kind_mismatch_ignored = false;
    bool checksum_ignored = false;
    // Why it was not converted; empty when it was, or when the status's own
    // message (oldfmt_status_message) is all there is to say.
    std::string reason;
    bool written = false;  // the output holds the new file (not in a dry run)

    // How the file counts, as the library classes its status.
    oldfmt_outcome outcome() const { return oldfmt_outcome_of(status, action); }

    void fail_write(const std::string& output, int error) noexcept {
        status = error == ENOMEM ? OLDFMT_STATUS_OUT_OF_MEMORY : OLDFMT_STATUS_WRITE_ERROR;
        action = OLDFMT_ACTION_NONE;
        to_version.reset();
        out_size.reset();
        written = false;
        reason.clear();
        if (status == OLDFMT_STATUS_OUT_OF_MEMORY) return;
        try {
            reason = "cannot write " + shown(output) + ": " + error_text(error);
        } catch (const std::bad_alloc&) {
            reason.clear();  // the status's message says it
        }
    }
};

// The result of a file whose work could not get memory.
FileResult out_of_memory() noexcept {
    FileResult r;
    r.status = OLDFMT_STATUS_OUT_OF_MEMORY;
    return r;
}

const char* reason_of(const FileResult& r) {
    return r.reason.empty() ? oldfmt_status_message(r.status) : r.reason.c_str();
}

std::string base_name(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Gathers the files to convert, in command-line order and, below a folder,
// as the walk finds them; the output folder is never walked.
class JobList {
public:
    explicit JobList(const ConvertOptions& options) : options_(options), walk_(output_folder(options)) {}

    void add_argument(const std::string& path) {
        struct stat st;
        if (retrying([&] { return ::stat(path.c_str(), &st); }) == 0 && S_ISDIR(st.st_mode)) {
            if (!options_.recursive) {
                add({path, "", "is a folder (give -r to convert the files below it)"});
                return;
            }
            for (FoundFile& f : walk_.files_below(path)) {
                if (!f.error.empty())
                    add({std::move(f.path), "", std::move(f.error), f.error_status});
                else
                    add({f.path, options_.in_place ? f.path : join_path(options_.output_dir, f.relative), ""});
            }
            return;
        }
        add({path, options_.in_place ? path : join_path(options_.output_dir, base_name(path)), ""});
    }

    std::vector<Job> take() { return std::move(jobs_); }
    std::size_t links_not_followed() const { return walk_.links_not_followed(); }

private:
    static std::optional<std::pair<dev_t, ino_t>> output_folder(const ConvertOptions& options) {
        struct stat st;
        if (!options.in_place && retrying([&] { return ::stat(options.output_dir.c_str(), &st); }) == 0)
            return std::pair<dev_t, ino_t>{st.st_dev, st.st_ino};
        return std::nullopt;
    }

    void add(Job job) { jobs_.push_back(std::move(job)); }

    const ConvertOptions& options_;
    FolderWalk walk_;
    std::vector<Job> jobs_;
};

// The file a path names, for comparing paths: absolute, its links and "."
// and ".." resolved as far as it exists.
std::string identity(const std::string& path) {
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    return ec ? path : resolved.string();
}

// Every output is known before anything is written: two inputs with one
// output, or (without --in-place) an output that is also an input, stop the
// run. Returns the lines that say so, empty when the plan holds.
std::vector<std::string> plan_conflicts(const ConvertOptions& options, const std::vector<Job>& jobs) {
    std::map<std::string, std::size_t> inputs, outputs;  // identity -> first job
    // Folders resolved once: files below them were found by name, without
    // following links.
    std::map<std::string, std::string> folders;
    const auto key = [&](const std::string& path) {
        const auto slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0) return identity(path);
        const std::string dir = path.substr(0, slash);
        auto [it, added] = folders.try_emplace(dir);
        if (added) it->second = identity(dir);
        return it->second + "/" + path.substr(slash + 1);
    };
    std::vector<std::string> outs(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (jobs[i].error.empty()) {
            inputs.try_emplace(key(jobs[i].input), i);
            outs[i] = options.in_place ? std::string{} : key(jobs[i].output);
        }
    std::vector<std::string> lines;
    bool shared_output = false, output_is_input = false;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!jobs[i].error.empty()) continue;
        const std::string& out = options.in_place ? key(jobs[i].input) : outs[i];
        if (const auto [it, added] = outputs.try_emplace(out, i); !added) {
            shared_output = true;
            lines.push_back(shown(jobs[it->second].input) + " and " + shown(jobs[i].input) +
                            " would both be written to " + shown(jobs[i].output));
        } else if (!options.in_place) {
            if (const auto in = inputs.find(out); in != inputs.end()) {
                output_is_input = true;
                lines.push_back(in->second == i ? shown(jobs[i].input) + " would be written over itself"
                                                : shown(jobs[i].output) + ", the output of " + shown(jobs[i].input) +
                                                      ", is also an input of this run");
            }
        }
    }
    if (lines.empty()) return lines;
    constexpr std::size_t kShown = 10;
    if (lines.size() > kShown) {
        const std::size_t more = lines.size() - kShown;
        lines.resize(kShown);
        lines.push_back("... and " + std::to_string(more) + " more");
    }
    std::string hint = "nothing was converted; ";
    if (shared_output) hint += "give one folder argument per output folder (one run each), or use --in-place";
    if (shared_output && output_is_input) hint += "; ";
    if (output_is_input) hint += "write to a folder that holds no input, or use --in-place";
    lines.push_back(hint);
    return lines;
}

// Reads and converts one file: read once, decided and converted by the
// library in one call. On success `output` holds the new file (freed by the
// caller with oldfmt_free).
FileResult convert_one(const ConvertOptions& options, const Job& job, unsigned char*& output) {
    output = nullptr;
    FileResult r;
    if (!job.error.empty()) {
        r.status = job.error_status;
        r.reason = job.error;
        return r;
    }
    const InputFile file = read_input(job.input);
    if (file.error == ENOMEM) return out_of_memory();  // the file's buffer
    if (file.error != 0) {
        r.status = OLDFMT_STATUS_UNREADABLE;
        r.reason = error_text(file.error);
        return r;
    }
    r.in_size = file.bytes.size();
    const oldfmt_convert_options decide{
        sizeof decide, options.release.c_str(), options.kind ? static_cast<int>(*options.kind) : OLDFMT_KIND_AUTO,
        (options.force ? OLDFMT_CONVERT_FORCE : 0u) | (options.ignore_checksum ? OLDFMT_CONVERT_IGNORE_CHECKSUM : 0u) |
            (options.lossless ? OLDFMT_CONVERT_LOSSLESS : 0u)};
    oldfmt_conversion c = new_conversion();
    oldfmt_losses losses = new_losses();
    // The report is made only where it can refuse a file: the other runs
    // convert as fast as ever.
    r.status = options.lossless ? oldfmt_convert_losses(file.bytes.data(), file.bytes.size(), &decide, &c, &losses)
                                : oldfmt_convert(file.bytes.data(), file.bytes.size(), &decide, &c);
    const LossReport report = take_losses(losses);
    r.action = c.action;
    if (c.kind != OLDFMT_KIND_AUTO) r.kind = static_cast<oldfmt_kind>(c.kind);
    r.candidate_kinds = c.candidate_kinds;
    if (c.in_body_length >= 4) r.from_version = c.from_version;
    r.kind_mismatch_ignored = c.kind_mismatch_ignored != 0;
    r.checksum_ignored = c.checksum_ignored != 0;
    if (r.status == OLDFMT_STATUS_LOSSY) {
        r.reason = report.summary;
        return r;
    }
    if (r.status != OLDFMT_STATUS_OK) {
        r.reason = reason_text(c);
        return r;
    }
    r.to_version = c.to_version;
    r.out_size = c.output_size;
    output = c.output;
    return r;
}

// Prints each file's line in input order, as soon as every earlier file's
// is known, and a progress bar on stderr. Printing takes no memory (the text
// goes straight to the stream), so every result that is known gets printed
// whole, however little memory is left.
class Reporter {
public:
    Reporter(const ConvertOptions& options, const std::vector<Job>& jobs, std::size_t links_not_followed)
        : options_(options), jobs_(jobs), results_(jobs.size()), links_not_followed_(links_not_followed),
          progress_(::isatty(STDERR_FILENO) && jobs.size() > 8) {}

    void post(std::size_t index, FileResult&& result) noexcept {
        std::lock_guard lock(mutex_);
        results_[index] = std::move(result);
        ++done_;
        while (next_ < results_.size() && results_[next_]) {
            print(jobs_[next_], *results_[next_]);
            const oldfmt_outcome outcome = results_[next_]->outcome();
            ++counts_[outcome];
            exit_status_ = std::max(exit_status_, oldfmt_outcome_exit_status(outcome));
            results_[next_].reset();
            ++next_;
        }
        draw_progress();
    }

    int finish() noexcept {
        std::lock_guard lock(mutex_);
        if (shown_progress_) std::fputs("\r\033[K", stderr);
        const auto n = [&](oldfmt_outcome o) { return counts_[o]; };
        if (options_.json) {
            // The keys in byte order, as every JSON line of oldfmt has them.
            std::printf("{\"converted\":%zu,\"copied\":%zu,\"dry_run\":%s,\"failed\":%zu,\"files\":%zu,"
                        "\"links_not_followed\":%zu,\"skipped\":%zu,\"summary\":true}\n",
                        n(OLDFMT_OUTCOME_CONVERTED), n(OLDFMT_OUTCOME_COPIED), options_.dry_run ? "true" : "false",
                        n(OLDFMT_OUTCOME_FAILED), jobs_.size(), links_not_followed_, n(OLDFMT_OUTCOME_SKIPPED));
        } else {
            std::printf("%s%zu converted, %zu copied, %zu skipped, %zu failed\n",
                        options_.dry_run ? "dry run: " : "", n(OLDFMT_OUTCOME_CONVERTED), n(OLDFMT_OUTCOME_COPIED),
                        n(OLDFMT_OUTCOME_SKIPPED), n(OLDFMT_OUTCOME_FAILED));
        }
        std::fflush(stdout);
        return exit_status_;
    }

private:
    void print(const Job& job, const FileResult& r) noexcept {
        if (shown_progress_) std::fputs("\r\033[K", stderr);
        if (options_.json)
            print_json(job, r);
        else
            print_text(job, r);
    }

    // The object's keys in byte order, as nlohmann's objects (info, check)
    // print theirs.
    void print_json(const Job& job, const FileResult& r) const noexcept {
        FILE* out = stdout;
        const auto number = [&](const char* key, const auto& value) {
            if (value)
                std::fprintf(out, ",\"%s\":%lld", key, static_cast<long long>(*value));
            else
                std::fprintf(out, ",\"%s\":null", key);
        };
        const auto boolean = [&](const char* key, bool value) {
            std::fprintf(out, ",\"%s\":%s", key, value ? "true" : "false");
        };
        const oldfmt_kind_info* row = r.kind ? oldfmt_kind_get(*r.kind) : nullptr;
        std::fprintf(out, "{\"action\":\"%s\",\"candidate_kinds\":[", oldfmt_outcome_action(r.outcome()));
        const char* comma = "";
        for (int k = 0; k < OLDFMT_KIND_COUNT; ++k)
            if (r.candidate_kinds & (1u << k)) {
                std::fprintf(out, "%s\"%s\"", comma, oldfmt_kind_get(static_cast<oldfmt_kind>(k))->name);
                comma = ",";
            }
        std::fputc(']', out);
        boolean("checksum_ignored", r.checksum_ignored);
        boolean("dry_run", options_.dry_run);
        std::fputs(",\"error\":", out);
        if (r.status == OLDFMT_STATUS_OK)
            std::fputs("null", out);
        else
            put_json_string(out, reason_of(r));
        number("from_version", r.from_version);
        number("in_size", r.in_size);
        if (row)
            std::fprintf(out, ",\"kind\":\"%s\"", row->name);
        else
            std::fputs(",\"kind\":null", out);
        boolean("kind_mismatch_ignored", r.kind_mismatch_ignored);
        number("out_size", r.out_size);
        std::fputc(',', out);
        if (r.written || (options_.dry_run && r.status == OLDFMT_STATUS_OK))
            put_json_path(out, "output", job.output);
        else
            std::fputs("\"output\":null", out);
        std::fputc(',', out);
        put_json_path(out, "path", job.input);
        std::fprintf(out, ",\"status\":\"%s\"", oldfmt_status_name(r.status));
        number("to_version", r.to_version);
        if (row)
            std::fprintf(out, ",\"tool\":\"%s\"}\n", row->tool_name);
        else
            std::fputs(",\"tool\":null}\n", out);
    }

    void print_text(const Job& job, const FileResult& r) const noexcept {
        FILE* out = stdout;
        put_shown(out, job.input);
        const char* tool = r.kind ? oldfmt_kind_get(*r.kind)->tool_name : "";
        const bool dry = options_.dry_run;
        switch (r.outcome()) {
            case OLDFMT_OUTCOME_CONVERTED:
                std::fprintf(out, ": %s %d -> %d (%s), %zu -> %zu bytes", dry ? "would convert" : "converted",
                             *r.from_version, *r.to_version, tool, *r.in_size, *r.out_size);
                break;
            case OLDFMT_OUTCOME_COPIED:
                std::fprintf(out, ": %s at version %d (%s), %zu -> %zu bytes", dry ? "would copy" : "copied",
                             *r.from_version, tool, *r.in_size, *r.out_size);
                break;
            case OLDFMT_OUTCOME_SKIPPED:
            case OLDFMT_OUTCOME_FAILED:
                std::fprintf(out, ": %s (%s): %s\n", oldfmt_outcome_name(r.outcome()), oldfmt_status_name(r.status),
                             reason_of(r));
                return;
        }
        if (r.kind_mismatch_ignored)
            std::fprintf(out, ", forced: the %s layout does not hold", oldfmt_kind_get(*r.kind)->name);
        if (r.checksum_ignored) std::fputs(", checksum mismatch ignored", out);
        std::fputc('\n', out);
    }

    void draw_progress() noexcept {
        if (!progress_) return;
        const auto now = std::chrono::steady_clock::now();
        if (shown_progress_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
        last_draw_ = now;
        shown_progress_ = true;
        constexpr std::size_t kWidth = 30;
        const std::size_t filled = jobs_.size() ? kWidth * done_ / jobs_.size() : kWidth;
        char bar[kWidth + 1];
        std::fill(bar, bar + filled, '#');
        std::fill(bar + filled, bar + kWidth, '.');
        bar[kWidth] = '\0';
        std::fprintf(stderr, "\r[%s] %zu/%zu files", bar, done_, jobs_.size());
        std::fflush(stderr);
    }

    const ConvertOptions& options_;
    const std::vector<Job>& jobs_;
    std::mutex mutex_;
    std::vector<std::optional<FileResult>> results_;
    std::size_t links_not_followed_;
    std::size_t next_ = 0;
    std::size_t done_ = 0;
    std::size_t counts_[OLDFMT_OUTCOME_FAILED + 1] = {};
    int exit_status_ = kExitOk;
    bool progress_;
    bool shown_progress_ = false;
    std::chrono::steady_clock::time_point last_draw_;
};

struct FreeOutput {
    void operator()(unsigned char* p) const { oldfmt_free(p); }
};

// One worker: takes the next file, converts it, stages its output in its own
// batch, and commits the batch when it is full or the files run out. A file
// whose work cannot get memory gets OLDFMT_STATUS_OUT_OF_MEMORY, with nothing
// of it left behind, and the worker goes on with the next.
void work(const ConvertOptions& options, const std::vector<Job>& jobs, std::atomic<std::size_t>& next,
          Reporter& reporter, TemporaryFiles* temporaries, BatchSync sync) noexcept {
    std::optional<BatchOutput> batch;  // made by the first file that needs it
    std::vector<std::pair<std::size_t, FileResult>> staged;  // waiting for the commit
    const auto commit = [&]() noexcept {
        if (!batch) return;
        const std::vector<int>& errors = batch->commit();
        for (std::size_t i = 0; i < staged.size(); ++i) {
            FileResult& r = staged[i].second;
            if (errors[i] != 0)
                r.fail_write(jobs[staged[i].first].output, errors[i]);
            else
                r.written = true;
            reporter.post(staged[i].first, std::move(r));
        }
        staged.clear();
    };
    for (;;) {
        const std::size_t index = next.fetch_add(1);
        if (index >= jobs.size()) break;
        FileResult r;
        try {
            unsigned char* converted = nullptr;
            r = convert_one(options, jobs[index], converted);
            const std::unique_ptr<unsigned char, FreeOutput> output(converted);
            if (output && !options.dry_run) {
                if (!batch) batch.emplace(temporaries, sync);
                staged.reserve(staged.size() + 1);
                if (batch->add(jobs[index].output, {output.get(), *r.out_size}) < 0) {
                    r.fail_write(jobs[index].output, errno);
                } else {
                    staged.emplace_back(index, std::move(r));  // room made above: cannot throw
                    if (batch->size() >= kBatchFiles || batch->staged_bytes() >= kBatchBytes) commit();
                    continue;
                }
            }
        } catch (const std::bad_alloc&) {
            r = out_of_memory();
        }
        reporter.post(index, std::move(r));
    }
    commit();
}

}  // namespace

int run_convert(const ConvertOptions& options) {
    // Taken by the signal thread before any temporary exists.
    static SignalTemporaries temporaries;

    JobList list(options);
    for (const std::string& path : options.paths) list.add_argument(path);
    const std::vector<Job> jobs = list.take();
    if (const auto conflicts = plan_conflicts(options, jobs); !conflicts.empty()) {
        for (const std::string& line : conflicts) std::fprintf(stderr, "oldfmt: convert: %s\n", line.c_str());
        return kExitUsage;
    }
    tell_links_not_followed("convert", list.links_not_followed());

    const char* sync_env = std::getenv("OLDFMT_BATCH_SYNC");
    const BatchSync sync = sync_env && std::string_view(sync_env) == "fsync" ? BatchSync::fsync_each : BatchSync::syncfs;

    Reporter reporter(options, jobs, list.links_not_followed());
    std::atomic<std::size_t> next{0};
    const unsigned workers = std::max(1u, std::min<unsigned>(options.jobs, static_cast<unsigned>(jobs.size())));
    {
        // A worker that cannot be started leaves its files to the others.
        std::vector<std::jthread> threads;
        try {
            threads.reserve(workers - 1);
            for (unsigned i = 1; i < workers; ++i)
                threads.emplace_back([&] { work(options, jobs, next, reporter, &temporaries, sync); });
        } catch (const std::exception&) {
        }
        work(options, jobs, next, reporter, &temporaries, sync);
    }
    return reporter.finish();
}

}  // namespace oldfmt::cli
