// `oldfmt convert` when memory runs out: the real program over a small mixed
// folder, with one allocation refused (fail_allocation.c, preloaded), for
// every allocation it makes in turn until a run makes no refusal. Each run
// ends normally with exit status 1. Once the files are known, every file has
// its line: the one a run without refusal prints, or out_of_memory with no
// output; a folder that could not be listed for want of memory has one
// out_of_memory line for the files below it. A refusal before the files are
// known (the command line, the listing) ends the run with "oldfmt: out of
// memory" and no result at all. Either way no temporary is left, and every
// output there is holds all of what a run without refusal writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sample/samples.h"
#include "tests/test_util.h"

namespace oldfmt::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#ifdef OLDFMT_FAIL_ALLOCATION_LIBRARY

struct Report {
    long allocations = -1;
    bool refused = false;
};

Report read_report(const std::string& path) {
    Report r;
    std::ifstream in(path);
    int refused = 0;
    in >> r.allocations >> refused;
    r.refused = refused != 0;
    return r;
}

std::vector<json> json_lines(const std::string& text) {
    std::vector<json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        EXPECT_TRUE(json::accept(line)) << line;
        out.push_back(json::accept(line) ? json::parse(line) : json());
    }
    return out;
}

// Every file below `dir`, by path relative to it.
std::map<std::string, Bytes> files_below(const fs::path& dir) {
    std::map<std::string, Bytes> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = read_bytes(e.path().string());
    return out;
}

