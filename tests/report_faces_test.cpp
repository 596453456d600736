// `oldfmt info|check|convert --json` show the library's record of each file
// as it is: over some 300 files (the samples of every kind and damaged copies
// of them), with every option that changes a record, the line that the real
// program prints, without the keys that only the command knows (the path, the
// output, dry_run), is byte for byte the string oldfmt_report_json() gives
// for the same file and options. And that string is what nlohmann::json
// prints of its own parse: keys in byte order, compact, the same escaping, so
// a face that parses and prints it again changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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

// The keys `oldfmt` adds to the library's record.
const char* const kCommandKeys[] = {"path", "path_hex", "output", "output_hex", "dry_run"};

RunResult oldfmt(const std::vector<std::string>& args) { return run_binary(tool_path("oldfmt"), args); }

// Each file's line by its path, and the summary under "".
std::map<std::string, json> lines_by_path(const std::string& text) {
    std::map<std::string, json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        json o = json::parse(line, nullptr, false);
        EXPECT_FALSE(o.is_discarded()) << line;
        if (o.is_discarded()) continue;
        // The line itself is printed as nlohmann prints it.
        EXPECT_EQ(o.dump(-1, ' ', false, json::error_handler_t::replace), line);
        if (o.contains("summary")) {
            out[""] = o;
            continue;
        }
        const std::string key = o.contains("path_hex") ? o["path_hex"].get<std::string>() : o["path"].get<std::string>();
        out[key] = std::move(o);
    }
    return out;
}

std::string hex(const std::string& bytes) {
    std::string out;
    char text[3];
    for (const char c : bytes) {
        std::snprintf(text, sizeof text, "%02x", static_cast<unsigned char>(c));
        out += text;
    }
    return out;
}

