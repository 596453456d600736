// `oldfmt convert` over files and folders is a caller of the library's batch
// engine (oldfmt_batch_*, lib/batch/): it builds the engine's options from
// the command line (convert_run.cpp) and prints each result, the progress
// bar and the summary (convert_print.cpp). Standard input, --stdout and the
// archives are the command's own, on the engine's planning (convert_plan.cpp)
// and the same printing.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "programs/oldfmt/commands.h"
#include "programs/oldfmt/common.h"
#include "batch/plan.h"
#include "programs/oldfmt/walk.h"

namespace oldfmt::cli {

// ---- Planning ------------------------------------------------------------------

struct Job {
    std::string input;
    std::string output;
    std::string error;  // found before reading: a folder without -r, a folder that cannot be listed
    oldfmt_status error_status = OLDFMT_STATUS_UNREADABLE;
    // An entry of an output archive: the name it was written under when an
    // earlier entry had its own ("x (2).dat"), and whether it went in
    // unchanged (--keep-others), and the set-user-ID, set-group-ID and
    // sticky bits (04000, 02000, 01000) it had and was written without.
    std::string renamed_to{};
    bool kept_unchanged = false;
    unsigned mode_bits_dropped = 0;
    timespec mtime{};  // the input's, taken before it is read
    bool has_mtime = false;
    bool standard_input = false;
};

// The engine's planning settings of a command line.
batch::PlanSettings plan_settings(const ConvertOptions& options);

// Gathers the files to convert as the engine plans them (batch::Planner),
// "-" and --stdout's one file as the command's own.
class JobList {
public:
    explicit JobList(const ConvertOptions& options);
    void add_argument(const std::string& path);
    std::vector<Job> take();
    std::size_t links_not_followed() const { return planner_.links_not_followed(); }

private:
    const ConvertOptions& options_;
    batch::PlanSettings settings_;
    batch::Planner planner_;
    std::vector<Job> jobs_;  // "-", --stdout
};

using batch::is_backup_name;

// Every output is known before anything is written: two inputs with one
// output, or (without --in-place) an output that is also an input, stop the
// run (batch::plan_conflicts()). Returns the lines that say so, empty when
// the plan holds.
std::vector<std::string> plan_conflicts(const ConvertOptions& options, const std::vector<Job>& jobs);

// ---- Printing ------------------------------------------------------------------

// The outcomes this program knows (oldfmt_outcome's values, 0 to the last).
inline constexpr std::size_t kOutcomes = OLDFMT_OUTCOME_UP_TO_DATE + 1;

// A file's line, made by the worker that had the file; printed as it is.
struct Line {
    std::string text;  // empty: the file's record could not be had (out of memory)
    oldfmt_outcome outcome = OLDFMT_OUTCOME_FAILED;
    int exit_status = kExitFailed;
    bool up_to_date = false;  // printed from the reporter's up-to-date line
};

// The line of a file: the library's record with the command's keys (JSON),
// or the record for people. `written`: the output holds the new file.
// Throws std::bad_alloc.
Line line_of(const ConvertOptions& options, const Job& job, const oldfmt_report* report, bool written);

// Prints each file's line in input order, as soon as every earlier file's is
// known, and a progress bar on stderr. Printing takes no memory: a file
// whose line could not be made gets the line of a file that ran out of
// memory, made at the start from the library's own record of one, with its
// path put in as it is printed; the summary is made at the start too, its
// counts put in as it is printed. So every file gets its line, however
// little memory is left.
class Reporter {
public:
    // Throws std::bad_alloc.
    // `stale_temporaries_removed`: told in the JSON summary.
    Reporter(const ConvertOptions& options, const std::vector<Job>& jobs, std::size_t links_not_followed,
             std::size_t stale_temporaries_removed = 0);
    // For `files` files known by their count only, whose lines are given in
    // order with post_next(): nothing is kept per file.
    Reporter(const ConvertOptions& options, std::size_t files, std::size_t links_not_followed,
             std::size_t stale_temporaries_removed = 0);

    void post(std::size_t index, Line&& line) noexcept;
    // The next file's line, printed at once; `input` is its path, for the
    // out-of-memory line.
    void post_next(const std::string& input, Line&& line) noexcept;
    // The next file's result from the batch engine, printed at once: `text`
    // as it is when not empty (with a newline), else `line` as post()
    // prints it.
    void post_result(std::string_view input, std::string_view output, std::string_view text, Line&& line) noexcept;
    // The line of a file found up to date (--update): made once, at the
    // start, its paths put in as it is printed.
    void post_up_to_date(std::size_t index) noexcept;
    // Prints the summary; returns the run's exit status.
    int finish() noexcept;
    // Prints, in order, every line posted and not yet printed, whatever the
    // lines missing before it, and flushes: for a run that stops part way.
    void print_posted() noexcept;

private:
    void print(std::string_view input, std::string_view output, const Line& line) noexcept;
    // `known_anyway`: the line's outcome and exit status hold without its text.
    void count(const Line& line, bool known_anyway = false) noexcept;
    void draw_progress() noexcept;

    const ConvertOptions& options_;
    const std::vector<Job>* jobs_;  // null: files known by count
    std::size_t files_;
    std::FILE* out_;  // stdout, or stderr when the output goes to stdout
    std::mutex mutex_;
    std::vector<std::optional<Line>> lines_;
    // The out-of-memory line around its path (JSON: "path":... goes between
    // the two; text: the shown path goes before the second).
    std::string fallback_head_, fallback_tail_;
    oldfmt_outcome fallback_outcome_ = OLDFMT_OUTCOME_FAILED;
    int fallback_exit_status_ = kExitFailed;
    // The up-to-date line in pieces: text, then the input's path (false) or
    // the output's (true) after each piece but the last.
    std::vector<std::string> up_to_date_pieces_;
    std::vector<bool> up_to_date_paths_;
    // The summary in pieces, each count after its piece.
    std::vector<std::string> summary_pieces_;
    std::vector<oldfmt_outcome> summary_counts_;
    std::size_t next_ = 0;
    std::size_t done_ = 0;
    std::size_t counts_[kOutcomes] = {};
    int exit_status_ = kExitOk;
    bool progress_;
    bool shown_progress_ = false;
    std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace oldfmt::cli

namespace oldfmt::cli {

// The options of each file's report: the release, the kind named, the
// overrides.
oldfmt_convert_options report_options(const ConvertOptions& options);

}  // namespace oldfmt::cli
