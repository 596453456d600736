// The decisions that `oldfmt` shows are the library's: every sample, and
// damaged and foreign files, through the C API and `oldfmt --json` give the
// same outcome, action, plans and verdict field for field (the module's tests
// compare the module with `oldfmt --json` in turn).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "oldfmt/oldfmt.h"
#include "sample/samples.h"
#include "test_util.h"

namespace oldfmt::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the built command-line tool with these arguments. The tests below use its standard output,
// its error text as a failure message, and its exit status.
RunResult oldfmt(const std::vector<std::string>& args) { return run_binary(tool_path("oldfmt"), args); }

// Turns the tool's output, one JSON object per line, into a map keyed by the file's path. A second
// line for the same path would replace the first, so callers compare the map's size with the
// number of files before they look anything up.
std::map<std::string, json> lines_by_path(const std::string& text) {
    std::map<std::string, json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // With exceptions switched off, a line that is not JSON yields a discarded value. The
        // check below then reports it, and both contains() calls are false for it, so the
        // remaining lines are still read.
        const json o = json::parse(line, nullptr, false);
        EXPECT_FALSE(o.is_discarded()) << line;
        if (o.contains("path")) out[o["path"].get<std::string>()] = o;
        // The summary has no path, so it is stored under the empty key, which no file uses. A
        // convert run therefore gives one entry more than there are files, while info and check
        // runs give exactly one per file.
        if (o.contains("summary")) out[""] = o;
    }
    return out;
}

// Spells out a mask of kinds the way the tool prints it: bit k stands for kind k, and the names
// come in ascending order of k. A mask of 5 gives the names of kinds 0 and 2, and a mask of 0
// gives an empty array, not null. JSON arrays compare in order, so the tool must list them in the
// same order.
json kind_names(std::uint32_t mask) {
    json names = json::array();
    for (int k = 0; k < OLDFMT_KIND_COUNT; ++k)
        if (mask & (1u << k)) names.push_back(oldfmt_kind_get(static_cast<oldfmt_kind>(k))->name);
    return names;
}

// Takes an int because result fields may hold OLDFMT_KIND_AUTO, which stands for no settled kind
// and has no name to look up; the tool shows it as null.
json kind_name(int kind) {
    return kind == OLDFMT_KIND_AUTO ? json(nullptr) : json(oldfmt_kind_get(static_cast<oldfmt_kind>(kind))->name);
}

// The samples, and files made from them that each take another way: a wrong
// stored checksum, a cut, a version no kind has, text, nothing.
class FacesAgree : public ::testing::Test {
protected:
    // A failed ASSERT here leaves SetUp early, and the test framework then skips the test body, so
    // no test runs over a half-filled folder. The samples must be written first, because the
    // damaged files are made from two of them read back by name.
    void SetUp() override {
        fs::create_directories(dir / "in");
        for (const auto& s : sample::make_samples()) {
            ASSERT_TRUE(sample::write_sample(dir / "in", s));
            files.push_back(dir / ("in/" + s.name));
        }
        const Bytes snapshot = read_bytes(dir / "in/snapshot_v13.bin");
        const Bytes initstat = read_bytes(dir / "in/initstat_v9.bin");
        Bytes damaged = snapshot;
        // XOR with 0xFF flips all eight bits, so the byte is certain to change whatever it was,
        // while the stored data stays as it is.
        damaged[36] ^= 0xFF;  // the stored checksum
        add("damaged_checksum.bin", damaged);
        add("cut.bin", Bytes(snapshot.begin(), snapshot.begin() + 60));
        // A plain body whose byte 3 is a version no kind converts, its stored
        // checksum (the XOR of the stored data, 4 bytes at a time) made good.
        Bytes odd = initstat;
        // The order of these two lines matters: this one needs the old version byte, which the
        // next overwrites. Byte 3 of the data falls in byte 3 of the four-byte XOR, so changing it
        // from a to 100 changes that checksum byte by a ^ 100. With a = 9 this is 109, and the
        // checksum holds again.
        odd[36 + 3] ^= odd[OLDFMT_HEADER_SIZE + 3] ^ 100;
        odd[OLDFMT_HEADER_SIZE + 3] = 100;
        add("odd_version.bin", odd);
        const std::string text = "not a data file at all, just words";
        add("text.bin", Bytes(text.begin(), text.end()));
        add("empty.bin", {});
        std::sort(files.begin(), files.end());
    }

