// A program built against this header, run with a library whose
// caller-allocated structs have each grown by a field (the same sources built
// from a header with a field appended to each; grow_header.cmake). Every call
// that takes such a struct gets one of exactly this header's size, followed by
// guard bytes: each must accept it, fill it, and leave the guard alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "oldfmt/oldfmt.h"

extern "C" {
// Each of these is defined in the C source that sees the grown header, so a call gives the
// library's size while sizeof in this program gives the older one. They need C linkage, or the
// linker would look for mangled C++ names and find none.
size_t grown_size_file_info(void);
size_t grown_size_conversion(void);
size_t grown_size_convert_options(void);
size_t grown_size_inspection(void);
size_t grown_size_plan(void);
size_t grown_size_verdict(void);
size_t grown_size_losses(void);
size_t grown_size_batch_options(void);
size_t grown_size_batch_result(void);
}

namespace {

using Bytes = std::vector<unsigned char>;
// The value differs from the zero that the constructor fills the struct with, so a library that
// cleared its own larger struct would turn guard bytes to 0 and be noticed.
constexpr unsigned char kGuard = 0xC3;
constexpr std::size_t kGuardSize = 64;

// A struct of this header's size with guard bytes after it.
template <class T>
struct Guarded {
    // The value has to stay the first member. The guard is an array of bytes with alignment 1, so
    // it starts at offset sizeof(T) without padding: for a struct of 40 bytes it covers offsets 40
    // to 103, just where the grown library's extra field would be.
    T value;
    unsigned char guard[kGuardSize];

