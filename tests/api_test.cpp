// liboldfmt's public C API (include/oldfmt/oldfmt.h) against the real tool
// binaries: for the sample files of every kind, and for damaged copies of
// them, the API gives the bytes, statuses and reader results that the tools
// give. Bodies are taken out of the tools' files with zlib here, not with the
// library. Bad arguments, the table of kinds, status names, the guarantees of
// oldfmt_write_file, and conversions from several threads at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "oldfmt/oldfmt.h"
#include "sample/samples.h"
#include "tests/test_util.h"

namespace oldfmt {
namespace {

using test::Bytes;
using test::TempDir;

// One spelling more than the eight that ReleaseListIsTheAcceptedReleases expects from
// oldfmt_releases: "5.49b" is accepted as a release but is not listed.
// EveryReleaseGivesTheSameFile runs each entry on each file that a tool accepts, so a new release
// should be added here as well as to that list.
const char* const kAllReleases[] = {"5.42", "5.43", "5.44", "5.45", "5.46", "5.47", "5.48", "5.49", "5.49b"};

// Walks the values 0 to OLDFMT_KIND_COUNT - 1, so it relies on the kinds being numbered without
// gaps. The pointers are rows of the library's own table and are not freed. Nothing checks them
// for null here; TableAgreesWithTheTools does that.
std::vector<const oldfmt_kind_info*> all_kinds() {
    std::vector<const oldfmt_kind_info*> kinds;
    for (int k = 0; k < OLDFMT_KIND_COUNT; ++k) kinds.push_back(oldfmt_kind_get(static_cast<oldfmt_kind>(k)));
    return kinds;
}

// ---- Files and bodies made and taken apart here, without the library ------

std::uint32_t load_be32(const Bytes& bytes, std::size_t at) {
    // The first three bytes are widened to 32 bits before the shift, since a plain byte would
    // become a signed int and one of 0x80 or more shifted by 24 would reach the sign bit. The
    // bytes 00 00 01 2C give 300. The caller must make sure that four bytes exist at the offset.
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
}

// The reverse of load_be32, overwriting four bytes that must already exist. The shifts run 24, 16,
// 8, 0, and the cast keeps the low byte of each, so 0x600000 is stored as 00 60 00 00.
void store_be32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// The body of a data file: the stored data itself, or inflated.
std::optional<Bytes> body_of(const Bytes& file, oldfmt_container container) {
    // This check has to come first: load_be32 reads bytes 40 to 43 without a bounds check, and the
    // subtraction below would wrap around for a file shorter than its header.
    if (file.size() < OLDFMT_HEADER_SIZE) return std::nullopt;
    const std::uint32_t length = load_be32(file, 40);
    // Compares what is left after the 48 header bytes with the stored length: a 52-byte file that
    // claims 5 bytes has 4 and is refused. More bytes than claimed are accepted, because pad bytes
    // may follow the stored data; they are left out of the result.
    if (file.size() - OLDFMT_HEADER_SIZE < length) return std::nullopt;
    const Bytes stored(file.begin() + OLDFMT_HEADER_SIZE, file.begin() + OLDFMT_HEADER_SIZE + length);
    if (container == OLDFMT_CONTAINER_PLAIN) return stored;
    // The inflated size is not known beforehand, so the buffer takes the largest body allowed.
    // uncompress reads body_length as the capacity and sets it to the real size. Data that would
    // inflate beyond the capacity gives an error, and so nullopt.
    Bytes body(OLDFMT_MAX_BODY_LENGTH);
    uLongf body_length = body.size();
    if (::uncompress(body.data(), &body_length, stored.data(), stored.size()) != Z_OK) return std::nullopt;
    body.resize(body_length);
    return body;
}

// A data file holding `body`: a header of recognisable bytes with `user_mark`
// at byte 8, the stored data, pad bytes (0xEE plain, 0 compressed) and the
// XOR checksum of stored data and pad bytes by position modulo 4.
Bytes make_file(const Bytes& body, oldfmt_container container, std::uint8_t user_mark = ' ') {
    Bytes stored = body;
    if (container == OLDFMT_CONTAINER_COMPRESSED) {
        // compress2 needs room for the worst case, which can be larger than the input, so the
        // buffer starts at compressBound and is cut to the real length afterwards. An empty body
        // still gives a few bytes of zlib stream, which EmptyCompressedBodyMatchesTheTool depends
        // on.
        stored.resize(::compressBound(body.size()));
        uLongf length = stored.size();
        EXPECT_EQ(::compress2(stored.data(), &length, body.data(), body.size(), 6), Z_OK);
        stored.resize(length);
    }
    Bytes file(OLDFMT_HEADER_SIZE);
    // Byte i holds 0x30 + i, so the header runs from 0x30 to 0x5F with no value twice, and a
    // header copied from a wrong offset shows up in a comparison. The user mark, the stored length
    // and the checksum then overwrite their places, so this fill must come first.
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(0x30 + i);
    file[8] = user_mark;
    // The length counts the stored data without its pad bytes, and is the compressed size for a
    // compressed file. A plain body of 101 bytes stores 101, although the file grows from 149 to
    // 152 bytes by padding.
    store_be32(file, 40, static_cast<std::uint32_t>(stored.size()));
    file.insert(file.end(), stored.begin(), stored.end());
    while (file.size() % 4 != 0) file.push_back(container == OLDFMT_CONTAINER_PLAIN ? 0xEE : 0x00);
    std::uint8_t sum[4] = {};
    // The sum runs after padding because pad bytes count in it. The header is 48 bytes, a multiple
    // of 4, so the position in the file modulo 4 equals the position in the data modulo 4. The
    // header itself is not summed, so writing the result into bytes 36 to 39 does not change it.
    for (std::size_t i = OLDFMT_HEADER_SIZE; i < file.size(); ++i) sum[i % 4] ^= file[i];
    std::copy(sum, sum + 4, file.begin() + 36);
    return file;
}

// Fills the body with a repeatable pattern, 7, 36, 65 and so on modulo 256, and puts the version
// into byte 3. A body of 3 bytes or fewer has no such byte, so the version argument is then
// ignored.
Bytes body_with_version(std::size_t size, std::uint8_t version) {
    Bytes body(size);
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<std::uint8_t>(i * 29 + 7);
    if (size > 3) body[3] = version;
    return body;
}

// ---- The tools' results -----------------------------------------------------

struct ToolResult {
    // Starts at -1, which is none of the exit statuses that status_for_exit knows. A Case from
    // small_case keeps this value because no tool was run for it, so its tool member must not be
    // compared with anything.
    int exit_status = -1;
    int in_size = 0;                         // the in-size line's number (the reader's result)
    // Optional, so that a line the tool did not print differs from one with the number 0. The
    // in-size above has no such distinction: without its line it stays 0.
    std::optional<int> out_size;             // the out-size line's number
    std::optional<std::pair<int, int>> converted;  // the converter line "A -> B"
    std::optional<int> target_id;            // the target line's number
    Bytes output;                            // the file written, when the tool succeeded
};

// Runs the kind's tool on the bytes as a file and turns its printed lines into numbers. Input and
// output live in a directory of this call alone, so runs do not see each other's files. The
// default release is the one most tests hand to the library, and the two must agree for a
// comparison to mean anything.
ToolResult run_tool(const oldfmt_kind_info& kind, const Bytes& file, const char* release = "5.45") {
    TempDir dir;
    test::write_bytes(dir / "in", file);
    const test::RunResult run = test::run_binary(test::tool_path(kind.tool_name), {release, dir / "in", dir / "out"});
    ToolResult result;
    result.exit_status = run.status;
    // Nothing may appear on standard error, even when the tool refuses its input. This is an
    // EXPECT, so the result is still filled in and returned.
    EXPECT_EQ(run.err, "") << kind.tool_name;
    std::istringstream lines(run.out);
    const std::string prefix = std::string(kind.tool_name) + ": ";
    for (std::string line; std::getline(lines, line);) {
        // Each line on standard output has to start with the tool's name and a colon. Another line
        // fails the test but is skipped, so that the lines after it are still parsed.
        if (line.rfind(prefix, 0) != 0) {
            ADD_FAILURE() << "unexpected line from " << kind.tool_name << ": " << line;
            continue;
        }
        const char* text = line.c_str() + prefix.size();
        int a = 0, b = 0;
        // sscanf returns how many numbers it stored, so a line counts when its fixed text matches
        // and its number follows. The converter line needs both: "1 -> 2" gives 2 and is kept as
        // the pair {1, 2}. A prefixed line that fits none of the four patterns is passed over
        // without a failure.
        if (std::sscanf(text, "in size = %d", &a) == 1) result.in_size = a;
        else if (std::sscanf(text, "out size = %d", &a) == 1) result.out_size = a;
        else if (std::sscanf(text, "target_id = %d", &a) == 1) result.target_id = a;
        else if (std::sscanf(text, "%d -> %d", &a, &b) == 2) result.converted = std::pair{a, b};
    }
    // The output is read only after success, so for a refused input it stays empty. That is what
    // Conversion::bytes gives for a null output, and DamagedFilesMatchTheToolsResults compares the
    // two directly.
    if (run.status == 0) result.output = test::read_bytes(dir / "out");
    return result;
}

// The API's status for each way a tool ends after reading its input.
oldfmt_status status_for_exit(int exit_status) {
    // Exit status 255 is left out on purpose of the table: ReleasesMatchTheToolsReleases takes it
    // as the answer to an unknown release. Here it falls through, like a crash or any other
    // status, to a recorded failure and a status that none of the four refusals maps to.
    switch (exit_status) {
        case 0: return OLDFMT_STATUS_OK;
        case 254: return OLDFMT_STATUS_UNREADABLE;
        case 253: return OLDFMT_STATUS_UNSUPPORTED_VERSION;
        case 252: return OLDFMT_STATUS_CANNOT_CONVERT;
        case 251: return OLDFMT_STATUS_WRITE_ERROR;
    }
    ADD_FAILURE() << "tool exit status " << exit_status;
    return OLDFMT_STATUS_INVALID_ARGUMENT;
}

// A sample file, the tool's run on it, and what the API must give.
struct Case {
    // The initialisers in cases and small_case list the members by position, so their order here
    // matters. The kind points into the library's table and is not owned. The body is the
    // uncompressed content, whatever the container, and a user_mark of 'U' stands for a user
    // snapshot.
    std::string name;
    const oldfmt_kind_info* kind;
    std::uint8_t user_mark;
    Bytes file;
    Bytes body;
    ToolResult tool;
};

// The sample files of every kind and, for every one that a tool converts,
// its converted file again (at the target version: the tool copies it). The
// tools run once per test program.
const std::vector<Case>& cases() {
    // A static local is built on the first call and lives until the program ends, so references to
    // its elements stay valid across tests. The first call also runs the tools and makes gtest
    // checks, which is why the thread test calls cases() before it starts its threads.
    static const std::vector<Case> all = [] {
        std::vector<Case> out;
        TempDir dir;
        for (const auto& sample : sample::make_samples()) {
            EXPECT_TRUE(sample::write_sample(dir.path().string(), sample));
            const oldfmt_kind_info* kind = oldfmt_kind_get(sample.tool->kind);
            Case c{sample.name, kind, sample.user_mark, test::read_bytes(dir / sample.name), sample.body, {}};
            c.tool = run_tool(*kind, c.file);
            const bool converted = c.tool.exit_status == 0 && c.tool.converted.has_value();
            // Copied out because the next line moves c away, and the second case still needs these
            // bytes as its input file.
            const Bytes output = c.tool.output;
            out.push_back(std::move(c));
            if (converted) {
                // The second case starts from the converted file, whose body is taken out with
                // zlib. If that fails the body is empty, and the comparison of body lengths in the
                // read tests reports it. This case should print no converter line, so it exercises
                // the copy path.
                Case again{sample.name + " converted", kind, sample.user_mark, output,
                           body_of(output, kind->container).value_or(Bytes{}), {}};
                again.tool = run_tool(*kind, again.file);
                out.push_back(std::move(again));
            }
        }
        return out;
    }();
    return all;
}

// A small file at the kind's target version, which the kind's tool copies.
Case small_case(oldfmt_kind kind) {
    // Builds 64 patterned bytes with the target version in byte 3, inside a valid container with a
    // blank user mark. No tool is run, so the tool member keeps its defaults. Tests use it where
    // they need an input that is accepted and the content does not matter.
    const oldfmt_kind_info* info = oldfmt_kind_get(kind);
    const Bytes body = body_with_version(64, static_cast<std::uint8_t>(info->target_version));
    return Case{std::string(info->name) + " at its target", info, ' ', make_file(body, info->container), body, {}};
}

// A conversion's result, whose output goes back to the library.
struct Conversion : oldfmt_conversion {
    // The calls check struct_size before they write anything, so it has to be set here; zero would
    // be refused. The size is that of the C struct, and this type adds no members to it.
    // Everything else starts at zero, so the destructor is harmless when no call was made.
    Conversion() : oldfmt_conversion{} { struct_size = sizeof(oldfmt_conversion); }
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;
    // The output belongs to the caller and must go back through oldfmt_free, which accepts null.
    // Copying is deleted because two objects would then release the same block.
    ~Conversion() { oldfmt_free(output); }
    // Copies the output, so the result outlives this object. A null output gives empty bytes, so a
    // refused conversion looks like an empty one here; tests that need the difference check the
    // pointer or the status.
    Bytes bytes() const { return output ? Bytes(output, output + output_size) : Bytes{}; }
};

// ---- Conversions against the tools -----------------------------------------

TEST(ApiConvert, FilesMatchTheToolsBytesAndFigures) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Conversion result;
        const oldfmt_status status = oldfmt_convert_file(c.kind->kind, "5.45", c.file.data(), c.file.size(), &result);
        EXPECT_EQ(status, status_for_exit(c.tool.exit_status)) << oldfmt_status_name(status);
        // Compared before the branch on failure, because a refused file must still report what the
        // reader found. When the tool printed a negative in-size, this is where the library's
        // error code is checked against it.
        EXPECT_EQ(result.reader_result, c.tool.in_size);
        if (c.tool.exit_status != 0) {
            EXPECT_EQ(result.output, nullptr);
            EXPECT_EQ(result.output_size, 0u);
            continue;
        }
        EXPECT_EQ(result.bytes(), c.tool.output);
        EXPECT_EQ(result.in_body_length, static_cast<std::size_t>(c.tool.in_size));
        // If the tool printed no out-size line, -1 becomes the largest size_t, which no body
        // length equals, so the missing line fails the test instead of passing unnoticed.
        EXPECT_EQ(result.out_body_length, static_cast<std::size_t>(c.tool.out_size.value_or(-1)));
        if (c.tool.converted) {
            EXPECT_EQ(result.action, OLDFMT_ACTION_CONVERT);
            EXPECT_EQ(result.from_version, c.tool.converted->first);
            EXPECT_EQ(result.to_version, c.tool.converted->second);
        } else {
            EXPECT_EQ(result.action, OLDFMT_ACTION_COPY);
            // For a copy the tool prints no versions, so the expected one comes from byte 3 of the
            // body. The byte is read as signed: 0x80 means -128. at() throws for a body without
            // that byte rather than reading past its end.
            EXPECT_EQ(result.from_version, static_cast<std::int8_t>(c.body.at(3)));
            EXPECT_EQ(result.to_version, result.from_version);
        }
    }
}

