// `oldfmt convert`, printing: each file's line from the library's record,
// in input order, the progress bar and the summary.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include "programs/oldfmt/convert.h"
#include "programs/oldfmt/json_print.h"
#include "programs/oldfmt/names.h"

namespace oldfmt::cli {
namespace {

using nlohmann::json;

// Stands for the path in the lines made before the files are known.
constexpr const char* kPlaceholder = "oldfmt-path-placeholder";
// Neither placeholder contains the other, so a search for one cannot stop inside the other.
constexpr const char* kOutputPlaceholder = "oldfmt-output-placeholder";

// A null in the record, a version or size that is not known, reads as "none" instead of making
// get() throw.
std::string number(const json& value) {
    return value.is_null() ? std::string("none") : std::to_string(value.get<long long>());
}

// The record for people, after the path.
std::string convert_text(const ConvertOptions& options, const json& r) {
    const std::string outcome = r["outcome"];
    const bool dry = options.dry_run;
    // A lambda, so that the tool and sizes are read only for converted and copied files;
    // get<std::string>() throws on a null, which the other branches thus never risk.
    const auto tool_and_sizes = [&] {
        return " (" + r["tool"].get<std::string>() + "), " + number(r["in_size"]) + " -> " + number(r["out_size"]) +
               " bytes";
    };
    std::string out;
    if (outcome == "up_to_date") return ": up to date\n";
    if (outcome == "converted") {
        out = std::string(": ") + (dry ? "would convert" : "converted") + " " + number(r["from_version"]) + " -> " +
              number(r["to_version"]) + tool_and_sizes();
    } else if (outcome == "copied") {
        out = std::string(": ") + (dry ? "would copy" : "copied") + " at version " + number(r["from_version"]) +
              tool_and_sizes();
    } else {
        // Every remaining outcome ends here with its status and error, so the notes on ignored
        // checks below are added to converted and copied files only.
        return ": " + outcome + " (" + r["status"].get<std::string>() + "): " + r["error"].get<std::string>() + "\n";
    }
    if (r["kind_mismatch_ignored"].get<bool>())
        out += ", forced: the " + r["kind"].get<std::string>() + " layout does not hold";
    if (r["checksum_ignored"].get<bool>()) out += ", checksum mismatch ignored";
    return out + "\n";
}

// "4000", the set-ID and sticky bits of an entry's mode, in octal as chmod
// takes them.
std::string mode_bits_octal(unsigned bits) {
    // The mask leaves at most 07000, four octal digits and the terminator, so the buffer cannot
    // overflow. Set-user-ID with sticky, 04000 | 01000, gives "5000".
    char text[8];
    std::snprintf(text, sizeof text, "%04o", bits & 07000u);
    return text;
}

// "set-user-ID and sticky bits".
std::string mode_bits_text(unsigned bits) {
    std::vector<const char*> names;
    if (bits & 04000u) names.push_back("set-user-ID");
    if (bits & 02000u) names.push_back("set-group-ID");
    if (bits & 01000u) names.push_back("sticky");
    std::string text;
    // The separator goes before each name: nothing before the first, " and " before the last, a
    // comma otherwise. All three bits give "set-user-ID, set-group-ID and sticky bits". Callers
    // ask only when some bit is set, as zero would give a bare " bits".
    for (std::size_t i = 0; i < names.size(); ++i)
        text += std::string(i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text + (names.size() == 1 ? " bit" : " bits");
}

}  // namespace

// The result borrows the release string from `options` through c_str(), so it must not be used
// after `options` is gone or its release changed. With no kind named, the library is told to
// detect it.
oldfmt_convert_options report_options(const ConvertOptions& options) {
    return {sizeof(oldfmt_convert_options), options.release.c_str(),
            options.kind ? static_cast<int>(*options.kind) : OLDFMT_KIND_AUTO,
            (options.force ? OLDFMT_CONVERT_FORCE : 0u) | (options.ignore_checksum ? OLDFMT_CONVERT_IGNORE_CHECKSUM : 0u) |
                (options.lossless ? OLDFMT_CONVERT_LOSSLESS : 0u)};
}

// Builds the text from the library's record, but takes the outcome and exit status from the report
// itself, or from the copied outcome for an entry kept unchanged. The text always ends in a
// newline, which print() relies on because it adds none.
Line line_of(const ConvertOptions& options, const Job& job, const oldfmt_report* report, bool written) {
    Line line;
    Json holder;
    record_of(report, holder);
    json& record = holder.value;
    // An entry put into the output archive as it was (--keep-others) is
    // copied there, not failed: it counts so, and the run's status with it.
    if (job.kept_unchanged) record["outcome"] = "copied";
    if (options.json) {
        const bool delivered = oldfmt_report_status(report) == OLDFMT_STATUS_OK;
        put_path(record, "path", job.input);
        record["dry_run"] = options.dry_run;
        // "output" names a path only when the file is there or, in a dry run, would be: written,
        // kept, up to date, or a dry run whose report is OK. Otherwise it is null, so a failed
        // file never points at an output.
        if (written || job.kept_unchanged || (options.dry_run && delivered) ||
            oldfmt_report_outcome(report) == OLDFMT_OUTCOME_UP_TO_DATE)
            put_path(record, "output", job.output);
        else
            record["output"] = nullptr;
        if (!job.renamed_to.empty()) put_path(record, "renamed_to", job.renamed_to);
        if (job.kept_unchanged) record["kept_unchanged"] = true;
        if (job.mode_bits_dropped != 0) record["mode_bits_dropped"] = mode_bits_octal(job.mode_bits_dropped);
        line.text = json_line(record);
    } else {
        line.text = shown(job.input);
        // Only the record's outcome was changed to "copied"; its status and error still tell why
        // the entry could not be converted, and are shown here.
        if (job.kept_unchanged)
            line.text += std::string(": ") + (options.dry_run ? "would keep" : "kept") + " unchanged in the output archive (" +
                         record["status"].get<std::string>() + "): " + record["error"].get<std::string>() + "\n";
        else
            line.text += convert_text(options, record);
        // Both branches above end the line with a newline, so it is taken off and put back after
        // the notes: "..., kept as x (2).dat, sticky bit dropped".
        if (!job.renamed_to.empty() || job.mode_bits_dropped != 0) {
            line.text.pop_back();  // the newline
            if (!job.renamed_to.empty()) line.text += ", kept as " + shown(job.renamed_to);
            if (job.mode_bits_dropped != 0) line.text += ", " + mode_bits_text(job.mode_bits_dropped) + " dropped";
            line.text += "\n";
        }
    }
    line.outcome = job.kept_unchanged ? OLDFMT_OUTCOME_COPIED : oldfmt_report_outcome(report);
    line.exit_status = job.kept_unchanged ? oldfmt_outcome_exit_status(OLDFMT_OUTCOME_COPIED) : oldfmt_report_exit_status(report);
    return line;
}

// The jobs are held by pointer and read at each print, so the vector must outlive the reporter and
// keep its order. lines_ gets its full size now, so that post() only moves into existing slots.
Reporter::Reporter(const ConvertOptions& options, const std::vector<Job>& jobs, std::size_t links_not_followed,
                   std::size_t stale_temporaries_removed)
    : Reporter(options, jobs.size(), links_not_followed, stale_temporaries_removed) {
    jobs_ = &jobs;
    lines_.resize(jobs.size());
}

// All text that needs memory is made in this constructor, which may throw; the noexcept methods
// later only write out the pieces. The bar is drawn only on a terminal, for more than 8 files, and
// not when the output goes to stdout.
Reporter::Reporter(const ConvertOptions& options, std::size_t files, std::size_t links_not_followed,
                   std::size_t stale_temporaries_removed)
    : options_(options),
      jobs_(nullptr),
      files_(files),
      out_(options.to_stdout ? stderr : stdout),
      progress_(::isatty(STDERR_FILENO) && files > 8 && !options.to_stdout) {
    // The line of a file that ran out of memory, as the library records one.
    const oldfmt_convert_options report = report_options(options);
    oldfmt_report* made = nullptr;
    if (oldfmt_report_new_unread(OLDFMT_OPERATION_CONVERT, &report, OLDFMT_STATUS_OUT_OF_MEMORY, nullptr, &made) !=
        OLDFMT_STATUS_OK)
        throw std::bad_alloc();
    const Report fallback(made);
    const Line line = line_of(options, {kPlaceholder, "", ""}, fallback.get(), false);
    // In JSON the key is cut out along with the value, because put_json_path() writes both. In
    // text the line starts with the path, so the head is empty and the tail begins at ": ".
    const std::string path = options.json ? std::string("\"path\":\"") + kPlaceholder + "\"" : shown(kPlaceholder);
    const std::size_t at = line.text.find(path);
    fallback_head_ = line.text.substr(0, at);
    fallback_tail_ = line.text.substr(at + path.size());
    fallback_outcome_ = line.outcome;
    fallback_exit_status_ = line.exit_status;

    if (options.update) {
        if (oldfmt_report_new_up_to_date(&report, &made) != OLDFMT_STATUS_OK) throw std::bad_alloc();
        const Report up(made);
        const std::string text = line_of(options, {kPlaceholder, kOutputPlaceholder, ""}, up.get(), false).text;
        const std::string in = options.json ? std::string("\"path\":\"") + kPlaceholder + "\"" : shown(kPlaceholder);
        const std::string out = std::string("\"output\":\"") + kOutputPlaceholder + "\"";
        // Cuts the line at whichever path comes next, so the order of the keys does not matter.
        // There is always one more piece than paths: the text form gives the pieces "" and ": up
        // to date\n" around a single input path.
        for (std::size_t from = 0;;) {
            const std::size_t a = text.find(in, from), b = options.json ? text.find(out, from) : std::string::npos;
            if (a == std::string::npos && b == std::string::npos) {
                up_to_date_pieces_.push_back(text.substr(from));
                break;
            }
            const bool is_output = a == std::string::npos || (b != std::string::npos && b < a);
            const std::size_t at = is_output ? b : a;
            up_to_date_pieces_.push_back(text.substr(from, at - from));
            up_to_date_paths_.push_back(is_output);
            from = at + (is_output ? out : in).size();
        }
    }

    // The summary, each count a number that nothing else in it can be.
    constexpr std::uint64_t kSlot = 9000000000000000000u;
    // A slot is 19 digits, which fits in 64 unsigned bits, and its last digit is the outcome's
    // value. This holds while outcome values stay below 10.
    const auto slot = [&](oldfmt_outcome o) { return kSlot + static_cast<std::uint64_t>(o); };
    std::string summary;
    if (options.json) {
        Json line;
        json& o = line.value;
        o = json::object();  // made whole before it is filled
        o["converted"] = slot(OLDFMT_OUTCOME_CONVERTED);
        o["copied"] = slot(OLDFMT_OUTCOME_COPIED);
        o["dry_run"] = options.dry_run;
        o["failed"] = slot(OLDFMT_OUTCOME_FAILED);
        o["files"] = files;
        o["links_not_followed"] = links_not_followed;
        o["skipped"] = slot(OLDFMT_OUTCOME_SKIPPED);
        o["stale_temporaries_removed"] = stale_temporaries_removed;
        o["summary"] = true;
        o["up_to_date"] = slot(OLDFMT_OUTCOME_UP_TO_DATE);
        summary = json_line(o);
    } else {
        const auto n = [&](oldfmt_outcome o) { return std::to_string(slot(o)); };
        summary = std::string(options.dry_run ? "dry run: " : "") + n(OLDFMT_OUTCOME_CONVERTED) + " converted, " +
                  n(OLDFMT_OUTCOME_COPIED) + " copied, " + n(OLDFMT_OUTCOME_SKIPPED) + " skipped, " +
                  n(OLDFMT_OUTCOME_FAILED) + " failed" +
                  (options.update ? ", " + n(OLDFMT_OUTCOME_UP_TO_DATE) + " up to date" : std::string()) + "\n";
    }
    // Finds each slot by its first 18 digits and reads the outcome from the 19th:
    // "9000000000000000003" stands for outcome 3, and the search goes on 19 characters later. The
    // pieces end up one more than the counts, the last holding what follows the final number.
    const std::string digits = std::to_string(kSlot).substr(0, 18);  // what every slot begins with
    for (std::size_t from = 0;;) {
        const std::size_t at_slot = summary.find(digits, from);
        if (at_slot == std::string::npos) {
            summary_pieces_.push_back(summary.substr(from));
            break;
        }
        summary_pieces_.push_back(summary.substr(from, at_slot - from));
        summary_counts_.push_back(static_cast<oldfmt_outcome>(summary[at_slot + 18] - '0'));
        from = at_slot + 19;
    }
}

// Workers may post in any order, each index once. next_ is the first file not yet printed: if 2 is
// posted first it is only stored, 0 then prints itself, and 1 prints both 1 and 2. Resetting a
// printed slot frees its text, so only lines waiting for an earlier one are held.
void Reporter::post(std::size_t index, Line&& line) noexcept {
    std::lock_guard lock(mutex_);
    lines_[index] = std::move(line);
    ++done_;
    while (next_ < lines_.size() && lines_[next_]) {
        const Line& l = *lines_[next_];
        print((*jobs_)[next_].input, (*jobs_)[next_].output, l);
        count(l);
        lines_[next_].reset();
        ++next_;
    }
    draw_progress();
}

// Uses neither jobs_ nor lines_, so it works on a reporter made from a count. The order is the
// caller's to keep: the lock stops lines from mixing but does not sort them.
void Reporter::post_next(const std::string& input, Line&& line) noexcept {
    std::lock_guard lock(mutex_);
    ++done_;
    print(input, std::string(), line);
    count(line);
    ++next_;
    draw_progress();
}

void Reporter::post_result(std::string_view input, std::string_view output, std::string_view text,
                           Line&& line) noexcept {
    std::lock_guard lock(mutex_);
    ++done_;
    if (text.empty()) {
        print(input, output, line);
    } else {
        // print() is bypassed for ready text, so the bar has to be cleared here too.
        if (shown_progress_) std::fputs("\r\033[K", stderr);
        std::fwrite(text.data(), 1, text.size(), out_);
        std::fputc('\n', out_);
    }
    // With ready text, line.text may be empty although nothing failed; the flag keeps count() from
    // taking it for an out-of-memory line.
    count(line, !text.empty());
    ++next_;
    draw_progress();
}

// Counts what was printed: a line with no text was shown as the fallback, so the fallback's
// outcome and status are used. An outcome outside the known range counts as failed instead of
// indexing past counts_. The run's status is the highest seen: 0, 2, 0 ends as 2.
void Reporter::count(const Line& l, bool known_anyway) noexcept {
    const bool known = known_anyway || !l.text.empty() || l.up_to_date;
    const auto outcome = static_cast<std::size_t>(known ? l.outcome : fallback_outcome_);
    ++counts_[outcome < kOutcomes ? outcome : static_cast<std::size_t>(OLDFMT_OUTCOME_FAILED)];
    exit_status_ = std::max(exit_status_, known ? l.exit_status : fallback_exit_status_);
}

// Needs a reporter made with --update, since the pieces it prints from exist only then. The flag
// also marks the empty text as intended, for both print() and count().
void Reporter::post_up_to_date(std::size_t index) noexcept {
    Line line;  // takes no memory
    line.up_to_date = true;
    line.outcome = OLDFMT_OUTCOME_UP_TO_DATE;
    line.exit_status = oldfmt_outcome_exit_status(OLDFMT_OUTCOME_UP_TO_DATE);
    post(index, std::move(line));
}

int Reporter::finish() noexcept {
    std::lock_guard lock(mutex_);
    if (shown_progress_) std::fputs("\r\033[K", stderr);
    for (std::size_t i = 0; i < summary_pieces_.size(); ++i) {
        std::fputs(summary_pieces_[i].c_str(), out_);
        // The last piece has no count after it, hence the bound.
        if (i < summary_counts_.size()) std::fprintf(out_, "%zu", counts_[summary_counts_[i]]);
    }
    std::fflush(out_);
    return exit_status_;
}

// Skips the gaps that post() would wait at. Moving next_ to the end means a line posted afterwards
// is stored but not printed. The lines printed here do not pass through count().
void Reporter::print_posted() noexcept {
    std::lock_guard lock(mutex_);
    for (std::size_t i = next_; i < lines_.size(); ++i)
        if (lines_[i]) print((*jobs_)[i].input, (*jobs_)[i].output, *lines_[i]);
    next_ = lines_.size();
    if (shown_progress_) std::fputs("\r\033[K", stderr);
    std::fflush(out_);
}

// Called with mutex_ held. The bar is erased first, by returning to column 0 and clearing to the
// end of the line, so that on a shared terminal the text does not land on top of it.
void Reporter::print(std::string_view input, std::string_view output, const Line& line) noexcept {
    if (shown_progress_) std::fputs("\r\033[K", stderr);
    // Tested before the text, which is empty for such a line and would otherwise bring up the
    // out-of-memory line.
    if (line.up_to_date) {
        for (std::size_t i = 0; i < up_to_date_pieces_.size(); ++i) {
            std::fputs(up_to_date_pieces_[i].c_str(), out_);
            if (i >= up_to_date_paths_.size()) break;
            const bool is_output = up_to_date_paths_[i];
            if (options_.json)
                put_json_path(out_, is_output ? "output" : "path", is_output ? output : input);
            else
                put_shown(out_, input);
        }
        return;
    }
    if (!line.text.empty()) {
        std::fwrite(line.text.data(), 1, line.text.size(), out_);
        return;
    }
    // No text could be made for this file, so its line is written straight to the stream from the
    // stored head and tail.
    std::fputs(fallback_head_.c_str(), out_);
    if (options_.json)
        put_json_path(out_, "path", input);
    else
        put_shown(out_, input);
    std::fputs(fallback_tail_.c_str(), out_);
}

// Called with mutex_ held, after done_ has grown. The first call always draws; later ones are
// dropped within 100 ms of the last drawing, so many small files do not flood the terminal.
void Reporter::draw_progress() noexcept {
    if (!progress_) return;
    const auto now = std::chrono::steady_clock::now();
    if (shown_progress_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
    last_draw_ = now;
    shown_progress_ = true;
    constexpr std::size_t kWidth = 30;
    // Multiplying before dividing keeps the fraction: 5 of 12 files gives 30 * 5 / 12 = 12 marks,
    // where 5 / 12 alone would be 0. done_ must not exceed files_, as `filled` has to stay within
    // the bar.
    const std::size_t filled = files_ ? kWidth * done_ / files_ : kWidth;
    char bar[kWidth + 1];
    std::fill(bar, bar + filled, '#');
    std::fill(bar + filled, bar + kWidth, '.');
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\r[%s] %zu/%zu files", bar, done_, files_);
    std::fflush(stderr);
}

}  // namespace oldfmt::cli
