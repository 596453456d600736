// `oldfmt convert -r FILES/FOLDERS -o OUT.zip`: the outputs planned as for
// -o DIR, each written into one output archive under its path below the
// output root, the archive committed whole before any line is printed.
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <memory>
#include <new>
#include <vector>

#include "common/retrying.h"
#include "programs/oldfmt/archive.h"
#include "programs/oldfmt/convert.h"
#include "programs/oldfmt/input.h"
#include "programs/oldfmt/names.h"
#include "programs/oldfmt/spilled_lines.h"
#include "programs/oldfmt/walk.h"

namespace oldfmt::cli {
namespace {

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `input` is the output archive or one of its temporaries (named
// "<name>.oldfmt-tmp.XXXXXX" beside it): never an input of the run.
bool is_output(const std::string& input, const std::string& output, const struct stat* output_stat) {
    struct stat st;
    if (retrying([&] { return ::stat(input.c_str(), &st); }) != 0) return false;
    if (output_stat && same_inode(st, *output_stat)) return true;
    if (!base_name(input).starts_with(base_name(output) + ".oldfmt-tmp.")) return false;
    struct stat a, b;
    return retrying([&] { return ::stat(folder_name(input).c_str(), &a); }) == 0 &&
           retrying([&] { return ::stat(folder_name(output).c_str(), &b); }) == 0 && same_inode(a, b);
}

}  // namespace

int convert_tree_to_archive(const ConvertOptions& options, const std::string& output, ArchiveForm form,
                            TemporaryFiles* temporaries) {
    // Planned as for -o DIR with the archive as the root: each output's path
    // below it is its entry's name.
    ConvertOptions plan = options;
    plan.output_dir = output;
    JobList list(plan);
    for (const std::string& path : options.paths) list.add_argument(path);
    std::vector<Job> found = list.take();
    struct stat output_stat;
    const bool output_exists = retrying([&] { return ::stat(output.c_str(), &output_stat); }) == 0;
    std::vector<Job> jobs;
    jobs.reserve(found.size());
    std::vector<std::string> entry_names;  // each job's, in the archive
    entry_names.reserve(found.size());
    for (Job& job : found) {
        if (job.error.empty() && is_output(job.input, output, output_exists ? &output_stat : nullptr)) continue;
        // Named, and so compared for conflicts, as its entry ("OUT.zip!a/b.bin").
        const std::string relative = job.output.size() > output.size() ? job.output.substr(output.size() + 1) : "";
        entry_names.push_back(normal_name(relative));
        // A file whose name the entry rule refuses (a control character, a
        // backslash) would come out of the archive as another name, or none.
        const char* refused = nullptr;
        if (job.error.empty() &&
            oldfmt_entry_name_check(relative.data(), relative.size(), &refused) != OLDFMT_STATUS_OK && refused) {
            job.error = refused;
            job.error_status = OLDFMT_STATUS_UNSAFE_NAME;
        }
        if (job.error.empty()) job.output = entry_path(output, entry_names.back());
        jobs.push_back(std::move(job));
    }
    if (const auto conflicts = plan_conflicts(plan, jobs); !conflicts.empty()) {
        for (const std::string& line : conflicts) std::fprintf(stderr, "oldfmt: convert: %s\n", line.c_str());
        return kExitUsage;
    }
    tell_links_not_followed("convert", list.links_not_followed());

    const oldfmt_convert_options decide = report_options(options);
    const std::size_t stale = remove_stale_beside(options, output);
    std::unique_ptr<ArchiveOut> out;
    if (!options.dry_run) out = ArchiveOut::open(output, form, temporaries);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Per file, what its output became: kNotIn (no output, or a dry run),
    // kIn (an entry of the archive), or the errno of adding it. The lines
    // wait on disk for the commit, so memory does not grow with the files.
    constexpr int kNotIn = -1, kIn = 0;
    std::vector<int> added(jobs.size(), kNotIn);
    SpilledLines spilled;
    // The file's report; with `entry`, its output added to the archive.
    const auto report_of_job = [&](std::size_t i, bool entry) {
        Job& job = jobs[i];
        Report report;
        if (make_report(OLDFMT_OPERATION_CONVERT, decide, job.input, job.error, job.error_status, report, false,
                        job.error_number) != OLDFMT_STATUS_OK)
            return report;  // null: the line of a file that ran out of memory
        std::size_t size = 0;
        const std::unique_ptr<unsigned char, void (*)(void*)> converted(
            options.dry_run ? nullptr : oldfmt_report_take_output(report.get(), &size), oldfmt_free);
        if (!converted || !out) return report;
        ArchiveEntry like;
        struct stat st;
        if (retrying([&] { return ::stat(job.input.c_str(), &st); }) == 0) {
            like.permissions = st.st_mode & 07777;
            like.uid = st.st_uid;
            like.gid = st.st_gid;
        }
        job.mode_bits_dropped = like.permissions & (S_ISUID | S_ISGID | S_ISVTX);
        if (!entry) return report;
        const timespec time = options.keep_time && job.has_mtime ? job.mtime : now;
        like.has_mtime = true;
        like.mtime = time.tv_sec;
        like.mtime_nsec = time.tv_nsec;
        added[i] = out->add(like, entry_names[i], {converted.get(), size});
        return report;
    };
    // Its line, `committed` the archive's error (0: written).
    const auto line_of_job = [&](std::size_t i, oldfmt_report* report, int committed) noexcept {
        Line line;
        if (!report) return line;
        try {
            const int error = added[i] > 0 ? added[i] : added[i] == kIn ? committed : 0;
            if (error != 0) {
                oldfmt_report_fail_write(report, error == added[i] ? jobs[i].output.c_str() : output.c_str(), error);
                jobs[i].mode_bits_dropped = 0;
            }
            line = line_of(options, jobs[i], report, added[i] == kIn && committed == 0);
        } catch (const std::bad_alloc&) {
        }
        return line;
    };
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const Report report = report_of_job(i, true);
        if (spilled.ok()) spilled.add(jobs[i].input, line_of_job(i, report.get(), 0));
    }
    // The archive's own time is the time of the run.
    const int error = out ? out->commit(now) : 0;
    out.reset();
    Reporter reporter(options, jobs.size(), list.links_not_followed(), stale);
    // The lines not read back (all of them when the archive was not
    // written) are made again from a second reading of the files.
    for (std::size_t i = error != 0 ? 0 : spilled.play(reporter, jobs.size()); i < jobs.size(); ++i) {
        const Report report = report_of_job(i, false);
        reporter.post_next(jobs[i].input, line_of_job(i, report.get(), error));
    }
    return reporter.finish();
}

}  // namespace oldfmt::cli