// Every release gives a kind the same target, so the same bytes.
TEST(ApiConvert, EveryReleaseGivesTheSameFile) {
    for (const Case& c : cases()) {
        // Refused samples are skipped, as there are no bytes to compare. The tool ran with 5.45
        // alone, so its one output serves as the expected result for each release in the list.
        if (c.tool.exit_status != 0) continue;
        for (const char* release : kAllReleases) {
            SCOPED_TRACE(c.name + " " + release);
            Conversion result;
            ASSERT_EQ(oldfmt_convert_file(c.kind->kind, release, c.file.data(), c.file.size(), &result),
                      OLDFMT_STATUS_OK);
            EXPECT_EQ(result.bytes(), c.tool.output);
        }
    }
}

TEST(ApiConvert, BodiesMatchTheToolsBody) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Conversion result;
        // This call takes no release and no container: it works on the bare body, so what the file
        // header would have told has to be passed in, namely whether the snapshot belongs to a
        // user.
        const oldfmt_status status =
            oldfmt_convert_body(c.kind->kind, c.body.data(), c.body.size(), c.user_mark == 'U', &result);
        EXPECT_EQ(status, status_for_exit(c.tool.exit_status)) << oldfmt_status_name(status);
        // There is no file to read here, so the reader's result is simply the length of the body,
        // even when the conversion is then refused. The exit statuses can still be compared with
        // the tool's, because the sample files all read without error.
        EXPECT_EQ(result.reader_result, static_cast<int>(c.body.size()));
        EXPECT_EQ(result.in_body_length, c.body.size());
        if (c.tool.exit_status != 0) {
            EXPECT_EQ(result.output, nullptr);
            continue;
        }
        // The tool writes a whole file and the library gives only a body, so the tool's output is
        // taken apart first. Comparing inflated bodies also keeps compression out of this test;
        // the bytes of whole files are compared in the test above.
        const auto tool_body = body_of(c.tool.output, c.kind->container);
        ASSERT_TRUE(tool_body.has_value());
        EXPECT_EQ(result.bytes(), *tool_body);
        EXPECT_EQ(result.out_body_length, tool_body->size());
        EXPECT_EQ(result.action, c.tool.converted ? OLDFMT_ACTION_CONVERT : OLDFMT_ACTION_COPY);
    }
}

// The tools take the snapshot layout from header byte 8; the body alone
// takes it from is_user, and the other layout gives another body.
TEST(ApiConvert, IsUserSelectsTheSnapshotLayout) {
    // Counts the samples that reach the comparisons. Without the final check the test would pass
    // without testing anything if the samples stopped containing snapshots that convert.
    int seen = 0;
    for (const Case& c : cases()) {
        if (c.kind->kind != OLDFMT_KIND_SNAPSHOT || !c.tool.converted || c.tool.exit_status != 0) continue;
        SCOPED_TRACE(c.name);
        ++seen;
        Conversion right, wrong;
        const int is_user = c.user_mark == 'U';
        ASSERT_EQ(oldfmt_convert_body(c.kind->kind, c.body.data(), c.body.size(), is_user, &right), OLDFMT_STATUS_OK);
        // The status is ignored on purpose. The other layout may be converted to something else or
        // be refused, and a refusal gives empty bytes, which differ from the right result as well.
        oldfmt_convert_body(c.kind->kind, c.body.data(), c.body.size(), !is_user, &wrong);
        EXPECT_NE(right.bytes(), wrong.bytes());
        // Any nonzero is_user means a user snapshot.
        Conversion any_nonzero;
        // The value -7 is nonzero but neither 1 nor positive, so a library that compared the flag
        // with 1 or tested for more than zero would take the wrong layout and fail here.
        if (is_user) {
            ASSERT_EQ(oldfmt_convert_body(c.kind->kind, c.body.data(), c.body.size(), -7, &any_nonzero),
                      OLDFMT_STATUS_OK);
            EXPECT_EQ(any_nonzero.bytes(), right.bytes());
        }
    }
    EXPECT_EQ(seen, 2) << "expected a user and a non-user snapshot sample to convert";
}

// ---- Reading ------------------------------------------------------------------

TEST(ApiRead, SampleFilesGiveTheReadersResultAndFields) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // The struct is cleared and its size set before the call; with struct_size 0 the call
        // would be refused. The same two steps come before each read in these tests.
        oldfmt_file_info info{};
        info.struct_size = sizeof info;
        unsigned char* body = nullptr;
        ASSERT_EQ(oldfmt_read(c.file.data(), c.file.size(), c.kind->container, &info, &body), OLDFMT_STATUS_OK);
        EXPECT_EQ(info.container, c.kind->container);
        EXPECT_EQ(info.reader_result, c.tool.in_size);
        EXPECT_EQ(info.body_length, c.body.size());
        ASSERT_NE(body, nullptr);
        // Compared before the release below, since the bytes belong to the library's allocation
        // until then. The body is handed out uncompressed, so it is compared with the sample's
        // body and not with the stored data.
        EXPECT_EQ(Bytes(body, body + info.body_length), c.body);
        oldfmt_free(body);
        EXPECT_EQ(Bytes(info.header, info.header + OLDFMT_HEADER_SIZE), Bytes(c.file.begin(), c.file.begin() + 48));
        EXPECT_EQ(info.stored_length, load_be32(c.file, 40));
        EXPECT_EQ(Bytes(info.checksum_stored, info.checksum_stored + 4), Bytes(c.file.begin() + 36, c.file.begin() + 40));
        EXPECT_EQ(Bytes(info.checksum_computed, info.checksum_computed + 4),
                  Bytes(info.checksum_stored, info.checksum_stored + 4));
        EXPECT_EQ(info.checksum_ok, 1);
        EXPECT_EQ(info.user_mark, c.user_mark);
        EXPECT_EQ(info.has_version, 1);
        EXPECT_EQ(info.version, static_cast<std::int8_t>(c.body[3]));

        // Without a place for the body, the same fields.
        oldfmt_file_info again{};
        // The body pointer may be null when only the facts are wanted. Nothing is handed out then,
        // so there is nothing to free, but the body's length and version must still be filled in.
        again.struct_size = sizeof again;
        ASSERT_EQ(oldfmt_read(c.file.data(), c.file.size(), c.kind->container, &again, nullptr), OLDFMT_STATUS_OK);
        EXPECT_EQ(again.reader_result, info.reader_result);
        EXPECT_EQ(again.body_length, info.body_length);
        EXPECT_EQ(again.checksum_ok, info.checksum_ok);
        EXPECT_EQ(again.version, info.version);
    }
}