bool is_below(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

TEST(OldfmtOutOfMemory, EveryRefusedAllocationStillGivesEachFileItsResult) {
    TempDir dir;
    const std::string in = dir / "in";
    fs::create_directories(in + "/sub");
    for (auto& s : sample::make_samples()) {
        // Converted (compressed and plain), copied, skipped, and one below.
        if (s.name == "keyss_v13.bin" || s.name == "initstat_v13.bin" || s.name == "keyss_v9.bin" ||
            s.name == "tonebank_v1.bin") {
            ASSERT_TRUE(sample::write_sample(in, s));
        }
        if (s.name == "dmess_v9.bin") {
            ASSERT_TRUE(sample::write_sample(in + "/sub", s));
        }
    }
    write_bytes(in + "/garbage.bin", Bytes(10, 0xAB));  // fails: reads as neither form
    fs::create_symlink(in + "/keyss_v13.bin", in + "/link.bin");
    const std::string links_line = "oldfmt: convert: 1 symbolic link below the folders not followed\n";

    const std::string out = dir / "out", report = dir / "report";
    const std::vector<std::string> args = {"convert", "--release", "5.45", "-r", "-j", "1", "--json", "-o", out, in};
    const auto run = [&](long refuse_at) {
        fs::remove_all(out);
        fs::remove(report);
        // One fsync per output rather than a syncfs of the whole filesystem:
        // the same batch, quicker on a busy machine, for many hundred runs.
        return run_binary(tool_path("oldfmt"), args,
                          {"LD_PRELOAD=" OLDFMT_FAIL_ALLOCATION_LIBRARY, "OLDFMT_BATCH_SYNC=fsync",
                           "OLDFMT_FAIL_ALLOCATION=" + std::to_string(refuse_at), "OLDFMT_FAIL_REPORT=" + report});
    };

    const RunResult clean = run(-1);
    ASSERT_EQ(clean.status, 1) << clean.err;  // tonebank is skipped, garbage.bin fails
    EXPECT_EQ(clean.err, links_line);
    const std::vector<json> clean_lines = json_lines(clean.out);
    ASSERT_EQ(clean_lines.size(), 7u) << clean.out;
    std::map<std::string, json> expected;  // path -> line
    for (std::size_t i = 0; i + 1 < clean_lines.size(); ++i) expected[clean_lines[i]["path"]] = clean_lines[i];
    const std::map<std::string, Bytes> clean_outputs = files_below(out);
    EXPECT_EQ(clean_outputs.size(), 4u);
    EXPECT_EQ(read_report(report).refused, false);

    long whole_run = 0, per_file = 0;
    for (long n = 0;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " refused");
        const RunResult r = run(n);
        const Report rep = read_report(report);
        ASSERT_GE(rep.allocations, 0) << "no report: the run did not end normally\n" << r.err;
        if (!rep.refused) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, clean.out);
            break;
        }
        ASSERT_EQ(r.status, 1) << r.out << r.err;

        // Nothing half-done on disk: no temporary, and each output whole.
        for (const auto& [name, bytes] : files_below(dir.path())) {
            EXPECT_EQ(name.find(".oldfmt-tmp."), std::string::npos) << name;
        }
        const std::map<std::string, Bytes> outputs = files_below(out);
        for (const auto& [name, bytes] : outputs) {
            ASSERT_TRUE(clean_outputs.count(name)) << name;
            EXPECT_EQ(bytes, clean_outputs.at(name)) << name;
        }

        if (r.out.empty()) {
            // Refused before the files were known: one line that says why
            // ("oldfmt: out of memory", or the thread that could not start).
            const std::size_t last = r.err.rfind('\n', r.err.size() - std::min<std::size_t>(r.err.size(), 2));
            const std::string said = r.err.substr(last == std::string::npos ? 0 : last + 1);
            EXPECT_EQ(said.rfind("oldfmt: ", 0), 0u) << r.err;
            EXPECT_TRUE(said == "oldfmt: out of memory\n" || said.find("cannot start") != std::string::npos) << r.err;
            EXPECT_TRUE(outputs.empty());
            ++whole_run;
            continue;
        }
        ++per_file;
        const std::vector<json> lines = json_lines(r.out);
        ASSERT_GE(lines.size(), 2u) << r.out;
        const json& summary = lines.back();
        ASSERT_EQ(summary.value("summary", false), true) << r.out;
        std::map<std::string, std::size_t> counts;
        std::vector<std::string> oom_folders;
        std::set<std::string> printed;
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            const json& o = lines[i];
            const std::string path = o["path"];
            printed.insert(path);
            ++counts[o["status"] == "ok" ? std::string(o["action"]) : o["action"] == "skip" ? "skip" : "failed"];
            if (expected.count(path) && o == expected.at(path)) {
                if (o["output"].is_string()) {
                    EXPECT_TRUE(fs::exists(o["output"].get<std::string>())) << path;
                }
                continue;
            }
            EXPECT_EQ(o["status"], "out_of_memory") << o;
            EXPECT_EQ(o["error"], "out of memory") << o;
            EXPECT_EQ(o["output"], nullptr) << o;
            if (!expected.count(path)) {
                oom_folders.push_back(path);
            } else if (expected.at(path)["output"].is_string()) {
                EXPECT_FALSE(fs::exists(expected.at(path)["output"].get<std::string>())) << path;
            }
        }
        // Every file's result, or its folder's.
        for (const auto& [path, line] : expected) {
            const bool folder_told =
                std::any_of(oom_folders.begin(), oom_folders.end(), [&](const std::string& f) { return is_below(path, f); });
            EXPECT_TRUE(printed.count(path) || folder_told) << path << " has no result\n" << r.out;
        }
        EXPECT_EQ(summary["files"], lines.size() - 1);
        EXPECT_EQ(summary["converted"], counts["convert"]);
        EXPECT_EQ(summary["copied"], counts["copy"]);
        EXPECT_EQ(summary["skipped"], counts["skip"]);
        EXPECT_EQ(summary["failed"], counts["failed"]);
        // The link is counted unless its folder could not be listed.
        const int links = summary["links_not_followed"];
        EXPECT_EQ(links, oom_folders.empty() ? 1 : links);
        EXPECT_EQ(r.err, links == 1 ? links_line : "");
        if (HasFailure()) break;  // one run's report is enough
    }
    std::printf("refused allocations: %ld ended the run before the files were known, %ld gave each file a result\n",
                whole_run, per_file);
    EXPECT_GT(per_file, 0);
}

#else

TEST(OldfmtOutOfMemory, EveryRefusedAllocationStillGivesEachFileItsResult) {
    GTEST_SKIP() << "the allocator cannot be replaced in this build (sanitizers, or a static cross build)";
}

#endif

}  // namespace
}  // namespace oldfmt::test
