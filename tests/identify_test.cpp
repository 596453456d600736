// Identification of data files by their bytes: the probes of each kind's
// layouts through the public API, over the sample files and over bodies built
// by hand where one byte decides.
#include <gtest/gtest.h>

#include <map>

#include "oldfmt/oldfmt.h"
#include "sample/samples.h"
#include "tests/chain_bytes.h"

namespace oldfmt::test {
namespace {

constexpr std::uint32_t bit(oldfmt_kind kind) { return std::uint32_t{1} << kind; }

std::uint32_t identify(const Bytes& file) {
    std::uint32_t mask = 0xDEAD;
    EXPECT_EQ(oldfmt_identify(file.data(), file.size(), &mask), OLDFMT_STATUS_OK);
    return mask;
}

Bytes sample_file(const sample::SampleFile& s) {
    TempDir dir;
    EXPECT_TRUE(sample::write_sample(dir.path().string(), s));
    return read_bytes(dir / s.name);
}

// Every sample file, with the kinds it is identified as, written out by hand.
// Structured kinds at their source and target versions are identified alone;
// bodies cut short are nobody's; tonebank and patternscene are never guessed.
TEST(Identify, EverySampleFile) {
    const std::map<std::string, std::uint32_t> expected = {
        {"keyframe_v9.bin", bit(OLDFMT_KIND_KEYFRAME)},
        {"initstat_v9.bin", bit(OLDFMT_KIND_INITSTAT)},
        {"setup_v11.bin", bit(OLDFMT_KIND_SETUP)},
        {"snapshot_v9.bin", bit(OLDFMT_KIND_SNAPSHOT)},
        {"keyss_v9.bin", bit(OLDFMT_KIND_KEYSS)},
        {"dmess_v7.bin", bit(OLDFMT_KIND_DMESS)},
        {"keymem_v3.bin", bit(OLDFMT_KIND_KEYMEM)},
        {"tonebank_v1.bin", 0},
        {"patternscene_v4.bin", 0},
        {"tonebank_v0.bin", 0},
        {"patternscene_vFF.bin", 0},
        {"keyframe_v13.bin", bit(OLDFMT_KIND_KEYFRAME)},
        {"keyframe_v13_no_groups.bin", bit(OLDFMT_KIND_KEYFRAME)},
        {"snapshot_v13.bin", bit(OLDFMT_KIND_SNAPSHOT)},
        {"snapshot_user_v13.bin", bit(OLDFMT_KIND_SNAPSHOT)},
        {"snapshot_v14.bin", 0},  // no layout is known at version 14
        {"keymem_v5.bin", bit(OLDFMT_KIND_KEYMEM)},
        {"keyss_v13.bin", bit(OLDFMT_KIND_KEYSS)},
        {"keyss_v13_code7000.bin", bit(OLDFMT_KIND_KEYSS)},
        {"dmess_v9.bin", bit(OLDFMT_KIND_DMESS)},
        {"dmess_v9_codeFFFF.bin", bit(OLDFMT_KIND_DMESS)},
        {"dmess_v9_notail.bin", bit(OLDFMT_KIND_DMESS)},
        {"initstat_v13.bin", bit(OLDFMT_KIND_INITSTAT)},
        {"initstat_v13_short.bin", 0},
        {"setup_v14.bin", bit(OLDFMT_KIND_SETUP)},
        {"setup_v14_short.bin", 0},
    };
    const auto samples = sample::make_samples();
    ASSERT_EQ(samples.size(), expected.size());
    for (const auto& s : samples) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(expected.count(s.name));
        EXPECT_EQ(identify(sample_file(s)), expected.at(s.name));
    }
}

// What the converter writes holds the older layout; the body it read holds
// the newer one and no other kind's.
TEST(Identify, ConverterOutputsHoldTheOlderLayout) {
    for (const auto& s : sample::make_samples()) {
        const ToolProfile& tool = *s.tool;
        if (!tool.source_version || s.body[3] != *tool.source_version || s.name.find("short") != std::string::npos)
            continue;
        SCOPED_TRACE(s.name);
        const int is_user = s.user_mark == 'U';
        EXPECT_EQ(oldfmt_probe(tool.kind, *tool.source_version, s.body.data(), s.body.size(), is_user), 1);
        oldfmt_conversion c{};
        c.struct_size = sizeof c;
        ASSERT_EQ(oldfmt_convert_body(tool.kind, s.body.data(), s.body.size(), is_user, &c), OLDFMT_STATUS_OK);
        EXPECT_EQ(oldfmt_probe(tool.kind, tool.target_id, c.output, c.output_size, is_user), 1);
        // Not the newer layout any more, and the wrong version for the older
        // layout before the conversion.
        EXPECT_EQ(oldfmt_probe(tool.kind, *tool.source_version, c.output, c.output_size, is_user), 0);
        EXPECT_EQ(oldfmt_probe(tool.kind, tool.target_id, s.body.data(), s.body.size(), is_user), 0);
        oldfmt_free(c.output);
        for (const ToolProfile& other : kToolTable) {
            if (&other == &tool || !other.source_version) continue;
            EXPECT_NE(oldfmt_probe(other.kind, s.body[3], s.body.data(), s.body.size(), is_user), 1) << other.kind_name;
        }
    }
}

// A snapshot's user mark picks its head: the same body is a user snapshot or
// not, never both.
TEST(Identify, SnapshotHeadFollowsTheUserMark) {
    const Bytes chain = record(46, 0, pattern(24, 1));
    Bytes plain = cat({pattern(172, 0x50), chain}), user = cat({pattern(590, 0x50), chain});
    plain[3] = user[3] = 13;
    EXPECT_EQ(oldfmt_probe(OLDFMT_KIND_SNAPSHOT, 13, plain.data(), plain.size(), 0), 1);
    EXPECT_EQ(oldfmt_probe(OLDFMT_KIND_SNAPSHOT, 13, plain.data(), plain.size(), 1), 0);
    EXPECT_EQ(oldfmt_probe(OLDFMT_KIND_SNAPSHOT, 13, user.data(), user.size(), 1), 1);
    EXPECT_EQ(oldfmt_probe(OLDFMT_KIND_SNAPSHOT, 13, user.data(), user.size(), 0), 0);
}

// Bodies that differ from an accepted one in the byte that decides.
TEST(Identify, ProbesRejectWhatTheLayoutDoesNotAccountFor) {
    auto keyframe = [](const Bytes& groups, std::uint16_t items, std::uint8_t item_kind) {
        Bytes body = pattern(416, 0x40);
        body[3] = 13;
        for (int e = 0; e < 18; ++e) body[160 + 12 * e] = body[161 + 12 * e] = 0xFF;
        store_be16(body, 14, items);  // count 0
        body[160] = 0;
        body[161] = item_kind;
        return cat({body, groups});
    };
    const Bytes base = cat({record(0x30, 1, pattern(24, 1)), record(0x6E, 0, pattern(64, 2))});
    const Bytes head = pattern(120, 9);
    const Bytes diff = cat({diff_record(0x30, 1, {{5, 1}}), diff_record(0x6E, 0, {})});
    struct Case {
        const char* what;
        Bytes body;
        int version;
        int expected;
    };
    const Case cases[] = {
        {"two items of kind 2", keyframe(cat({head, base, head, diff}), 2, 2), 13, 1},
        {"a byte after the last group", keyframe(cat({head, base, head, diff, Bytes{0}}), 2, 2), 13, 0},
        {"one item fewer than the count", keyframe(cat({head, base}), 2, 2), 13, 0},
        {"difference chain ends early", keyframe(cat({head, base, head, diff_record(0x30, 0, {})}), 2, 2), 13, 0},
        {"word index past the record", keyframe(cat({head, base, head, diff_record(0x30, 1, {{6, 1}}),
                                                     diff_record(0x6E, 0, {})}), 2, 2), 13, 0},
        {"unknown record type", keyframe(cat({head, record(0x05, 0, pattern(24, 1))}), 1, 2), 13, 0},
        {"item kind 4", keyframe(pattern(24, 1), 4, 4), 13, 0},
        {"plain items", keyframe(pattern(24, 1), 4, 1), 13, 1},
        {"a snapshot read as a keyframe", cat({[] { Bytes b = pattern(172, 0xF0); b[3] = 13; return b; }(),
                                               record(46, 0, pattern(244, 1), 13, 244)}), 13, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(oldfmt_probe(OLDFMT_KIND_KEYFRAME, c.version, c.body.data(), c.body.size(), 0), c.expected);
    }
}

TEST(Identify, FixedSizesAndVersionsWithoutALayout) {
    struct Case {
        oldfmt_kind kind;
        int version;
        std::size_t size;
        int expected;
    };
    const Case cases[] = {
        {OLDFMT_KIND_KEYSS, 13, 1132, 1},   {OLDFMT_KIND_KEYSS, 13, 1133, 0},   {OLDFMT_KIND_KEYSS, 9, 984, 1},
        {OLDFMT_KIND_DMESS, 9, 444, 1},     {OLDFMT_KIND_DMESS, 9, 360, 1},     {OLDFMT_KIND_DMESS, 9, 443, 0},
        {OLDFMT_KIND_DMESS, 7, 444, 0},     {OLDFMT_KIND_KEYMEM, 5, 347328, 1}, {OLDFMT_KIND_KEYMEM, 3, 268000, 1},
        {OLDFMT_KIND_INITSTAT, 13, 27164, 1}, {OLDFMT_KIND_INITSTAT, 9, 24760, 1}, {OLDFMT_KIND_SETUP, 14, 19092, 1},
        {OLDFMT_KIND_SETUP, 11, 19144, 1},  {OLDFMT_KIND_SETUP, 11, 19092, 0},
        {OLDFMT_KIND_KEYSS, 12, 1132, -1},  {OLDFMT_KIND_KEYSS, 5, 984, -1},    {OLDFMT_KIND_TONEBANK, 1, 4096, -1},
        {OLDFMT_KIND_PATTERNSCENE, 4, 100, -1}, {static_cast<oldfmt_kind>(9), 9, 100, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " v" + std::to_string(c.version) + " " + std::to_string(c.size));
        Bytes body = pattern(c.size, 0);
        body[3] = static_cast<std::uint8_t>(c.version);
        EXPECT_EQ(oldfmt_probe(c.kind, c.version, body.data(), body.size(), 0), c.expected);
    }
    // The version the probe is asked for must be the body's.
    Bytes keyss(1132, 0);
    keyss[3] = 9;
    EXPECT_EQ(oldfmt_probe(OLDFMT_KIND_KEYSS, 13, keyss.data(), keyss.size(), 0), 0);
    std::uint32_t mask = 7;
    EXPECT_EQ(oldfmt_identify(keyss.data(), 10, &mask), OLDFMT_STATUS_UNREADABLE);
    EXPECT_EQ(mask, 0u);
    EXPECT_EQ(oldfmt_identify(nullptr, 1, &mask), OLDFMT_STATUS_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace oldfmt::test