// Hand-made files: the checksum, the user mark and the signed version byte.
TEST(ApiRead, ChecksumUserMarkAndVersionFields) {
    struct Row {
        const char* what;
        Bytes file;
        oldfmt_container container;
        int checksum_ok;
        int has_version;
        int version;  // when has_version
        std::uint8_t user_mark;
    };
    const Bytes body = body_with_version(101, 9);  // 3 pad bytes in a plain file
    Bytes damaged_sum = make_file(body, OLDFMT_CONTAINER_PLAIN);
    // Byte 37 is the second of the four checksum bytes at 36 to 39. The damage is in the header,
    // so the body still reads whole and only checksum_ok drops to 0: a wrong checksum is reported
    // by oldfmt_read, not refused.
    damaged_sum[37] ^= 0x10;
    Bytes damaged_data = make_file(body, OLDFMT_CONTAINER_PLAIN);
    damaged_data[OLDFMT_HEADER_SIZE + 50] ^= 0x01;
    Bytes damaged_pad = make_file(body, OLDFMT_CONTAINER_PLAIN);
    // Changes the last pad byte from 0xEE to 0xEF. The body is unchanged, but pad bytes are part
    // of the sum, so the file no longer matches its checksum.
    damaged_pad.back() = 0xEF;
    Bytes missing_pad = make_file(body, OLDFMT_CONTAINER_PLAIN);
    // The 101-byte body ends at file position 148 and its pad bytes stand at 149, 150 and 151.
    // Without the last one, 0xEE is missing from sum byte 151 % 4 = 3, so the checksum fails
    // although all the stored data is there.
    missing_pad.pop_back();
    Bytes compressed_sum = make_file(body, OLDFMT_CONTAINER_COMPRESSED);
    compressed_sum[36] ^= 0x80;
    // The version rows pin the sign: 0x7F is 127, 0x80 is -128 and 0xFF is -1. The short rows pin
    // the limit: four bytes are enough for a version, three are not. In the rows without a version
    // the 0 is a filler and is not compared.
    const Row rows[] = {
        {"good plain", make_file(body, OLDFMT_CONTAINER_PLAIN), OLDFMT_CONTAINER_PLAIN, 1, 1, 9, ' '},
        {"good compressed", make_file(body, OLDFMT_CONTAINER_COMPRESSED, 'U'), OLDFMT_CONTAINER_COMPRESSED, 1, 1, 9, 'U'},
        {"damaged checksum", damaged_sum, OLDFMT_CONTAINER_PLAIN, 0, 1, 9, ' '},
        {"damaged stored byte", damaged_data, OLDFMT_CONTAINER_PLAIN, 0, 1, 9, ' '},
        {"damaged pad byte", damaged_pad, OLDFMT_CONTAINER_PLAIN, 0, 1, 9, ' '},
        {"missing pad byte", missing_pad, OLDFMT_CONTAINER_PLAIN, 0, 1, 9, ' '},
        {"damaged compressed checksum", compressed_sum, OLDFMT_CONTAINER_COMPRESSED, 0, 1, 9, ' '},
        {"user mark", make_file(body, OLDFMT_CONTAINER_PLAIN, 'U'), OLDFMT_CONTAINER_PLAIN, 1, 1, 9, 'U'},
        {"user mark lower case", make_file(body, OLDFMT_CONTAINER_PLAIN, 'u'), OLDFMT_CONTAINER_PLAIN, 1, 1, 9, 'u'},
        {"version 0x7F", make_file(body_with_version(8, 0x7F), OLDFMT_CONTAINER_PLAIN), OLDFMT_CONTAINER_PLAIN, 1, 1, 127, ' '},
        {"version 0x80", make_file(body_with_version(8, 0x80), OLDFMT_CONTAINER_PLAIN), OLDFMT_CONTAINER_PLAIN, 1, 1, -128, ' '},
        {"version 0xFF", make_file(body_with_version(8, 0xFF), OLDFMT_CONTAINER_COMPRESSED), OLDFMT_CONTAINER_COMPRESSED, 1, 1, -1, ' '},
        {"four bytes", make_file(body_with_version(4, 0), OLDFMT_CONTAINER_PLAIN), OLDFMT_CONTAINER_PLAIN, 1, 1, 0, ' '},
        {"three bytes", make_file(body_with_version(3, 0), OLDFMT_CONTAINER_PLAIN), OLDFMT_CONTAINER_PLAIN, 1, 0, 0, ' '},
        {"one byte", make_file(Bytes{0x55}, OLDFMT_CONTAINER_COMPRESSED), OLDFMT_CONTAINER_COMPRESSED, 1, 0, 0, ' '},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        oldfmt_file_info info{};
        info.struct_size = sizeof info;
        unsigned char* read_body = nullptr;
        ASSERT_EQ(oldfmt_read(row.file.data(), row.file.size(), row.container, &info, &read_body), OLDFMT_STATUS_OK);
        // The expected body is taken from the row's own file, damage included, so a damaged stored
        // byte has to come back damaged. value() throws if a row's file cannot be taken apart,
        // which would mean that the table itself is wrong.
        const Bytes expected_body = body_of(row.file, row.container).value();
        EXPECT_EQ(Bytes(read_body, read_body + info.body_length), expected_body);
        oldfmt_free(read_body);
        EXPECT_EQ(info.reader_result, static_cast<int>(expected_body.size()));
        EXPECT_EQ(info.checksum_ok, row.checksum_ok);
        EXPECT_EQ(Bytes(info.checksum_stored, info.checksum_stored + 4), Bytes(row.file.begin() + 36, row.file.begin() + 40));
        EXPECT_EQ(info.user_mark, row.user_mark);
        EXPECT_EQ(info.has_version, row.has_version);
        if (row.has_version) {
            EXPECT_EQ(info.version, row.version);
        }
    }
    // The computed checksum is that of the file's bytes, whatever the header says.
    oldfmt_file_info good{}, damaged{};
    good.struct_size = sizeof good;
    damaged.struct_size = sizeof damaged;
    const Bytes good_file = make_file(body, OLDFMT_CONTAINER_PLAIN);
    ASSERT_EQ(oldfmt_read(good_file.data(), good_file.size(), OLDFMT_CONTAINER_PLAIN, &good, nullptr), OLDFMT_STATUS_OK);
    ASSERT_EQ(oldfmt_read(damaged_sum.data(), damaged_sum.size(), OLDFMT_CONTAINER_PLAIN, &damaged, nullptr), OLDFMT_STATUS_OK);
    // The two files differ in one header byte and hold the same stored data, so the sum computed
    // for the damaged file must equal the one stored in the good file. A library that copied the
    // stored checksum into the computed field would fail here.
    EXPECT_EQ(Bytes(damaged.checksum_computed, damaged.checksum_computed + 4),
              Bytes(good_file.begin() + 36, good_file.begin() + 40));
}

// A compressed container may hold an empty body: the reader succeeds with 0,
// no body is handed out, and the tools and conversions refuse it as unreadable.
TEST(ApiRead, EmptyCompressedBodyMatchesTheTool) {
    // Although the body is empty, its zlib stream is not, so the stored length is above 0 and
    // passes the reader's length check. A plain file cannot show this case, since its stored
    // length would be 0.
    const Bytes file = make_file({}, OLDFMT_CONTAINER_COMPRESSED);
    oldfmt_file_info info{};
    info.struct_size = sizeof info;
    unsigned char* body = reinterpret_cast<unsigned char*>(&info);  // must be reset
    ASSERT_EQ(oldfmt_read(file.data(), file.size(), OLDFMT_CONTAINER_COMPRESSED, &info, &body), OLDFMT_STATUS_OK);
    EXPECT_EQ(info.reader_result, 0);
    EXPECT_EQ(info.body_length, 0u);
    EXPECT_EQ(info.has_version, 0);
    EXPECT_EQ(body, nullptr);
    // Any kind with a compressed container would do, and the snapshot kind stands for them. The
    // expected status comes from running its tool on the same file, so it is not written down here
    // a second time.
    const oldfmt_kind_info& snapshot = *oldfmt_kind_get(OLDFMT_KIND_SNAPSHOT);
    const ToolResult tool = run_tool(snapshot, file);
    Conversion result;
    EXPECT_EQ(oldfmt_convert_file(snapshot.kind, "5.45", file.data(), file.size(), &result),
              status_for_exit(tool.exit_status));
    EXPECT_EQ(result.reader_result, tool.in_size);
}

// ---- Damaged inputs against the tools ---------------------------------------

// Damaged copies of a sample file of every kind: the tool's exit status and
// in-size value are what oldfmt_convert_file and oldfmt_read must give.
TEST(ApiDamaged, DamagedFilesMatchTheToolsResults) {
    // The function is a plain pointer, so the lambdas in the table cannot capture. Each works from
    // the file it is given, and reads the stored length at byte 40 where the place of the damage
    // depends on it.
    struct Damage {
        const char* what;
        Bytes (*make)(const Bytes& file);
    };
    // Neighbouring rows differ on purpose: one byte short of the stored data is a truncated file,
    // while missing pad bytes leave all the stored data in place. The rows that change only the
    // length field leave the file's size alone, so the claim and the content disagree. The offsets
    // need samples with more than a few stored bytes.
    const Damage damages[] = {
        {"empty", [](const Bytes&) { return Bytes{}; }},
        {"shorter than a header", [](const Bytes& f) { return Bytes(f.begin(), f.begin() + 20); }},
        {"header only", [](const Bytes& f) { return Bytes(f.begin(), f.begin() + 48); }},
        {"cut in the stored data",
         [](const Bytes& f) { return Bytes(f.begin(), f.begin() + 48 + load_be32(f, 40) - 1); }},
        {"without pad bytes", [](const Bytes& f) { return Bytes(f.begin(), f.begin() + 48 + load_be32(f, 40)); }},
        {"stored length 0", [](const Bytes& f) { Bytes d = f; store_be32(d, 40, 0); return d; }},
        {"stored length 0x600000", [](const Bytes& f) { Bytes d = f; store_be32(d, 40, 0x600000); return d; }},
        {"stored length 0xFFFFFFFF", [](const Bytes& f) { Bytes d = f; store_be32(d, 40, 0xFFFFFFFF); return d; }},
        {"stored length 0x5FFFFF, file shorter",
         [](const Bytes& f) { Bytes d = f; store_be32(d, 40, 0x5FFFFF); return d; }},
        {"stored length 2", [](const Bytes& f) { Bytes d = f; store_be32(d, 40, 2); return d; }},
        {"stored data damaged in the middle",
         [](const Bytes& f) {
             Bytes d = f;
             // Flips bits in eight bytes from the middle of the stored data. In a compressed file
             // this hits the zlib stream; in a plain one it changes content and leaves the length
             // right. Either way the expected result comes from the tool and not from the table.
             for (std::size_t i = 0; i < 8; ++i) d[48 + load_be32(f, 40) / 2 + i] ^= 0x5A;
             return d;
         }},
        {"stored data ends early",
         [](const Bytes& f) { Bytes d = f; store_be32(d, 40, load_be32(f, 40) - 5); return d; }},
        {"version byte 3 of the stored data set to 0x7E",
         [](const Bytes& f) { Bytes d = f; d[48 + 3] = 0x7E; return d; }},
    };
    // Remembers kinds by the address of their row, which works because oldfmt_kind_get returns the
    // same pointer each time. insert reports false for a kind already there, and the size check at
    // the end makes sure that no kind was left without a sample.
    std::set<const oldfmt_kind_info*> done;
    for (const Case& c : cases()) {
        if (!done.insert(c.kind).second) continue;  // the first sample of each kind
        for (const Damage& damage : damages) {
            SCOPED_TRACE(c.name + ", " + damage.what);
            const Bytes file = damage.make(c.file);
            const ToolResult tool = run_tool(*c.kind, file);
            Conversion result;
            EXPECT_EQ(oldfmt_convert_file(c.kind->kind, "5.45", file.data(), file.size(), &result),
                      status_for_exit(tool.exit_status));
            EXPECT_EQ(result.reader_result, tool.in_size);
            EXPECT_EQ(result.bytes(), tool.output);
            oldfmt_file_info info{};
            info.struct_size = sizeof info;
            // Reading can succeed where converting is refused. The boundary is the sign of the
            // reader's result: 0, an empty body, still counts as read, and a negative value is one
            // of the reader's errors.
            EXPECT_EQ(oldfmt_read(file.data(), file.size(), c.kind->container, &info, nullptr),
                      tool.in_size >= 0 ? OLDFMT_STATUS_OK : OLDFMT_STATUS_UNREADABLE);
            EXPECT_EQ(info.reader_result, tool.in_size);
            // The header as far as the file goes, zeros after its end.
            Bytes header(file.begin(), file.begin() + std::min<std::size_t>(48, file.size()));
            // resize adds zeros at the end, so for the 20-byte file the expected header is those
            // 20 bytes and 28 zeros. The call must therefore fill in the header even when it gives
            // up on the file.
            header.resize(48, 0);
            EXPECT_EQ(Bytes(info.header, info.header + 48), header);
        }
    }
    EXPECT_EQ(done.size(), static_cast<std::size_t>(OLDFMT_KIND_COUNT));
}

