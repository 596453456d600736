// `oldfmt convert`: converts files and folders of files for a release, each
// exactly as its kind's tool would, with worker threads and batched syncs.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "programs/oldfmt/batch_output.h"
#include "programs/oldfmt/commands.h"
#include "programs/oldfmt/common.h"
#include "programs/oldfmt/temporaries.h"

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
};

enum class Outcome { converted, copied, skipped, failed };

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
    std::string reason;    // why it was not converted; empty when it was
    bool written = false;  // the output holds the new file (not in a dry run)

    Outcome outcome() const {
        switch (status) {
            case OLDFMT_STATUS_OK:
                return action == OLDFMT_ACTION_CONVERT ? Outcome::converted : Outcome::copied;
            case OLDFMT_STATUS_UNKNOWN_KIND:
            case OLDFMT_STATUS_AMBIGUOUS_KIND:
            case OLDFMT_STATUS_KIND_MISMATCH:
            case OLDFMT_STATUS_LOSSY:
                return Outcome::skipped;
            default:
                return Outcome::failed;
        }
    }

    void fail_write(const std::string& output, int error) {
        status = OLDFMT_STATUS_WRITE_ERROR;
        action = OLDFMT_ACTION_NONE;
        to_version.reset();
        out_size.reset();
        reason = "cannot write " + shown(output) + ": " + error_text(error);
    }
};

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string base_name(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_temporary_name(const std::string& name) { return name.find(".oldfmt-tmp.") != std::string::npos; }

// Gathers the files to convert, in command-line order and, below a folder,
// in byte order of their paths. Symbolic links below a folder are not
// followed, leftover temporaries are not taken, and the output folder is
// never walked.
class JobList {
public:
    explicit JobList(const ConvertOptions& options) : options_(options) {
        struct stat st;
        if (!options.in_place && ::stat(options.output_dir.c_str(), &st) == 0) output_id_ = {st.st_dev, st.st_ino};
    }

    void add_argument(const std::string& path) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (!options_.recursive) {
                add({path, "", "is a folder (give -r to convert the files below it)"});
                return;
            }
            std::vector<Job> found;
            walk(path, "", found);
            std::sort(found.begin(), found.end(), [](const Job& a, const Job& b) { return a.input < b.input; });
            for (Job& job : found) add(std::move(job));
            return;
        }
        add({path, options_.in_place ? path : join(options_.output_dir, base_name(path)), ""});
    }

    std::vector<Job> take() { return std::move(jobs_); }

private:
    void add(Job job) { jobs_.push_back(std::move(job)); }

    void walk(const std::string& dir, const std::string& relative, std::vector<Job>& found) {
        std::error_code ec;
        std::filesystem::directory_iterator it(dir, ec), end;
        if (ec) {
            found.push_back({dir, "", error_text(ec.value())});
            return;
        }
        for (; it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            const std::string path = join(dir, name);
            const std::string rel = relative.empty() ? name : relative + "/" + name;
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                if (output_id_ && output_id_->first == st.st_dev && output_id_->second == st.st_ino) continue;
                walk(path, rel, found);
            } else if (S_ISREG(st.st_mode) && !is_temporary_name(name)) {
                found.push_back({path, options_.in_place ? path : join(options_.output_dir, rel), ""});
            }
        }
        if (ec) found.push_back({dir, "", error_text(ec.value())});
    }

    const ConvertOptions& options_;
    std::optional<std::pair<dev_t, ino_t>> output_id_;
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

const char* action_name(oldfmt_action action) {
    return action == OLDFMT_ACTION_CONVERT ? "convert" : action == OLDFMT_ACTION_COPY ? "copy" : "none";
}