std::string without_command_keys(json line) {
    for (const char* key : kCommandKeys) line.erase(key);
    return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The library's string for a report, checked to be its own nlohmann dump.
std::string library_json(oldfmt_report* report) {
    std::size_t length = 0;
    const char* text = oldfmt_report_json(report, &length);
    EXPECT_NE(text, nullptr);
    const std::string json_text(text, length);
    EXPECT_EQ(std::strlen(text), length);
    const json parsed = json::parse(json_text, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << json_text;
    EXPECT_EQ(parsed.dump(-1, ' ', false, json::error_handler_t::replace), json_text);
    return json_text;
}

class ReportFaces : public ::testing::Test {
protected:
    // The samples and, of each, copies cut at several lengths, with a wrong
    // stored checksum, with stored data (a zlib stream where compressed)
    // damaged at several places, and with a version byte no kind has: some
    // 300 files, among them one whose name is not UTF-8 and one with a
    // newline in its name.
    static void SetUpTestSuite() {
        dir = new TempDir;
        in = *dir / "in";
        fs::create_directories(in);
        for (const auto& s : sample::make_samples()) {
            ASSERT_TRUE(sample::write_sample(in, s));
            const Bytes bytes = read_bytes(in + "/" + s.name);
            const std::string stem = s.name.substr(0, s.name.size() - 4);
            const auto add = [&](const std::string& how, Bytes b) { write_bytes(in + "/" + stem + "." + how + ".bin", b); };
            for (const std::size_t cut : {std::size_t{0}, std::size_t{10}, std::size_t{47}, std::size_t{48},
                                          std::size_t{52}, bytes.size() / 2, bytes.size() - 1})
                if (cut < bytes.size()) add("cut" + std::to_string(cut), Bytes(bytes.begin(), bytes.begin() + cut));
            Bytes sum = bytes;
            sum[37] ^= 0x5A;
            add("checksum", sum);
            for (const std::size_t at : {std::size_t{OLDFMT_HEADER_SIZE}, std::size_t{OLDFMT_HEADER_SIZE + 2},
                                         std::size_t{OLDFMT_HEADER_SIZE + 3}, bytes.size() / 2}) {
                if (at >= bytes.size()) continue;
                Bytes damaged = bytes;
                damaged[at] ^= 0xA5;
                add("damaged" + std::to_string(at), damaged);
            }
        }
        write_bytes(in + "/latin\xff.bin", read_bytes(in + "/dmess_v9.bin"));
        write_bytes(in + "/new\nline \"quoted\".bin", read_bytes(in + "/keyss_v13.bin"));
        const std::string text = "not a data file at all, just words";
        write_bytes(in + "/text.bin", Bytes(text.begin(), text.end()));
        for (const auto& e : fs::directory_iterator(in)) files.push_back(e.path().string());
        std::sort(files.begin(), files.end());
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
        files.clear();
    }

    // Runs `oldfmt` over the folder and compares each file's line with the
    // library's report of it; returns the lines.
    static std::map<std::string, json> compare(oldfmt_operation operation, const std::vector<std::string>& args,
                                               const oldfmt_convert_options& options, bool writes = false) {
        const RunResult run = oldfmt(args);
        EXPECT_LE(run.status, 1) << run.err;
        auto lines = lines_by_path(run.out);
        const std::string where = ::testing::PrintToString(args);
        EXPECT_EQ(lines.size(), files.size() + (operation == OLDFMT_OPERATION_CONVERT ? 1 : 0)) << where;
        int exit_status = 0;
        for (const std::string& path : files) {
            const std::string name = fs::path(path).filename().string();
            const std::string key = name.find('\xff') == std::string::npos ? path : hex(path);
            const auto it = lines.find(key);
            if (it == lines.end()) {
                ADD_FAILURE() << where << ": no line for " << path;
                continue;
            }
            oldfmt_report* report = nullptr;
            if (oldfmt_report_new_file(operation, path.c_str(), &options, &report) != OLDFMT_STATUS_OK) {
                ADD_FAILURE() << where << ": no report of " << path;
                continue;
            }
            if (writes) {
                // As the command writes it: a failure to write is the
                // library's record of that failure.
                const std::string output = it->second["output"].is_string() ? it->second["output"].get<std::string>()
                                                                            : std::string();
                if (oldfmt_report_status(report) == OLDFMT_STATUS_OK && output.empty())
                    oldfmt_report_fail_write(report, ((*dir / "out/") + name).c_str(), EISDIR);
            }
            EXPECT_EQ(without_command_keys(it->second), library_json(report)) << where << " " << path;
            exit_status = std::max(exit_status, oldfmt_report_exit_status(report));
            oldfmt_report_free(report);
            // The command's keys: the path, and for convert what it alone knows.
            EXPECT_EQ(it->second.contains("path_hex"), key != path) << path;
            EXPECT_EQ(it->second.contains("dry_run"), operation == OLDFMT_OPERATION_CONVERT) << path;
            EXPECT_EQ(it->second.contains("output"), operation == OLDFMT_OPERATION_CONVERT) << path;
        }
        EXPECT_EQ(run.status, exit_status) << where;
        return lines;
    }

    static oldfmt_convert_options options(const char* release, int kind, unsigned flags) {
        return {sizeof(oldfmt_convert_options), release, kind, flags};
    }

    static std::string kind_name(int kind) { return oldfmt_kind_get(static_cast<oldfmt_kind>(kind))->name; }

    static TempDir* dir;
    static std::string in;
    static std::vector<std::string> files;
};

TempDir* ReportFaces::dir = nullptr;
std::string ReportFaces::in;
std::vector<std::string> ReportFaces::files;

TEST_F(ReportFaces, FolderHasTheFilesAndTheirWays) { EXPECT_GE(files.size(), 300u); }

TEST_F(ReportFaces, Info) {
    compare(OLDFMT_OPERATION_INFO, {"info", "--json", "-r", in}, options(nullptr, OLDFMT_KIND_AUTO, 0));
    compare(OLDFMT_OPERATION_INFO, {"info", "--json", "--losses", "-r", in},
            options(nullptr, OLDFMT_KIND_AUTO, OLDFMT_REPORT_LOSS_LIST));
}

TEST_F(ReportFaces, Check) {
    for (const char* release : {"5.42", "5.45", "5.49"})
        compare(OLDFMT_OPERATION_CHECK, {"check", "--json", "--release", release, "-r", in},
                options(release, OLDFMT_KIND_AUTO, 0));
    compare(OLDFMT_OPERATION_CHECK, {"check", "--json", "--losses", "--release", "5.45", "-r", in},
            options("5.45", OLDFMT_KIND_AUTO, OLDFMT_REPORT_LOSS_LIST));
    for (int k = 0; k < OLDFMT_KIND_COUNT; ++k)
        compare(OLDFMT_OPERATION_CHECK, {"check", "--json", "--release", "5.46", "--kind", kind_name(k), "-r", in},
                options("5.46", k, 0));
}

TEST_F(ReportFaces, ConvertDryRun) {
    const std::string out = *dir / "out";
    const auto run = [&](const char* release, int kind, unsigned flags) {
        std::vector<std::string> args = {"convert", "--json", "--dry-run", "-r", "-j", "2", "--release", release,
                                         "-o", out};
        if (kind != OLDFMT_KIND_AUTO) args.insert(args.end(), {"--kind", kind_name(kind)});
        if (flags & OLDFMT_CONVERT_FORCE) args.push_back("--force");
        if (flags & OLDFMT_CONVERT_IGNORE_CHECKSUM) args.push_back("--ignore-checksum");
        if (flags & OLDFMT_CONVERT_LOSSLESS) args.push_back("--lossless");
        args.push_back(in);
        return compare(OLDFMT_OPERATION_CONVERT, args, options(release, kind, flags));
    };
    std::map<std::string, int> statuses;
    for (const char* release : {"5.42", "5.45", "5.49"})
        for (const unsigned flags : {0u, unsigned{OLDFMT_CONVERT_LOSSLESS}, unsigned{OLDFMT_CONVERT_IGNORE_CHECKSUM}})
            for (const auto& [path, line] : run(release, OLDFMT_KIND_AUTO, flags))
                if (!path.empty()) ++statuses[line["status"].get<std::string>()];
    for (int k = 0; k < OLDFMT_KIND_COUNT; ++k) {
        for (const unsigned flags :
             {0u, unsigned{OLDFMT_CONVERT_FORCE | OLDFMT_CONVERT_IGNORE_CHECKSUM | OLDFMT_CONVERT_LOSSLESS}})
            for (const auto& [path, line] : run("5.46", k, flags))
                if (!path.empty()) ++statuses[line["status"].get<std::string>()];
    }
    // The runs take every way a file can go without a failing disk.
    for (const char* status : {"ok", "unknown_kind", "kind_mismatch", "checksum_mismatch", "unreadable",
                               "unsupported_version", "cannot_convert", "lossy"})
        EXPECT_GT(statuses[status], 0) << status;
}

// Written for real: the outputs that are written, and one that cannot be (a
// folder stands where it goes), which is the library's record of that failure.
TEST_F(ReportFaces, ConvertWrites) {
    const std::string out = *dir / "out";
    fs::remove_all(out);
    fs::create_directories(out + "/snapshot_v13.bin/blocked");
    const auto lines = compare(OLDFMT_OPERATION_CONVERT, {"convert", "--json", "-r", "-j", "2", "--release", "5.45", "-o", out, in},
                               options("5.45", OLDFMT_KIND_AUTO, 0), true);
    const json& blocked = lines.at(in + "/snapshot_v13.bin");
    EXPECT_EQ(blocked["status"], "write_error");
    EXPECT_EQ(blocked["error"], "cannot write " + out + "/snapshot_v13.bin: Is a directory");
    EXPECT_TRUE(blocked["output"].is_null());
    const json& written = lines.at(in + "/keyss_v13.bin");
    EXPECT_EQ(written["output"], out + "/keyss_v13.bin");
    EXPECT_TRUE(fs::exists(out + "/keyss_v13.bin"));
    fs::remove_all(out);
}

// A path the walk does not take (a folder without -r) is the library's record
// of a file not read, with the walk's reason.
TEST_F(ReportFaces, FolderWithoutRecursion) {
    struct Case {
        oldfmt_operation operation;
        std::vector<std::string> args;
        const char* verb;
    };
    const Case cases[] = {
        {OLDFMT_OPERATION_INFO, {"info", "--json", in}, "inspect"},
        {OLDFMT_OPERATION_CHECK, {"check", "--json", "--release", "5.45", in}, "check"},
        {OLDFMT_OPERATION_CONVERT, {"convert", "--json", "--release", "5.45", "-o", *dir / "out", in}, "convert"},
    };
    for (const Case& c : cases) {
        const RunResult run = oldfmt(c.args);
        EXPECT_EQ(run.status, 1);
        const auto lines = lines_by_path(run.out);
        ASSERT_TRUE(lines.count(in)) << run.out;
        const oldfmt_convert_options o = options("5.45", OLDFMT_KIND_AUTO, 0);
        oldfmt_report* report = nullptr;
        const std::string reason = std::string("is a folder (give -r to ") + c.verb + " the files below it)";
        ASSERT_EQ(oldfmt_report_new_unread(c.operation, &o, OLDFMT_STATUS_UNREADABLE, reason.c_str(), &report),
                  OLDFMT_STATUS_OK);
        EXPECT_EQ(without_command_keys(lines.at(in)), library_json(report)) << c.verb;
        EXPECT_EQ(lines.at(in)["error"], reason);
        oldfmt_report_free(report);
    }
}

// A convert report failed by the caller tells the caller's failure, not the
// conversion's: ENOMEM while writing is "out of memory", and the output and
// what it would have told are gone.
TEST(ReportFail, TellsTheCallersFailure) {
    TempDir dir;
    for (const auto& s : sample::make_samples())
        if (s.name == "keyss_v13.bin") {
            ASSERT_TRUE(sample::write_sample(dir.path().string(), s));
        }
    const oldfmt_convert_options options{sizeof options, "5.45", OLDFMT_KIND_AUTO, 0};
    struct Case {
        int error;
        const char* status;
        std::string error_text;
    };
    const Case cases[] = {
        {ENOMEM, "out_of_memory", "out of memory"},
        {ENOSPC, "write_error", "cannot write out/x\\nname\\xFF.bin: No space left on device"},
    };
    for (const Case& c : cases) {
        oldfmt_report* report = nullptr;
        ASSERT_EQ(oldfmt_report_new_file(OLDFMT_OPERATION_CONVERT, (dir / "keyss_v13.bin").c_str(), &options, &report),
                  OLDFMT_STATUS_OK);
        ASSERT_EQ(oldfmt_report_status(report), OLDFMT_STATUS_OK);
        ASSERT_EQ(oldfmt_report_fail_write(report, "out/x\nname\xff.bin", c.error), OLDFMT_STATUS_OK);
        const json r = json::parse(oldfmt_report_json(report, nullptr));
        EXPECT_EQ(r["status"], c.status);
        EXPECT_EQ(r["error"], c.error_text);
        EXPECT_EQ(r["outcome"], "failed");
        EXPECT_EQ(r["action"], "none");
        EXPECT_TRUE(r["out_size"].is_null());
        EXPECT_TRUE(r["to_version"].is_null());
        EXPECT_TRUE(r["losses"].is_null());
        EXPECT_EQ(r["kind"], "keyss");  // what was read stays
        EXPECT_EQ(oldfmt_report_output(report, nullptr), nullptr);
        EXPECT_EQ(oldfmt_report_exit_status(report), 1);
        oldfmt_report_free(report);
    }
}

// A failure the system gave names its errno in every record: a file that does
// not open or read (as the library reads it, and as `oldfmt` shows it for the
// same path), an output that cannot be written, a caller's unread file with
// its errno. Every other failure, and a caller's own step, has none.
TEST(ReportErrno, NamesTheSystemsError) {
    TempDir dir;
    for (const auto& s : sample::make_samples())
        if (s.name == "keyss_v13.bin") {
            ASSERT_TRUE(sample::write_sample(dir.path().string(), s));
        }
    const std::string good = dir / "keyss_v13.bin";
    fs::create_directory(dir / "folder");
    const oldfmt_convert_options options{sizeof options, "5.45", OLDFMT_KIND_AUTO, 0};
    struct Case {
        std::string path;
        int error;
        const char* name;
    };
    const Case cases[] = {
        {dir / "missing.bin", ENOENT, "ENOENT"},
        {good + "/below.bin", ENOTDIR, "ENOTDIR"},
        {dir / "folder", EISDIR, "EISDIR"},
    };
    const oldfmt_operation operations[] = {OLDFMT_OPERATION_INFO, OLDFMT_OPERATION_CHECK, OLDFMT_OPERATION_CONVERT};
    const char* const verbs[] = {"info", "check", "convert"};
    for (const Case& c : cases) {
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(c.path + " " + verbs[i]);
            oldfmt_report* report = nullptr;
            ASSERT_EQ(oldfmt_report_new_file(operations[i], c.path.c_str(), &options, &report), OLDFMT_STATUS_OK);
            const json r = json::parse(oldfmt_report_json(report, nullptr));
            EXPECT_EQ(r["status"], "unreadable");
            EXPECT_EQ(r["errno"], c.name);
            EXPECT_EQ(oldfmt_report_errno(report), c.error);
            EXPECT_EQ(r["error"], std::strerror(c.error));
            oldfmt_report_free(report);
            if (c.error == EISDIR) continue;  // the command walks a folder, or says it is one
            std::vector<std::string> args{verbs[i], "--json", c.path};
            if (i > 0) args.insert(args.end(), {std::string("--release"), std::string("5.45")});
            if (i == 2) args.insert(args.end(), {std::string("-o"), dir / "out"});
            const auto lines = lines_by_path(oldfmt(args).out);
            ASSERT_TRUE(lines.count(c.path));
            EXPECT_EQ(lines.at(c.path)["errno"], c.name);
        }
    }
    // A file that reads has none, whatever its status.
    oldfmt_report* report = nullptr;
    ASSERT_EQ(oldfmt_report_new_file(OLDFMT_OPERATION_CONVERT, good.c_str(), &options, &report), OLDFMT_STATUS_OK);
    EXPECT_TRUE(json::parse(oldfmt_report_json(report, nullptr))["errno"].is_null());
    // A failed write names its error; ENOMEM is out of memory, with none.
    ASSERT_EQ(oldfmt_report_fail_write(report, "out.bin", ENOSPC), OLDFMT_STATUS_OK);
    EXPECT_EQ(json::parse(oldfmt_report_json(report, nullptr))["errno"], "ENOSPC");
    EXPECT_EQ(oldfmt_report_errno(report), ENOSPC);
    // The caller's own failure after it tells its own, without an errno.
    ASSERT_EQ(oldfmt_report_fail(report, OLDFMT_STATUS_WRITE_ERROR, "the disk said no"), OLDFMT_STATUS_OK);
    EXPECT_TRUE(json::parse(oldfmt_report_json(report, nullptr))["errno"].is_null());
    EXPECT_EQ(oldfmt_report_errno(report), 0);
    oldfmt_report_free(report);
    ASSERT_EQ(oldfmt_report_new_file(OLDFMT_OPERATION_CONVERT, good.c_str(), &options, &report), OLDFMT_STATUS_OK);
    ASSERT_EQ(oldfmt_report_fail_write(report, "out.bin", ENOMEM), OLDFMT_STATUS_OK);
    EXPECT_TRUE(json::parse(oldfmt_report_json(report, nullptr))["errno"].is_null());
    oldfmt_report_free(report);
    // Writing over a folder: the writer's own errno.
    ASSERT_EQ(oldfmt_report_new_file(OLDFMT_OPERATION_CONVERT, good.c_str(), &options, &report), OLDFMT_STATUS_OK);
    EXPECT_EQ(oldfmt_report_write_output(report, std::string(dir / "folder").c_str()), OLDFMT_STATUS_WRITE_ERROR);
    EXPECT_EQ(json::parse(oldfmt_report_json(report, nullptr))["errno"], "EISDIR");
    oldfmt_report_free(report);
    // The caller's unread file, with its errno and without.
    ASSERT_EQ(oldfmt_report_new_unread_errno(OLDFMT_OPERATION_CHECK, &options, OLDFMT_STATUS_UNREADABLE, nullptr, EACCES,
                                             &report),
              OLDFMT_STATUS_OK);
    EXPECT_EQ(json::parse(oldfmt_report_json(report, nullptr))["errno"], "EACCES");
    oldfmt_report_free(report);
    ASSERT_EQ(oldfmt_report_new_unread(OLDFMT_OPERATION_CHECK, &options, OLDFMT_STATUS_UNREADABLE, nullptr, &report),
              OLDFMT_STATUS_OK);
    EXPECT_TRUE(json::parse(oldfmt_report_json(report, nullptr))["errno"].is_null());
    oldfmt_report_free(report);
    // An errno without a POSIX name is null; a negative one is refused.
    ASSERT_EQ(oldfmt_report_new_unread_errno(OLDFMT_OPERATION_INFO, nullptr, OLDFMT_STATUS_UNREADABLE, "x", 100000,
                                             &report),
              OLDFMT_STATUS_OK);
    EXPECT_TRUE(json::parse(oldfmt_report_json(report, nullptr))["errno"].is_null());
    EXPECT_EQ(oldfmt_report_errno(report), 100000);
    oldfmt_report_free(report);
    EXPECT_EQ(oldfmt_report_new_unread_errno(OLDFMT_OPERATION_INFO, nullptr, OLDFMT_STATUS_UNREADABLE, "x", -1, &report),
              OLDFMT_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(report, nullptr);
    EXPECT_EQ(oldfmt_report_errno(nullptr), 0);
}

// A reason may hold any control character, 0x1F included: the record is JSON
// that a parser reads, the reason as it was.
TEST(ReportJson, ControlCharactersInAReasonAreEscaped) {
    std::string reason = "every control:";
    for (int c = 1; c < 0x20; ++c) reason += static_cast<char>(c);
    reason += "\x7f end";
    for (const std::string& text : {reason, std::string("unit separator \x1f"), std::string("\x1f")}) {
        SCOPED_TRACE(text);
        oldfmt_report* report = nullptr;
        ASSERT_EQ(oldfmt_report_new_unread(OLDFMT_OPERATION_INFO, nullptr, OLDFMT_STATUS_UNSAFE_NAME, text.c_str(), &report),
                  OLDFMT_STATUS_OK);
        const char* record = oldfmt_report_json(report, nullptr);
        ASSERT_NE(record, nullptr);
        const json r = json::parse(record, nullptr, false);
        ASSERT_FALSE(r.is_discarded()) << record;
        EXPECT_EQ(r["error"], text);
        oldfmt_report_free(report);
    }
}

// The record of a file whose output is up to date: the same fields as every
// convert record, nothing about the file's bytes, counted as done; the
// outcome's names and exit status from the library's own functions.
TEST(ReportUpToDate, IsTheRecordOfAFileNotReadAndCountsAsDone) {
    const oldfmt_convert_options options{sizeof options, "5.45", OLDFMT_KIND_AUTO, OLDFMT_REPORT_LOSS_LIST};
    oldfmt_report* report = nullptr;
    ASSERT_EQ(oldfmt_report_new_up_to_date(&options, &report), OLDFMT_STATUS_OK);
    const json r = json::parse(oldfmt_report_json(report, nullptr));
    EXPECT_EQ(r["outcome"], "up_to_date");
    EXPECT_EQ(r["action"], "keep");
    EXPECT_EQ(r["status"], "ok");
    EXPECT_TRUE(r["error"].is_null());
    for (const char* key : {"container", "from_version", "in_size", "kind", "losses", "out_size", "to_version", "tool"})
        EXPECT_TRUE(r[key].is_null()) << key;
    EXPECT_EQ(oldfmt_report_outcome(report), OLDFMT_OUTCOME_UP_TO_DATE);
    EXPECT_EQ(oldfmt_report_exit_status(report), 0);
    EXPECT_EQ(oldfmt_report_output(report, nullptr), nullptr);
    // Failing it afterwards makes it a failed record like any other.
    ASSERT_EQ(oldfmt_report_fail(report, OLDFMT_STATUS_WRITE_ERROR, "gone"), OLDFMT_STATUS_OK);
    EXPECT_EQ(oldfmt_report_outcome(report), OLDFMT_OUTCOME_FAILED);
    oldfmt_report_free(report);

    EXPECT_STREQ(oldfmt_outcome_name(OLDFMT_OUTCOME_UP_TO_DATE), "up_to_date");
    EXPECT_STREQ(oldfmt_outcome_action(OLDFMT_OUTCOME_UP_TO_DATE), "keep");
    EXPECT_EQ(oldfmt_outcome_exit_status(OLDFMT_OUTCOME_UP_TO_DATE), 0);
    EXPECT_STREQ(oldfmt_outcome_name(static_cast<oldfmt_outcome>(OLDFMT_OUTCOME_UP_TO_DATE + 1)), "unknown");
    // The arguments are checked as for every report call.
    EXPECT_EQ(oldfmt_report_new_up_to_date(&options, nullptr), OLDFMT_STATUS_INVALID_ARGUMENT);
    const oldfmt_convert_options unknown{sizeof unknown, "1.00", OLDFMT_KIND_AUTO, 0};
    EXPECT_EQ(oldfmt_report_new_up_to_date(&unknown, &report), OLDFMT_STATUS_UNKNOWN_RELEASE);
    EXPECT_EQ(report, nullptr);
}

}  // namespace
}  // namespace oldfmt::test