// Bodies of 1 to 3 bytes have no version byte: refused like the tools do.
TEST(ApiDamaged, BodiesWithoutAVersionByteMatchTheTools) {
    for (const oldfmt_kind_info* kind : all_kinds()) {
        for (std::size_t n = 1; n <= 3; ++n) {
            SCOPED_TRACE(std::string(kind->name) + " " + std::to_string(n));
            // The tool gets these bytes wrapped in a file and the library gets them bare. For n =
            // 3 the indexes are 0 to 2, so byte 3, where the version would be, does not exist and
            // from_version must say so.
            const Bytes body(n, 0x01);
            const ToolResult tool = run_tool(*kind, make_file(body, kind->container));
            Conversion result;
            EXPECT_EQ(oldfmt_convert_body(kind->kind, body.data(), body.size(), 0, &result),
                      status_for_exit(tool.exit_status));
            EXPECT_EQ(result.from_version, OLDFMT_NO_VERSION);
            EXPECT_EQ(result.output, nullptr);
        }
    }
}

// ---- Bad arguments ----------------------------------------------------------

// Every call with a bad argument returns its status, touches nothing it
// should not, and hands out nothing.
TEST(ApiArguments, BadArgumentsGiveTheirStatus) {
    const Case c = small_case(OLDFMT_KIND_SNAPSHOT);
    const oldfmt_kind kind = c.kind->kind;
    const unsigned char* file = c.file.data();
    const std::size_t size = c.file.size();
    const Bytes& body = c.body;
    // The largest length goes together with null pointers below. It must be refused before any
    // arithmetic on it, since adding even a header's size would wrap around to a small number that
    // looks plausible.
    const std::size_t huge = SIZE_MAX;
    const auto unknown_kind = static_cast<oldfmt_kind>(99);
    const auto negative_kind = static_cast<oldfmt_kind>(-1);
    const auto kind_count = static_cast<oldfmt_kind>(OLDFMT_KIND_COUNT);

    // Calls that take an oldfmt_conversion: the result is filled in even on
    // failure, with no output.
    struct ConvertRow {
        // Each row is one call with its expected status. Where two arguments are bad at once, the
        // status also fixes the order of the checks: an unknown release with a null file gives
        // invalid_argument, so pointers are judged before the release.
        const char* what;
        oldfmt_status expected;
        oldfmt_status (*call)(const Case&, oldfmt_conversion*);
    };
    // The lambdas cannot capture; they take the file and body from the case.
    const ConvertRow convert_rows[] = {
        {"file: unknown kind 99", OLDFMT_STATUS_INVALID_ARGUMENT,
         [](const Case& c, oldfmt_conversion* r) { return oldfmt_convert_file(static_cast<oldfmt_kind>(99), "5.45", c.file.data(), c.file.size(), r); }},
        {"file: kind -1", OLDFMT_STATUS_INVALID_ARGUMENT,
         [](const Case& c, oldfmt_conversion* r) { return oldfmt_convert_file(static_cast<oldfmt_kind>(-1), "5.45", c.file.data(), c.file.size(), r); }},
        {"file: kind OLDFMT_KIND_COUNT", OLDFMT_STATUS_INVALID_ARGUMENT,
         [](const Case& c, oldfmt_conversion* r) { return oldfmt_convert_file(static_cast<oldfmt_kind>(OLDFMT_KIND_COUNT), "5.45", c.file.data(), c.file.size(), r); }},
        {"file: null release", OLDFMT_STATUS_INVALID_ARGUMENT,
         [](const Case& c, oldfmt_conversion* r) { return oldfmt_convert_file(c.kind->kind, nullptr, c.file.data(), c.file.size(), r); }},
        {"file: null file with a length", OLDFMT_STATUS_INVALID_ARGUMENT,
         [](const Case& c, oldfmt_conversion* r) { return oldfmt_convert_file(c.kind->kind, "5.45", nullptr, 100, r); }},
        {"file: null file with the largest length", OLDFMT_STATUS_INVALID_ARGUMENT,
         [](const Case& c, oldfmt_conversion* r) { return oldfmt_convert_file(c.kind->kind, "5.45", nullptr, SIZE_MAX, r); }},
        {"file: null file of length 0 is an empty file", OLDFMT_STATUS_UNREADABLE,
         [](const Case& c, oldfmt_conversion* r) { return oldfmt_convert_file(c.kind->kind, "5.45", nullptr, 0, r); }},
        {"file: release 5.41", OLDFMT_STATUS_UNKNOWN_RELEASE,
         [](const Case& c, oldfmt_conversion* r) { return oldfmt_convert_file(c.kind->kind, "5.41", c.file.data(), c.file.size(), r); }},
        {"file: release 5.4", OLDFMT_STATUS_UNKNOWN_RELEASE,
         [](const Case& c, oldfmt_conversion* r) { return oldfmt_convert_file(c.kind->kind, "5.4", c.file.data(), c.file.size(), r); }},
        {"file: empty release", OLDFMT_STATUS_UNKNOWN_RELEASE,
         [](const Case& c, oldfmt_conversion* r) { return oldfmt_convert_file(c.kind->kind, "", c.file.data(), c.file.size(), r); }},
        {"file: unknown release and null file", OLDFMT_STATUS_INVALID_ARGUMENT,
         [](const Case& c, oldfmt_conversion* r) { return oldfmt_convert_file(c.kind->kind, "5.50", nullptr, 4, r); }},
        {"body: unknown kind 99", OLDFMT_STATUS_INVALID_ARGUMENT,
         [](const Case& c, oldfmt_conversion* r) { return oldfmt_convert_body(static_cast<oldfmt_kind>(99), c.body.data(), c.body.size(), 0, r); }},
        {"body: kind -1", OLDFMT_STATUS_INVALID_ARGUMENT,
         [](const Case& c, oldfmt_conversion* r) { return oldfmt_convert_body(static_cast<oldfmt_kind>(-1), c.body.data(), c.body.size(), 1, r); }},
        {"body: null body with a length", OLDFMT_STATUS_INVALID_ARGUMENT,
         [](const Case& c, oldfmt_conversion* r) { return oldfmt_convert_body(c.kind->kind, nullptr, 5, 0, r); }},
        {"body: null body with the largest length", OLDFMT_STATUS_INVALID_ARGUMENT,
         [](const Case& c, oldfmt_conversion* r) { return oldfmt_convert_body(c.kind->kind, nullptr, SIZE_MAX, 0, r); }},
        {"body: null body of length 0 is an empty body", OLDFMT_STATUS_UNREADABLE,
         [](const Case& c, oldfmt_conversion* r) { return oldfmt_convert_body(c.kind->kind, nullptr, 0, 0, r); }},
        {"body: above the largest body", OLDFMT_STATUS_TOO_LARGE,
         [](const Case& c, oldfmt_conversion* r) {
             const Bytes too_long(OLDFMT_MAX_BODY_LENGTH + 1, 0x01);
             return oldfmt_convert_body(c.kind->kind, too_long.data(), too_long.size(), 0, r);
         }},
    };
    for (const ConvertRow& row : convert_rows) {
        SCOPED_TRACE(row.what);
        oldfmt_conversion result{};
        // Fills the whole struct with junk, the output pointer included, so that the nulls and
        // zeros checked below can only come from the call. The size has to be put back afterwards,
        // or the call would refuse the struct and leave the junk alone.
        std::memset(&result, 0xAB, sizeof result);
        result.struct_size = sizeof result;
        // Keeps the junk pointer for comparison. If a call left it in place, the checks fail and
        // the guard below keeps it from oldfmt_free, which would otherwise be given an address
        // that was not allocated.
        unsigned char* const stale = result.output;
        EXPECT_EQ(row.call(c, &result), row.expected);
        EXPECT_EQ(result.output, nullptr);
        EXPECT_EQ(result.output_size, 0u);
        EXPECT_EQ(result.action, OLDFMT_ACTION_NONE);
        if (result.output != stale) oldfmt_free(result.output);
    }
    // No place for the result.
    EXPECT_EQ(oldfmt_convert_file(kind, "5.45", file, size, nullptr), OLDFMT_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(oldfmt_convert_body(kind, body.data(), body.size(), 0, nullptr), OLDFMT_STATUS_INVALID_ARGUMENT);

    // oldfmt_read: the body pointer is reset before anything else.
    struct ReadRow {
        const char* what;
        const void* file;
        std::size_t size;
        oldfmt_container container;
        bool with_info;
        oldfmt_status expected;
    };
    const ReadRow read_rows[] = {
        {"null file with a length", nullptr, 10, OLDFMT_CONTAINER_PLAIN, true, OLDFMT_STATUS_INVALID_ARGUMENT},
        {"null file with the largest length", nullptr, huge, OLDFMT_CONTAINER_COMPRESSED, true, OLDFMT_STATUS_INVALID_ARGUMENT},
        {"null file of length 0", nullptr, 0, OLDFMT_CONTAINER_PLAIN, true, OLDFMT_STATUS_UNREADABLE},
        {"container 2", file, size, static_cast<oldfmt_container>(2), true, OLDFMT_STATUS_INVALID_ARGUMENT},
        {"container -1", file, size, static_cast<oldfmt_container>(-1), true, OLDFMT_STATUS_INVALID_ARGUMENT},
        {"no info", file, size, c.kind->container, false, OLDFMT_STATUS_INVALID_ARGUMENT},
    };
    for (const ReadRow& row : read_rows) {
        SCOPED_TRACE(row.what);
        oldfmt_file_info info{};
        info.struct_size = sizeof info;
        // Starts at an address that is not null, so the check after the call proves that it was
        // reset. This has to hold even when info is null or the container is not one of the two
        // known forms.
        unsigned char* out_body = reinterpret_cast<unsigned char*>(&info);
        EXPECT_EQ(oldfmt_read(row.file, row.size, row.container, row.with_info ? &info : nullptr, &out_body), row.expected);
        EXPECT_EQ(out_body, nullptr);
    }

    // Kinds outside the enumeration.
    for (const oldfmt_kind bad : {unknown_kind, negative_kind, kind_count}) {
        // An unknown kind has no row and no action. The value OLDFMT_KIND_COUNT is tried because
        // it is the first one past the end, where an off-by-one in the range check would show.
        EXPECT_EQ(oldfmt_kind_get(bad), nullptr);
        EXPECT_EQ(oldfmt_kind_action(bad, 0), OLDFMT_ACTION_NONE);
    }
    // Set to a real kind so that the check after the two refused calls can tell that found was not
    // written.
    oldfmt_kind found = OLDFMT_KIND_TONEBANK;
    EXPECT_EQ(oldfmt_kind_find(nullptr, &found), OLDFMT_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(oldfmt_kind_find(c.kind->name, nullptr), OLDFMT_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(found, OLDFMT_KIND_TONEBANK);
    EXPECT_EQ(oldfmt_release_is_known(nullptr), 0);

    // oldfmt_write_file: nothing is created.
    TempDir dir;
    // Cleared first, because errno keeps its value from earlier calls and an old EINVAL would
    // otherwise pass the check below.
    errno = 0;
    EXPECT_EQ(oldfmt_write_file(nullptr, file, size), OLDFMT_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(oldfmt_write_file((dir / "out").c_str(), nullptr, 10), OLDFMT_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(oldfmt_write_file((dir / "out").c_str(), nullptr, huge), OLDFMT_STATUS_INVALID_ARGUMENT);
    // An empty directory shows that neither the target nor a temporary file was made before the
    // arguments were judged.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    oldfmt_free(nullptr);
}

// ---- Converting into the caller's buffer ------------------------------------

TEST(ApiConvertInto, CallersBufferGetsTheHandedOutBytes) {
    // Runs each case twice, once with an output handed out by the library and once into a buffer
    // of the size that oldfmt_convert_file_bound promises. The first run is the reference, and
    // FilesMatchTheToolsBytesAndFigures has already tied it to the tools.
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Conversion handed_out;
        const oldfmt_status status =
            oldfmt_convert_file(c.kind->kind, "5.45", c.file.data(), c.file.size(), &handed_out);
        // The bound is asked for with the kind and the input's size alone, before any conversion,
        // so it has to hold for any content of that size. A caller can allocate once and call
        // once.
        const std::size_t bound = oldfmt_convert_file_bound(c.kind->kind, c.file.size());
        Bytes out(bound, 0x5A);
        Conversion into;
        EXPECT_EQ(oldfmt_convert_file_into(c.kind->kind, "5.45", c.file.data(), c.file.size(), out.data(), out.size(),
                                           &into),
                  status);
        // The bytes are in the caller's buffer, so output stays null and there is nothing to free.
        // output_size alone tells how much of the buffer counts.
        EXPECT_EQ(into.output, nullptr);
        EXPECT_EQ(into.reader_result, handed_out.reader_result);
        EXPECT_EQ(into.action, handed_out.action);
        EXPECT_EQ(into.out_body_length, handed_out.out_body_length);
        if (status != OLDFMT_STATUS_OK) {
            EXPECT_EQ(into.output_size, 0u);
            continue;
        }
        ASSERT_EQ(into.output_size, handed_out.output_size);
        EXPECT_LE(into.output_size, bound);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(into.output_size)), handed_out.bytes());
        // The buffer was filled with 0x5A, so everything behind the written file must still be
        // that value. If 100 bytes of a 130-byte buffer were written, the count over the rest must
        // be 30.
        EXPECT_EQ(std::count(out.begin() + static_cast<std::ptrdiff_t>(into.output_size), out.end(), 0x5A),
                  static_cast<std::ptrdiff_t>(bound - into.output_size))
            << "bytes written past the file";

        // Exactly the size fits; one byte less, or no buffer at all, tells the size needed.
        Bytes exact(into.output_size);
        Conversion fits;
        EXPECT_EQ(oldfmt_convert_file_into(c.kind->kind, "5.45", c.file.data(), c.file.size(), exact.data(),
                                           exact.size(), &fits),
                  OLDFMT_STATUS_OK);
        EXPECT_EQ(exact, handed_out.bytes());
        // The first capacity is one byte short and the second is none at all, passed as a null
        // pointer. A successful output holds at least a header, so the subtraction cannot wrap
        // around.
        for (const std::size_t capacity : {into.output_size - 1, std::size_t{0}}) {
            Bytes too_small(capacity, 0x77);
            Conversion small;
            EXPECT_EQ(oldfmt_convert_file_into(c.kind->kind, "5.45", c.file.data(), c.file.size(),
                                               capacity ? too_small.data() : nullptr, capacity, &small),
                      OLDFMT_STATUS_BUFFER_TOO_SMALL);
            EXPECT_EQ(small.output, nullptr);
            // On buffer_too_small the field holds the size needed, not the size written. A caller
            // may therefore ask with a null buffer of length 0, allocate that many bytes and call
            // again.
            EXPECT_EQ(small.output_size, into.output_size);
            EXPECT_EQ(too_small, Bytes(capacity, 0x77)) << "a buffer too small was written";
        }
    }
    // A null buffer that claims bytes.
    const Case c = small_case(OLDFMT_KIND_KEYMEM);
    Conversion result;
    EXPECT_EQ(oldfmt_convert_file_into(c.kind->kind, "5.45", c.file.data(), c.file.size(), nullptr, 100, &result),
              OLDFMT_STATUS_INVALID_ARGUMENT);
    // An unknown kind has no bound, and 0 is the answer for it, not a size to allocate.
    EXPECT_EQ(oldfmt_convert_file_bound(static_cast<oldfmt_kind>(OLDFMT_KIND_COUNT), 100), 0u);
}

// The bound holds for the largest outputs: a plain body of the largest
// stored length copied, and a compressed body of MiBs that does not deflate.
TEST(ApiConvertInto, BoundHoldsForTheLargestFiles) {
    // A plain body is stored as it is, so the largest stored length is also the largest plain
    // body. Together with the header and the pad bytes it gives the biggest plain file that the
    // reader accepts.
    const Bytes plain_body = body_with_version(OLDFMT_MAX_STORED_LENGTH, 1);
    const Bytes plain = make_file(plain_body, OLDFMT_CONTAINER_PLAIN);
    Conversion copied;
    ASSERT_EQ(oldfmt_convert_file(OLDFMT_KIND_TONEBANK, "5.45", plain.data(), plain.size(), &copied), OLDFMT_STATUS_OK);
    EXPECT_LE(copied.output_size, oldfmt_convert_file_bound(OLDFMT_KIND_TONEBANK, plain.size()));

    Bytes noise(4 << 20);
    // The fixed seed gives the same bytes in each run. 4 << 20 is 4194304 bytes of noise, on which
    // deflate gains nothing and adds its own overhead.
    sample::Random random(7);
    random.fill(noise);
    // Set after the fill, which would otherwise leave a random version byte that the kind might
    // refuse; the test needs a conversion that succeeds.
    noise[3] = 4;
    const Bytes compressed = make_file(noise, OLDFMT_CONTAINER_COMPRESSED);
    Conversion result;
    ASSERT_EQ(oldfmt_convert_file(OLDFMT_KIND_PATTERNSCENE, "5.45", compressed.data(), compressed.size(), &result),
              OLDFMT_STATUS_OK);
    // Shows that the case is the hard one: the whole file is larger than its uncompressed body, so
    // a bound that counted on compression saving space would be too small.
    EXPECT_GT(result.output_size, noise.size());
    EXPECT_LE(result.output_size, oldfmt_convert_file_bound(OLDFMT_KIND_PATTERNSCENE, compressed.size()));
}

// ---- Structs that can grow ---------------------------------------------------

// A caller's struct from a later release: the 2.0 struct and fields after it.
template <typename T>
struct Later {
    // Must stay the first member: the tests pass its address where the library expects the plain
    // struct and set struct_size to the size of the whole. The 32 bytes behind it stand for fields
    // that this library does not know and has to leave alone.
    T known;
    unsigned char later_fields[32];
};

TEST(ApiStructSize, TooSmallIsRefusedLargerKeepsItsTail) {
    const Case c = small_case(OLDFMT_KIND_SNAPSHOT);
    TempDir dir;
    const std::string path = dir / "in.bin";
    test::write_bytes(path, c.file);
    const auto read = [&](oldfmt_file_info* info) {
        return oldfmt_read(c.file.data(), c.file.size(), c.kind->container, info, nullptr);
    };
    const auto read_file = [&](oldfmt_file_info* info) {
        return oldfmt_read_file(path.c_str(), c.kind->container, info, nullptr);
    };
    const auto convert = [&](oldfmt_conversion* r) {
        const oldfmt_status status = oldfmt_convert_file(c.kind->kind, "5.45", c.file.data(), c.file.size(), r);
        // Frees the output before returning, so the tests below check only status and fields. This
        // also runs after a refusal, so the caller must have put null or a real allocation into
        // output beforehand.
        oldfmt_free(r->output);
        return status;
    };
    const auto convert_body = [&](oldfmt_conversion* r) {
        const oldfmt_status status = oldfmt_convert_body(c.kind->kind, c.body.data(), c.body.size(), 0, r);
        oldfmt_free(r->output);
        return status;
    };
    Bytes out(oldfmt_convert_file_bound(c.kind->kind, c.file.size()));
    const auto convert_into = [&](oldfmt_conversion* r) {
        return oldfmt_convert_file_into(c.kind->kind, "5.45", c.file.data(), c.file.size(), out.data(), out.size(), r);
    };

    // The two lambdas have different types, so they are wrapped in one function type to share the
    // loop. Both ways of reading must treat the struct's size alike.
    for (const auto& call : {std::function<oldfmt_status(oldfmt_file_info*)>(read), std::function<oldfmt_status(oldfmt_file_info*)>(read_file)}) {
        // Below the end of the last 2.0 field; the padding after it is not needed.
        for (const std::size_t size : {std::size_t{0}, sizeof(std::size_t), offsetof(oldfmt_file_info, version) + 3}) {
            oldfmt_file_info info{};
            info.struct_size = size;
            // A marker value in a field that a successful read would overwrite. A refused size
            // means that the library cannot know which fields exist, so it must write nothing, not
            // even an error result.
            info.reader_result = 12345;
            EXPECT_EQ(call(&info), OLDFMT_STATUS_INVALID_ARGUMENT) << size;
            EXPECT_EQ(info.reader_result, 12345) << "written though refused";
        }
        Later<oldfmt_file_info> later;
        std::memset(&later, 0xC3, sizeof later);
        // Larger than the struct the library knows, as a newer caller would pass it. The call has
        // to accept it, fill in the fields it knows, leave struct_size as the caller set it, and
        // keep the 0xC3 bytes behind them.
        later.known.struct_size = sizeof later;
        ASSERT_EQ(call(&later.known), OLDFMT_STATUS_OK);
        EXPECT_EQ(later.known.struct_size, sizeof later);
        EXPECT_EQ(later.known.body_length, c.body.size());
        EXPECT_EQ(std::count(std::begin(later.later_fields), std::end(later.later_fields), 0xC3), 32);
    }
    for (const auto& call : {std::function<oldfmt_status(oldfmt_conversion*)>(convert),
                             std::function<oldfmt_status(oldfmt_conversion*)>(convert_body),
                             std::function<oldfmt_status(oldfmt_conversion*)>(convert_into)}) {
        for (const std::size_t size :
             {std::size_t{0}, sizeof(std::size_t), offsetof(oldfmt_conversion, checksum_ignored) + 3}) {
            oldfmt_conversion result{};
            result.struct_size = size;
            result.output_size = 12345;
            EXPECT_EQ(call(&result), OLDFMT_STATUS_INVALID_ARGUMENT) << size;
            EXPECT_EQ(result.output_size, 12345u) << "written though refused";
        }
        // Exactly to the end of the last 2.0 field: taken, and not a byte after it written.
        Later<oldfmt_conversion> exact;
        std::memset(&exact, 0xC3, sizeof exact);
        // The end of the last field, without any padding the compiler may add after it. The
        // refused sizes above include one that is a single byte less, so the two together fix the
        // limit exactly.
        exact.known.struct_size = offsetof(oldfmt_conversion, checksum_ignored) + sizeof(int);
        // Replaces the junk from memset. The lambdas hand output to oldfmt_free even when the call
        // refuses, and a refusing call would have left the junk pointer there.
        exact.known.output = nullptr;
        ASSERT_EQ(call(&exact.known), OLDFMT_STATUS_OK);
        const auto* bytes = reinterpret_cast<const unsigned char*>(&exact);
        // Counts from the end of the accepted size to the end of the wrapper, padding included.
        // Clearing the struct by its sizeof instead of by struct_size would write into the padding
        // and lower the count.
        EXPECT_EQ(std::count(bytes + exact.known.struct_size, bytes + sizeof exact, 0xC3),
                  static_cast<std::ptrdiff_t>(sizeof exact - exact.known.struct_size));
        Later<oldfmt_conversion> later;
        std::memset(&later, 0xC3, sizeof later);
        later.known.struct_size = sizeof later;
        later.known.output = nullptr;
        ASSERT_EQ(call(&later.known), OLDFMT_STATUS_OK);
        EXPECT_EQ(later.known.struct_size, sizeof later);
        EXPECT_EQ(later.known.action, OLDFMT_ACTION_COPY);
        EXPECT_EQ(std::count(std::begin(later.later_fields), std::end(later.later_fields), 0xC3), 32);
    }
}

// ---- Reading by path ----------------------------------------------------------

TEST(ApiReadFile, GivesWhatReadingTheBytesGives) {
    TempDir dir;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "file.bin";
        test::write_bytes(path, c.file);
        // Each file is read in both container forms, one of which is wrong for it. The test does
        // not say what the wrong form should give; reading by path and reading from memory just
        // have to agree, in errors too.
        for (const oldfmt_container form : {OLDFMT_CONTAINER_PLAIN, OLDFMT_CONTAINER_COMPRESSED}) {
            oldfmt_file_info from_bytes{}, from_path{};
            from_bytes.struct_size = sizeof from_bytes;
            from_path.struct_size = sizeof from_path;
            unsigned char* body_from_bytes = nullptr;
            unsigned char* body_from_path = nullptr;
            EXPECT_EQ(oldfmt_read_file(path.c_str(), form, &from_path, &body_from_path),
                      oldfmt_read(c.file.data(), c.file.size(), form, &from_bytes, &body_from_bytes));
            EXPECT_EQ(from_path.container, from_bytes.container);
            EXPECT_EQ(from_path.reader_result, from_bytes.reader_result);
            EXPECT_EQ(std::memcmp(from_path.header, from_bytes.header, OLDFMT_HEADER_SIZE), 0);
            EXPECT_EQ(from_path.stored_length, from_bytes.stored_length);
            EXPECT_EQ(std::memcmp(from_path.checksum_stored, from_bytes.checksum_stored, 4), 0);
            EXPECT_EQ(std::memcmp(from_path.checksum_computed, from_bytes.checksum_computed, 4), 0);
            EXPECT_EQ(from_path.checksum_ok, from_bytes.checksum_ok);
            EXPECT_EQ(from_path.user_mark, from_bytes.user_mark);
            EXPECT_EQ(from_path.body_length, from_bytes.body_length);
            EXPECT_EQ(from_path.has_version, from_bytes.has_version);
            EXPECT_EQ(from_path.version, from_bytes.version);
            // memcmp needs two real pointers, and either may be null after a failed read or an
            // empty body. The lengths and the statuses were compared above, so a body missing on
            // one side of a failure does not go unseen there.
            if (from_bytes.body_length > 0 && body_from_bytes && body_from_path) {
                EXPECT_EQ(std::memcmp(body_from_path, body_from_bytes, from_bytes.body_length), 0);
            }
            oldfmt_free(body_from_bytes);
            oldfmt_free(body_from_path);
        }
    }
    // Nothing to read: a missing file, a directory.
    for (const auto& [path, error] : {std::pair{dir / "missing", ENOENT}, std::pair{dir.path().string(), EISDIR}}) {
        oldfmt_file_info info{};
        info.struct_size = sizeof info;
        unsigned char* body = reinterpret_cast<unsigned char*>(&info);
        // Cleared so that the value checked afterwards was set by this call. The two paths expect
        // different errors, ENOENT and EISDIR, although the status and the reader's result are the
        // same for both.
        errno = 0;
        EXPECT_EQ(oldfmt_read_file(path.c_str(), OLDFMT_CONTAINER_PLAIN, &info, &body), OLDFMT_STATUS_UNREADABLE);
        EXPECT_EQ(errno, error);
        EXPECT_EQ(info.reader_result, OLDFMT_READ_CANNOT_OPEN);
        EXPECT_EQ(body, nullptr);
    }
    oldfmt_file_info info{};
    info.struct_size = sizeof info;
    EXPECT_EQ(oldfmt_read_file(nullptr, OLDFMT_CONTAINER_PLAIN, &info, nullptr), OLDFMT_STATUS_INVALID_ARGUMENT);
}

TEST(ApiReadFile, ReaderMessages) {
    // The function takes any reader result, so the table tries the edges of each range: the error
    // codes, 0, then 1 and 3 for a body too short to have a version, then 4 and the largest body.
    // Other negative numbers, down to the smallest int, must give a text too.
    const std::pair<int, const char*> messages[] = {
        {OLDFMT_READ_CANNOT_OPEN, "the file cannot be opened"},
        {OLDFMT_READ_BAD_LENGTH, "the stored length is 0 or too large"},
        {OLDFMT_READ_TRUNCATED, "the file is shorter than its stored length"},
        {OLDFMT_READ_INFLATE_FAILED, "the stored data does not inflate"},
        {OLDFMT_READ_OUT_OF_MEMORY, "out of memory"},
        {0, "the body is empty"},
        {1, "the body is shorter than 4 bytes"},
        {3, "the body is shorter than 4 bytes"},
        {4, "the body was read"},
        {OLDFMT_MAX_BODY_LENGTH, "the body was read"},
        {-6, "unknown reader result"},
        {INT32_MIN, "unknown reader result"},
    };
    for (const auto& [result, message] : messages) EXPECT_STREQ(oldfmt_reader_message(result), message) << result;
}

// ---- The table of kinds, releases, statuses -------------------------------

TEST(ApiKinds, TableAgreesWithTheTools) {
    // Holds both names of each kind in one set, so a kind's name may not equal another kind's tool
    // name either. oldfmt_kind_find accepts both, and a shared name would have no single answer.
    std::set<std::string> names;
    for (int k = 0; k < OLDFMT_KIND_COUNT; ++k) {
        const oldfmt_kind_info* kind = oldfmt_kind_get(static_cast<oldfmt_kind>(k));
        ASSERT_NE(kind, nullptr);
        SCOPED_TRACE(kind->name);
        EXPECT_EQ(kind->kind, k);
        EXPECT_TRUE(names.insert(kind->name).second);
        EXPECT_TRUE(names.insert(kind->tool_name).second);
        EXPECT_EQ(oldfmt_kind_get(static_cast<oldfmt_kind>(k)), kind) << "rows are constant data";
        // Found by either name, and by nothing else.
        for (const std::string& name : {std::string(kind->name), std::string(kind->tool_name)}) {
            // Starts outside the enumeration, so a call that returns ok without writing the kind
            // is noticed.
            oldfmt_kind found = static_cast<oldfmt_kind>(-1);
            EXPECT_EQ(oldfmt_kind_find(name.c_str(), &found), OLDFMT_STATUS_OK) << name;
            EXPECT_EQ(found, kind->kind);
            // Near misses of a valid name: a space added on either side, the last letter missing
            // and one letter too many. Matching has to be exact, so a comparison by prefix or one
            // that trims spaces fails here.
            for (const std::string& other : {name + " ", name.substr(0, name.size() - 1), name + "s", " " + name}) {
                oldfmt_kind unchanged = static_cast<oldfmt_kind>(-1);
                EXPECT_EQ(oldfmt_kind_find(other.c_str(), &unchanged), OLDFMT_STATUS_INVALID_ARGUMENT) << other;
            }
            // Upper case is refused as well, so the lookup does not fold case.
            std::string upper = name;
            for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            EXPECT_EQ(oldfmt_kind_find(upper.c_str(), &found), OLDFMT_STATUS_INVALID_ARGUMENT) << upper;
        }
        // The tool prints the target; a sample it converts shows the source;
        // its output reads back in the kind's container form.
        std::optional<int> source;
        for (const Case& c : cases()) {
            if (c.kind != kind) continue;
            EXPECT_EQ(c.tool.target_id, kind->target_version);
            if (c.tool.converted) {
                // Only a converted sample prints its source version. The second case made from its
                // output is a copy without that line, so it does not overwrite the value.
                source = c.tool.converted->first;
                EXPECT_EQ(c.tool.converted->second, kind->target_version);
            }
            if (c.tool.exit_status == 0) {
                const auto body = body_of(c.tool.output, kind->container);
                ASSERT_TRUE(body.has_value()) << c.name;
                EXPECT_EQ(body->size(), static_cast<std::size_t>(c.tool.out_size.value_or(-1))) << c.name;
            }
        }
        // Ties the table to the samples in both directions. A kind with a source version needs a
        // sample that its tool converts, and a kind without such a sample must have
        // OLDFMT_NO_VERSION, so adding a conversion means adding a sample too.
        EXPECT_EQ(kind->source_version, source.value_or(OLDFMT_NO_VERSION));
    }
    oldfmt_kind found = OLDFMT_KIND_KEYFRAME;
    for (const char* other : {"", "oldfmt_", "scene", "oldfmt_snapshot"})
        EXPECT_EQ(oldfmt_kind_find(other, &found), OLDFMT_STATUS_INVALID_ARGUMENT) << other;
}

// What the gate does with a version: copy, convert or refuse, as the tool does
// with a body of that version (refused: 253; converted: the converter line).
TEST(ApiKinds, ActionsMatchTheToolsGate) {
    for (const oldfmt_kind_info* kind : all_kinds()) {
        // The set drops duplicates, which matters because each version costs a run of the tool.
        // With target 2 and source 1, the neighbours are 0 to 3 and the whole set is seven values:
        // -128, -1, 0, 1, 2, 3 and 127. Both ends of the signed byte are included.
        std::set<int> versions{-128, -1, 0, 1, kind->target_version - 1, kind->target_version,
                               kind->target_version + 1, 127};
        if (kind->source_version != OLDFMT_NO_VERSION) {
            versions.insert(kind->source_version);
            versions.insert(kind->source_version + 1);
            versions.insert(kind->source_version - 1);
        }
        for (const int version : versions) {
            SCOPED_TRACE(std::string(kind->name) + " version " + std::to_string(version));
            // The cast stores a negative version as its byte, -1 as 0xFF and -128 as 0x80, and the
            // tool reads it back as signed. The body is a pattern and not real content, so the
            // tool may still fail after the gate.
            const ToolResult tool =
                run_tool(*kind, make_file(body_with_version(64, static_cast<std::uint8_t>(version)), kind->container));
            // Read from top to bottom: 253 is the gate's refusal, and a printed converter line
            // means that the gate chose to convert, whatever the tool's exit status was
            // afterwards. Everything else counts as a copy.
            const oldfmt_action expected = tool.exit_status == 253 ? OLDFMT_ACTION_NONE
                                           : tool.converted         ? OLDFMT_ACTION_CONVERT
                                                                    : OLDFMT_ACTION_COPY;
            EXPECT_EQ(oldfmt_kind_action(kind->kind, version), expected) << "tool exit " << tool.exit_status;
        }
    }
}

TEST(ApiKinds, ReleasesMatchTheToolsReleases) {
    const Case c = small_case(OLDFMT_KIND_KEYMEM);
    // No row says whether it is accepted; the tool decides, and the library must agree with it.
    // The rows cover longer texts that start with a release, texts cut short, neighbours of the
    // range, and wrong signs or spaces.
    for (const char* release : {"5.42", "5.45", "5.49", "5.49b", "5.45 and more", "5.41", "5.50", "5.4", "", "V5.45",
                                "5,45", " 5.45", "6.45"}) {
        SCOPED_TRACE(std::string("release \"") + release + "\"");
        // 255 is taken as the tool's answer to a release it does not know. The input is a small
        // file that the tool copies, so for a known release the conversion is expected to succeed
        // and nothing else can hide the result.
        const bool tool_knows = run_tool(*c.kind, c.file, release).exit_status != 255;
        EXPECT_EQ(oldfmt_release_is_known(release), tool_knows ? 1 : 0);
        Conversion result;
        EXPECT_EQ(oldfmt_convert_file(c.kind->kind, release, c.file.data(), c.file.size(), &result),
                  tool_knows ? OLDFMT_STATUS_OK : OLDFMT_STATUS_UNKNOWN_RELEASE);
    }
}

TEST(ApiKinds, ReleaseListIsTheAcceptedReleases) {
    const char* const expected[] = {"5.42", "5.43", "5.44", "5.45", "5.46", "5.47", "5.48", "5.49"};
    std::size_t count = 0;
    const char* const* releases = oldfmt_releases(&count);
    ASSERT_NE(releases, nullptr);
    ASSERT_EQ(count, std::size(expected));
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_STREQ(releases[i], expected[i]);
        EXPECT_EQ(oldfmt_release_is_known(releases[i]), 1);
    }
    // The array also ends with a null entry after the counted ones, so a caller may walk it either
    // by count or up to the null. A new release must keep both ends in step.
    EXPECT_EQ(releases[count], nullptr);
    // The count is optional, and the same array comes back each time, so the caller does not free
    // it.
    EXPECT_EQ(oldfmt_releases(nullptr), releases);
}

