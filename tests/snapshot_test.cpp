#include "convert/snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "convert/converter.h"
#include "sample/samples.h"
#include "tests/chain_bytes.h"

namespace oldfmt {
namespace {

using test::append_record;
using test::Bytes;

constexpr std::size_t kHead = 172, kUserHead = 590;  // where the chain starts at version 13

class Snapshot : public testing::Test {
protected:
    int convert(const Bytes& body, int is_user, Bytes& work) {
        work.assign(body.size() + kWorkSlack, kFill);
        return snapshot_13_9(body, work, is_user != 0);
    }
};

// A head of pattern bytes (version 13, bytes 19 and 279 neither 2 nor 0)
// followed by `chain`, placed after the head of the layout `is_user` names.
Bytes snapshot_body(int is_user, const Bytes& chain) {
    Bytes body(is_user ? kUserHead : kHead);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 13 + 1);
    body[3] = 13;
    body[19] = 0x77;
    if (is_user) body[279] = 0x66;
    body.insert(body.end(), chain.begin(), chain.end());
    return body;
}

// 622 bytes that hold a one-record chain (type 46, flag 0) after either head,
// so the same body converts under both layouts.
Bytes both_layouts_body() {
    Bytes record;
    append_record(record, 46, 0, 24);
    Bytes body = snapshot_body(1, record);
    std::copy(record.begin(), record.end(), body.begin() + kHead);
    return body;
}

// What both_layouts_body() becomes: 204 bytes as a plain snapshot, 316 as a
// user snapshot, whose head block loses its bytes 264 to 569.
Bytes both_layouts_converted(int is_user) {
    const Bytes body = both_layouts_body();
    Bytes want(body.begin(), body.begin() + (is_user ? 280 : 204));
    if (is_user) want.insert(want.end(), body.begin() + 586, body.end());
    want[3] = 9;
    want[19] = 2;
    if (is_user) want[279] = 0;
    want[(is_user ? 284 : 172) + 3] = 9;  // the record header's version
    return want;
}

TEST_F(Snapshot, ConvertsTheHeadOfEachLayout) {
    const Bytes body = both_layouts_body();
    for (int is_user : {0, 1}) {
        SCOPED_TRACE(is_user ? "user" : "plain");
        Bytes work;
        const Bytes want = both_layouts_converted(is_user);
        ASSERT_EQ(convert(body, is_user, work), static_cast<int>(want.size()));
        EXPECT_EQ(Bytes(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(want.size())), want);
        EXPECT_TRUE(std::all_of(work.begin() + static_cast<std::ptrdiff_t>(want.size()), work.end(),
                                [](std::uint8_t b) { return b == kFill; }));
    }
}

TEST_F(Snapshot, OutputLengthIsTheHeadPlusTheConvertedChain) {
    Bytes chain;
    append_record(chain, 1, 1, 8888);
    append_record(chain, 110, 0, 64);
    for (int is_user : {0, 1}) {
        SCOPED_TRACE(is_user ? "user" : "plain");
        const Bytes body = snapshot_body(is_user, chain);
        Bytes work;
        // The EffectMe record loses 1184 bytes, the 64-byte one 36, a user head 306.
        EXPECT_EQ(convert(body, is_user, work), static_cast<int>(body.size()) - 1184 - 36 - (is_user ? 306 : 0));
    }
}

TEST_F(Snapshot, FailsOnAShortHeadOrABadChain) {
    Bytes unknown, cut;
    append_record(unknown, 46, 1, 24);
    append_record(unknown, 0, 0, 24);
    append_record(cut, 46, 0, 23);
    struct Case {
        const char* what;
        int is_user;
        Bytes body;
    };
    const Case cases[] = {
        {"plain body shorter than its head", 0, Bytes(171, 13)},
        {"user body shorter than its head", 1, Bytes(589, 13)},
        {"no chain after the head", 0, snapshot_body(0, {})},
        {"unknown record type", 0, snapshot_body(0, unknown)},
        {"user chain with an unknown type", 1, snapshot_body(1, unknown)},
        {"record body cut short", 1, snapshot_body(1, cut)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes work;
        EXPECT_EQ(convert(c.body, c.is_user, work), -1);
    }
}

TEST_F(Snapshot, EverySampleConverts) {
    for (const auto& sample : sample::make_samples()) {
        if (sample.tool != &tool_profile(OLDFMT_KIND_SNAPSHOT) || sample.body[3] != 13) continue;
        SCOPED_TRACE(sample.name);
        Bytes work;
        // The sample chains hold four EffectMe records and two 64-byte ones.
        const int shrink = 4 * 1184 + 2 * 36 + (sample.user_mark == 'U' ? 306 : 0);
        EXPECT_EQ(convert(sample.body, sample.user_mark == 'U', work), static_cast<int>(sample.body.size()) - shrink);
    }
}

// The benchmarks' inputs are bodies of 1 MiB and more; the snapshot among them
// (110 rounds of the sample chain, user layout) converts whole.
TEST_F(Snapshot, LargeSamplesConvert) {
    for (const auto& sample : sample::make_large_samples()) {
        SCOPED_TRACE(sample.name);
        EXPECT_GE(sample.body.size(), std::size_t{1} << 20);
        if (sample.tool != &tool_profile(OLDFMT_KIND_SNAPSHOT)) continue;
        Bytes work;
        const int shrink = 110 * (4 * 1184 + 2 * 36) + 306;
        EXPECT_EQ(convert(sample.body, 1, work), static_cast<int>(sample.body.size()) - shrink);
    }
}

// The tool itself: the user mark in the file header picks the layout.
TEST(SnapshotTool, ConvertsByTheUserMark) {
    struct Case {
        std::uint8_t user_mark;
        const char* out_size_line;
    };
    const Case cases[] = {{' ', "oldfmt_scene: out size = 204 (CCh)\n"},
                          {'u', "oldfmt_scene: out size = 204 (CCh)\n"},
                          {'U', "oldfmt_scene: out size = 316 (13Ch)\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "user mark '" << c.user_mark << "'");
        test::TempDir dir;
        test::write_data_file(dir / "in.bin", tool_profile(OLDFMT_KIND_SNAPSHOT), both_layouts_body(), test::sample_header(c.user_mark));
        const auto run = test::run_binary(test::tool_path("oldfmt_scene"), {"5.45", dir / "in.bin", dir / "out/x.bin"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, std::string("oldfmt_scene: target_id = 9 (V5.45)\n"
                                       "oldfmt_scene: in size = 622 (26Eh)\n"
                                       "oldfmt_scene: 13 -> 9\n") +
                               c.out_size_line + "oldfmt_scene: ...OK!\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(test::read_body(dir / "out/x.bin", tool_profile(OLDFMT_KIND_SNAPSHOT)), both_layouts_converted(c.user_mark == 'U'));
    }
}

TEST(SnapshotTool, ReportsAConversionErrorAndWritesNothing) {
    Bytes unknown;
    append_record(unknown, 46, 1, 24);
    append_record(unknown, 118, 0, 24);
    struct Case {
        std::uint8_t user_mark;
        Bytes body;
        const char* in_size_line;
    };
    const Case cases[] = {
        {' ', snapshot_body(0, unknown), "oldfmt_scene: in size = 236 (ECh)\n"},
        {'U', Bytes(500, 13), "oldfmt_scene: in size = 500 (1F4h)\n"},  // shorter than a user head
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in_size_line);
        test::TempDir dir;
        test::write_data_file(dir / "in.bin", tool_profile(OLDFMT_KIND_SNAPSHOT), c.body, test::sample_header(c.user_mark));
        const auto run = test::run_binary(test::tool_path("oldfmt_scene"), {"5.45", dir / "in.bin", dir / "out/x.bin"});
        EXPECT_EQ(run.status, 252);
        EXPECT_EQ(run.out, std::string("oldfmt_scene: target_id = 9 (V5.45)\n") + c.in_size_line +
                               "oldfmt_scene: 13 -> 9\n"
                               "oldfmt_scene: convert error...\n");
        EXPECT_EQ(run.err, "");
        EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    }
}

}  // namespace
}  // namespace oldfmt