    // The order matters: the first memset clears the whole object, guard included, so the guard
    // pattern and struct_size have to be written after it. The zeros also give the tests their
    // defaults, such as no flags and null pointers in fields they leave alone.
    Guarded() {
        std::memset(static_cast<void*>(this), 0, sizeof *this);
        std::memset(guard, kGuard, sizeof guard);
        value.struct_size = sizeof(T);
    }
    // A changed struct_size counts as damage too: a library that stored its own, larger sizeof
    // there would make later calls with the same struct write past the end.
    bool guard_intact() const {
        for (const unsigned char b : guard)
            if (b != kGuard) return false;
        return value.struct_size == sizeof(T);
    }
};

Bytes read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The sample files that the sample program writes, by name.
const std::map<std::string, Bytes>& samples() {
    // The lambda runs at the first call and its map is kept for the rest of the process, so the
    // sample program is started once per test process, however many tests ask for samples.
    static const auto files = [] {
        const auto dir = std::filesystem::temp_directory_path() / ("oldfmt-grown-" + std::to_string(::getpid()));
        const std::string command = std::string(OLDFMT_SAMPLE_PROGRAM) + " " + dir.string();
        std::map<std::string, Bytes> found;
        FILE* out = ::popen(command.c_str(), "r");
        // The widths in the format leave room for the terminating null: 127 characters in 128
        // bytes, 255 in 256. Each pair read names a file, which is loaded at once, so the sample
        // program must have finished a file by the time its line arrives.
        char tool[128], name[256];
        while (out && std::fscanf(out, "%127s %255s", tool, name) == 2) found[name] = read_bytes(dir / name);
        if (out) ::pclose(out);
        std::filesystem::remove_all(dir);
        return found;
    }();
    return files;
}

// The fatal ASSERT macros return without a value, so they cannot be used here; a missing sample is
// recorded with ADD_FAILURE and an empty vector goes back, on which the caller has to stop.
Bytes sample(const std::string& name) {
    const auto it = samples().find(name);
    if (it == samples().end()) {
        ADD_FAILURE() << "no sample " << name;
        return {};
    }
    return it->second;
}

// The other tests prove something just if this one holds: with equal sizes an overrun could not
// happen. The comparison is strict because an appended field can vanish in tail padding; a 4-byte
// field put into 4 bytes of padding leaves sizeof unchanged.
TEST(GrownStructs, TheLibraryReallyGrew) {
    EXPECT_GT(grown_size_file_info(), sizeof(oldfmt_file_info));
    EXPECT_GT(grown_size_conversion(), sizeof(oldfmt_conversion));
    EXPECT_GT(grown_size_convert_options(), sizeof(oldfmt_convert_options));
    EXPECT_GT(grown_size_inspection(), sizeof(oldfmt_inspection));
    EXPECT_GT(grown_size_plan(), sizeof(oldfmt_plan));
    EXPECT_GT(grown_size_verdict(), sizeof(oldfmt_verdict));
    EXPECT_GT(grown_size_losses(), sizeof(oldfmt_losses));
    EXPECT_GT(grown_size_batch_options(), sizeof(oldfmt_batch_options));
    EXPECT_GT(grown_size_batch_result(), sizeof(oldfmt_batch_result));
}

TEST(GrownStructs, ReadingFillsAnOlderFileInfo) {
    const Bytes file = sample("snapshot_v13.bin");
    ASSERT_FALSE(file.empty());
    Guarded<oldfmt_file_info> info;
    unsigned char* body = nullptr;
    EXPECT_EQ(oldfmt_read(file.data(), file.size(), OLDFMT_CONTAINER_COMPRESSED, &info.value, &body),
              OLDFMT_STATUS_OK);
    EXPECT_TRUE(info.guard_intact());
    EXPECT_GT(info.value.body_length, 4u);
    EXPECT_EQ(info.value.version, 13);
    oldfmt_free(body);

    const auto path = std::filesystem::temp_directory_path() / ("oldfmt-grown-" + std::to_string(::getpid()) + ".bin");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the library opens it by path.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    Guarded<oldfmt_file_info> by_path;
    EXPECT_EQ(oldfmt_read_file(path.c_str(), OLDFMT_CONTAINER_COMPRESSED, &by_path.value, nullptr), OLDFMT_STATUS_OK);
    std::filesystem::remove(path);
    EXPECT_TRUE(by_path.guard_intact());
    EXPECT_EQ(by_path.value.body_length, info.value.body_length);
}

TEST(GrownStructs, ConvertingFillsAnOlderConversion) {
    const Bytes file = sample("snapshot_v13.bin");
    ASSERT_FALSE(file.empty());

    Guarded<oldfmt_conversion> whole;
    EXPECT_EQ(oldfmt_convert_file(OLDFMT_KIND_SNAPSHOT, "5.45", file.data(), file.size(), &whole.value),
              OLDFMT_STATUS_OK);
    EXPECT_TRUE(whole.guard_intact());
    EXPECT_EQ(whole.value.action, OLDFMT_ACTION_CONVERT);
    EXPECT_NE(whole.value.output, nullptr);

    // The bound comes from the kind and the file's size, before the conversion is known, so the
    // buffer can be allocated ahead of time; the result must then report the same output size as
    // the call that allocated its own.
    Bytes out(oldfmt_convert_file_bound(OLDFMT_KIND_SNAPSHOT, file.size()));
    Guarded<oldfmt_conversion> into;
    EXPECT_EQ(oldfmt_convert_file_into(OLDFMT_KIND_SNAPSHOT, "5.45", file.data(), file.size(), out.data(), out.size(),
                                       &into.value),
              OLDFMT_STATUS_OK);
    EXPECT_TRUE(into.guard_intact());
    EXPECT_EQ(into.value.output_size, whole.value.output_size);
    oldfmt_free(whole.value.output);

    Guarded<oldfmt_file_info> info;
    unsigned char* body = nullptr;
    ASSERT_EQ(oldfmt_read(file.data(), file.size(), OLDFMT_CONTAINER_COMPRESSED, &info.value, &body), OLDFMT_STATUS_OK);
    Guarded<oldfmt_conversion> alone;
    // The body is passed without its header, so the caller says whether it is a user file: 0 here,
    // because this sample's mark is a space, not 'U'.
    EXPECT_EQ(oldfmt_convert_body(OLDFMT_KIND_SNAPSHOT, body, info.value.body_length, 0, &alone.value),
              OLDFMT_STATUS_OK);
    EXPECT_TRUE(alone.guard_intact());
    EXPECT_EQ(alone.value.to_version, 9);
    oldfmt_free(alone.value.output);
    oldfmt_free(body);
}

TEST(GrownStructs, DecidingTakesAndFillsOlderStructs) {
    const Bytes file = sample("snapshot_v13.bin");
    ASSERT_FALSE(file.empty());
    Guarded<oldfmt_convert_options> options;
    options.value.release = "5.45";
    options.value.kind = OLDFMT_KIND_AUTO;
    Guarded<oldfmt_conversion> result;
    EXPECT_EQ(oldfmt_convert(file.data(), file.size(), &options.value, &result.value), OLDFMT_STATUS_OK);
    EXPECT_TRUE(result.guard_intact());
    EXPECT_EQ(result.value.kind, OLDFMT_KIND_SNAPSHOT);
    EXPECT_EQ(result.value.status, OLDFMT_STATUS_OK);
    oldfmt_free(result.value.output);

    // A refusal's reason read from an older struct.
    Bytes damaged = file;
    // Flipping all eight bits changes the byte whatever it held; storing a fixed value could hit
    // the one already there.
    damaged[36] ^= 0xFF;  // the stored checksum
    Guarded<oldfmt_conversion> refused;
    EXPECT_EQ(oldfmt_convert(damaged.data(), damaged.size(), &options.value, &refused.value),
              OLDFMT_STATUS_CHECKSUM_MISMATCH);
    EXPECT_TRUE(refused.guard_intact());
    char reason[512];
    oldfmt_conversion_reason(&refused.value, reason, sizeof reason);
    EXPECT_NE(std::strstr(reason, "checksum"), nullptr) << reason;
    EXPECT_EQ(oldfmt_conversion_overrides(&refused.value, nullptr), OLDFMT_CONVERT_IGNORE_CHECKSUM);

    Guarded<oldfmt_verdict> verdict;
    // The status says that the check itself ran; the refusal is in the verdict, whose ok is 0. The
    // reason goes into the same 512-byte buffer as before, and its reported length equals strlen()
    // as long as the text fits there.
    EXPECT_EQ(oldfmt_check(damaged.data(), damaged.size(), "5.45", OLDFMT_KIND_AUTO, &verdict.value, reason,
                           sizeof reason),
              OLDFMT_STATUS_OK);
    EXPECT_TRUE(verdict.guard_intact());
    EXPECT_EQ(verdict.value.ok, 0);
    EXPECT_EQ(verdict.value.checksum_ok, 0);
    EXPECT_EQ(verdict.value.reason_length, std::strlen(reason));

    Guarded<oldfmt_plan> plan;
    EXPECT_EQ(oldfmt_plan_kind(OLDFMT_KIND_SNAPSHOT, 13, &plan.value), OLDFMT_STATUS_OK);
    EXPECT_TRUE(plan.guard_intact());
    EXPECT_EQ(plan.value.action, OLDFMT_ACTION_CONVERT);
    EXPECT_EQ(plan.value.to_version, 9);

    Guarded<oldfmt_inspection> inspection;
    Guarded<oldfmt_file_info> info;
    EXPECT_EQ(oldfmt_inspect(file.data(), file.size(), &inspection.value, &info.value), OLDFMT_STATUS_OK);
    EXPECT_TRUE(inspection.guard_intact());
    EXPECT_TRUE(info.guard_intact());
    EXPECT_EQ(inspection.value.candidate_kinds, 1u << OLDFMT_KIND_SNAPSHOT);
    EXPECT_EQ(info.value.version, 13);

    const unsigned char text[] = "not a data file";
    Guarded<oldfmt_inspection> unreadable;
    EXPECT_EQ(oldfmt_inspect(text, sizeof text, &unreadable.value, &info.value), OLDFMT_STATUS_UNREADABLE);
    EXPECT_GT(oldfmt_inspection_reason(&unreadable.value, reason, sizeof reason), 0u);
    EXPECT_NE(std::strstr(reason, "neither container form"), nullptr) << reason;
}

TEST(GrownStructs, LossesFillAnOlderReport) {
    const Bytes file = sample("snapshot_v13.bin");
    ASSERT_FALSE(file.empty());
    Guarded<oldfmt_convert_options> options;
    options.value.release = "5.45";
    options.value.kind = OLDFMT_KIND_AUTO;
    Guarded<oldfmt_conversion> result;
    Guarded<oldfmt_losses> losses;
    EXPECT_EQ(oldfmt_convert_losses(file.data(), file.size(), &options.value, &result.value, &losses.value),
              OLDFMT_STATUS_OK);
    EXPECT_TRUE(result.guard_intact());
    EXPECT_TRUE(losses.guard_intact());
    EXPECT_EQ(losses.value.reported, 1);
    EXPECT_EQ(losses.value.action, OLDFMT_ACTION_CONVERT);
    EXPECT_EQ(losses.value.kind, OLDFMT_KIND_SNAPSHOT);
    EXPECT_EQ(losses.value.loss_size, sizeof(oldfmt_loss));
    EXPECT_EQ(losses.value.losses == nullptr, losses.value.count == 0);
    char summary[512];
    EXPECT_GT(oldfmt_losses_summary(&losses.value, summary, sizeof summary), 0u);
    oldfmt_free(result.value.output);
    oldfmt_free(losses.value.losses);

    Guarded<oldfmt_file_info> info;
    unsigned char* body = nullptr;
    ASSERT_EQ(oldfmt_read(file.data(), file.size(), OLDFMT_CONTAINER_COMPRESSED, &info.value, &body), OLDFMT_STATUS_OK);
    Guarded<oldfmt_losses> alone;
    EXPECT_EQ(oldfmt_body_losses(OLDFMT_KIND_SNAPSHOT, body, info.value.body_length, 0, &alone.value), OLDFMT_STATUS_OK);
    EXPECT_TRUE(alone.guard_intact());
    EXPECT_EQ(alone.value.reported, 1);
    oldfmt_free(alone.value.losses);
    oldfmt_free(body);
}

}  // namespace