TEST(ApiStatus, NamesAndMessages) {
    const std::pair<oldfmt_status, const char*> names[] = {
        {OLDFMT_STATUS_OK, "ok"},
        {OLDFMT_STATUS_INVALID_ARGUMENT, "invalid_argument"},
        {OLDFMT_STATUS_UNKNOWN_RELEASE, "unknown_release"},
        {OLDFMT_STATUS_UNREADABLE, "unreadable"},
        {OLDFMT_STATUS_UNSUPPORTED_VERSION, "unsupported_version"},
        {OLDFMT_STATUS_CANNOT_CONVERT, "cannot_convert"},
        {OLDFMT_STATUS_OUT_OF_MEMORY, "out_of_memory"},
        {OLDFMT_STATUS_TOO_LARGE, "too_large"},
        {OLDFMT_STATUS_WRITE_ERROR, "write_error"},
        {OLDFMT_STATUS_UNKNOWN_KIND, "unknown_kind"},
        {OLDFMT_STATUS_AMBIGUOUS_KIND, "ambiguous_kind"},
        {OLDFMT_STATUS_KIND_MISMATCH, "kind_mismatch"},
        {OLDFMT_STATUS_CHECKSUM_MISMATCH, "checksum_mismatch"},
        {OLDFMT_STATUS_BUFFER_TOO_SMALL, "buffer_too_small"},
        {OLDFMT_STATUS_LOSSY, "lossy"},
        {OLDFMT_STATUS_UNSAFE_NAME, "unsafe_name"},
        {OLDFMT_STATUS_CANCELLED, "cancelled"},
    };
    // Collects the messages to prove that no two statuses share one, and serves again below to
    // show that an unknown status gets a text of its own instead of borrowing a known one.
    std::set<std::string> messages;
    for (const auto& [status, name] : names) {
        EXPECT_STREQ(oldfmt_status_name(status), name);
        const char* message = oldfmt_status_message(status);
        ASSERT_NE(message, nullptr);
        EXPECT_NE(std::string(message), "");
        EXPECT_TRUE(messages.insert(message).second) << message;
    }
    // Numbers outside the known statuses on both sides, including the smallest int. Callers may
    // print whatever they hold, so the functions must return a text and not null for these too.
    for (const int unknown : {17, 100, -1, INT32_MIN}) {
        EXPECT_STREQ(oldfmt_status_name(static_cast<oldfmt_status>(unknown)), "unknown") << unknown;
        const char* message = oldfmt_status_message(static_cast<oldfmt_status>(unknown));
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(messages.count(message), 0u) << message;
    }
    char expected_version[32];
    // Builds the text from the three numbers, so that the numbers, the string macro and the linked
    // library's own answer cannot drift apart. The last check compares with the version that the
    // build passes in.
    std::snprintf(expected_version, sizeof expected_version, "%d.%d.%d", OLDFMT_VERSION_MAJOR, OLDFMT_VERSION_MINOR,
                  OLDFMT_VERSION_PATCH);
    EXPECT_STREQ(oldfmt_version(), expected_version);
    EXPECT_STREQ(oldfmt_version(), OLDFMT_VERSION_STRING);
    // The header and the library say the version the build defines.
    EXPECT_STREQ(OLDFMT_VERSION_STRING, OLDFMT_PROJECT_VERSION);
}

