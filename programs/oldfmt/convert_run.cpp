// `oldfmt convert`, running: converts files and folders of files for a
// release, each exactly as its kind's tool would, with worker threads and
// batched syncs. Each file's record is the library's; the command adds only
// what the writer did.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/retrying.h"
#include "programs/oldfmt/archive.h"
#include "programs/oldfmt/batch_output.h"
#include "programs/oldfmt/convert.h"
#include "programs/oldfmt/error_text.h"
#include "programs/oldfmt/input.h"
#include "programs/oldfmt/names.h"
#include "programs/oldfmt/temporaries.h"

namespace oldfmt::cli {
namespace {

// A batch is committed (synced, then renamed) after this many files or bytes.
// A batch holds one open descriptor per filesystem, whatever its size.
constexpr std::size_t kBatchFiles = 256;
// Large files are synced a few at a time, while the other workers convert.
constexpr std::size_t kBatchBytes = 16u << 20;

struct FreeOutput {
    void operator()(unsigned char* p) const { oldfmt_free(p); }
};

// A file staged in the batch, waiting for its commit, with the line it gets
// when the commit writes it (made beforehand, so that a written file is
// never told as one that ran out of memory).
struct Staged {
    std::size_t index;
    Report report;
    Line written;
};

// The line of a file whose output could not be written.
Line failed_write(const ConvertOptions& options, const Job& job, oldfmt_report* report, int error) noexcept {
    try {
        const char* output = options.to_stdout ? "standard output" : job.output.c_str();
        if (oldfmt_report_fail_write(report, output, error) == OLDFMT_STATUS_OK)
            return line_of(options, job, report, false);
    } catch (const std::bad_alloc&) {
    }
    return {};
}

// The line of a file whose original could not be kept (--backup): it was
// not replaced.
Line failed_backup(const ConvertOptions& options, const Job& job, const std::string& backup, oldfmt_report* report,
                   int error) noexcept {
    if (error == ENOMEM) return failed_write(options, job, report, error);
    try {
        const std::string reason = "cannot keep the original as " + shown(backup) + ": " + error_text(error);
        if (oldfmt_report_fail(report, OLDFMT_STATUS_WRITE_ERROR, reason.c_str()) == OLDFMT_STATUS_OK)
            return line_of(options, job, report, false);
    } catch (const std::bad_alloc&) {
    }
    return {};
}

// --update: the output exists and carries exactly the input's modification
// time, as this program gives every output it writes. One stat, of the
// output (the input's time came from the walk), relative to its folder,
// which is kept open while the files (in path order) stay in it.
class OutputTimes {
public:
    OutputTimes() = default;
    OutputTimes(const OutputTimes&) = delete;
    OutputTimes& operator=(const OutputTimes&) = delete;
    ~OutputTimes() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool up_to_date(const Job& job) {
        if (!job.has_mtime || job.standard_input) return false;
        const std::string& path = job.output;
        const auto slash = path.rfind('/');
        const std::string_view folder = slash == std::string::npos ? std::string_view(".") : std::string_view(path).substr(0, slash);
        const char* name = slash == std::string::npos ? path.c_str() : path.c_str() + slash + 1;
        if (folder != folder_) {
            if (fd_ >= 0) ::close(fd_);
            folder_.assign(folder);
            fd_ = retrying([&] { return ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
        }
        struct stat st;
        const int rc = fd_ >= 0 ? retrying([&] { return ::fstatat(fd_, name, &st, 0); })
                                : retrying([&] { return ::stat(path.c_str(), &st); });
        return rc == 0 && S_ISREG(st.st_mode) && st.st_mtim.tv_sec == job.mtime.tv_sec &&
               st.st_mtim.tv_nsec == job.mtime.tv_nsec;
    }

private:
    std::string folder_;
    int fd_ = -1;
};

// --in-place: whether the file at `path` holds exactly `bytes`, so that
// the run would not change it (a file already at the target version, copied).
// A file that cannot be read is taken as changed: it is then written.
bool holds(const std::string& path, std::span<const std::uint8_t> bytes) {
    // Not blocked by a FIFO, which is no regular file.
    const int fd = retrying([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
    if (fd < 0) return false;
    struct stat st;
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == bytes.size();
    for (std::size_t at = 0; same && at < bytes.size();) {
        std::uint8_t chunk[65536];
        const ssize_t n = retrying([&] { return ::read(fd, chunk, std::min(sizeof chunk, bytes.size() - at)); });
        same = n > 0 && std::equal(chunk, chunk + n, bytes.begin() + static_cast<std::ptrdiff_t>(at));
        if (n > 0) at += static_cast<std::size_t>(n);
    }
    // Nothing beyond: the file did not grow meanwhile.
    std::uint8_t extra;
    same = same && retrying([&] { return ::read(fd, &extra, 1); }) == 0;
    ::close(fd);
    return same;
}

BackupNaming naming_of(BackupControl control) {
    switch (control) {
    case BackupControl::numbered: return BackupNaming::numbered;
    case BackupControl::existing: return BackupNaming::existing;
    default: return BackupNaming::simple;
    }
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

// One worker: takes the next file, gets its record (and new file) from the
// library, stages the output in its own batch, and commits the batch when it
// is full or the files run out. A file whose work cannot get memory gets the
// line of one that ran out of it, with nothing of it left behind, and the
// worker goes on with the next.
void work(const ConvertOptions& options, const std::vector<Job>& jobs, std::atomic<std::size_t>& next,
          Reporter& reporter, SignalTemporaries* temporaries, BatchSync sync) noexcept {
    const oldfmt_convert_options decide = report_options(options);
    std::optional<BatchOutput> batch;  // made by the first file that needs it
    std::vector<Staged> staged;        // waiting for the commit
    OutputTimes output_times;          // --update
    const auto commit = [&]() noexcept {
        if (!batch) return;
        const std::vector<int>& errors = batch->commit();
        for (std::size_t i = 0; i < staged.size(); ++i) {
            Staged& s = staged[i];
            const Job& job = jobs[s.index];
            reporter.post(s.index, errors[i] == 0             ? std::move(s.written)
                                   : batch->backup_failed(i) ? failed_backup(options, job, batch->backup_name(i), s.report.get(), errors[i])
                                                             : failed_write(options, job, s.report.get(), errors[i]));
        }
        staged.clear();
    };
    for (;;) {
        if (temporaries->stopping()) break;  // what is staged is still committed and told
        const std::size_t index = next.fetch_add(1);
        if (index >= jobs.size()) break;
        const Job& job = jobs[index];
        Line line;
        try {
            if (options.update && job.error.empty() && output_times.up_to_date(job)) {
                reporter.post_up_to_date(index);
                continue;
            }
            Report report;
            if (make_report(OLDFMT_OPERATION_CONVERT, decide, job.input, job.error, job.error_status, report,
                            job.standard_input) == OLDFMT_STATUS_OK) {
                std::size_t size = 0;
                const std::unique_ptr<unsigned char, FreeOutput> output(
                    options.dry_run ? nullptr : oldfmt_report_take_output(report.get(), &size));
                if (output && options.to_stdout) {
                    const int error = write_to_stdout({output.get(), size});
                    line = error == 0 ? line_of(options, job, report.get(), true)
                                      : failed_write(options, job, report.get(), error);
                } else if (output && options.in_place && holds(job.output, {output.get(), size})) {
                    // Unchanged: neither written nor backed up, so that a
                    // backup keeps the original of the change that made it.
                    line = line_of(options, job, report.get(), true);
                } else if (output) {
                    if (!batch) batch.emplace(temporaries, sync);
                    staged.reserve(staged.size() + 1);
                    Line written = line_of(options, job, report.get(), true);
                    OutputExtras extras;
                    if (options.keep_time && job.has_mtime) extras.mtime = job.mtime;
                    if (options.in_place && options.backup != BackupControl::none) {
                        extras.backup = job.output + options.backup_suffix;
                        extras.naming = naming_of(options.backup);
                    }
                    if (batch->add(job.output, {output.get(), size}, extras) < 0) {
                        line = failed_write(options, job, report.get(), errno);
                    } else {
                        staged.push_back({index, std::move(report), std::move(written)});  // room made above
                        if (batch->size() >= kBatchFiles || batch->staged_bytes() >= kBatchBytes) commit();
                        continue;
                    }
                } else {
                    line = line_of(options, job, report.get(), false);
                }
            }
        } catch (const std::bad_alloc&) {
            line = {};
        }
        reporter.post(index, std::move(line));
    }
    commit();
}

// The temporaries that killed runs left in the folders of the outputs.
std::size_t remove_stale_temporaries(const std::vector<Job>& jobs) noexcept {
    try {
        std::set<std::string> folders;
        for (const Job& job : jobs) folders.insert(folder_name(job.output));
        return SignalTemporaries::remove_stale({folders.begin(), folders.end()});
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

}  // namespace

int run_convert(const ConvertOptions& options) {
    // Taken by the signal thread before any temporary exists.
    static SignalTemporaries temporaries;

    // An archive as the input: its entries into an output archive.
    if (const std::optional<int> status = convert_archive_arguments(options, &temporaries)) return *status;

    JobList list(options);
    for (const std::string& path : options.paths) list.add_argument(path);
    const std::vector<Job> jobs = list.take();
    if (const auto conflicts = plan_conflicts(options, jobs); !conflicts.empty()) {
        for (const std::string& line : conflicts) std::fprintf(stderr, "oldfmt: convert: %s\n", line.c_str());
        return kExitUsage;
    }
    tell_links_not_followed("convert", list.links_not_followed());

    // A reader that goes away is a failure to write, told like any other.
    if (options.to_stdout) ::signal(SIGPIPE, SIG_IGN);

    const char* sync_env = std::getenv("OLDFMT_BATCH_SYNC");
    const BatchSync sync = sync_env && std::string_view(sync_env) == "fsync" ? BatchSync::fsync_each : BatchSync::syncfs;

    const std::size_t stale = options.dry_run || options.to_stdout ? 0 : remove_stale_temporaries(jobs);
    if (stale > 0 && !options.json)
        std::fprintf(stderr, "oldfmt: convert: removed %zu temporary files left by runs that did not finish\n", stale);
    Reporter reporter(options, jobs, list.links_not_followed(), stale);
    std::atomic<std::size_t> next{0};
    temporaries.take_stops();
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
    if (temporaries.stopping()) {
        // Stopped by a signal: the lines of the files done, whole, and no summary.
        reporter.print_posted();
        temporaries.end_if_stopped();
    }
    const int status = reporter.finish();
    temporaries.release_locks();
    temporaries.end_if_stopped();
    temporaries.take_signals_here();  // one that came too late to stop the run still ends it
    return status;
}

}  // namespace oldfmt::cli
