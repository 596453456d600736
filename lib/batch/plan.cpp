// The batch engine's plan: the files and their outputs, and the conflicts
// that stop a run before anything is written.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <unordered_map>
#include <optional>
#include <string_view>

#include "common/retrying.h"
#include "batch/plan.h"
#include "common/names.h"

namespace oldfmt::batch {
namespace {

// Device and inode identify the folder whatever path leads to it. There is no value when nothing
// is converted, in in-place mode, without an output folder, or when stat fails, as for a folder
// that does not exist yet.
std::optional<std::pair<dev_t, ino_t>> output_folder(const PlanSettings& options) {
    struct stat st;
    if (options.operation == OLDFMT_OPERATION_CONVERT && !options.in_place && !options.output_dir.empty() && retrying([&] { return ::stat(options.output_dir.c_str(), &st); }) == 0)
        return std::pair<dev_t, ino_t>{st.st_dev, st.st_ino};
    return std::nullopt;
}

// The file a path names, for comparing paths: absolute, its links and "."
// and ".." resolved as far as it exists.
std::string identity(const std::string& path) {
    // Compared as given only when the system cannot resolve it: never for
    // want of memory, which would let a conflict through.
    std::error_code ec;
    // Made absolute first because weakly_canonical() can leave a path relative when its first
    // component does not exist. Run in /w, an output out/a.dat not yet made still compares as
    // /w/out/a.dat.
    const auto absolute = std::filesystem::absolute(path, ec);
    if (ec == std::errc::not_enough_memory) throw std::bad_alloc();
    if (ec) return path;
    auto resolved = std::filesystem::weakly_canonical(absolute, ec);
    if (ec == std::errc::not_enough_memory) throw std::bad_alloc();
    return ec ? path : resolved.string();
}

std::string shown(std::string_view name) {
    std::string out;
    quote_name(name, [&](const char* text, std::size_t n) { out.append(text, n); });
    return out;
}

}  // namespace

// Completes messages such as the one add_path() gives for a folder; an operation that is neither
// info nor check reads as "convert".
const char* verb_of(oldfmt_operation operation) {
    return operation == OLDFMT_OPERATION_INFO ? "inspect" : operation == OLDFMT_OPERATION_CHECK ? "check" : "convert";
}

// True for a name ending in the given suffix, or in a numbered ending with at least one digit and
// a name before it.
bool is_backup_name(std::string_view path, std::string_view suffix) {
    if (!suffix.empty() && path.size() > suffix.size() && path.ends_with(suffix)) return true;
    // NAME.~N~
    if (path.size() < 5 || path.back() != '~') return false;
    // Steps back over the digits, leaving i at the first one. For "a.~1~", i goes from 4 to 3,
    // with '~' at 2, '.' at 1 and the name's 'a' at 0. "ab.~~" has no digit, so i stays at the end
    // and fails; "d/.~1~" fails on the '/'.
    std::size_t i = path.size() - 1;
    while (i > 0 && path[i - 1] >= '0' && path[i - 1] <= '9') --i;
    return i < path.size() - 1 && i >= 3 && path[i - 1] == '~' && path[i - 2] == '.' && path[i - 3] != '/';
}

// The output folder is looked up once, here, so one created later is not known to the walk.
Planner::Planner(const PlanSettings& settings)
    : settings_(settings), walk_(output_folder(settings), settings.filter, settings.threads) {}

// The caller chooses the output. A failed stat is not an error at this point: the item is queued
// without a time.
void Planner::add_file(const std::string& path, const std::string& output) {
    Item item{path, output, ""};
    struct stat st;
    if (retrying([&] { return ::stat(path.c_str(), &st); }) == 0) {
        item.mtime = st.st_mtim;
        item.has_mtime = true;
    }
    items_.push_back(std::move(item));
}

void Planner::add_path(const std::string& path) {
    const bool convert = settings_.operation == OLDFMT_OPERATION_CONVERT;
    struct stat st;
    // stat() follows links, so a link to a folder is treated as a folder. A path that cannot be
    // examined goes on as a single file, without a time.
    const bool found = retrying([&] { return ::stat(path.c_str(), &st); }) == 0;
    if (found && S_ISDIR(st.st_mode)) {
        // Queued as an item with an error rather than dropped; plan_conflicts() passes over such
        // items.
        if (!settings_.recursive) {
            items_.push_back({path, "", std::string("is a folder (give -r to ") + verb_of(settings_.operation) +
                                            " the files below it)"});
            return;
        }
        for (FoundFile& f : walk_.files_below(path)) {
            if (!f.error.empty()) {
                items_.push_back({std::move(f.path), "", std::move(f.error), f.error_status});
                continue;
            }
            // The backups of an earlier run are not inputs of this one.
            if (convert && settings_.backup != OLDFMT_BACKUP_NONE && is_backup_name(f.path, settings_.backup_suffix))
                continue;
            // Worked out before f.path is moved into the item below, since in-place mode copies
            // it.
            std::string output = !convert             ? std::string()
                                 : settings_.in_place ? f.path
                                                      : join_path(settings_.output_dir, f.relative);
            Item item{std::move(f.path), std::move(output), ""};
            item.mtime = f.mtime;
            item.has_mtime = f.has_mtime;
            items_.push_back(std::move(item));
        }
        return;
    }
    // A file named directly keeps only its last component, unlike one found in a walk. So x/a.dat
    // and y/a.dat get the same output, which plan_conflicts() reports.
    Item item{path, !convert ? std::string() : settings_.in_place ? path : join_path(settings_.output_dir, base_name(path)),
              ""};
    if (found) {
        item.mtime = st.st_mtim;
        item.has_mtime = true;
    }
    items_.push_back(std::move(item));
}

// Returns no lines when the jobs can run together, otherwise the conflicts followed by a hint. All
// inputs are recorded before any output is tested, because an output may be the input of a later
// job.
std::vector<std::string> plan_conflicts(const PlanSettings& options, const std::vector<Item>& jobs) {
    if (options.operation != OLDFMT_OPERATION_CONVERT) return {};
    // Hashed: a run over many thousands of files would spend more on ordered
    // comparisons of long common prefixes than on anything else here.
    std::unordered_map<std::string, std::size_t> inputs, outputs;  // identity -> first job
    // Folders resolved once: files below them were found by name, without
    // following links.
    std::map<std::string, std::string> folders;
    // The files of a folder come one after another, inputs and outputs in
    // turn: the last two folders are looked up without the map.
    struct Recent {
        std::string dir, resolved;
    } recent[2];
    std::size_t next_slot = 0;
    const auto key = [&](const std::string& path) {
        const auto slash = path.rfind('/');
        // Such a path ("a.dat", "/a.dat") has no folder text to look up, so it is resolved whole.
        if (slash == std::string::npos || slash == 0) return identity(path);
        const std::string_view dir(path.data(), slash);
        const std::string* resolved = nullptr;
        for (const Recent& r : recent)
            if (r.dir == dir) resolved = &r.resolved;
        if (resolved == nullptr) {
            auto [it, added] = folders.try_emplace(std::string(dir));
            if (added) it->second = identity(it->first);
            // The two slots are overwritten in turn, so an input folder and an output folder can
            // both stay at hand.
            Recent& r = recent[next_slot++ % 2];
            r.dir = dir;
            r.resolved = it->second;
            resolved = &r.resolved;
        }
        std::string out;
        out.reserve(resolved->size() + path.size() - slash);
        out += *resolved;
        out.append(path, slash, std::string::npos);  // from the '/'
        return out;
    };
    inputs.reserve(jobs.size());
    outputs.reserve(jobs.size());
    std::vector<std::string> outs(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (jobs[i].error.empty()) {
            // An input listed twice keeps its first job.
            inputs.try_emplace(key(jobs[i].input), i);
            outs[i] = options.in_place ? std::string{} : key(jobs[i].output);
        }
    std::vector<std::string> lines;
    bool shared_output = false, output_is_input = false;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!jobs[i].error.empty()) continue;
        const std::string& out = options.in_place ? key(jobs[i].input) : outs[i];
        // Each later job is paired with the first that claimed the output: three jobs sharing one
        // give two lines, both naming the first.
        if (const auto [it, added] = outputs.try_emplace(out, i); !added) {
            shared_output = true;
            lines.push_back(shown(jobs[it->second].input) + " and " + shown(jobs[i].input) +
                            " would both be written to " + shown(jobs[i].output));
        } else if (!options.in_place) {
            // Reached only for an output not claimed before, so a job adds at most one line.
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
    // With 12 conflicts, ten are listed, then "... and 2 more", then the hint.
    if (lines.size() > kShown) {
        const std::size_t more = lines.size() - kShown;
        lines.resize(kShown);
        lines.push_back("... and " + std::to_string(more) + " more");
    }
    // The flags were set over all conflicts, so the advice also covers a kind whose lines were
    // cut.
    std::string hint = "nothing was converted; ";
    if (shared_output) hint += "give one folder argument per output folder (one run each), or use --in-place";
    if (shared_output && output_is_input) hint += "; ";
    if (output_is_input) hint += "write to a folder that holds no input, or use --in-place";
    lines.push_back(hint);
    return lines;
}

}  // namespace oldfmt::batch