// ---- Writing files ------------------------------------------------------------

std::vector<std::string> entries(const std::filesystem::path& dir) {
    // Lists everything below the directory by relative path, directories included. Sorted because
    // the iterator's order is not specified and the tests compare whole lists. Any leftover
    // temporary file appears here, whatever its name.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        names.push_back(std::filesystem::relative(entry.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ApiWriteFile, CreatesDirectoriesAndReplacesAtomically) {
    TempDir dir;
    // Neither a nor a/b exists yet, so the first call has to create both.
    const std::string path = dir / "a/b/out.bin";
    const Bytes first(1000, 0x11), second(77, 0x22);
    ASSERT_EQ(oldfmt_write_file(path.c_str(), first.data(), first.size()), OLDFMT_STATUS_OK);
    EXPECT_EQ(test::read_bytes(path), first);

    // The new content goes to a new file renamed over the old one: a reader
    // that has the old file open keeps reading the old bytes, whole.
    std::ifstream old_reader(path, std::ios::binary);
    // The inode number tells whether the path now leads to another file. The old file's number
    // cannot be reused in the meantime, because old_reader still holds that file open.
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_EQ(oldfmt_write_file(path.c_str(), second.data(), second.size()), OLDFMT_STATUS_OK);
    EXPECT_EQ(test::read_bytes(path), second);
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    // Nothing was read before the replacement, so these bytes come from the old file after the
    // path has moved on. Overwriting in place would give the 77 new bytes instead of the 1000 old
    // ones.
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(old_reader), std::istreambuf_iterator<char>()), first);

    // An empty content, also from a null pointer.
    ASSERT_EQ(oldfmt_write_file(path.c_str(), nullptr, 0), OLDFMT_STATUS_OK);
    EXPECT_EQ(test::read_bytes(path), Bytes{});
    // The three writes leave one file and its two directories; temporary files would show up as
    // further entries.
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a", "a/b", "a/b/out.bin"}));
}