    // Keeps the folder and the list in step. The convert test hands the tool the whole folder but
    // expects one line per entry of the list, so a file written without being listed would fail
    // its size check.
    void add(const std::string& name, const Bytes& bytes) {
        write_bytes(dir / ("in/" + name), bytes);
        files.push_back(dir / ("in/" + name));
    }

    TempDir dir;
    // Full paths, spelled as the tool prints them, since they serve both as arguments and as keys
    // into the parsed output.
    std::vector<std::string> files;
};

// Every status, and a value outside the enumeration, as the summary counts it.
TEST(Outcomes, EveryStatusCountsAsDocumented) {
    // The action given is what the version gate chose; shown_action is what a user is told. They
    // differ whenever the file was not written after all, as the table shows with CONVERT becoming
    // "skip" or "none".
    struct Case {
        oldfmt_status status;
        oldfmt_action action;
        oldfmt_outcome outcome;
        const char* name;
        const char* shown_action;
        int exit_status;
    };
    // Failures are paired with different actions on purpose of coverage: OUT_OF_MEMORY comes with
    // COPY and TOO_LARGE with CONVERT, yet both count as failed. The action decides the outcome
    // just for OK, where it separates converted from copied.
    const Case cases[] = {
        {OLDFMT_STATUS_OK, OLDFMT_ACTION_CONVERT, OLDFMT_OUTCOME_CONVERTED, "converted", "convert", 0},
        {OLDFMT_STATUS_OK, OLDFMT_ACTION_COPY, OLDFMT_OUTCOME_COPIED, "copied", "copy", 0},
        {OLDFMT_STATUS_UNKNOWN_KIND, OLDFMT_ACTION_NONE, OLDFMT_OUTCOME_SKIPPED, "skipped", "skip", 1},
        {OLDFMT_STATUS_AMBIGUOUS_KIND, OLDFMT_ACTION_NONE, OLDFMT_OUTCOME_SKIPPED, "skipped", "skip", 1},
        {OLDFMT_STATUS_KIND_MISMATCH, OLDFMT_ACTION_NONE, OLDFMT_OUTCOME_SKIPPED, "skipped", "skip", 1},
        // Converting would lose data and --lossless was asked: left alone, as a kind not settled is.
        {OLDFMT_STATUS_LOSSY, OLDFMT_ACTION_CONVERT, OLDFMT_OUTCOME_SKIPPED, "skipped", "skip", 1},
        {OLDFMT_STATUS_INVALID_ARGUMENT, OLDFMT_ACTION_NONE, OLDFMT_OUTCOME_FAILED, "failed", "none", 1},
        {OLDFMT_STATUS_UNKNOWN_RELEASE, OLDFMT_ACTION_NONE, OLDFMT_OUTCOME_FAILED, "failed", "none", 1},
        {OLDFMT_STATUS_UNREADABLE, OLDFMT_ACTION_NONE, OLDFMT_OUTCOME_FAILED, "failed", "none", 1},
        {OLDFMT_STATUS_UNSUPPORTED_VERSION, OLDFMT_ACTION_NONE, OLDFMT_OUTCOME_FAILED, "failed", "none", 1},
        // The gate chose to convert, then the converter refused: failed all the same.
        {OLDFMT_STATUS_CANNOT_CONVERT, OLDFMT_ACTION_CONVERT, OLDFMT_OUTCOME_FAILED, "failed", "none", 1},
        {OLDFMT_STATUS_OUT_OF_MEMORY, OLDFMT_ACTION_COPY, OLDFMT_OUTCOME_FAILED, "failed", "none", 1},
        {OLDFMT_STATUS_TOO_LARGE, OLDFMT_ACTION_CONVERT, OLDFMT_OUTCOME_FAILED, "failed", "none", 1},
        {OLDFMT_STATUS_WRITE_ERROR, OLDFMT_ACTION_NONE, OLDFMT_OUTCOME_FAILED, "failed", "none", 1},
        {OLDFMT_STATUS_CHECKSUM_MISMATCH, OLDFMT_ACTION_NONE, OLDFMT_OUTCOME_FAILED, "failed", "none", 1},
        {OLDFMT_STATUS_BUFFER_TOO_SMALL, OLDFMT_ACTION_COPY, OLDFMT_OUTCOME_FAILED, "failed", "none", 1},
        {OLDFMT_STATUS_UNSAFE_NAME, OLDFMT_ACTION_NONE, OLDFMT_OUTCOME_FAILED, "failed", "none", 1},
        {static_cast<oldfmt_status>(99), OLDFMT_ACTION_COPY, OLDFMT_OUTCOME_FAILED, "failed", "none", 1},
    };
    for (const Case& c : cases) {
        const oldfmt_outcome outcome = oldfmt_outcome_of(c.status, c.action);
        EXPECT_EQ(outcome, c.outcome) << oldfmt_status_name(c.status);
        EXPECT_STREQ(oldfmt_outcome_name(outcome), c.name) << oldfmt_status_name(c.status);
        EXPECT_STREQ(oldfmt_outcome_action(outcome), c.shown_action) << oldfmt_status_name(c.status);
        EXPECT_EQ(oldfmt_outcome_exit_status(outcome), c.exit_status) << oldfmt_status_name(c.status);
    }
    // A value that is no outcome still gets printable text instead of a null pointer, which
    // EXPECT_STREQ would reject.
    EXPECT_STREQ(oldfmt_outcome_name(static_cast<oldfmt_outcome>(7)), "unknown");
    EXPECT_STREQ(oldfmt_outcome_action(static_cast<oldfmt_outcome>(7)), "none");
}