// Reads and converts one file: read once, decided and converted by the
// library in one call. On success `output` holds the new file (freed by the
// caller with oldfmt_free).
FileResult convert_one(const ConvertOptions& options, const Job& job, unsigned char*& output) {
    output = nullptr;
    FileResult r;
    if (!job.error.empty()) {
        r.status = OLDFMT_STATUS_UNREADABLE;
        r.reason = job.error;
        return r;
    }
    const InputFile file = read_input(job.input);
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
// is known, and a progress bar on stderr.
class Reporter {
public:
    Reporter(const ConvertOptions& options, const std::vector<Job>& jobs)
        : options_(options), jobs_(jobs), results_(jobs.size()),
          progress_(::isatty(STDERR_FILENO) && jobs.size() > 8) {}

    void post(std::size_t index, FileResult result) {
        std::lock_guard lock(mutex_);
        results_[index] = std::move(result);
        ++done_;
        while (next_ < results_.size() && results_[next_]) {
            print(jobs_[next_], *results_[next_]);
            ++counts_[static_cast<int>(results_[next_]->outcome())];
            results_[next_].reset();
            ++next_;
        }
        draw_progress(false);
    }

    int finish() {
        std::lock_guard lock(mutex_);
        if (shown_progress_) std::fputs("\r\033[K", stderr);
        const auto n = [&](Outcome o) { return counts_[static_cast<int>(o)]; };
        if (options_.json) {
            nlohmann::json o = {{"summary", true},
                                {"files", jobs_.size()},
                                {"converted", n(Outcome::converted)},
                                {"copied", n(Outcome::copied)},
                                {"skipped", n(Outcome::skipped)},
                                {"failed", n(Outcome::failed)},
                                {"dry_run", options_.dry_run}};
            std::fputs(json_line(o).c_str(), stdout);
        } else {
            std::printf("%s%zu converted, %zu copied, %zu skipped, %zu failed\n",
                        options_.dry_run ? "dry run: " : "", n(Outcome::converted), n(Outcome::copied),
                        n(Outcome::skipped), n(Outcome::failed));
        }
        std::fflush(stdout);
        return n(Outcome::skipped) + n(Outcome::failed) == 0 ? kExitOk : kExitFailed;
    }

private:
    void print(const Job& job, const FileResult& r) {
        if (shown_progress_) std::fputs("\r\033[K", stderr);
        const std::string line = options_.json ? json_line(result_json(job, r)) : result_text(job, r);
        std::fputs(line.c_str(), stdout);
    }

    nlohmann::json result_json(const Job& job, const FileResult& r) const {
        const auto optional = [](const auto& value) { return value ? nlohmann::json(*value) : nlohmann::json(nullptr); };
        nlohmann::json o;
        put_path(o, "path", job.input);
        if (r.written || (options_.dry_run && r.status == OLDFMT_STATUS_OK))
            put_path(o, "output", job.output);
        else
            o["output"] = nullptr;
        o["kind"] = r.kind ? nlohmann::json(oldfmt_kind_get(*r.kind)->name) : nlohmann::json(nullptr);
        o["tool"] = r.kind ? nlohmann::json(oldfmt_kind_get(*r.kind)->tool_name) : nlohmann::json(nullptr);
        o["action"] = r.outcome() == Outcome::skipped ? "skip" : action_name(r.action);
        o["status"] = oldfmt_status_name(r.status);
        o["from_version"] = optional(r.from_version);
        o["to_version"] = optional(r.to_version);
        o["in_size"] = optional(r.in_size);
        o["out_size"] = optional(r.out_size);
        o["candidate_kinds"] = kind_names(r.candidate_kinds);
        o["kind_mismatch_ignored"] = r.kind_mismatch_ignored;
        o["checksum_ignored"] = r.checksum_ignored;
        o["dry_run"] = options_.dry_run;
        o["error"] = r.reason.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.reason);
        return o;
    }

    std::string result_text(const Job& job, const FileResult& r) const {
        const std::string name = shown(job.input);
        const char* tool = r.kind ? oldfmt_kind_get(*r.kind)->tool_name : "";
        const bool dry = options_.dry_run;
        char line[256];
        switch (r.outcome()) {
            case Outcome::converted:
                std::snprintf(line, sizeof line, "%s %d -> %d (%s), %zu -> %zu bytes", dry ? "would convert" : "converted",
                              *r.from_version, *r.to_version, tool, *r.in_size, *r.out_size);
                break;
            case Outcome::copied:
                std::snprintf(line, sizeof line, "%s at version %d (%s), %zu -> %zu bytes", dry ? "would copy" : "copied",
                              *r.from_version, tool, *r.in_size, *r.out_size);
                break;
            case Outcome::skipped:
            case Outcome::failed:
                return name + ": " + (r.outcome() == Outcome::skipped ? "skipped" : "failed") + " (" +
                       oldfmt_status_name(r.status) + "): " + r.reason + "\n";
        }
        std::string text = name + ": " + line;
        if (r.kind_mismatch_ignored) text += std::string(", forced: the ") + oldfmt_kind_get(*r.kind)->name + " layout does not hold";
        if (r.checksum_ignored) text += ", checksum mismatch ignored";
        return text + "\n";
    }

    void draw_progress(bool force) {
        if (!progress_) return;
        const auto now = std::chrono::steady_clock::now();
        if (!force && shown_progress_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
        last_draw_ = now;
        shown_progress_ = true;
        constexpr std::size_t kWidth = 30;
        const std::size_t filled = jobs_.size() ? kWidth * done_ / jobs_.size() : kWidth;
        std::fprintf(stderr, "\r[%s%s] %zu/%zu files", std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, '.').c_str(), done_, jobs_.size());
        std::fflush(stderr);
    }

    const ConvertOptions& options_;
    const std::vector<Job>& jobs_;
    std::mutex mutex_;
    std::vector<std::optional<FileResult>> results_;
    std::size_t next_ = 0;
    std::size_t done_ = 0;
    std::size_t counts_[4] = {};
    bool progress_;
    bool shown_progress_ = false;
    std::chrono::steady_clock::time_point last_draw_;
};