TEST(ApiWriteFile, FollowsLinksAndWritesDevicesDirectly) {
    TempDir dir;
    test::write_bytes(dir / "target", {1, 2, 3});
    // The link's target is relative, so it must be resolved from the link's own directory and not
    // from the working directory of the test.
    std::filesystem::create_symlink("target", dir / "link");
    const Bytes data(300, 0x5C);
    ASSERT_EQ(oldfmt_write_file((dir / "link").c_str(), data.data(), data.size()), OLDFMT_STATUS_OK);
    // Renaming a new file over the path would replace the link itself and leave its target with
    // the old bytes, so the write has to go to the file behind the link.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
    EXPECT_EQ(test::read_bytes(dir / "target"), data);
    EXPECT_EQ(oldfmt_write_file("/dev/null", data.data(), data.size()), OLDFMT_STATUS_OK);
    errno = 0;
    // On Linux each write to /dev/full fails with ENOSPC. This shows that a device is written
    // directly, and that an error from writing reaches the caller with errno intact.
    EXPECT_EQ(oldfmt_write_file("/dev/full", data.data(), data.size()), OLDFMT_STATUS_WRITE_ERROR);
    EXPECT_EQ(errno, ENOSPC);
}

// Failures leave existing files with their old bytes, leave no temporary
// file behind, and set errno.
TEST(ApiWriteFile, FailuresKeepOldBytes) {
    TempDir dir;
    const Bytes old_bytes{9, 8, 7}, data(4000, 0x33);
    test::write_bytes(dir / "plain", old_bytes);
    std::filesystem::create_directory(dir / "adir");
    test::write_bytes(dir / "adir/inside", old_bytes);
    // Four paths that cannot be written: a regular file used as a directory, the same one level
    // deeper, a directory that has content, and an empty path. The loop asks only for some errno;
    // the exact ENOTDIR is checked once after it.
    for (const std::string& path : {dir / "plain/below", dir / "plain/deeper/below", dir / "adir", std::string("")}) {
        SCOPED_TRACE("\"" + path + "\"");
        errno = 0;
        EXPECT_EQ(oldfmt_write_file(path.c_str(), data.data(), data.size()), OLDFMT_STATUS_WRITE_ERROR);
        EXPECT_NE(errno, 0);
    }
    errno = 0;
    EXPECT_EQ(oldfmt_write_file((dir / "plain/below").c_str(), data.data(), data.size()), OLDFMT_STATUS_WRITE_ERROR);
    EXPECT_EQ(errno, ENOTDIR);

    // A write cut short (here by the file size limit, in a child process)
    // leaves the existing file as it was.
    const std::string existing = dir / "existing.bin";
    test::write_bytes(existing, old_bytes);
    // The file size limit applies to the whole process and may not be possible to raise again, so
    // it is set in a child and the test program keeps its own limits.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // By default, going over the limit kills the process with SIGXFSZ. With that signal
        // ignored above, the write fails with EFBIG instead. The limit of 1000 bytes lies below
        // the 4000 to be written, so the write starts and then breaks off.
        const rlimit limit{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        errno = 0;
        // A gtest failure recorded in the child would be lost with it, so the child checks the
        // status and errno itself and reports through its exit code. _exit ends it there, so it
        // does not go on into the rest of the test.
        const oldfmt_status status = oldfmt_write_file(existing.c_str(), data.data(), data.size());
        ::_exit(status == OLDFMT_STATUS_WRITE_ERROR && errno == EFBIG ? 0 : 1);
    }
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    // Asks for a normal exit first, since the exit code means nothing if a signal ended the child.
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "expected write_error with EFBIG";
    EXPECT_EQ(test::read_bytes(existing), old_bytes);

    EXPECT_EQ(test::read_bytes(dir / "plain"), old_bytes);
    EXPECT_EQ(test::read_bytes(dir / "adir/inside"), old_bytes);
    // Covers all the failures above, the child's too: nothing new may appear beside the four
    // entries that the test made itself.
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"adir", "adir/inside", "existing.bin", "plain"}));
}

// ---- Threads ------------------------------------------------------------------

// What one conversion of a case gave, to compare runs.
struct Outcome {
    // Holds copies and no library memory, so outcomes may be kept after the conversions are freed.
    // The defaulted comparison covers each member, so a field added here is compared without
    // further work.
    oldfmt_status file_status;
    Bytes file_output;
    oldfmt_status body_status;
    Bytes body_output;
    int reader_result;
    std::size_t read_body_length;
    bool operator==(const Outcome&) const = default;
};

// Runs both conversions and a read on one case. It makes no gtest checks, because worker threads
// call it as well; differences are found later by comparing outcomes on the main thread.
Outcome convert_case(const Case& c) {
    Outcome outcome;
    Conversion file, body;
    outcome.file_status = oldfmt_convert_file(c.kind->kind, "5.45", c.file.data(), c.file.size(), &file);
    // The bytes are copied because file and body release their outputs when the function returns.
    outcome.file_output = file.bytes();
    outcome.body_status = oldfmt_convert_body(c.kind->kind, c.body.data(), c.body.size(), c.user_mark == 'U', &body);
    outcome.body_output = body.bytes();
    oldfmt_file_info info{};
    info.struct_size = sizeof info;
    unsigned char* read_body = nullptr;
    // The status is not kept because reader_result already tells success from the different
    // failures. After a failure read_body is null, and freeing null does nothing.
    oldfmt_read(c.file.data(), c.file.size(), c.kind->container, &info, &read_body);
    oldfmt_free(read_body);
    outcome.reader_result = info.reader_result;
    outcome.read_body_length = info.body_length;
    return outcome;
}

