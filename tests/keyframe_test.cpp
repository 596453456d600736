#include "convert/keyframe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "convert/diff_coding.h"
#include "oldfmt/oldfmt.h"
#include "sample/samples.h"
#include "tests/chain_bytes.h"
#include "tests/kind_tools.h"

namespace oldfmt::test {
namespace {

// A version-13 keyframe body under construction: the 416-byte head with
// every group entry empty, then whatever is appended.
struct Keyframe {
    Bytes body = pattern(416, 0x40);

    Keyframe() {
        body[3] = 13;
        for (int i = 0; i < 9; ++i) count(i, 0);
        for (int e = 0; e < 18; ++e) entry(e, 0xFF, 0xFF);
    }
    void count(int index, std::uint16_t n) { store_be16(body, 4 + 10 + 2 * index, n); }
    void entry(int e, std::uint8_t count_index, std::uint8_t kind) {
        body[4 + 156 + 12 * e] = count_index;
        body[4 + 156 + 12 * e + 1] = kind;
    }
    void add(const Bytes& bytes) { body = cat({body, bytes}); }
    // The output's head: the input's with version 9.
    Bytes head9() const {
        Bytes head(body.begin(), body.begin() + 416);
        head[3] = 9;
        return head;
    }
};

// Converts `body` into a work buffer of `work_size` bytes; `out` receives the
// output (nothing on failure). Returns the converter's result.
int convert(const Bytes& body, Bytes& out, std::size_t work_size) {
    Bytes work(work_size, 0xEE);
    const int m = keyframe_13_9(body, work);
    out.assign(work.begin(), work.begin() + std::max(m, 0));
    return m;
}

Bytes convert_ok(const Bytes& body) {
    Bytes out;
    EXPECT_GE(convert(body, out, body.size() + 1024), 0);
    return out;
}

// Records of the types the tests use, and their version-9 form written out
// by hand: types 46 to 109 keep their bodies, 110 to 117 keep 28 bytes of 64
// with body byte 3 set to 1.
Bytes rec24(std::uint8_t flag, const Bytes& body) { return record(0x30, flag, body); }
Bytes rec64(std::uint8_t flag, const Bytes& body) { return record(0x6E, flag, body); }
Bytes rec64_v9(std::uint8_t flag, const Bytes& body, std::uint8_t type = 0x6E) {
    Bytes kept(body.begin(), body.begin() + 28);
    kept[3] = 1;
    return record(type, flag, kept, 9);
}
Bytes as_v9(Bytes rec) {
    rec[3] = 9;
    return rec;
}

// Six distinct words (a 24-byte body) and 16 words (a 64-byte body).
const Bytes kBody24 = words({10, 0xFFFFFFFE, 30, 40, 50, 60});
const Bytes kBody64 = pattern(64, 0x80);

// Entries: skipped ones in each order of the tests, two kind-1 groups around
// a three-item chain group, a one-item group, and a second chain group with
// its own base.
struct Fixture {
    Keyframe in;
    Bytes expected;