// `oldfmt convert --json` over the folder, identified and with every kind
// named (plain, and with both overrides), against oldfmt_convert() file by
// file: the result fields, the action shown, the summary and the exit status.
TEST_F(FacesAgree, ConvertOutcomes) {
    // The empty entry lets the tool identify the kind by itself. The kind's name is always at
    // index 1 of the others, and more than two words means both overrides are on; the code below
    // relies on this shape.
    std::vector<std::vector<std::string>> runs = {{}};
    for (int k = 0; k < OLDFMT_KIND_COUNT; ++k) {
        const std::string name = oldfmt_kind_get(static_cast<oldfmt_kind>(k))->name;
        runs.push_back({"--kind", name});
        runs.push_back({"--kind", name, "--force", "--ignore-checksum"});
    }
    // Gathered over all runs, unlike counts, which starts afresh for each run to match that run's
    // summary.
    std::map<std::string, int> statuses_seen;
    for (const auto& extra : runs) {
        // The output folder lies beside the input folder, not inside it, so the recursive walk
        // cannot meet it. Lines are looked up by path, so the order in which two jobs finish does
        // not matter.
        std::vector<std::string> args = {"convert", "--json", "--dry-run", "-r", "-j", "2", "--release", "5.46",
                                         "-o", dir / "out"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(dir / "in");
        const RunResult run = oldfmt(args);
        const auto lines = lines_by_path(run.out);
        const std::string where = extra.empty() ? "identified" : extra[1] + (extra.size() > 2 ? " forced" : "");
        // One line per file plus the summary. This has to be an ASSERT, because the at() calls
        // below throw when a path is absent.
        ASSERT_EQ(lines.size(), files.size() + 1) << where << run.err;

        // Zeroing leaves the flags empty, but kind must be set explicitly: kinds are numbered from
        // 0, so a kind left at zero would name the first one instead of asking for identification.
        oldfmt_convert_options options{};
        options.struct_size = sizeof options;
        options.release = "5.46";
        options.kind = OLDFMT_KIND_AUTO;
        if (!extra.empty()) {
            oldfmt_kind named;
            // The library resolves the very name that was passed to the tool, so both sides start
            // from the same text.
            ASSERT_EQ(oldfmt_kind_find(extra[1].c_str(), &named), OLDFMT_STATUS_OK);
            options.kind = named;
        }
        if (extra.size() > 2) options.flags = OLDFMT_CONVERT_FORCE | OLDFMT_CONVERT_IGNORE_CHECKSUM;
        std::map<std::string, int> counts;
        int exit_status = 0;
        for (const std::string& path : files) {
            const Bytes bytes = read_bytes(path);
            oldfmt_conversion c{};
            c.struct_size = sizeof c;
            // The same bytes and equivalent options as the tool was given, so a difference below
            // lies in how one of the two reports or decides.
            const oldfmt_status status = oldfmt_convert(bytes.data(), bytes.size(), &options, &c);
            // The converted bytes are not compared in this test. They can go at once, because the
            // checks below read output_size and other plain fields, never the buffer.
            oldfmt_free(c.output);
            const oldfmt_outcome outcome = oldfmt_outcome_of(status, c.action);
            ++counts[oldfmt_outcome_name(outcome)];
            ++statuses_seen[oldfmt_status_name(status)];
            // The tool's exit status is the worst of its files: per-file values 0, 1, 0 give 1,
            // and one refused file is enough to make the whole run non-zero.
            exit_status = std::max(exit_status, oldfmt_outcome_exit_status(outcome));
            char reason[1024];
            oldfmt_conversion_reason(&c, reason, sizeof reason);

            const json& cli = lines.at(path);
            const std::string at = where + " " + path;
            EXPECT_EQ(cli["status"], oldfmt_status_name(status)) << at;
            EXPECT_EQ(cli["action"], oldfmt_outcome_action(outcome)) << at;
            EXPECT_EQ(cli["kind"], kind_name(c.kind)) << at;
            EXPECT_EQ(cli["candidate_kinds"], kind_names(c.candidate_kinds)) << at;
            // The version is byte 3 of the body, so a body shorter than four bytes has none and
            // the tool shows null rather than a made-up number.
            EXPECT_EQ(cli["from_version"], c.in_body_length >= 4 ? json(c.from_version) : json(nullptr)) << at;
            EXPECT_EQ(cli["to_version"], status == OLDFMT_STATUS_OK ? json(c.to_version) : json(nullptr)) << at;
            EXPECT_EQ(cli["out_size"], status == OLDFMT_STATUS_OK ? json(c.output_size) : json(nullptr)) << at;
            EXPECT_EQ(cli["kind_mismatch_ignored"], c.kind_mismatch_ignored != 0) << at;
            EXPECT_EQ(cli["checksum_ignored"], c.checksum_ignored != 0) << at;
            EXPECT_EQ(cli["error"], status == OLDFMT_STATUS_OK ? json(nullptr) : json(reason)) << at;
        }
        // An outcome that no file had is created as 0 by counts[] below, so the summary must also
        // state its zeros.
        const json& summary = lines.at("");
        for (const char* outcome : {"converted", "copied", "skipped", "failed"})
            EXPECT_EQ(summary[outcome], counts[outcome]) << where << " " << outcome;
        EXPECT_EQ(run.status, exit_status) << where;
    }
    // The folder takes most ways a file can go.
    for (const char* status : {"ok", "unknown_kind", "kind_mismatch", "checksum_mismatch", "unreadable",
                               "unsupported_version"})
        EXPECT_GT(statuses_seen[status], 0) << status;
}

// What a plan's conversion loses, as oldfmt_convert_losses() reports it for
// the kind (every release has the same target); null when the plan refuses.
json plan_losses(const Bytes& bytes, oldfmt_kind kind, oldfmt_action action) {
    // A refused plan has nothing to convert, and asking for its losses would break the OK expected
    // below.
    if (action == OLDFMT_ACTION_NONE) return nullptr;
    // The values are positional: size, release, kind, flags. Both overrides are on because a plan
    // depends on kind and version alone, so a file with a wrong checksum has a plan too, and its
    // losses must still be obtainable.
    const oldfmt_convert_options options{sizeof options, oldfmt_releases(nullptr)[0], kind,
                                         OLDFMT_CONVERT_FORCE | OLDFMT_CONVERT_IGNORE_CHECKSUM};
    oldfmt_losses losses{};
    losses.struct_size = sizeof losses;
    EXPECT_EQ(oldfmt_convert_losses(bytes.data(), bytes.size(), &options, nullptr, &losses), OLDFMT_STATUS_OK);
    char summary[1024];
    // The summary text is made while the list still exists; the next line releases it. The counts
    // used afterwards are held in the struct itself.
    oldfmt_losses_summary(&losses, summary, sizeof summary);
    oldfmt_free(losses.losses);
    // Pairs that begin with a string become a JSON object. Whether anything is lost depends on
    // holding_data, not on count: a count of 3 with holding_data 0 still means nothing is lost.
    return {{"summary", summary},
            {"loses_nothing", losses.holding_data == 0},
            {"count", losses.count},
            {"holding_data", losses.holding_data},
            {"list", nullptr}};
}

// `oldfmt info --json` against oldfmt_inspect(), oldfmt_plan_kind() for each
// candidate and oldfmt_inspection_reason().
// and its losses.
TEST_F(FacesAgree, InfoPlans) {
    std::vector<std::string> args = {"info", "--json"};
    args.insert(args.end(), files.begin(), files.end());
    const auto lines = lines_by_path(oldfmt(args).out);
    ASSERT_EQ(lines.size(), files.size());
    int planned = 0;
    for (const std::string& path : files) {
        const Bytes bytes = read_bytes(path);
        oldfmt_inspection in{};
        in.struct_size = sizeof in;
        oldfmt_file_info info{};
        info.struct_size = sizeof info;
        // The returned status is left aside; readable and has_version say how far the inspection
        // got, and they decide below whether plans are expected.
        oldfmt_inspect(bytes.data(), bytes.size(), &in, &info);
        json plans = json::array();
        // An unreadable file, or one without a version, skips the loop and keeps an empty array,
        // which the tool must print as such and not as null. Going up through k also fixes the
        // order of the plans.
        for (int k = 0; k < OLDFMT_KIND_COUNT && in.readable && info.has_version; ++k) {
            if (!(in.candidate_kinds & (1u << k))) continue;
            oldfmt_plan plan{};
            plan.struct_size = sizeof plan;
            ASSERT_EQ(oldfmt_plan_kind(static_cast<oldfmt_kind>(k), info.version, &plan), OLDFMT_STATUS_OK);
            EXPECT_EQ(plan.kind, k);
            EXPECT_EQ(plan.from_version, info.version);
            plans.push_back({{"kind", kind_name(k)},
                             {"tool", oldfmt_kind_get(static_cast<oldfmt_kind>(k))->tool_name},
                             {"from_version", plan.from_version},
                             {"action", plan.action_name},
                             {"to_version", plan.action == OLDFMT_ACTION_NONE ? json(nullptr) : json(plan.to_version)},
                             {"losses", plan_losses(bytes, static_cast<oldfmt_kind>(k), plan.action)}});
            ++planned;
        }
        char reason[1024];
        // The returned length is 0 exactly when the file is readable, as checked below, so it can
        // decide between null and a text.
        const std::size_t n = oldfmt_inspection_reason(&in, reason, sizeof reason);
        const json& cli = lines.at(path);
        EXPECT_EQ(cli["plans"], plans) << path;
        EXPECT_EQ(cli["kinds"], kind_names(in.candidate_kinds)) << path;
        EXPECT_EQ(cli["error"], n == 0 ? json(nullptr) : json(reason)) << path;
        EXPECT_EQ(n == 0, in.readable != 0) << path;
    }
    // Guards against a hollow pass: if no file had a candidate kind, the comparisons above would
    // match empty arrays and prove nothing.
    EXPECT_GT(planned, 0);
}

// Plans as the version gate has them, written out: convert the source
// version, copy at or below the target, refuse the rest.
TEST(Plans, FollowTheVersionGate) {
    struct Case {
        oldfmt_kind kind;
        int version;
        oldfmt_action action;
        int to_version;
        const char* name;
    };
    // For a snapshot the source version is 13 and the target 9. A copy keeps the file's own
    // version, so -1, being at or below 9, stays -1 and is not raised to 9. Version 14 is neither
    // the source nor low enough to copy, so it is refused and has no target version.
    const Case cases[] = {
        {OLDFMT_KIND_SNAPSHOT, 13, OLDFMT_ACTION_CONVERT, 9, "convert"},
        {OLDFMT_KIND_SNAPSHOT, 9, OLDFMT_ACTION_COPY, 9, "copy"},
        {OLDFMT_KIND_SNAPSHOT, -1, OLDFMT_ACTION_COPY, -1, "copy"},
        {OLDFMT_KIND_SNAPSHOT, 14, OLDFMT_ACTION_NONE, OLDFMT_NO_VERSION, "refuse"},
        {OLDFMT_KIND_TONEBANK, 20, OLDFMT_ACTION_NONE, OLDFMT_NO_VERSION, "refuse"},
    };
    for (const Case& c : cases) {
        oldfmt_plan plan{};
        plan.struct_size = sizeof plan;
        ASSERT_EQ(oldfmt_plan_kind(c.kind, c.version, &plan), OLDFMT_STATUS_OK);
        EXPECT_EQ(plan.action, c.action) << c.version;
        EXPECT_EQ(plan.to_version, c.to_version) << c.version;
        EXPECT_STREQ(plan.action_name, c.name) << c.version;
    }
    oldfmt_plan plan{};
    plan.struct_size = sizeof plan;
    // OLDFMT_KIND_COUNT is one past the last kind, the smallest number that must be rejected.
    EXPECT_EQ(oldfmt_plan_kind(static_cast<oldfmt_kind>(OLDFMT_KIND_COUNT), 1, &plan), OLDFMT_STATUS_INVALID_ARGUMENT);
    // Kind and version are valid here, so the refusal can come just from struct_size, which now
    // claims room for no more than a single size_t.
    plan.struct_size = sizeof(std::size_t);
    EXPECT_EQ(oldfmt_plan_kind(OLDFMT_KIND_SNAPSHOT, 13, &plan), OLDFMT_STATUS_INVALID_ARGUMENT);
}

// `oldfmt check --json`, identified and with every kind named, against
// oldfmt_check() field by field.
TEST_F(FacesAgree, CheckVerdicts) {
    std::vector<int> kinds = {OLDFMT_KIND_AUTO};
    for (int k = 0; k < OLDFMT_KIND_COUNT; ++k) kinds.push_back(k);
    int passed = 0;
    for (const int kind : kinds) {
        std::vector<std::string> args = {"check", "--json", "--release", "5.44"};
        // For identification the option is left out, since OLDFMT_KIND_AUTO has no name that could
        // be passed.
        if (kind != OLDFMT_KIND_AUTO) args.insert(args.end(), {"--kind", kind_name(kind).get<std::string>()});
        args.insert(args.end(), files.begin(), files.end());
        const auto lines = lines_by_path(oldfmt(args).out);
        ASSERT_EQ(lines.size(), files.size());
        for (const std::string& path : files) {
            const Bytes bytes = read_bytes(path);
            oldfmt_verdict v{};
            v.struct_size = sizeof v;
            char reason[1024];
            // OK means that the question could be answered, not that the file passed; the answer
            // is in v.ok. A damaged or empty file must therefore still return OK here.
            ASSERT_EQ(oldfmt_check(bytes.data(), bytes.size(), "5.44", kind, &v, reason, sizeof reason),
                      OLDFMT_STATUS_OK);
            // The verdict's flags have three states: negative for a check that was not reached,
            // shown as null, 0 for failed and positive for passed. Treating them as plain booleans
            // would turn "not reached" into true.
            const auto flag = [](int value) { return value < 0 ? json(nullptr) : json(value != 0); };
            const json& cli = lines.at(path);
            const std::string at = kind_name(kind).dump() + " " + path;
            EXPECT_EQ(cli["ok"], v.ok != 0) << at;
            EXPECT_EQ(cli["kind"], kind_name(v.kind)) << at;
            // The target version belongs to a kind, so there is none to show when no kind was
            // settled.
            EXPECT_EQ(cli["target_version"], v.kind == OLDFMT_KIND_AUTO ? json(nullptr) : json(v.target_version)) << at;
            EXPECT_EQ(cli["container_ok"], flag(v.container_ok)) << at;
            EXPECT_EQ(cli["checksum_ok"], flag(v.checksum_ok)) << at;
            EXPECT_EQ(cli["version_ok"], flag(v.version_ok)) << at;
            EXPECT_EQ(cli["version"], v.version_ok < 0 ? json(nullptr) : json(v.version)) << at;
            // The name may be a null pointer, which must not be handed to the JSON string
            // constructor.
            EXPECT_EQ(cli["layout"], v.layout_name ? json(v.layout_name) : json(nullptr)) << at;
            EXPECT_EQ(cli["error"], v.ok ? json(nullptr) : json(reason)) << at;
            // The length leaves out the terminating zero. It can equal the size of the text
            // because the buffer is large enough to hold the reason uncut.
            EXPECT_EQ(v.reason_length, v.ok ? 0u : std::string(reason).size()) << at;
            passed += v.ok;
        }
    }
    // Without at least one passing file, the branches for a good verdict would go unchecked.
    EXPECT_GT(passed, 0);
}

// The verdict's reasons, written out for files whose answer is known.
TEST_F(FacesAgree, CheckReasons) {
    struct Case {
        const char* file;
        int kind;
        int ok;
        const char* reason;  // the whole reason, or a part of it
    };
    const Case cases[] = {
        {"snapshot_v13.bin", OLDFMT_KIND_AUTO, 0, "format version 13 is above 9, the newest that release 5.46 reads"},
        {"snapshot_v9.bin", OLDFMT_KIND_AUTO, 1, ""},
        {"snapshot_v9.bin", OLDFMT_KIND_KEYSS, 0, "the body does not hold the keyss layout of version 9"},
        {"odd_version.bin", OLDFMT_KIND_INITSTAT, 0, "format version 100 is above 9, the newest that release 5.46 reads"},
        {"damaged_checksum.bin", OLDFMT_KIND_AUTO, 0, "the checksum does not hold"},
        {"cut.bin", OLDFMT_KIND_AUTO, 0, "the file reads as neither container form"},
        {"empty.bin", OLDFMT_KIND_SNAPSHOT, 0, "the compressed container cannot be read"},
    };
    for (const Case& c : cases) {
        const Bytes bytes = read_bytes(dir / (std::string("in/") + c.file));
        oldfmt_verdict v{};
        v.struct_size = sizeof v;
        char reason[1024];
        ASSERT_EQ(oldfmt_check(bytes.data(), bytes.size(), "5.46", c.kind, &v, reason, sizeof reason), OLDFMT_STATUS_OK);
        EXPECT_EQ(v.ok, c.ok) << c.file;
        // Searching backwards from position 0 can match just at the start, so the expected text
        // must open the reason and more may follow. An empty expectation matches any reason, which
        // is why passing files get the stricter check below.
        EXPECT_EQ(std::string(reason).rfind(c.reason, 0), 0u) << c.file << ": " << reason;
        if (c.ok) {
            EXPECT_STREQ(reason, "") << c.file;
        }
    }
    oldfmt_verdict v{};
    v.struct_size = sizeof v;
    // The file is null and empty in both calls, and no reason is asked for, so the errors must
    // come from the release and the kind, not from the contents.
    EXPECT_EQ(oldfmt_check(nullptr, 0, "5.41", OLDFMT_KIND_AUTO, &v, nullptr, 0), OLDFMT_STATUS_UNKNOWN_RELEASE);
    EXPECT_EQ(oldfmt_check(nullptr, 0, "5.46", OLDFMT_KIND_COUNT, &v, nullptr, 0), OLDFMT_STATUS_INVALID_ARGUMENT);
}

// The overrides that would take each refusal further, and the kinds worth naming.
TEST_F(FacesAgree, Overrides) {
    // Returns the conversion by value after its output was released, so callers may read the plain
    // fields but must not touch output. The returned status is dropped because the struct carries
    // it as well.
    const auto convert = [&](const std::string& file, int kind) {
        const Bytes bytes = read_bytes(dir / ("in/" + file));
        oldfmt_convert_options options{};
        options.struct_size = sizeof options;
        options.release = "5.46";
        options.kind = kind;
        oldfmt_conversion c{};
        c.struct_size = sizeof c;
        oldfmt_convert(bytes.data(), bytes.size(), &options, &c);
        oldfmt_free(c.output);
        return c;
    };
    // Starts at a value other than 0, so the check for 0 below proves that the call writes the
    // mask even when it names no kinds.
    std::uint32_t kinds = 99;
    oldfmt_conversion c = convert("damaged_checksum.bin", OLDFMT_KIND_AUTO);
    EXPECT_EQ(oldfmt_conversion_overrides(&c, &kinds), OLDFMT_CONVERT_IGNORE_CHECKSUM);
    EXPECT_EQ(kinds, 0u);
    c = convert("snapshot_v9.bin", OLDFMT_KIND_KEYSS);
    EXPECT_EQ(oldfmt_conversion_overrides(&c, &kinds), OLDFMT_CONVERT_FORCE);
    // A conversion that succeeded has no refusal to override, and the text file after it is one
    // that no override would help.
    c = convert("snapshot_v9.bin", OLDFMT_KIND_AUTO);
    EXPECT_EQ(oldfmt_conversion_overrides(&c, &kinds), 0u);
    c = convert("text.bin", OLDFMT_KIND_AUTO);
    EXPECT_EQ(oldfmt_conversion_overrides(&c, &kinds), 0u);
    // A tonebank file is never recognised: the plain kinds that take version 1 are worth naming.
    c = convert("tonebank_v1.bin", OLDFMT_KIND_AUTO);
    // The checks that follow make sense just for a file whose kind was not recognised, so the test
    // stops here otherwise.
    ASSERT_EQ(c.status, OLDFMT_STATUS_UNKNOWN_KIND);
    EXPECT_EQ(oldfmt_conversion_overrides(&c, &kinds), OLDFMT_OVERRIDE_KIND);
    EXPECT_NE(kinds & (1u << OLDFMT_KIND_TONEBANK), 0u);
    for (int k = 0; k < OLDFMT_KIND_COUNT; ++k)
        if (kinds & (1u << k)) {
            // A kind stored in the other container form could not read this file, so suggesting it
            // would be of no use.
            EXPECT_EQ(oldfmt_kind_get(static_cast<oldfmt_kind>(k))->container, c.container) << k;
        }
}

}  // namespace
}  // namespace oldfmt::test
