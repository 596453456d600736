// `oldfmt convert`: converts files and folders of files for a release, each
// exactly as its kind's tool would, with worker threads and batched syncs.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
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
    std::string error;  // found before reading: a folder without -r, a repeated output
};

enum class Outcome { converted, copied, skipped, failed };

struct Result {
    std::string status = "ok";
    std::string action = "none";
    std::optional<oldfmt_kind> kind;
    int from_version = OLDFMT_NO_VERSION;
    int to_version = OLDFMT_NO_VERSION;
    long long in_size = -1;
    long long out_size = -1;
    std::string error;
    bool written = false;  // the output holds the new file (not in a dry run)

    Outcome outcome() const {
        if (status == "ok") return action == "convert" ? Outcome::converted : Outcome::copied;
        if (status == "unknown_kind" || status == "ambiguous_kind" || status == "kind_mismatch")
            return Outcome::skipped;
        return Outcome::failed;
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
    void add(Job job) {
        if (job.error.empty() && !outputs_.insert(job.output).second)
            job.error = "its output " + job.output + " is also the output of an earlier file";
        jobs_.push_back(std::move(job));
    }

    void walk(const std::string& dir, const std::string& relative, std::vector<Job>& found) {
        std::error_code ec;
        std::filesystem::directory_iterator it(dir, ec), end;
        if (ec) {
            found.push_back({dir, "", ec.message()});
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
        if (ec) found.push_back({dir, "", ec.message()});
    }

    const ConvertOptions& options_;
    std::optional<std::pair<dev_t, ino_t>> output_id_;
    std::vector<Job> jobs_;
    std::set<std::string> outputs_;
};

const char* action_name(oldfmt_action action) {
    return action == OLDFMT_ACTION_CONVERT ? "convert" : action == OLDFMT_ACTION_COPY ? "copy" : "none";
}

// Reads, identifies and converts one file. On success `output` holds the new
// file (freed by the caller with oldfmt_free).
Result convert_one(const ConvertOptions& options, const Job& job, unsigned char*& output) {
    output = nullptr;
    Result r;
    if (!job.error.empty()) {
        r.status = "unreadable";
        r.error = job.error;
        return r;
    }
    const InputFile file = read_input(job.input);
    if (file.error != 0) {
        r.status = "unreadable";
        r.error = error_text(file.error);
        return r;
    }
    r.in_size = static_cast<long long>(file.bytes.size());

    oldfmt_kind kind;
    if (options.kind) {
        kind = *options.kind;
        r.kind = kind;
        if (!options.force) {
            // Refused as the kind's tool would when the container does not
            // read; a mismatch only where the kind's layout is known.
            oldfmt_file_info info{};
            info.struct_size = sizeof info;
            unsigned char* body = nullptr;
            const auto* row = oldfmt_kind_get(kind);
            if (oldfmt_read(file.bytes.data(), file.bytes.size(), row->container, &info, &body) == OLDFMT_STATUS_OK &&
                info.has_version &&
                oldfmt_probe(kind, info.version, body, info.body_length, info.user_mark == 'U') == 0) {
                r.status = "kind_mismatch";
                r.from_version = info.version;
                std::uint32_t kinds = 0;
                oldfmt_identify(file.bytes.data(), file.bytes.size(), &kinds);
                r.error = "the " + std::string(row->name) + " layout of version " + std::to_string(info.version) +
                          " does not hold" + (kinds ? " (it looks like " + kind_list(kinds) + ")" : "") +
                          "; --force converts it as " + row->name + " all the same";
            }
            oldfmt_free(body);
            if (!r.error.empty()) return r;
        }
    } else {
        std::uint32_t kinds = 0;
        if (oldfmt_identify(file.bytes.data(), file.bytes.size(), &kinds) != OLDFMT_STATUS_OK) {
            oldfmt_file_info info{};
            info.struct_size = sizeof info;
            oldfmt_read(file.bytes.data(), file.bytes.size(), OLDFMT_CONTAINER_PLAIN, &info, nullptr);
            r.status = "unreadable";
            r.error = std::string("the container cannot be read: ") + oldfmt_reader_message(info.reader_result);
            return r;
        }
        if (kinds == 0) {
            r.status = "unknown_kind";
            r.error = "no kind's layout holds (name the kind with --kind)";
            return r;
        }
        if (std::popcount(kinds) > 1) {
            r.status = "ambiguous_kind";
            r.error = "the layouts of " + kind_list(kinds) + " hold (name the kind with --kind)";
            return r;
        }
        kind = static_cast<oldfmt_kind>(std::countr_zero(kinds));
        r.kind = kind;
    }

    oldfmt_conversion c{};

    c.struct_size = sizeof c;
    const oldfmt_status status =
        oldfmt_convert_file(kind, options.release.c_str(), file.bytes.data(), file.bytes.size(), &c);
    r.from_version = c.from_version;
    switch (status) {
        case OLDFMT_STATUS_OK:
            r.action = action_name(c.action);
            r.to_version = c.to_version;
            r.out_size = static_cast<long long>(c.output_size);
            output = c.output;
            return r;
        case OLDFMT_STATUS_UNREADABLE:
            r.status = "unreadable";
            r.error = "the " + std::string(oldfmt_kind_get(kind)->container == OLDFMT_CONTAINER_COMPRESSED
                                               ? "compressed" : "plain") +
                      " container cannot be read: " + oldfmt_reader_message(c.reader_result);
            break;
        case OLDFMT_STATUS_UNSUPPORTED_VERSION:
            r.status = "unsupported_version";
            r.error = c.from_version == OLDFMT_NO_VERSION
                          ? "the body has no format version"
                          : "format version " + std::to_string(c.from_version) + " is neither the version " +
                                oldfmt_kind_get(kind)->tool_name + " converts nor at or below " +
                                std::to_string(oldfmt_kind_get(kind)->target_version);
            break;
        case OLDFMT_STATUS_CANNOT_CONVERT:
        case OLDFMT_STATUS_OUT_OF_MEMORY:
            r.status = "cannot_convert";
            r.error = std::string(oldfmt_kind_get(kind)->tool_name) + " cannot convert this body (" +
                      oldfmt_status_message(status) + ")";
            break;
        default:
            r.status = "write_error";
            r.error = oldfmt_status_message(status);
            break;
    }
    return r;
}

// Prints each file's line in input order, as soon as every earlier file's
// is known, and a progress bar on stderr.
class Reporter {
public:
    Reporter(const ConvertOptions& options, const std::vector<Job>& jobs)
        : options_(options), jobs_(jobs), results_(jobs.size()),
          progress_(::isatty(STDERR_FILENO) && jobs.size() > 8) {}

    void post(std::size_t index, Result result) {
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
    void print(const Job& job, const Result& r) {
        if (options_.json) {
            nlohmann::json o;
            put_path(o, "path", job.input);
            if (r.written || (options_.dry_run && r.status == "ok"))
                put_path(o, "output", job.output);
            else
                o["output"] = nullptr;
            o["kind"] = r.kind ? nlohmann::json(oldfmt_kind_get(*r.kind)->name) : nlohmann::json(nullptr);
            o["tool"] = r.kind ? nlohmann::json(oldfmt_kind_get(*r.kind)->tool_name) : nlohmann::json(nullptr);
            o["action"] = r.outcome() == Outcome::skipped ? "skip" : r.action;
            o["status"] = r.status;
            const auto version = [](int v) { return v == OLDFMT_NO_VERSION ? nlohmann::json(nullptr) : nlohmann::json(v); };
            o["from_version"] = version(r.from_version);
            o["to_version"] = version(r.to_version);
            o["in_size"] = r.in_size < 0 ? nlohmann::json(nullptr) : nlohmann::json(r.in_size);
            o["out_size"] = r.out_size < 0 ? nlohmann::json(nullptr) : nlohmann::json(r.out_size);
            o["dry_run"] = options_.dry_run;
            o["error"] = r.error.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.error);
            std::fputs(json_line(o).c_str(), stdout);
        } else {
            const std::string name = shown(job.input);
            const char* tool = r.kind ? oldfmt_kind_get(*r.kind)->tool_name : "";
            const bool dry = options_.dry_run;
            switch (r.outcome()) {
                case Outcome::converted:
                    std::printf("%s: %s %d -> %d (%s), %lld -> %lld bytes\n", name.c_str(),
                                dry ? "would convert" : "converted", r.from_version, r.to_version, tool, r.in_size,
                                r.out_size);
                    break;
                case Outcome::copied:
                    std::printf("%s: %s at version %d (%s), %lld -> %lld bytes\n", name.c_str(),
                                dry ? "would copy" : "copied", r.from_version, tool, r.in_size, r.out_size);
                    break;
                case Outcome::skipped:
                case Outcome::failed:
                    std::printf("%s: %s (%s): %s\n", name.c_str(),
                                r.outcome() == Outcome::skipped ? "skipped" : "failed", r.status.c_str(),
                                r.error.c_str());
                    if (shown_progress_) std::fputs("\r\033[K", stderr);
                    std::fprintf(stderr, "oldfmt: %s: %s\n", name.c_str(), r.error.c_str());
                    break;
            }
        }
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
    std::vector<std::optional<Result>> results_;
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
    std::vector<std::pair<std::size_t, Result>> staged;  // waiting for the commit
    const auto commit = [&] {
        const std::vector<int> errors = batch.commit();
        for (std::size_t i = 0; i < staged.size(); ++i) {
            Result& r = staged[i].second;
            if (errors[i] != 0) {
                r.status = "write_error";
                r.action = "none";
                r.error = "cannot write " + shown(jobs[staged[i].first].output) + ": " + error_text(errors[i]);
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
        Result r = convert_one(options, jobs[index], output);
        if (output == nullptr || options.dry_run) {
            oldfmt_free(output);
            reporter.post(index, std::move(r));
            continue;
        }
        const long added = batch.add(jobs[index].output, {output, static_cast<std::size_t>(r.out_size)});
        const int saved = errno;
        oldfmt_free(output);
        if (added < 0) {
            r.status = "write_error";
            r.action = "none";
            r.error = "cannot write " + shown(jobs[index].output) + ": " + error_text(saved);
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