namespace {

TEST(GrownStructs, ReportsTakeOlderOptions) {
    const Bytes file = sample("snapshot_v13.bin");
    ASSERT_FALSE(file.empty());
    Guarded<oldfmt_convert_options> options;
    options.value.release = "5.45";
    options.value.kind = OLDFMT_KIND_AUTO;
    options.value.flags = OLDFMT_REPORT_LOSS_LIST;
    // The one options struct serves three calls, and its guard is checked after each, since
    // options are input and must come back untouched. The JSON text is read before the report is
    // freed.
    for (const oldfmt_operation op : {OLDFMT_OPERATION_INFO, OLDFMT_OPERATION_CHECK, OLDFMT_OPERATION_CONVERT}) {
        oldfmt_report* report = nullptr;
        ASSERT_EQ(oldfmt_report_new(op, file.data(), file.size(), &options.value, &report), OLDFMT_STATUS_OK);
        EXPECT_TRUE(options.guard_intact());
        const char* json = oldfmt_report_json(report, nullptr);
        ASSERT_NE(json, nullptr);
        EXPECT_NE(std::strstr(json, "\"list\":["), nullptr) << json;
        oldfmt_report_free(report);
    }
}

// The batch engine takes options of this header's size, and hands out
// results of its own, which say so.
TEST(GrownStructs, TheBatchEngineTakesOlderOptions) {
    const auto dir = std::filesystem::temp_directory_path() / ("oldfmt-grown-batch-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const Bytes file = sample("snapshot_v13.bin");
    ASSERT_FALSE(file.empty());
    std::ofstream(dir / "a.bin", std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                         static_cast<std::streamsize>(file.size()));
    Guarded<oldfmt_convert_options> convert;
    convert.value.release = "5.45";
    convert.value.kind = OLDFMT_KIND_AUTO;
    const std::string folder = dir.string();
    const char* paths[] = {folder.c_str()};
    struct Seen {
        std::size_t results = 0, result_size = 0;
        std::string json;
    } seen;
    Guarded<oldfmt_batch_options> options;
    options.value.operation = OLDFMT_OPERATION_CHECK;
    // The options point to a second older struct, so the engine has to respect two sizes here,
    // that of its own options and that of the nested conversion options.
    options.value.convert = &convert.value;
    options.value.paths = paths;
    options.value.path_count = 1;
    options.value.flags = OLDFMT_BATCH_RECURSIVE;
    // A lambda converts to a C function pointer only without captures, so the counts travel
    // through context. The JSON is copied out because it is looked at after the batch has been
    // freed.
    options.value.on_result = [](void* context, const oldfmt_batch_result* r) {
        Seen& s = *static_cast<Seen*>(context);
        ++s.results;
        s.result_size = r->struct_size;
        s.json.assign(r->json, r->json_length);
    };
    options.value.context = &seen;
    oldfmt_batch* batch = nullptr;
    ASSERT_EQ(oldfmt_batch_new(&options.value, &batch), OLDFMT_STATUS_OK);
    EXPECT_TRUE(options.guard_intact());
    EXPECT_TRUE(convert.guard_intact());
    EXPECT_EQ(oldfmt_batch_run(batch), OLDFMT_STATUS_OK);
    oldfmt_batch_free(batch);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(seen.results, 1u);
    // The library allocates the result struct itself, so its struct_size is the grown one, not
    // sizeof(oldfmt_batch_result) as this header has it.
    EXPECT_EQ(seen.result_size, grown_size_batch_result());
    EXPECT_NE(seen.json.find("\"release\":\"5.45\""), std::string::npos) << seen.json;
}

}  // namespace