    Fixture() {
        in.count(0, 2);
        in.count(1, 3);
        in.count(2, 1);
        in.count(3, 0);
        in.count(4, 2);
        in.entry(0, 9, 2);     // count index out of range
        in.entry(1, 0, 1);     // two plain items
        in.entry(2, 1, 2);     // three items of kind 2
        in.entry(3, 3, 4);     // count 0: skipped whatever the kind
        in.entry(4, 0, 0xFF);  // empty kind with a valid, nonzero count
        in.entry(5, 0, 1);     // two more plain items
        in.entry(6, 2, 3);     // one item of kind 3
        in.entry(7, 4, 3);     // two items of kind 3
        in.entry(17, 0xFF, 0); // count index first: kind 0 is no error here

        const Bytes plain = pattern(12, 0x01), plain2 = pattern(12, 0x21);
        const Bytes h2[] = {pattern(120, 0), pattern(120, 1), pattern(120, 2)};
        const Bytes h3[] = {pattern(188, 3), pattern(188, 4), pattern(188, 5)};
        const Bytes base = cat({rec24(1, kBody24), rec64(0, kBody64)});
        const Bytes one = cat({record(0x6A, 0x80, pattern(140, 7), 13, 0), record(0x75, 0, pattern(64, 8))});
        const Bytes base7 = record(0x66, 0, pattern(144, 9));
        in.add(plain);
        in.add(cat({h2[0], base}));
        // Item 1: word 1 wraps (+5); in the 64-byte record a word that is
        // dropped (10) and the byte the conversion rewrites (body byte 3).
        in.add(cat({h2[1], diff_record(0x30, 1, {{1, 5}}), diff_record(0x6E, 0, {{10, 1}, {0, 0x10}})}));
        // Item 2: repeated index 2 and a dropped word 12.
        in.add(cat({h2[2], diff_record(0x30, 1, {}),
                    diff_record(0x6E, 0, {{2, 0x01000000}, {12, 7}, {2, 0x01000000}})}));
        in.add(plain2);
        in.add(cat({h3[0], one}));
        in.add(cat({h3[1], base7}));
        in.add(cat({h3[2], diff_record(0x66, 0, {{35, 1}})}));

        expected = cat({in.head9(), plain,
                        h2[0], as_v9(rec24(1, kBody24)), rec64_v9(0, kBody64),
                        h2[1], diff_record(0x30, 1, {{1, 5}}), diff_record(0x6E, 0, {}),
                        h2[2], diff_record(0x30, 1, {}), diff_record(0x6E, 0, {{2, 0x02000000}}),
                        plain2,
                        h3[0], as_v9(record(0x6A, 0x80, pattern(140, 7), 13, 0)), rec64_v9(0, pattern(64, 8), 0x75),
                        h3[1], as_v9(base7),
                        h3[2], diff_record(0x66, 0, {{35, 1}})});
    }
};

TEST(Keyframe, HeadOnlyWhenNoEntryIsInUse) {
    Keyframe k;
    k.count(0, 5);
    k.entry(0, 0xFF, 2);
    k.entry(1, 9, 1);
    k.entry(2, 0, 0xFF);
    k.entry(3, 1, 2);  // count 1 is 0
    k.add(pattern(10, 0));  // trailing bytes no entry describes are not copied
    EXPECT_EQ(convert_ok(k.body), k.head9());
}

TEST(Keyframe, GroupsInEntryOrderWithLaterItemsRecodedAgainstTheConvertedBase) {
    const Fixture f;
    EXPECT_EQ(convert_ok(f.in.body), f.expected);
}

TEST(Keyframe, DifferencesThatTheEffectBlockConversionDropsVanish) {
    Bytes base_body = pattern(8888, 0x55);
    store_be16(base_body, 6896, 0x7000);  // first CodeBlock's code
    Bytes item_body = base_body;
    store_be32(item_body, 4, load_be32(item_body, 4) + 3);  // kept word 1
    item_body[1324 + 3] ^= 1;                                 // KeyMemBlock 0 version, set to 3
    item_body[1324 + 498] ^= 1;                               // not written: 0xEE on both sides
    item_body[1324 + 600] ^= 1;                               // dropped tail of KeyMemBlock 0
    store_be16(item_body, 6896, 0x7ABC);                      // both codes become 0x1001
    item_body[6896 + 5] ^= 1;                                 // set to 0 on both sides
    const Bytes base = record(0x01, 0, base_body);
    Bytes diff(4096);
    std::int32_t position = 0;
    ASSERT_EQ(data2diff(base, record(0x01, 0, item_body), diff, &position), 0);
    diff.resize(static_cast<std::size_t>(position));

    Keyframe k;
    k.count(8, 2);
    k.entry(0, 8, 2);
    k.add(cat({pattern(120, 0), base, pattern(120, 1), diff}));

    // The pattern's codes after the first: 0x1D1E, 0xF5F6, 0xCDCE, 0xA5A6,
    // 0x7D7E, 0x5556, 0x2D2E and 0x0506.
    const std::uint16_t codes9[9] = {0x1001, 0x1D1E, 0x1001, 0x1001, 0x1001, 0x1001, 0x5556, 0x2D2E, 0x0506};
    Bytes base9 = record(0x01, 0, expected_effect_me(base_body, codes9), 9);
    EXPECT_EQ(convert_ok(k.body), cat({k.head9(), pattern(120, 0), base9, pattern(120, 1),
                                       diff_record(0x01, 0, {{1, 3}})}));
}

TEST(Keyframe, MalformedBodiesFail) {
    // One group of two kind-2 items, changed by each case.
    struct Case {
        const char* what;
        std::uint8_t kind = 2;
        Bytes base = cat({rec24(1, kBody24), rec64(0, kBody64)});
        Bytes diff = cat({diff_record(0x30, 1, {{1, 1}}), diff_record(0x6E, 0, {{14, 1}})});
    };
    const Case cases[] = {
        {"item kind 0", 0},
        {"item kind 4", 4},
        {"item kind 7", 7},
        {.what = "unknown record type", .base = cat({rec24(1, kBody24), record(0x76, 0, kBody64)})},
        // Walked by its length field, the chain would still decode and convert.
        {.what = "length field unlike the type's size", .base = cat({rec24(1, kBody24), record(0x6E, 0, kBody64, 13, 60)})},
        {.what = "word index past the record", .diff = cat({diff_record(0x30, 1, {{6, 1}}), diff_record(0x6E, 0, {})})},
        {.what = "difference chain ends first", .diff = diff_record(0x30, 0, {})},
        {.what = "difference chain goes on",
         .diff = cat({diff_record(0x30, 1, {}), diff_record(0x6E, 1, {}), diff_record(0x30, 0, {})})},
    };
    for (const Case& c : cases) {
        Keyframe k;
        k.count(0, 2);
        k.entry(5, 0, c.kind);
        k.add(cat({pattern(120, 0), c.base, pattern(120, 1), c.diff}));
        Bytes out;
        EXPECT_EQ(convert(k.body, out, k.body.size() + 1024), -1) << c.what;
    }
    Bytes out;
    EXPECT_EQ(convert(Bytes(415, 13), out, 415 + 1024), -1) << "shorter than the head";
}

TEST(Keyframe, BodiesCutShortAndWorkBuffersTooSmallFail) {
    const Fixture f;
    const Bytes& body = f.in.body;
    Bytes out;
    // Every cut lands in an item, item head, record or DiffRecord.
    for (std::size_t n = 0; n < body.size(); ++n)
        ASSERT_EQ(convert(Bytes(body.begin(), body.begin() + n), out, n + 1024), -1) << "body cut to " << n;
    for (std::size_t size = 0; size < f.expected.size(); ++size)
        ASSERT_EQ(convert(body, out, size), -1) << "work buffer of " << size;
    EXPECT_EQ(convert(body, out, f.expected.size()), static_cast<int>(f.expected.size()));
}

// The sample files, with every item kind and record type, convert with the
// tool too; the head comes out with version 9.
TEST(Keyframe, ToolConvertsTheSampleFiles) {
    TempDir dir;
    for (const auto& sample : sample::make_samples()) {
        if (sample.tool != &tool_profile(OLDFMT_KIND_KEYFRAME) || sample.body[3] != 13) continue;
        ASSERT_TRUE(sample::write_sample(dir.path().string(), sample));
        const RunResult r =
            run_binary(tool_path("oldfmt_timeline"), {"5.45", dir / sample.name, dir / ("out/" + sample.name)});
        EXPECT_EQ(r.status, 0) << sample.name << "\n" << r.out;
        Bytes head(sample.body.begin(), sample.body.begin() + 416);
        head[3] = 9;
        const Bytes out = read_body(dir / ("out/" + sample.name), tool_profile(OLDFMT_KIND_KEYFRAME));
        EXPECT_EQ(Bytes(out.begin(), out.begin() + std::min<std::size_t>(out.size(), 416)), head) << sample.name;
    }
}

// The library's C API and `oldfmt convert` give the bytes written out by hand
// too, not merely the same bytes as the tool.
TEST(Keyframe, ApiAndOldfmtGiveTheBytesWrittenOutByHand) {
    const Fixture f;
    TempDir dir;
    const ToolProfile& keyframe = tool_profile(OLDFMT_KIND_KEYFRAME);
    write_data_file(dir / "in.bin", keyframe, f.in.body);
    const Bytes file = read_bytes(dir / "in.bin");

    for (const int kind : {static_cast<int>(OLDFMT_KIND_KEYFRAME), OLDFMT_KIND_AUTO}) {
        const oldfmt_convert_options options{sizeof options, "5.45", kind, 0};
        oldfmt_conversion result{};
        result.struct_size = sizeof result;
        ASSERT_EQ(oldfmt_convert(file.data(), file.size(), &options, &result), OLDFMT_STATUS_OK) << kind;
        EXPECT_EQ(result.kind, OLDFMT_KIND_KEYFRAME);
        write_bytes(dir / "api.bin", Bytes(result.output, result.output + result.output_size));
        oldfmt_free(result.output);
        EXPECT_EQ(read_body(dir / "api.bin", keyframe), f.expected) << kind;
    }

    const RunResult r = run_binary(tool_path("oldfmt"), {"convert", "--release", "5.45", "-o", dir / "out", dir / "in.bin"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_body(dir / "out/in.bin", keyframe), f.expected);
}

}  // namespace

// The fixture's body, and the same with one more group entry in use, which
// the conversion refuses.
std::vector<KindToolCase> keyframe_tool_cases() {
    const Fixture f;
    Keyframe bad = f.in;
    bad.entry(6, 2, 4);
    const auto sizes = [](std::size_t in) {
        char text[96];
        std::snprintf(text, sizeof text, "oldfmt_timeline: in size = %zu (%zXh)\n", in, in);
        return std::string("oldfmt_timeline: target_id = 9 (V5.45)\n") + text + "oldfmt_timeline: 13 -> 9\n";
    };
    char out_size[64];
    std::snprintf(out_size, sizeof out_size, "oldfmt_timeline: out size = %zu (%zXh)\n", f.expected.size(),
                  f.expected.size());
    return {
        {"groups of every kind", OLDFMT_KIND_KEYFRAME, f.in.body, ' ', 0,
         sizes(f.in.body.size()) + out_size + "oldfmt_timeline: ...OK!\n", f.expected},
        {"group entry 6 taken as count 2, item kind 4", OLDFMT_KIND_KEYFRAME, bad.body, ' ', 252,
         sizes(bad.body.size()) + "oldfmt_timeline: convert error...\n", std::nullopt},
    };
}

}  // namespace oldfmt::test