// Eight threads convert the sample files at once, each starting at another
// file, and write their outputs into one directory: every result is the one
// a single thread gets, and the tool's bytes.
TEST(ApiThreads, ConvertAtOnceMatchesOneThreadAndTheTools) {
    // Called before any thread exists, so the samples are made and the tools run on the main
    // thread, and the workers only read the finished list.
    const std::vector<Case>& all = cases();
    std::vector<Outcome> alone;
    for (const Case& c : all) alone.push_back(convert_case(c));
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].tool.exit_status == 0) {
            ASSERT_EQ(alone[i].file_output, all[i].tool.output) << all[i].name;
        }

    constexpr int kThreads = 8;
    constexpr int kRounds = 2;
    TempDir dir;
    // Both tables get their full size before the threads start, and thread t writes only into row
    // t. No two threads touch the same element and no vector grows meanwhile, so no lock is
    // needed.
    std::vector<std::vector<Outcome>> seen(kThreads, std::vector<Outcome>(all.size()));
    std::vector<std::vector<int>> written(kThreads, std::vector<int>(all.size(), -1));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and outlives the threads, which are joined before the function
        // goes on.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                for (std::size_t n = 0; n < all.size(); ++n) {
                    // Spreads the starting points evenly and wraps around at the end. With 40
                    // cases and 8 threads, thread 3 starts at 3 * 40 / 8 = 15, goes on to 39 and
                    // then takes 0 to 14. Different kinds are thus converted at the same time.
                    const std::size_t i = (n + static_cast<std::size_t>(t) * all.size() / kThreads) % all.size();
                    seen[t][i] = convert_case(all[i]);
                    const Bytes& output = seen[t][i].file_output;
                    const std::string path = dir / (std::to_string(t) + "-" + std::to_string(i));
                    // The thread and case numbers make each path unique, but all files share one
                    // directory, so temporary names must not collide between threads. The second
                    // round replaces the files of the first.
                    written[t][i] = oldfmt_write_file(path.c_str(), output.data(), output.size());
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            SCOPED_TRACE("thread " + std::to_string(t) + ", " + all[i].name);
            // Compared as a plain truth value, since gtest would otherwise print whole file
            // contents as raw bytes when two outcomes differ.
            EXPECT_TRUE(seen[t][i] == alone[i]);
            EXPECT_EQ(written[t][i], OLDFMT_STATUS_OK);
            EXPECT_EQ(test::read_bytes(dir / (std::to_string(t) + "-" + std::to_string(i))), alone[i].file_output);
        }
    }
    EXPECT_EQ(entries(dir.path()).size(), kThreads * all.size()) << "no temporary file left behind";
}

}  // namespace
}  // namespace oldfmt

// The one spelling of an entry's path: "." and empty components dropped,
// a last "." refused; in place as well.
TEST(ApiEntryName, NormalizedNames) {
    const char* const kDot = "the entry's name ends in a \".\" component";
    const std::pair<std::string, const char*> cases[] = {
        {"x.bin", "x.bin"},         {"./x.bin", "x.bin"},     {"a//b.bin", "a/b.bin"}, {"a/./b.bin", "a/b.bin"},
        {"././a/.//b/", "a/b"},     {"dir/", "dir"},          {".x/x./..x", ".x/x./..x"}, {".", nullptr},
        {"a/.", nullptr},           {"./", nullptr},          {"a/./", nullptr},       {"./.", nullptr},
    };
    for (const auto& [name, normal] : cases) {
        SCOPED_TRACE(name);
        // The output buffer is exactly as long as the input, because dropping components can only
        // shorten a name. The length and the reason start with values that no correct call leaves
        // behind, so the checks show that both were written.
        std::string out(name.size(), '?');
        std::size_t length = 99;
        const char* reason = "unset";
        const oldfmt_status status = oldfmt_entry_name_normalize(name.data(), name.size(), out.data(), &length, &reason);
        if (normal == nullptr) {
            EXPECT_EQ(status, OLDFMT_STATUS_UNSAFE_NAME);
            EXPECT_STREQ(reason, kDot);
            EXPECT_EQ(length, 0u);
            continue;
        }
        ASSERT_EQ(status, OLDFMT_STATUS_OK);
        EXPECT_EQ(reason, nullptr);
        // The result is counted and not ended by a zero byte, so it is cut out by its length:
        // "a/./b.bin" has 9 bytes and leaves 7, "a/b.bin", with two old bytes after it in the
        // buffer.
        EXPECT_EQ(out.substr(0, length), normal);
        std::string same = name;
        // Input and output are the same memory here, which works as long as writing does not
        // overtake reading. The reason pointer is null, so it is optional.
        ASSERT_EQ(oldfmt_entry_name_normalize(same.data(), same.size(), same.data(), &length, nullptr), OLDFMT_STATUS_OK);
        EXPECT_EQ(same.substr(0, length), normal);
    }
    // The rule's own refusals come first, with their reasons.
    std::size_t length = 0;
    const char* reason = nullptr;
    char out[16];
    // This name has both a ".." component and a "." at its end. The reason must name the "..", so
    // the general rule is applied before normalizing.
    EXPECT_EQ(oldfmt_entry_name_normalize("a/../.", 6, out, &length, &reason), OLDFMT_STATUS_UNSAFE_NAME);
    EXPECT_STREQ(reason, "the entry's name has a \"..\" component");
    // An empty name is refused as unsafe even without an output buffer, while the last call below
    // gives invalid_argument for a missing buffer when there is something to write.
    EXPECT_EQ(oldfmt_entry_name_normalize("", 0, nullptr, &length, &reason), OLDFMT_STATUS_UNSAFE_NAME);
    EXPECT_STREQ(reason, "the entry has no name");
    EXPECT_EQ(oldfmt_entry_name_normalize("x", 1, out, nullptr, nullptr), OLDFMT_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(oldfmt_entry_name_normalize("x", 1, nullptr, &length, nullptr), OLDFMT_STATUS_INVALID_ARGUMENT);
}

// The one rule for names taken from archives (the command's and the page's).
TEST(ApiEntryName, TableOfNames) {
    const char* const kNoName = "the entry has no name";
    const char* const kControl = "the entry's name holds a control character";
    const char* const kBackslash = "the entry's name holds a backslash";
    const char* const kAbsolute = "the entry's name is an absolute path";
    const char* const kDotDot = "the entry's name has a \"..\" component";
    const char* const kC1 = "the entry's name holds a C1 control character";
    const char* const kBidi = "the entry's name holds a bidirectional formatting character";
    struct Case {
        // The name is a std::string with its own length, so it can hold a zero byte; the row with
        // "a\0b.dat" passes 7 explicitly, since a plain literal would stop at the zero.
        std::string name;
        const char* reason;  // null: used as it stands
    };
    // The byte rows test the edges of ranges in UTF-8. C2 80 to C2 9F are the C1 controls and C2
    // A0 is just past them. E2 80 8E and 8F, AA to AE, and E2 81 A6 to A9 are formatting
    // characters, while their neighbours 8B, A9, AF and A5 must pass. Sequences cut short are not
    // matched. The last three rows fix the order: control character, backslash, absolute path,
    // "..".
    const Case cases[] = {
        {"x.dat", nullptr},
        {"dir/sub/x.dat", nullptr},
        {"./x.dat", nullptr},
        {"..x/x..dat/...", nullptr},  // dots that are not a ".." component
        {"a..", nullptr},
        {"dir/", nullptr},
        {"\xC3\xA9t\xC3\xA9.dat", nullptr},
        {"\xFF\xFE.dat", nullptr},  // not UTF-8: escaped when shown, not refused
        {"1:x.dat", nullptr},         // a digit is no drive
        {"", kNoName},
        {"a\nb.dat", kControl},
        {std::string("a\0b.dat", 7), kControl},
        {"\x1B[31m.dat", kControl},
        {"x\x7F.dat", kControl},
        {"a\xC2\x80.dat", kC1},
        {"a\xC2\x9F.dat", kC1},
        {"\xC2\x85", kC1},
        {"a\xC2\xA0.dat", nullptr},  // no-break space: text
        {"a\xC2", nullptr},          // cut short: not UTF-8, escaped when shown
        {"a\xD8\x9C.dat", kBidi},
        {"a\xE2\x80\x8E.dat", kBidi},
        {"a\xE2\x80\x8F.dat", kBidi},
        {"a\xE2\x80\xAA.dat", kBidi},
        {"txt.\xE2\x80\xAEnib.exe", kBidi},
        {"a\xE2\x81\xA6.dat", kBidi},
        {"a\xE2\x81\xA9", kBidi},
        {"a\xE2\x80\x8B.dat", nullptr},  // zero-width space: no direction
        {"a\xE2\x80\xA9.dat", nullptr},
        {"a\xE2\x81\xA5.dat", nullptr},
        {"a\xE2\x80\xAF.dat", nullptr},
        {"a\xE2\x80", nullptr},
        {"dir\\x.dat", kBackslash},
        {"\\\\server\\x.dat", kBackslash},
        {"/etc/x.dat", kAbsolute},
        {"//x.dat", kAbsolute},
        {"C:x.dat", kAbsolute},
        {"z:/x.dat", kAbsolute},
        {"..", kDotDot},
        {"../x.dat", kDotDot},
        {"a/../x.dat", kDotDot},
        {"a/..", kDotDot},
        // The first problem in the order of the rule is the one told.
        {"/a/../\n", kControl},
        {"/a/..\\x", kBackslash},
        {"/../x", kAbsolute},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Not null at the start, so an accepted name proves that the call clears the reason
        // instead of leaving an old one behind.
        const char* reason = "unset";
        const oldfmt_status status = oldfmt_entry_name_check(c.name.data(), c.name.size(), &reason);
        if (c.reason == nullptr) {
            EXPECT_EQ(status, OLDFMT_STATUS_OK);
            EXPECT_EQ(reason, nullptr);
        } else {
            EXPECT_EQ(status, OLDFMT_STATUS_UNSAFE_NAME);
            EXPECT_STREQ(reason, c.reason);
        }
        // Asking without a reason must not change the verdict.
        EXPECT_EQ(oldfmt_entry_name_check(c.name.data(), c.name.size(), nullptr), status);
    }
    // Only the bytes given count: a name cut before its problem is fine.
    EXPECT_EQ(oldfmt_entry_name_check("x.dat\n", 5, nullptr), OLDFMT_STATUS_OK);
    // Null with length 0 is an empty name and gets the rule's refusal. Null with length 1 claims a
    // byte that is not there, which is an error in the call and gives a different status.
    EXPECT_EQ(oldfmt_entry_name_check(nullptr, 0, nullptr), OLDFMT_STATUS_UNSAFE_NAME);
    EXPECT_EQ(oldfmt_entry_name_check(nullptr, 1, nullptr), OLDFMT_STATUS_INVALID_ARGUMENT);
    // A refused name's report is a failed result with the rule's reason.
    oldfmt_report* report = nullptr;
    // The reason goes from the check straight into the report, so what a user reads there is the
    // rule's own text. The search for "component" below finds it through the message about "..".
    const char* reason = nullptr;
    ASSERT_EQ(oldfmt_entry_name_check("../x.dat", 8, &reason), OLDFMT_STATUS_UNSAFE_NAME);
    ASSERT_EQ(oldfmt_report_new_unread(OLDFMT_OPERATION_INFO, nullptr, OLDFMT_STATUS_UNSAFE_NAME, reason, &report),
              OLDFMT_STATUS_OK);
    EXPECT_EQ(oldfmt_report_outcome(report), OLDFMT_OUTCOME_FAILED);
    EXPECT_EQ(oldfmt_report_exit_status(report), 1);
    // Copied into a string before the report is freed, so the failure messages do not depend on
    // how long the report's own text lives.
    const std::string json = oldfmt_report_json(report, nullptr);
    EXPECT_NE(json.find("\"status\":\"unsafe_name\""), std::string::npos) << json;
    EXPECT_NE(json.find("component"), std::string::npos) << json;
    oldfmt_report_free(report);
}
