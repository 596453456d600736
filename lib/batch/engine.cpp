// The batch engine: plans a run over many files (plan.cpp), runs it with
// worker threads that get each file's report from the library and write the
// outputs in batches (batch_output.cpp), and hands each file's result to the
// caller in input order. This is the code behind oldfmt_batch_*: compiled
// with exceptions, and every C call catches everything.
#include "batch/engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "batch/batch_output.h"
#include "batch/error_text.h"
#include "batch/filter.h"
#include "batch/plan.h"
#include "batch/record.h"
#include "common/names.h"
#include "common/retrying.h"

namespace {

using oldfmt::batch::Item;

struct ReportFree {
    void operator()(oldfmt_report* report) const { oldfmt_report_free(report); }
};
using Report = std::unique_ptr<oldfmt_report, ReportFree>;

struct FreeOutput {
    void operator()(unsigned char* p) const { oldfmt_free(p); }
};

// The outcomes counted (oldfmt_outcome's values, 0 to the last).
constexpr std::size_t kOutcomes = OLDFMT_OUTCOME_UP_TO_DATE + 1;

// A batch is committed (synced, then renamed) after this many files or bytes.
// A batch holds one open descriptor per filesystem, whatever its size.
constexpr std::size_t kBatchFiles = 256;
// Large files are synced a few at a time, while the other workers convert.
constexpr std::size_t kBatchBytes = 16u << 20;

// Stand for the paths in the records made before the files are known.
constexpr const char* kPlaceholder = "oldfmt-path-placeholder";
constexpr const char* kOutputPlaceholder = "oldfmt-output-placeholder";

// A file's result, from the worker that had it to the one that hands it out.
struct Slot {
    enum class State : unsigned char {
        waiting,     // not done yet
        made,        // `report` and `json` hold it
        up_to_date,  // --update found its output up to date: the batch's up-to-date record
        fallback,    // its record could not be had for want of memory: the batch's out-of-memory record
    };
    State state = State::waiting;
    Report report;
    std::string json;
};

}  // namespace

struct oldfmt_batch {
    // The options, copied.
    oldfmt::batch::PlanSettings plan;
    oldfmt::batch::PathFilter filter;
    std::string release;
    oldfmt_convert_options convert{};  // its release points into `release` (or is null)
    unsigned flags = 0;
    unsigned threads = 1;
    void (*on_result)(void* context, const oldfmt_batch_result* result) = nullptr;
    void* context = nullptr;
    oldfmt::batch::Format format;  // empty: each result's text is its record

    std::vector<Item> items;
    std::string problems;
    std::size_t links = 0;

    // Made before the run, so that every file gets its result however little
    // memory is left: the out-of-memory record around its path (JSON:
    // "path":... goes between the two), the up-to-date record in pieces
    // (the input's path, or the output's, after each piece but the last),
    // and the room to put them together.
    Report fallback_report;
    std::string fallback_head, fallback_tail;
    Report up_to_date_report;
    std::vector<std::string> up_to_date_pieces;
    std::vector<bool> up_to_date_paths;  // true: the output's
    std::string scratch;

    // The run.
    std::vector<Slot> slots;
    std::mutex mutex;  // over the slots, the handing out and the counts
    std::size_t next_result = 0;
    std::size_t counts[kOutcomes] = {};
    int exit_status = 0;
    std::atomic<bool> cancelled{false};
    bool ran = false;
    bool swept = false;
    std::size_t stale = 0;
    char summary[512] = {};

    oldfmt::batch::MarkedTemporaries own_temporaries;
    oldfmt::batch::MarkedTemporaries* temporaries = &own_temporaries;

    bool converting() const { return plan.operation == OLDFMT_OPERATION_CONVERT; }
    bool has(unsigned flag) const { return (flags & flag) != 0; }
};