// One worker: takes the next file, converts it, stages its output in its own
// batch, and commits the batch when it is full or the files run out.
void work(const ConvertOptions& options, const std::vector<Job>& jobs, std::atomic<std::size_t>& next,
          Reporter& reporter, TemporaryFiles* temporaries, BatchSync sync) {
    BatchOutput batch(temporaries, sync);
    std::vector<std::pair<std::size_t, FileResult>> staged;  // waiting for the commit
    const auto commit = [&] {
        const std::vector<int> errors = batch.commit();
        for (std::size_t i = 0; i < staged.size(); ++i) {
            FileResult& r = staged[i].second;
            if (errors[i] != 0) {
                r.fail_write(jobs[staged[i].first].output, errors[i]);
            } else {
                r.written = true;
            }
            reporter.post(staged[i].first, std::move(r));
        }
        staged.clear();
    };
    for (;;) {
        const std::size_t index = next.fetch_add(1);
        if (index >= jobs.size()) break;
        unsigned char* output = nullptr;
        FileResult r = convert_one(options, jobs[index], output);
        if (output == nullptr || options.dry_run) {
            oldfmt_free(output);
            reporter.post(index, std::move(r));
            continue;
        }
        const long added = batch.add(jobs[index].output, {output, *r.out_size});
        const int saved = errno;
        oldfmt_free(output);
        if (added < 0) {
            r.fail_write(jobs[index].output, saved);
            reporter.post(index, std::move(r));
            continue;
        }
        staged.emplace_back(index, std::move(r));
        if (batch.size() >= kBatchFiles || batch.staged_bytes() >= kBatchBytes) commit();
    }
    commit();
}

}  // namespace

int run_convert(const ConvertOptions& options) {
    JobList list(options);
    for (const std::string& path : options.paths) list.add_argument(path);
    const std::vector<Job> jobs = list.take();
    if (const auto conflicts = plan_conflicts(options, jobs); !conflicts.empty()) {
        for (const std::string& line : conflicts) std::fprintf(stderr, "oldfmt: convert: %s\n", line.c_str());
        return kExitUsage;
    }

    // Taken by the signal thread before any temporary exists.
    static SignalTemporaries temporaries;
    const char* sync_env = std::getenv("OLDFMT_BATCH_SYNC");
    const BatchSync sync = sync_env && std::string(sync_env) == "fsync" ? BatchSync::fsync_each : BatchSync::syncfs;

    Reporter reporter(options, jobs);
    std::atomic<std::size_t> next{0};
    const unsigned workers = std::max(1u, std::min<unsigned>(options.jobs, static_cast<unsigned>(jobs.size())));
    {
        std::vector<std::jthread> threads;
        for (unsigned i = 1; i < workers; ++i)
            threads.emplace_back([&] { work(options, jobs, next, reporter, &temporaries, sync); });
        work(options, jobs, next, reporter, &temporaries, sync);
    }
    return reporter.finish();
}

}  // namespace oldfmt::cli
