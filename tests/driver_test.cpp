// The driver flow in-process, with stand-in converters, so its gate and its
// handling of converter results are seen apart from any real converter.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tool/driver.h"
#include "tests/test_util.h"

namespace oldfmt {
namespace {

using test::Bytes;
using test::TempDir;

struct Captured {
    int code;
    std::string out;
};

Captured run(const ToolProfile& tool, std::vector<std::string> args) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&text, &size);
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    const int code = run_tool(tool, argv, out);
    std::fclose(out);
    Captured c{code, std::string(text, size)};
    std::free(text);
    return c;
}

// What the stand-in converter saw on its last call.
struct Seen {
    int calls = 0;
    Bytes body;
    Bytes work;
    int is_user = -1;
} seen;
int result_to_return = 0;

int recording_converter(std::span<const std::uint8_t> body, std::span<std::uint8_t> work, bool is_user, LossSink*) {
    ++seen.calls;
    seen.body.assign(body.begin(), body.end());
    seen.work.assign(work.begin(), work.end());
    seen.is_user = is_user;
    work[0] = 0x42;  // the output's first byte tells that the converter wrote it
    return result_to_return;
}

const ToolProfile stand_in{OLDFMT_KIND_SNAPSHOT, "stand-in", "stand_in", 9, 13, false, recording_converter, true, true, nullptr};

class DriverFlow : public ::testing::Test {
protected:
    void SetUp() override {
        seen = Seen{};
        result_to_return = 3;
    }
    TempDir dir;
};

TEST_F(DriverFlow, ConverterSeesBodyAndFreshWorkBuffer) {
    const Bytes body{1, 2, 3, 13, 5, 6};
    test::write_data_file(dir / "in", stand_in, body, test::sample_header('U'));
    const auto r = run(stand_in, {"5.42", dir / "in", dir / "out"});
    EXPECT_EQ(r.code, kExitOk);
    EXPECT_EQ(r.out,
              "stand_in: target_id = 9 (V5.42)\n"
              "stand_in: in size = 6 (6h)\n"
              "stand_in: 13 -> 9\n"
              "stand_in: out size = 3 (3h)\n"
              "stand_in: ...OK!\n");
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.body, body);
    EXPECT_EQ(seen.work, Bytes(6 + 1024, 0xEE));
    EXPECT_EQ(seen.is_user, 1);
    // The output is the start of the work buffer; the plain pad bytes are 0xEE.
    const Bytes file = test::read_bytes(dir / "out");
    EXPECT_EQ(Bytes(file.begin() + 48, file.end()), (Bytes{0x42, 0xEE, 0xEE, 0xEE}));
}

TEST_F(DriverFlow, UserMarkOtherThanUIsNoUserFile) {
    test::write_data_file(dir / "in", stand_in, {0, 0, 0, 13}, test::sample_header('u'));
    run(stand_in, {"5.42", dir / "in", dir / "out"});
    EXPECT_EQ(seen.is_user, 0);
}

TEST_F(DriverFlow, ConverterFailureWritesNothing) {
    for (const int bad : {-1, -7, 1030 /* beyond the work buffer */}) {
        SCOPED_TRACE(bad);
        result_to_return = bad;
        test::write_data_file(dir / "in", stand_in, {0, 0, 0, 13, 9});
        const auto r = run(stand_in, {"5.42", dir / "in", dir / "sub/out"});
        EXPECT_EQ(r.code, kExitConvert);
        EXPECT_EQ(r.out,
                  "stand_in: target_id = 9 (V5.42)\n"
                  "stand_in: in size = 5 (5h)\n"
                  "stand_in: 13 -> 9\n"
                  "stand_in: convert error...\n");
        EXPECT_FALSE(std::filesystem::exists(dir / "sub"));
    }
}

// A copied plain body gets pad bytes of 0xEE whatever the input's were, for
// every length modulo 4.
TEST_F(DriverFlow, CopiedPlainBodyGetsEePadBytes) {
    for (std::size_t n = 4; n <= 8; ++n) {
        SCOPED_TRACE(n);
        Bytes body(n, 0x11);
        body[3] = 9;
        DataFileHeader header = test::sample_header();
        set_stored_length(header, static_cast<std::uint32_t>(n));
        Bytes file(48 + n + 3, 0x55);  // followed by more than any pad, and not 0xEE
        std::copy(header.begin(), header.end(), file.begin());
        std::copy(body.begin(), body.end(), file.begin() + 48);
        test::write_bytes(dir / "in", file);
        ASSERT_EQ(run(stand_in, {"5.42", dir / "in", dir / "out"}).code, kExitOk);
        Bytes want = body;
        want.resize((n + 3) / 4 * 4, 0xEE);
        const Bytes out = test::read_bytes(dir / "out");
        EXPECT_EQ(Bytes(out.begin() + 48, out.end()), want);
    }
    EXPECT_EQ(seen.calls, 0);
}

TEST_F(DriverFlow, OnlyTheSourceVersionReachesTheConverter) {
    struct Case {
        std::uint8_t version;
        int code;
    } cases[] = {{9, kExitOk}, {0, kExitOk}, {0x80, kExitOk}, {0xFF, kExitOk},
                 {10, kExitUnsupported}, {12, kExitUnsupported}, {14, kExitUnsupported}, {0x7F, kExitUnsupported}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.version});
        test::write_data_file(dir / "in", stand_in, {7, 7, 7, c.version, 7});
        EXPECT_EQ(run(stand_in, {"5.42", dir / "in", dir / "out"}).code, c.code);
    }
    EXPECT_EQ(seen.calls, 0);
}

}  // namespace
}  // namespace oldfmt
