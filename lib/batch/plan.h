// The batch engine's plan: the files of a run and their outputs, found and
// checked before anything is written.
#pragma once

#include <time.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "batch/filter.h"
#include "batch/walk.h"
#include "oldfmt/oldfmt.h"

namespace oldfmt::batch {

// How the files are found and named.
struct PlanSettings {
    oldfmt_operation operation = OLDFMT_OPERATION_CONVERT;
    std::string output_dir;  // CONVERT without in_place: the output folder
    bool in_place = false;
    bool recursive = false;
    unsigned threads = 1;  // the walk's
    const PathFilter* filter = nullptr;
    oldfmt_backup backup = OLDFMT_BACKUP_NONE;
    std::string backup_suffix = ".orig";
};

// One file of the run.
struct Item {
    std::string input;
    std::string output;  // empty: none (INFO, CHECK, or a file that is not read)
    std::string error;   // found before reading: a folder without -r, a folder that cannot be listed
    oldfmt_status error_status = OLDFMT_STATUS_UNREADABLE;
    timespec mtime{};  // the input's, taken before it is read
    bool has_mtime = false;
};

// The verb of a folder's result without -r: "convert", "inspect", "check".
const char* verb_of(oldfmt_operation operation);

// Gathers the files, in the order of the paths given and, below a folder,
// as the walk finds them; the output folder is never walked, and with a
// backup control no earlier backup is taken.
class Planner {
public:
    explicit Planner(const PlanSettings& settings);
    void add_path(const std::string& path);
    // `path` with the output given (no walk, no naming).
    void add_file(const std::string& path, const std::string& output);
    std::vector<Item> take() { return std::move(items_); }
    std::size_t links_not_followed() const { return walk_.links_not_followed(); }

private:
    const PlanSettings& settings_;
    FolderWalk walk_;
    std::vector<Item> items_;
};

// Whether `path` is a backup's name: it ends in `suffix` (not empty), or in
// .~N~ (a numbered one).
bool is_backup_name(std::string_view path, std::string_view suffix);

// Every output is known before anything is written: two inputs with one
// output, or (without in_place) an output that is also an input, stop the
// run. Returns the lines that say so, the hint last, empty when the plan
// holds (and for INFO and CHECK, which write nothing).
std::vector<std::string> plan_conflicts(const PlanSettings& settings, const std::vector<Item>& items);

}  // namespace oldfmt::batch
