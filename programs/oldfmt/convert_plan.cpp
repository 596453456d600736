// `oldfmt convert`, planning: the files of the command line as the engine
// plans them (lib/batch/plan.h), and "-" and --stdout's one file.
#include <sys/stat.h>

#include "common/retrying.h"
#include "programs/oldfmt/convert.h"

namespace oldfmt::cli {

// Both JobList and plan_conflicts() derive their settings here, so gathering the files and
// checking their outputs follow the same rules. The filter is passed as a pointer into `options`,
// not as a copy, so `options` has to outlive the settings and the planner built from them.
batch::PlanSettings plan_settings(const ConvertOptions& options) {
    batch::PlanSettings settings;
    settings.operation = OLDFMT_OPERATION_CONVERT;
    settings.output_dir = options.output_dir;
    settings.in_place = options.in_place;
    settings.recursive = options.recursive;
    settings.threads = options.jobs;
    settings.filter = &options.filter;
    settings.backup = options.backup == BackupControl::simple     ? OLDFMT_BACKUP_SIMPLE
                      : options.backup == BackupControl::numbered ? OLDFMT_BACKUP_NUMBERED
                      : options.backup == BackupControl::existing ? OLDFMT_BACKUP_EXISTING
                                                                  : OLDFMT_BACKUP_NONE;
    settings.backup_suffix = options.backup_suffix;
    return settings;
}

// planner_ is built from settings_, which works because settings_ is declared before it in the
// class; swapping the two members would hand the planner an unconstructed object.
JobList::JobList(const ConvertOptions& options)
    : options_(options), settings_(plan_settings(options)), planner_(settings_) {}

// "-" is tested first, so it becomes a standard input job with or without --stdout. Other paths go
// to the planner, except under --stdout, where the job is made here with "-" as its output.
void JobList::add_argument(const std::string& path) {
    if (path == "-") {
        Job job{path, "-", ""};
        job.standard_input = true;
        jobs_.push_back(std::move(job));
        return;
    }
    if (!options_.to_stdout) {
        planner_.add_path(path);
        return;
    }
    struct stat st;
    // A failed stat is not reported here: the job is still queued, with has_mtime false.
    const bool found = retrying([&] { return ::stat(path.c_str(), &st); }) == 0;
    if (found && S_ISDIR(st.st_mode)) {
        jobs_.push_back({path, "", std::string("is a folder (give -r to ") + batch::verb_of(settings_.operation) +
                                       " the files below it)"});
        return;
    }
    Job job{path, "-", ""};
    if (found) {
        job.mtime = st.st_mtim;
        job.has_mtime = true;
    }
    jobs_.push_back(std::move(job));
}

// The command's own jobs come first and the planner's follow, whatever their order on the command
// line. Both lists are moved out, so this is called once, after the last add_argument().
std::vector<Job> JobList::take() {
    for (batch::Item& item : planner_.take()) {
        Job job{std::move(item.input), std::move(item.output), std::move(item.error), item.error_status};
        job.mtime = item.mtime;
        job.has_mtime = item.has_mtime;
        jobs_.push_back(std::move(job));
    }
    return std::move(jobs_);
}

std::vector<std::string> plan_conflicts(const ConvertOptions& options, const std::vector<Job>& jobs) {
    if (options.to_stdout) return {};  // one input, and no output file
    // Items are copies, since the caller's jobs are const and stay whole for the run.
    std::vector<batch::Item> items;
    items.reserve(jobs.size());
    for (const Job& job : jobs) items.push_back({job.input, job.output, job.error, job.error_status});
    return batch::plan_conflicts(plan_settings(options), items);
}

}  // namespace oldfmt::cli