namespace {

using oldfmt::batch::Json;
using nlohmann::json;

std::string shown(std::string_view name) {
    std::string out;
    oldfmt::quote_name(name, [&](const char* text, std::size_t n) { out.append(text, n); });
    return out;
}

// The record of a file, without a newline: the library's with the engine's
// keys. `written`: the output holds the new file. Throws std::bad_alloc.
std::string record_json(const oldfmt_batch& b, const Item& item, const oldfmt_report* report, bool written) {
    Json holder;
    oldfmt::batch::record_of(report, holder);
    json& record = holder.value;
    oldfmt::batch::put_path(record, "path", item.input);
    if (b.converting()) {
        const bool dry_run = b.has(OLDFMT_BATCH_DRY_RUN);
        const bool delivered = oldfmt_report_status(report) == OLDFMT_STATUS_OK;
        record["dry_run"] = dry_run;
        if (written || (dry_run && delivered) || oldfmt_report_outcome(report) == OLDFMT_OUTCOME_UP_TO_DATE)
            oldfmt::batch::put_path(record, "output", item.output);
        else
            record["output"] = nullptr;
    }
    return record.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The text handed out with a file's result: its record, or the program's own
// line when it gave a format (oldfmt::batch::use_format()).
std::string file_text(const oldfmt_batch& b, const Item& item, const oldfmt_report* report, bool written) {
    if (b.format) return b.format(item.input, item.output, report, written);
    return record_json(b, item, report, written);
}

Slot made(Report report, std::string json) noexcept {
    Slot slot;
    slot.state = Slot::State::made;
    slot.report = std::move(report);
    slot.json = std::move(json);
    return slot;
}

Slot fallback() noexcept {
    Slot slot;
    slot.state = Slot::State::fallback;
    return slot;
}

// The result of a file whose output could not be written.
Slot failed_write(const oldfmt_batch& b, const Item& item, Report report, int error) noexcept {
    try {
        if (oldfmt_report_fail_write(report.get(), item.output.c_str(), error) == OLDFMT_STATUS_OK) {
            std::string text = file_text(b, item, report.get(), false);
            return made(std::move(report), std::move(text));
        }
    } catch (const std::bad_alloc&) {
    }
    return fallback();
}

// The result of a file whose original could not be kept (a backup): it was
// not replaced.
Slot failed_backup(const oldfmt_batch& b, const Item& item, const std::string& backup, Report report,
                   int error) noexcept {
    if (error == ENOMEM) return failed_write(b, item, std::move(report), error);
    try {
        const std::string reason =
            "cannot keep the original as " + shown(backup) + ": " + oldfmt::batch::error_text(error);
        if (oldfmt_report_fail(report.get(), OLDFMT_STATUS_WRITE_ERROR, reason.c_str()) == OLDFMT_STATUS_OK) {
            std::string text = file_text(b, item, report.get(), false);
            return made(std::move(report), std::move(text));
        }
    } catch (const std::bad_alloc&) {
    }
    return fallback();
}

// Hands out, in order, every result that is due. Under b.mutex; takes no
// memory.
void hand_out(oldfmt_batch& b) noexcept {
    while (b.next_result < b.slots.size() && b.slots[b.next_result].state != Slot::State::waiting) {
        const std::size_t index = b.next_result;
        Slot& slot = b.slots[index];
        const Item& item = b.items[index];
        const oldfmt_report* report = slot.report.get();
        const char* text = slot.json.c_str();
        std::size_t length = slot.json.size();
        if (slot.state != Slot::State::made) {
            b.scratch.clear();
            if (slot.state == Slot::State::up_to_date) {
                report = b.up_to_date_report.get();
                for (std::size_t i = 0; !b.format && i < b.up_to_date_pieces.size(); ++i) {
                    b.scratch.append(b.up_to_date_pieces[i]);  // within the room made
                    if (i >= b.up_to_date_paths.size()) break;
                    const bool is_output = b.up_to_date_paths[i];
                    oldfmt::batch::append_json_path(b.scratch, is_output ? "output" : "path",
                                                    is_output ? item.output : item.input);
                }
            } else {
                // A program's own format has no such line: an empty text says so.
                report = b.fallback_report.get();
                if (!b.format) {
                    b.scratch.append(b.fallback_head);
                    oldfmt::batch::append_json_path(b.scratch, "path", item.input);
                    b.scratch.append(b.fallback_tail);
                }
            }
            text = b.scratch.c_str();
            length = b.scratch.size();
        }
        oldfmt_batch_result result{};
        result.struct_size = sizeof result;
        result.index = index;
        result.path = item.input.c_str();
        result.output = item.output.empty() ? nullptr : item.output.c_str();
        result.report = report;
        result.json = text;
        result.json_length = length;
        result.outcome = oldfmt_report_outcome(report);
        result.exit_status = oldfmt_report_exit_status(report);
        const auto outcome = static_cast<std::size_t>(result.outcome);
        ++b.counts[outcome < kOutcomes ? outcome : static_cast<std::size_t>(OLDFMT_OUTCOME_FAILED)];
        b.exit_status = std::max(b.exit_status, result.exit_status);
        if (b.on_result != nullptr) b.on_result(b.context, &result);
        slot = Slot{};  // frees what the file held
        ++b.next_result;
    }
}

void post(oldfmt_batch& b, std::size_t index, Slot&& slot) noexcept {
    std::lock_guard lock(b.mutex);
    b.slots[index] = std::move(slot);
    hand_out(b);
}

// An output with its input's modification time is up to date (an output
// this engine writes gets its input's time). One stat, of the output (the
// input's time came from the walk), relative to its folder, which is kept
// open while the files (in path order) stay in it.
class OutputTimes {
public:
    OutputTimes() = default;
    OutputTimes(const OutputTimes&) = delete;
    OutputTimes& operator=(const OutputTimes&) = delete;
    ~OutputTimes() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool up_to_date(const Item& item) {
        if (!item.has_mtime || item.output.empty()) return false;
        const std::string& path = item.output;
        const auto slash = path.rfind('/');
        const std::string_view folder =
            slash == std::string::npos ? std::string_view(".") : std::string_view(path).substr(0, slash);
        const char* name = slash == std::string::npos ? path.c_str() : path.c_str() + slash + 1;
        if (folder != folder_) {
            if (fd_ >= 0) ::close(fd_);
            folder_.assign(folder);
            fd_ = oldfmt::retrying([&] { return ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
        }
        struct stat st;
        const int rc = fd_ >= 0 ? oldfmt::retrying([&] { return ::fstatat(fd_, name, &st, 0); })
                                : oldfmt::retrying([&] { return ::stat(path.c_str(), &st); });
        return rc == 0 && S_ISREG(st.st_mode) && st.st_mtim.tv_sec == item.mtime.tv_sec &&
               st.st_mtim.tv_nsec == item.mtime.tv_nsec;
    }

private:
    std::string folder_;
    int fd_ = -1;
};

// In place: whether the file at `path` holds exactly `bytes`, so that the
// run would not change it (a file already at the target version, copied).
// A file that cannot be read is taken as changed: it is then written.
bool holds(const std::string& path, std::span<const std::uint8_t> bytes) {
    // Not blocked by a FIFO, which is no regular file.
    const int fd = oldfmt::retrying([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
    if (fd < 0) return false;
    struct stat st;
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == bytes.size();
    for (std::size_t at = 0; same && at < bytes.size();) {
        std::uint8_t chunk[65536];
        const ssize_t n = oldfmt::retrying([&] { return ::read(fd, chunk, std::min(sizeof chunk, bytes.size() - at)); });
        same = n > 0 && std::equal(chunk, chunk + n, bytes.begin() + static_cast<std::ptrdiff_t>(at));
        if (n > 0) at += static_cast<std::size_t>(n);
    }
    // Nothing beyond: the file did not grow meanwhile.
    std::uint8_t extra;
    same = same && oldfmt::retrying([&] { return ::read(fd, &extra, 1); }) == 0;
    ::close(fd);
    return same;
}

oldfmt::BackupNaming naming_of(oldfmt_backup control) {
    switch (control) {
        case OLDFMT_BACKUP_NUMBERED: return oldfmt::BackupNaming::numbered;
        case OLDFMT_BACKUP_EXISTING: return oldfmt::BackupNaming::existing;
        default: return oldfmt::BackupNaming::simple;
    }
}

// The report of a file: from the file, or, for one the walk could not take,
// from the walk's words; of one that ran out of memory when even that could
// not be made. Null when not even that.
Report report_of(const oldfmt_batch& b, const Item& item) noexcept {
    oldfmt_report* made_report = nullptr;
    const oldfmt_status status =
        !item.error.empty()
            ? oldfmt_report_new_unread(b.plan.operation, &b.convert, item.error_status, item.error.c_str(), &made_report)
            : oldfmt_report_new_file(b.plan.operation, item.input.c_str(), &b.convert, &made_report);
    if (status == OLDFMT_STATUS_OUT_OF_MEMORY)
        oldfmt_report_new_unread(b.plan.operation, &b.convert, OLDFMT_STATUS_OUT_OF_MEMORY, nullptr, &made_report);
    return Report(made_report);
}

// A file staged in the batch, waiting for its commit, with the record it gets
// when the commit writes it (made beforehand, so that a written file is
// never told as one that ran out of memory).
struct Staged {
    std::size_t index;
    Report report;
    std::string written;
};

// One worker: takes the next file, gets its report (and new file) from the
// library, stages the output in its own batch, and commits the batch when it
// is full or the files run out. A file whose work cannot get memory gets the
// out-of-memory result, with nothing of it left behind, and the worker goes
// on with the next.
void work(oldfmt_batch& b, std::atomic<std::size_t>& next) noexcept {
    const oldfmt::BatchSync sync =
        b.has(OLDFMT_BATCH_FSYNC_EACH) ? oldfmt::BatchSync::fsync_each : oldfmt::BatchSync::syncfs;
    const bool in_place = b.has(OLDFMT_BATCH_IN_PLACE);
    std::optional<oldfmt::BatchOutput> batch;  // made by the first file that needs it
    std::vector<Staged> staged;                // waiting for the commit
    std::optional<OutputTimes> output_times;   // UPDATE
    const auto commit = [&]() noexcept {
        if (!batch) return;
        const std::vector<int>& errors = batch->commit();
        for (std::size_t i = 0; i < staged.size(); ++i) {
            Staged& s = staged[i];
            const Item& item = b.items[s.index];
            post(b, s.index,
                 errors[i] == 0            ? made(std::move(s.report), std::move(s.written))
                 : batch->backup_failed(i) ? failed_backup(b, item, batch->backup_name(i), std::move(s.report), errors[i])
                                           : failed_write(b, item, std::move(s.report), errors[i]));
        }
        staged.clear();
    };
    for (;;) {
        if (b.cancelled.load()) break;  // what is staged is still committed and told
        const std::size_t index = next.fetch_add(1);
        if (index >= b.items.size()) break;
        const Item& item = b.items[index];
        Slot slot = fallback();
        try {
            if (b.converting() && b.has(OLDFMT_BATCH_UPDATE) && item.error.empty()) {
                if (!output_times) output_times.emplace();
                if (output_times->up_to_date(item)) {
                    slot.state = Slot::State::up_to_date;
                    post(b, index, std::move(slot));
                    continue;
                }
            }
            Report report = report_of(b, item);
            if (!report) {
                post(b, index, std::move(slot));
                continue;
            }
            if (!b.converting()) {
                std::string text = file_text(b, item, report.get(), false);
                slot = made(std::move(report), std::move(text));
            } else {
                std::size_t size = 0;
                const std::unique_ptr<unsigned char, FreeOutput> output(
                    b.has(OLDFMT_BATCH_DRY_RUN) ? nullptr : oldfmt_report_take_output(report.get(), &size));
                if (output && in_place && holds(item.output, {output.get(), size})) {
                    // Unchanged: neither written nor backed up, so that a
                    // backup keeps the original of the change that made it.
                    std::string text = file_text(b, item, report.get(), true);
                    slot = made(std::move(report), std::move(text));
                } else if (output) {
                    if (!batch) batch.emplace(b.temporaries, sync);
                    staged.reserve(staged.size() + 1);
                    std::string written = file_text(b, item, report.get(), true);
                    oldfmt::OutputExtras extras;
                    if (!b.has(OLDFMT_BATCH_NEW_TIMES) && item.has_mtime) extras.mtime = item.mtime;
                    if (in_place && b.plan.backup != OLDFMT_BACKUP_NONE) {
                        extras.backup = item.output + b.plan.backup_suffix;
                        extras.naming = naming_of(b.plan.backup);
                    }
                    if (batch->add(item.output, {output.get(), size}, extras) < 0) {
                        slot = failed_write(b, item, std::move(report), errno);
                    } else {
                        staged.push_back({index, std::move(report), std::move(written)});  // room made above
                        if (batch->size() >= kBatchFiles || batch->staged_bytes() >= kBatchBytes) commit();
                        continue;
                    }
                } else {
                    std::string text = file_text(b, item, report.get(), false);
                    slot = made(std::move(report), std::move(text));
                }
            }
        } catch (const std::bad_alloc&) {
            slot = fallback();
        } catch (...) {
            slot = fallback();
        }
        post(b, index, std::move(slot));
    }
    commit();
}

// The temporaries that killed runs left in the folders of the outputs.
std::size_t sweep(oldfmt_batch& b) noexcept {
    if (b.swept) return b.stale;
    b.swept = true;
    if (!b.converting() || b.has(OLDFMT_BATCH_DRY_RUN)) return 0;
    try {
        std::set<std::string> folders;
        for (const Item& item : b.items)
            if (!item.output.empty()) folders.insert(oldfmt::batch::folder_name(item.output));
        b.stale = oldfmt::batch::MarkedTemporaries::remove_stale({folders.begin(), folders.end()});
    } catch (...) {
    }
    return b.stale;
}

void write_summary(oldfmt_batch& b) noexcept {
    std::snprintf(b.summary, sizeof b.summary,
                  "{\"converted\":%zu,\"copied\":%zu,\"dry_run\":%s,\"failed\":%zu,\"files\":%zu,"
                  "\"links_not_followed\":%zu,\"skipped\":%zu,\"stale_temporaries_removed\":%zu,\"summary\":true,"
                  "\"up_to_date\":%zu}",
                  b.counts[OLDFMT_OUTCOME_CONVERTED], b.counts[OLDFMT_OUTCOME_COPIED],
                  b.has(OLDFMT_BATCH_DRY_RUN) ? "true" : "false", b.counts[OLDFMT_OUTCOME_FAILED], b.items.size(),
                  b.links, b.counts[OLDFMT_OUTCOME_SKIPPED], b.stale, b.counts[OLDFMT_OUTCOME_UP_TO_DATE]);
}

// Makes what every file's result needs whatever memory is left. Throws
// std::bad_alloc.
void prepare(oldfmt_batch& b) {
    oldfmt_report* made_report = nullptr;
    if (oldfmt_report_new_unread(b.plan.operation, &b.convert, OLDFMT_STATUS_OUT_OF_MEMORY, nullptr, &made_report) !=
        OLDFMT_STATUS_OK)
        throw std::bad_alloc();
    b.fallback_report.reset(made_report);
    const std::string line = record_json(b, Item{kPlaceholder, "", ""}, b.fallback_report.get(), false);
    const std::string path = std::string("\"path\":\"") + kPlaceholder + "\"";
    const std::size_t at = line.find(path);
    b.fallback_head = line.substr(0, at);
    b.fallback_tail = line.substr(at + path.size());
    std::size_t room = b.fallback_head.size() + b.fallback_tail.size();

    if (b.converting() && b.has(OLDFMT_BATCH_UPDATE)) {
        if (oldfmt_report_new_up_to_date(&b.convert, &made_report) != OLDFMT_STATUS_OK) throw std::bad_alloc();
        b.up_to_date_report.reset(made_report);
        const std::string text =
            record_json(b, Item{kPlaceholder, kOutputPlaceholder, ""}, b.up_to_date_report.get(), false);
        const std::string in = std::string("\"path\":\"") + kPlaceholder + "\"";
        const std::string out = std::string("\"output\":\"") + kOutputPlaceholder + "\"";
        std::size_t pieces = 0;
        for (std::size_t from = 0;;) {
            const std::size_t a = text.find(in, from), o = text.find(out, from);
            if (a == std::string::npos && o == std::string::npos) {
                b.up_to_date_pieces.push_back(text.substr(from));
                pieces += b.up_to_date_pieces.back().size();
                break;
            }
            const bool is_output = a == std::string::npos || (o != std::string::npos && o < a);
            const std::size_t piece_at = is_output ? o : a;
            b.up_to_date_pieces.push_back(text.substr(from, piece_at - from));
            pieces += b.up_to_date_pieces.back().size();
            b.up_to_date_paths.push_back(is_output);
            from = piece_at + (is_output ? out : in).size();
        }
        room = std::max(room, pieces);
    }
    std::size_t longest_input = 0, longest_output = 0;
    for (const Item& item : b.items) {
        longest_input = std::max(longest_input, item.input.size());
        longest_output = std::max(longest_output, item.output.size());
    }
    room += oldfmt::batch::json_path_room(6, longest_input) + oldfmt::batch::json_path_room(6, longest_output) + 16;
    b.scratch.reserve(room);
    b.slots.resize(b.items.size());
}

bool known_backup(oldfmt_backup backup) {
    return backup == OLDFMT_BACKUP_NONE || backup == OLDFMT_BACKUP_SIMPLE || backup == OLDFMT_BACKUP_NUMBERED ||
           backup == OLDFMT_BACKUP_EXISTING;
}

constexpr unsigned kFlags = OLDFMT_BATCH_RECURSIVE | OLDFMT_BATCH_IN_PLACE | OLDFMT_BATCH_DRY_RUN |
                            OLDFMT_BATCH_UPDATE | OLDFMT_BATCH_NEW_TIMES | OLDFMT_BATCH_FSYNC_EACH;

// Where the last field of the options of 2.6 ends: the least struct_size.
constexpr std::size_t kLeastOptions = offsetof(oldfmt_batch_options, context) + sizeof(void*);

oldfmt_status make_batch(const oldfmt_batch_options* given, oldfmt_batch** out) {
    if (given->struct_size < kLeastOptions) return OLDFMT_STATUS_INVALID_ARGUMENT;
    oldfmt_batch_options o{};
    std::memcpy(static_cast<void*>(&o), given, std::min(given->struct_size, sizeof o));
    const oldfmt_operation op = o.operation;
    if (op != OLDFMT_OPERATION_INFO && op != OLDFMT_OPERATION_CHECK && op != OLDFMT_OPERATION_CONVERT)
        return OLDFMT_STATUS_INVALID_ARGUMENT;
    if ((o.paths == nullptr && o.path_count > 0) || (o.filters == nullptr && o.filter_count > 0) ||
        (o.flags & ~kFlags) != 0 || !known_backup(o.backup))
        return OLDFMT_STATUS_INVALID_ARGUMENT;
    for (std::size_t i = 0; i < o.path_count; ++i)
        if (o.paths[i] == nullptr || o.paths[i][0] == '\0' || (o.outputs != nullptr && o.outputs[i] == nullptr))
            return OLDFMT_STATUS_INVALID_ARGUMENT;
    const bool in_place = (o.flags & OLDFMT_BATCH_IN_PLACE) != 0;
    if (op == OLDFMT_OPERATION_CONVERT) {
        // An output folder, or in place, or every output given: one of them.
        const bool folder = o.output_dir != nullptr && o.output_dir[0] != '\0';
        if (o.outputs == nullptr && folder == in_place) return OLDFMT_STATUS_INVALID_ARGUMENT;
        if (o.outputs != nullptr && folder) return OLDFMT_STATUS_INVALID_ARGUMENT;
        if (o.backup != OLDFMT_BACKUP_NONE && !in_place) return OLDFMT_STATUS_INVALID_ARGUMENT;
        if (o.backup_suffix != nullptr &&
            (o.backup_suffix[0] == '\0' || std::strchr(o.backup_suffix, '/') != nullptr))
            return OLDFMT_STATUS_INVALID_ARGUMENT;
    } else if (o.outputs != nullptr || o.output_dir != nullptr || in_place || o.backup != OLDFMT_BACKUP_NONE) {
        return OLDFMT_STATUS_INVALID_ARGUMENT;
    }
    if (op != OLDFMT_OPERATION_INFO && o.convert == nullptr) return OLDFMT_STATUS_INVALID_ARGUMENT;
    // The report options are checked as every report checks them.
    {
        oldfmt_report* probe = nullptr;
        const oldfmt_status status = oldfmt_report_new_unread(op, o.convert, OLDFMT_STATUS_OUT_OF_MEMORY, nullptr, &probe);
        oldfmt_report_free(probe);
        if (status != OLDFMT_STATUS_OK) return status;
    }
    std::unique_ptr<oldfmt_batch> b(new (std::nothrow) oldfmt_batch);
    if (!b) return OLDFMT_STATUS_OUT_OF_MEMORY;
    if (o.convert != nullptr) {
        std::memcpy(static_cast<void*>(&b->convert), o.convert,
                    std::min(o.convert->struct_size, sizeof(oldfmt_convert_options)));
        b->convert.struct_size = sizeof(oldfmt_convert_options);
        if (b->convert.release != nullptr) {
            b->release = b->convert.release;
            b->convert.release = b->release.c_str();
        }
    } else {
        b->convert.struct_size = sizeof(oldfmt_convert_options);
        b->convert.kind = OLDFMT_KIND_AUTO;
    }
    // Forcing a kind that is not named means nothing: refused, as `oldfmt` refuses it.
    if ((b->convert.flags & OLDFMT_CONVERT_FORCE) != 0 && b->convert.kind == OLDFMT_KIND_AUTO && op != OLDFMT_OPERATION_INFO)
        return OLDFMT_STATUS_INVALID_ARGUMENT;
    for (std::size_t i = 0; i < o.filter_count; ++i)
        if (o.filters[i] == nullptr || !b->filter.add_rule(o.filters[i])) return OLDFMT_STATUS_INVALID_ARGUMENT;
    b->flags = o.flags;
    b->threads = std::max(1u, o.threads);
    b->on_result = o.on_result;
    b->context = o.context;
    b->plan.operation = op;
    b->plan.in_place = in_place;
    b->plan.recursive = (o.flags & OLDFMT_BATCH_RECURSIVE) != 0;
    b->plan.threads = b->threads;
    b->plan.filter = &b->filter;
    b->plan.backup = o.backup;
    if (o.backup_suffix != nullptr) b->plan.backup_suffix = o.backup_suffix;
    if (o.output_dir != nullptr) b->plan.output_dir = o.output_dir;

    oldfmt::batch::Planner planner(b->plan);
    for (std::size_t i = 0; i < o.path_count; ++i) {
        if (o.outputs != nullptr)
            planner.add_file(o.paths[i], o.outputs[i]);
        else
            planner.add_path(o.paths[i]);
    }
    b->items = planner.take();
    b->links = planner.links_not_followed();
    const std::vector<std::string> lines = oldfmt::batch::plan_conflicts(b->plan, b->items);
    for (std::size_t i = 0; i < lines.size(); ++i) b->problems += (i == 0 ? "" : "\n") + lines[i];
    prepare(*b);
    write_summary(*b);
    *out = b.release();
    return OLDFMT_STATUS_OK;
}

}  // namespace

namespace oldfmt::batch {

void use_format(oldfmt_batch* batch, Format format) noexcept {
    if (batch != nullptr && !batch->ran) batch->format = std::move(format);
}

void use_temporaries(oldfmt_batch* batch, MarkedTemporaries* temporaries) noexcept {
    if (batch != nullptr && !batch->ran) batch->temporaries = temporaries != nullptr ? temporaries : &batch->own_temporaries;
}

std::size_t links_not_followed(const oldfmt_batch* batch) noexcept { return batch != nullptr ? batch->links : 0; }

std::size_t remove_stale_temporaries(oldfmt_batch* batch) noexcept { return batch != nullptr ? sweep(*batch) : 0; }

}  // namespace oldfmt::batch

extern "C" {

oldfmt_status oldfmt_batch_new(const oldfmt_batch_options* options, oldfmt_batch** batch) {
    if (batch == nullptr) return OLDFMT_STATUS_INVALID_ARGUMENT;
    *batch = nullptr;
    if (options == nullptr) return OLDFMT_STATUS_INVALID_ARGUMENT;
    try {
        return make_batch(options, batch);
    } catch (const std::bad_alloc&) {
        return OLDFMT_STATUS_OUT_OF_MEMORY;
    } catch (...) {
        return OLDFMT_STATUS_OUT_OF_MEMORY;  // a thread or a lock the system would not give
    }
}

const char* oldfmt_batch_problems(const oldfmt_batch* batch, size_t* length) {
    if (batch == nullptr) {
        if (length != nullptr) *length = 0;
        return nullptr;
    }
    if (length != nullptr) *length = batch->problems.size();
    return batch->problems.c_str();
}

size_t oldfmt_batch_size(const oldfmt_batch* batch) { return batch != nullptr ? batch->items.size() : 0; }

oldfmt_status oldfmt_batch_item(const oldfmt_batch* batch, size_t index, const char** path, const char** output) {
    if (batch == nullptr || index >= batch->items.size()) return OLDFMT_STATUS_INVALID_ARGUMENT;
    const Item& item = batch->items[index];
    if (path != nullptr) *path = item.input.c_str();
    if (output != nullptr) *output = item.output.empty() ? nullptr : item.output.c_str();
    return OLDFMT_STATUS_OK;
}

oldfmt_status oldfmt_batch_run(oldfmt_batch* batch) {
    if (batch == nullptr || batch->ran || !batch->problems.empty()) return OLDFMT_STATUS_INVALID_ARGUMENT;
    oldfmt_batch& b = *batch;
    b.ran = true;
    sweep(b);
    std::atomic<std::size_t> next{0};
    const unsigned workers = std::max(1u, std::min<unsigned>(b.threads, static_cast<unsigned>(std::min<std::size_t>(
                                                                                 b.items.size(), 1u << 16))));
    {
        // A worker that cannot be started leaves its files to the others.
        std::vector<std::jthread> threads;
        try {
            threads.reserve(workers - 1);
            for (unsigned i = 1; i < workers; ++i) threads.emplace_back([&] { work(b, next); });
        } catch (...) {
        }
        work(b, next);
    }
    write_summary(b);
    return b.cancelled.load() && b.next_result < b.items.size() ? OLDFMT_STATUS_CANCELLED : OLDFMT_STATUS_OK;
}

void oldfmt_batch_cancel(oldfmt_batch* batch) {
    if (batch != nullptr) batch->cancelled.store(true);
}

const char* oldfmt_batch_summary_json(const oldfmt_batch* batch, size_t* length) {
    if (batch == nullptr) {
        if (length != nullptr) *length = 0;
        return nullptr;
    }
    if (length != nullptr) *length = std::strlen(batch->summary);
    return batch->summary;
}

int oldfmt_batch_exit_status(const oldfmt_batch* batch) { return batch != nullptr ? batch->exit_status : 1; }

size_t oldfmt_batch_count(const oldfmt_batch* batch, oldfmt_outcome outcome) {
    const auto i = static_cast<std::size_t>(outcome);
    return batch != nullptr && i < kOutcomes ? batch->counts[i] : 0;
}

void oldfmt_batch_free(oldfmt_batch* batch) { delete batch; }

}  // extern "C"
