// The batch engine (oldfmt_batch_*): the C example that converts a folder
// through it, against `oldfmt convert -r --json` as the oracle, and what the C
// API itself promises: each file's result once, in input order, from several
// threads; cancellation from another thread; the plan's problems as the
// command tells them; one run per batch; arguments refused.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "oldfmt/oldfmt.h"
#include "sample/samples.h"
#include "tests/json_lines.h"
#include "tests/test_util.h"

namespace oldfmt::test {
namespace {

namespace fs = std::filesystem;

// Every sample (converted, copied, skipped and failed ones) in in/ and
// in/sub/, and two names that no terminal or JSON string shows as they are.
std::vector<std::string> make_tree(const TempDir& dir, int copies = 1) {
    // Filled in the order of writing, so front() is the first sample directly in in/, the file the
    // two oddly named copies are made from. Those two are not added to the list, so the tests
    // count the tree itself instead of this vector.
    std::vector<std::string> written;
    const auto samples = sample::make_samples();
    for (int copy = 0; copy < copies; ++copy)
        for (const char* folder : {"in", "in/sub"}) {
            // Copy 0 goes into the folder itself, later ones into numbered subfolders: copies = 3
            // adds in/c1, in/sub/c1, in/c2 and in/sub/c2. The same sample names repeat in each
            // folder, so only the path below in/ tells them apart.
            const fs::path at = dir.path() / folder / (copy ? "c" + std::to_string(copy) : "");
            fs::create_directories(at);
            for (const auto& s : samples) {
                EXPECT_TRUE(sample::write_sample(at.string(), s));
                written.push_back((at / s.name).string());
            }
        }
    fs::copy_file(fs::path(written.front()), dir.path() / "in" / "new\nline.bin");
    fs::copy_file(fs::path(written.front()), dir.path() / "in" / "\xff\xfe.bin");
    return written;
}

// The regular files below `root`, by path below it, with their bytes.
std::map<std::string, Bytes> files_below(const fs::path& root) {
    std::map<std::string, Bytes> files;
    // recursive_directory_iterator throws on a folder that does not exist, and a run that wrote
    // nothing may leave none. No folder therefore counts as no files.
    if (!fs::exists(root)) return files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = read_bytes(e.path().string());
    return files;
}

// The same lines, byte for byte; the first that differs is shown.
void expect_same_lines(const std::string& got, const std::string& expected) {
    std::istringstream a(got), b(expected);
    std::string x, y;
    for (std::size_t n = 1;; ++n) {
        // Both streams are read on every turn, and the loop ends only when both run out, so a text
        // that goes on longer than the other still has its further lines compared.
        const bool more_a = static_cast<bool>(std::getline(a, x)), more_b = static_cast<bool>(std::getline(b, y));
        if (!more_a && !more_b) return;
        // ASSERT leaves only this helper. The calling test goes on with its own checks after a
        // mismatch.
        ASSERT_EQ(x, y) << "line " << n;
    }
}

TEST(BatchEngine, TheCExampleGivesTheCommandsRecordsAndBytes) {
    TempDir dir;
    make_tree(dir);
    const std::string in = dir / "in", out = dir / "out";
    // Twice over: the second run replaces the outputs of the first.
    for (int run = 0; run < 2; ++run) {
        // The command and the example write to the same output path, because the records name
        // their outputs and would differ between two folders.
        const RunResult command = run_binary(tool_path("oldfmt"), {"convert", "--release", "5.45", "-r", "--json", "-j", "3", "-o", out, in});
        // Read into memory now, since the example is about to delete or overwrite these files.
        const auto command_files = files_below(out);
        // In the first round the example has to create the tree anew; in the second it finds the
        // command's files in place and must replace them.
        if (run == 0) fs::remove_all(out);
        const RunResult example = run_binary(OLDFMT_EXAMPLE_CONVERT_FOLDER, {"-j", "3", "5.45", in, out});
        EXPECT_EQ(example.status, command.status) << example.err << command.err;
        expect_same_lines(example.out, command.out);  // every record and the summary, byte for byte
        // One line for each input file and one for the summary. The file with a newline in its
        // name keeps this count only if the newline is escaped in its record.
        EXPECT_EQ(json_lines(command.out).size(), files_below(in).size() + 1);
        EXPECT_EQ(files_below(out), command_files);
        // Without this, two runs that wrote nothing would compare equal and pass.
        EXPECT_FALSE(command_files.empty());
    }
}

// The context handed to collect(). It must outlive the run, and a fresh one is used for each
// batch, since nothing here is ever reset.
struct Collected {
    std::mutex mutex;
    // True while a call of collect() is under way; overlapped remembers for good that a second
    // call came in meanwhile.
    std::atomic<bool> inside{false};
    bool overlapped = false;
    std::vector<std::size_t> indexes;
    std::vector<std::string> paths, outputs, records;
    // Borrowed, not owned. The options need the address of this struct before the batch exists, so
    // a cancelling test fills this in between planning and running.
    oldfmt_batch* batch = nullptr;
    bool cancel_at_first = false;
};

void collect(void* context, const oldfmt_batch_result* r) {
    Collected& c = *static_cast<Collected*>(context);
    // exchange returns the earlier value: true means another call has set the flag and not yet
    // reached the store at the end.
    if (c.inside.exchange(true)) c.overlapped = true;
    {
        // The engine is expected to make these calls one at a time. The lock keeps the vectors
        // whole if it does not, so that the test can report the overlap.
        std::lock_guard lock(c.mutex);
        c.indexes.push_back(r->index);
        c.paths.emplace_back(r->path);
        c.records.emplace_back(r->json, r->json_length);
        // The second string stops at the first zero byte, so equality shows that json is
        // terminated exactly at json_length and has no zero byte inside.
        EXPECT_EQ(std::string(r->json, r->json_length), std::string(r->json));
        // A result can carry an output path although its record says null, so the path counts as
        // written only when the record names an output too.
        const bool written = std::string(r->json).find("\"output\":null") == std::string::npos;
        if (written && r->output != nullptr) c.outputs.emplace_back(r->output);
    }
    if (c.cancel_at_first && c.indexes.size() == 1) {
        // Joined before the callback returns, so the cancel is complete by the time the engine
        // goes on. It also means oldfmt_batch_cancel must not wait for the running callback, or
        // both would hang.
        std::thread canceller([&c] { oldfmt_batch_cancel(c.batch); });
        canceller.join();
    }
    // Cleared last, so that the cancelling above also counts as being inside the call.
    c.inside.store(false);
}

struct BatchFree {
    void operator()(oldfmt_batch* b) const { oldfmt_batch_free(b); }
};
using Batch = std::unique_ptr<oldfmt_batch, BatchFree>;

// At namespace scope because the batch options hold only a pointer to it, which has to stay valid
// after folder_options returns.
const oldfmt_convert_options kConvert{sizeof(oldfmt_convert_options), "5.45", OLDFMT_KIND_AUTO, 0};

// The returned struct points into paths, out and collected; the caller keeps them alive and does
// not resize paths while the options are in use.
oldfmt_batch_options folder_options(const std::vector<const char*>& paths, const char* out, unsigned threads,
                                    Collected* collected) {
    // Zeroes every field not set below, such as outputs, filters and backup, so a test sets only
    // what it varies.
    oldfmt_batch_options o{};
    o.struct_size = sizeof o;
    o.operation = OLDFMT_OPERATION_CONVERT;
    o.convert = &kConvert;
    o.paths = paths.data();
    o.path_count = paths.size();
    o.output_dir = out;
    o.flags = OLDFMT_BATCH_RECURSIVE;
    o.threads = threads;
    o.on_result = collect;
    o.context = collected;
    return o;
}

// EXPECT cannot stop the calling test, so after a failure this may return an empty Batch. That is
// why callers assert it before use.
Batch planned(const oldfmt_batch_options& o) {
    oldfmt_batch* made = nullptr;
    EXPECT_EQ(oldfmt_batch_new(&o, &made), OLDFMT_STATUS_OK);
    return Batch(made);
}

TEST(BatchEngineThreads, ResultsComeOnceEachInInputOrderNeverTwoAtOnce) {
    TempDir dir;
    make_tree(dir, 3);
    const std::string in = dir / "in", out = dir / "out";
    const std::vector<const char*> paths = {in.c_str()};
    Collected c;
    const Batch batch = planned(folder_options(paths, out.c_str(), 4, &c));
    ASSERT_TRUE(batch);
    const std::size_t n = oldfmt_batch_size(batch.get());
    ASSERT_EQ(n, files_below(in).size());
    ASSERT_EQ(oldfmt_batch_run(batch.get()), OLDFMT_STATUS_OK);
    EXPECT_FALSE(c.overlapped);
    ASSERT_EQ(c.indexes.size(), n);
    std::size_t counted = 0;
    // The five outcomes have to add up to the batch size, so no file is left without an outcome or
    // counted under two.
    for (const oldfmt_outcome o : {OLDFMT_OUTCOME_CONVERTED, OLDFMT_OUTCOME_COPIED, OLDFMT_OUTCOME_SKIPPED,
                                   OLDFMT_OUTCOME_FAILED, OLDFMT_OUTCOME_UP_TO_DATE})
        counted += oldfmt_batch_count(batch.get(), o);
    EXPECT_EQ(counted, n);
    for (std::size_t i = 0; i < n; ++i) {
        // With exactly n results, index i at place i proves both the order and that no file came
        // twice or was left out.
        EXPECT_EQ(c.indexes[i], i);
        const char* path = nullptr;
        ASSERT_EQ(oldfmt_batch_item(batch.get(), i, &path, nullptr), OLDFMT_STATUS_OK);
        EXPECT_EQ(c.paths[i], path);
    }
    EXPECT_EQ(oldfmt_batch_run(batch.get()), OLDFMT_STATUS_INVALID_ARGUMENT);  // one run per batch
    // The refused second run must not have called back either.
    EXPECT_EQ(c.indexes.size(), n);
}

TEST(BatchEngineThreads, CancelFromAnotherThreadEndsWithEveryToldOutputWholeAndNothingElse) {
    TempDir dir;
    make_tree(dir, 3);
    const std::string in = dir / "in", out = dir / "out";
    // The first file fails at once: its result comes before any output is
    // committed, and the run is cancelled from there.
    write_bytes(in + "/0-damaged.bin", Bytes(40, 0x5a));
    const std::vector<const char*> paths = {in.c_str()};
    for (const unsigned threads : {1u, 3u}) {
        // The output folder is compared as a whole below, so files from the round before must be
        // gone.
        fs::remove_all(out);
        Collected c;
        c.cancel_at_first = true;
        const Batch batch = planned(folder_options(paths, out.c_str(), threads, &c));
        ASSERT_TRUE(batch);
        // Has to be set before the run: the first callback cancels through this pointer.
        c.batch = batch.get();
        const oldfmt_status status = oldfmt_batch_run(batch.get());
        // One worker stops at once; with more, the others may have finished
        // every file meanwhile, and then the run is whole.
        if (threads == 1 || status == OLDFMT_STATUS_CANCELLED) {
            EXPECT_EQ(status, OLDFMT_STATUS_CANCELLED);
            EXPECT_LT(c.indexes.size(), oldfmt_batch_size(batch.get()));
        } else {
            EXPECT_EQ(status, OLDFMT_STATUS_OK);
            EXPECT_EQ(c.indexes.size(), oldfmt_batch_size(batch.get()));
        }
        if (threads == 1) {
            // The only worker is still in the first callback when the cancel arrives, so no second
            // result may follow.
            EXPECT_EQ(c.indexes.size(), 1u);
        }
        // The results told before the end are a gapless run from the first file: 0, 1, 2 and so
        // on, never 0 and 2.
        for (std::size_t i = 0; i < c.indexes.size(); ++i) EXPECT_EQ(c.indexes[i], i);
        // What was told written is there, as the command writes it; no
        // temporary or lock file is left.
        std::set<std::string> told;
        for (const std::string& o : c.outputs) told.insert(fs::relative(o, out).string());
        std::set<std::string> found;
        for (const auto& [name, bytes] : files_below(out)) found.insert(name);
        // Equal sets check both directions: a told output that is absent fails, and so does a
        // leftover or an output nobody was told of.
        EXPECT_EQ(found, told) << threads;
        const std::string again = dir / "again";
        fs::remove_all(again);
        // Status 1 is expected, because the tree contains files that fail to convert; the others
        // are still written and serve as the reference.
        ASSERT_EQ(run_binary(tool_path("oldfmt"), {"convert", "--release", "5.45", "-r", "-o", again, in}).status, 1);
        for (const std::string& name : found) EXPECT_EQ(read_bytes(out + "/" + name), read_bytes(again + "/" + name));
        // A cancelled run uses up the batch just as a finished one does.
        EXPECT_EQ(oldfmt_batch_run(batch.get()), OLDFMT_STATUS_INVALID_ARGUMENT);
    }
}

// A client plans once and hands a worker a share: the share, run with its
// outputs given, gives the plan's records for those files.
TEST(BatchEngine, AShareOfAPlanRunWithItsOutputsGivesThePlansRecords) {
    TempDir dir;
    make_tree(dir);
    const std::string in = dir / "in", out = dir / "out";
    const std::vector<const char*> paths = {in.c_str()};
    Collected whole;
    const Batch plan = planned(folder_options(paths, out.c_str(), 2, &whole));
    ASSERT_TRUE(plan);
    ASSERT_EQ(oldfmt_batch_run(plan.get()), OLDFMT_STATUS_OK);
    const std::size_t n = oldfmt_batch_size(plan.get());
    // Guarantees a share of at least two files: with n = 7 the loop below takes indexes 3 and 5.
    ASSERT_GT(n, 6u);
    std::vector<const char*> share_paths, share_outputs;
    for (std::size_t i = 3; i < n; i += 2) {
        const char* path = nullptr;
        const char* output = nullptr;
        ASSERT_EQ(oldfmt_batch_item(plan.get(), i, &path, &output), OLDFMT_STATUS_OK);
        ASSERT_NE(output, nullptr);
        // These pointers come from the plan, which stays alive until the end of the test, beyond
        // the share's run.
        share_paths.push_back(path);
        share_outputs.push_back(output);
    }
    Collected part;
    // No output folder here, since each path brings its own output through outputs; the two arrays
    // run in parallel, one entry per path.
    oldfmt_batch_options o = folder_options(share_paths, nullptr, 2, &part);
    o.outputs = share_outputs.data();
    // Drops the recursive flag: the share names single files, with no folder to walk.
    o.flags = 0;
    const Batch share = planned(o);
    ASSERT_TRUE(share);
    ASSERT_EQ(oldfmt_batch_size(share.get()), share_paths.size());
    ASSERT_EQ(oldfmt_batch_run(share.get()), OLDFMT_STATUS_OK);
    ASSERT_EQ(part.records.size(), share_paths.size());
    // File k of the share was file 3 + 2k of the plan, so k = 2 is compared with record 7. The
    // texts match only if a record does not depend on its position in the batch.
    for (std::size_t k = 0; k < share_paths.size(); ++k) EXPECT_EQ(part.records[k], whole.records[3 + 2 * k]);
}

// A re-run with OLDFMT_BATCH_UPDATE: the records of the files found up to
// date (made without memory, from pieces) are the lines of `oldfmt convert
// --update --json`, which makes its own.
TEST(BatchEngine, UpToDateRecordsAreTheCommands) {
    TempDir dir;
    make_tree(dir);
    const std::string in = dir / "in", out = dir / "out";
    // Fills the output folder so that the two update runs after it find finished outputs.
    ASSERT_EQ(run_binary(tool_path("oldfmt"), {"convert", "--release", "5.45", "-r", "-o", out, in}).status, 1);
    const RunResult command =
        run_binary(tool_path("oldfmt"), {"convert", "--release", "5.45", "-r", "--update", "--json", "-o", out, in});
    const std::vector<const char*> paths = {in.c_str()};
    Collected c;
    oldfmt_batch_options o = folder_options(paths, out.c_str(), 2, &c);
    // Added to the recursive flag already set, not put in its place.
    o.flags |= OLDFMT_BATCH_UPDATE;
    const Batch batch = planned(o);
    ASSERT_TRUE(batch);
    ASSERT_EQ(oldfmt_batch_run(batch.get()), OLDFMT_STATUS_OK);
    // Rebuilds what the command prints: each record on its own line, then the summary, which is
    // asked for only after the run.
    std::string records;
    for (const std::string& r : c.records) records += r + "\n";
    records += std::string(oldfmt_batch_summary_json(batch.get(), nullptr)) + "\n";
    expect_same_lines(records, command.out);
    // Shows that the update path was really taken; had every file been converted again, the lines
    // could still agree.
    EXPECT_GT(oldfmt_batch_count(batch.get(), OLDFMT_OUTCOME_UP_TO_DATE), 0u);
}

TEST(BatchEngine, APlanThatDoesNotHoldIsToldAsTheCommandTellsItAndNotRun) {
    TempDir dir;
    const auto samples = sample::make_samples();
    for (const char* folder : {"a", "b"}) {
        fs::create_directories(dir.path() / folder);
        // Both folders receive a file of the same name, and a is also given twice below.
        ASSERT_TRUE(sample::write_sample(dir / folder, samples.front()));
    }
    const std::string a = dir / "a", b = dir / "b", out = dir / "out";
    const RunResult command = run_binary(tool_path("oldfmt"), {"convert", "--release", "5.45", "-r", "-o", out, a, b, a});
    // Status 2 marks a plan that was refused, unlike the 1 of a run in which some files failed.
    ASSERT_EQ(command.status, 2);
    std::string expected;
    for (std::size_t at = 0; at < command.err.size();) {
        const std::size_t end = command.err.find('\n', at);
        const std::string line = command.err.substr(at, end - at);
        ASSERT_EQ(line.rfind("oldfmt: convert: ", 0), 0u) << line;
        // 17 is the length of the prefix checked just above. The lines are joined by newlines with
        // none at the end, the form oldfmt_batch_problems returns.
        expected += (expected.empty() ? "" : "\n") + line.substr(17);
        at = end + 1;
    }
    const std::vector<const char*> paths = {a.c_str(), b.c_str(), a.c_str()};
    Collected c;
    const Batch batch = planned(folder_options(paths, out.c_str(), 2, &c));
    // A plan with problems still yields a batch and an OK status from oldfmt_batch_new; the batch
    // exists to tell the problems, and only the run refuses.
    ASSERT_TRUE(batch);
    std::size_t length = 0;
    const char* problems = oldfmt_batch_problems(batch.get(), &length);
    EXPECT_EQ(std::string(problems, length), expected);
    EXPECT_EQ(oldfmt_batch_run(batch.get()), OLDFMT_STATUS_INVALID_ARGUMENT);
    EXPECT_TRUE(c.indexes.empty());
    // Not even the output folder may have been created.
    EXPECT_FALSE(fs::exists(out));
}

TEST(BatchEngine, BadArgumentsAreRefusedWithNoBatch) {
    TempDir dir;
    const std::string in = dir.path().string(), out = dir / "out";
    const std::vector<const char*> paths = {in.c_str()};
    const std::vector<const char*> null_path = {nullptr};
    const oldfmt_convert_options unknown_release{sizeof(oldfmt_convert_options), "4.0", OLDFMT_KIND_AUTO, 0};
    const oldfmt_convert_options force_without_kind{sizeof(oldfmt_convert_options), "5.45", OLDFMT_KIND_AUTO,
                                                    OLDFMT_CONVERT_FORCE};
    const char* not_a_rule[] = {"*.bin"};
    struct Case {
        const char* name;
        void (*change)(oldfmt_batch_options&);
        oldfmt_status status;
    };
    // Lambdas without captures convert to the plain function pointer in Case, but cannot use the
    // test's local variables. These statics carry the addresses in; they point to locals and are
    // valid only while this test runs.
    static const std::vector<const char*>* null_paths;
    static const oldfmt_convert_options* unknown;
    static const oldfmt_convert_options* forced;
    static const char** bad_rule;
    null_paths = &null_path;
    unknown = &unknown_release;
    forced = &force_without_kind;
    bad_rule = not_a_rule;
    const Case cases[] = {
        {"short struct", [](oldfmt_batch_options& o) { o.struct_size = sizeof(std::size_t); }, OLDFMT_STATUS_INVALID_ARGUMENT},
        {"unknown operation", [](oldfmt_batch_options& o) { o.operation = static_cast<oldfmt_operation>(7); },
         OLDFMT_STATUS_INVALID_ARGUMENT},
        {"unknown flag", [](oldfmt_batch_options& o) { o.flags |= 0x8000u; }, OLDFMT_STATUS_INVALID_ARGUMENT},
        {"null path", [](oldfmt_batch_options& o) { o.paths = null_paths->data(); }, OLDFMT_STATUS_INVALID_ARGUMENT},
        {"paths null with a count", [](oldfmt_batch_options& o) { o.paths = nullptr; }, OLDFMT_STATUS_INVALID_ARGUMENT},
        {"output folder and in place", [](oldfmt_batch_options& o) { o.flags |= OLDFMT_BATCH_IN_PLACE; },
         OLDFMT_STATUS_INVALID_ARGUMENT},
        {"neither output folder nor in place", [](oldfmt_batch_options& o) { o.output_dir = nullptr; },
         OLDFMT_STATUS_INVALID_ARGUMENT},
        {"backup without in place", [](oldfmt_batch_options& o) { o.backup = OLDFMT_BACKUP_SIMPLE; },
         OLDFMT_STATUS_INVALID_ARGUMENT},
        {"unknown backup control", [](oldfmt_batch_options& o) {
             // Switches to a valid in-place setup first, so that the backup value is the only
             // thing left to refuse.
             o.output_dir = nullptr;
             o.flags |= OLDFMT_BATCH_IN_PLACE;
             o.backup = static_cast<oldfmt_backup>(9);
         }, OLDFMT_STATUS_INVALID_ARGUMENT},
        {"a filter that is no rule", [](oldfmt_batch_options& o) {
             o.filters = bad_rule;
             o.filter_count = 1;
         }, OLDFMT_STATUS_INVALID_ARGUMENT},
        {"no convert options", [](oldfmt_batch_options& o) { o.convert = nullptr; }, OLDFMT_STATUS_INVALID_ARGUMENT},
        {"force without a kind", [](oldfmt_batch_options& o) { o.convert = forced; }, OLDFMT_STATUS_INVALID_ARGUMENT},
        {"unknown release", [](oldfmt_batch_options& o) { o.convert = unknown; }, OLDFMT_STATUS_UNKNOWN_RELEASE},
        {"an output folder for check", [](oldfmt_batch_options& o) { o.operation = OLDFMT_OPERATION_CHECK; },
         OLDFMT_STATUS_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        // Every case starts from fresh, valid options, so the status comes from its one change.
        oldfmt_batch_options o = folder_options(paths, out.c_str(), 1, nullptr);
        c.change(o);
        // A non-null value that is never followed. Starting from null would not show whether the
        // call writes the pointer on failure.
        oldfmt_batch* made = reinterpret_cast<oldfmt_batch*>(&o);  // must be set to null
        EXPECT_EQ(oldfmt_batch_new(&o, &made), c.status) << c.name;
        EXPECT_EQ(made, nullptr) << c.name;
    }
    oldfmt_batch_options o = folder_options(paths, out.c_str(), 1, nullptr);
    EXPECT_EQ(oldfmt_batch_new(nullptr, nullptr), OLDFMT_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(oldfmt_batch_new(&o, nullptr), OLDFMT_STATUS_INVALID_ARGUMENT);
    // Every call takes a null batch.
    EXPECT_EQ(oldfmt_batch_run(nullptr), OLDFMT_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(oldfmt_batch_item(nullptr, 0, nullptr, nullptr), OLDFMT_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(oldfmt_batch_size(nullptr), 0u);
    EXPECT_EQ(oldfmt_batch_problems(nullptr, nullptr), nullptr);
    EXPECT_EQ(oldfmt_batch_summary_json(nullptr, nullptr), nullptr);
    EXPECT_EQ(oldfmt_batch_count(nullptr, OLDFMT_OUTCOME_FAILED), 0u);
    // These two return nothing to compare; the check is that the test gets past them.
    oldfmt_batch_cancel(nullptr);
    oldfmt_batch_free(nullptr);
}

}  // namespace
}  // namespace oldfmt::test
