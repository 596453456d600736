#include "convert/diff_coding.h"

#include <gtest/gtest.h>

#include "tests/chain_bytes.h"

namespace oldfmt::test {
namespace {

// Encodes `chain` against `base` at offset 3 of a buffer of `room` bytes;
// returns the difference chain written, or fails the test.
Bytes encode(const Bytes& base, const Bytes& chain, std::size_t room = 4096) {
    Bytes buffer(room, 0xEE);
    std::int32_t position = 3;
    EXPECT_EQ(data2diff(base, chain, buffer, &position), 0);
    return Bytes(buffer.begin() + 3, buffer.begin() + position);
}

// Decodes `diff` against `base`; expects `result` and the position at the end
// of `consumed` bytes of diff; returns the destination (0xEE where unwritten).
Bytes decode(const Bytes& base, const Bytes& diff, int result, std::size_t consumed) {
    const Bytes buffer = cat({Bytes{9, 9}, diff, Bytes{9}});
    Bytes destination(base.size(), 0xEE);
    std::int32_t position = 2;
    EXPECT_EQ(diff2data(base, destination, buffer, &position), result);
    EXPECT_EQ(position, static_cast<std::int32_t>(2 + consumed));
    return destination;
}

TEST(DiffCoding, WorkedExampleEncodesToFourteenBytesAndDecodesBack) {
    const Bytes base = cat({record(0x30, 1, words({1, 2, 3, 4, 5, 6})), record(0x2E, 0, words({7, 7}))});
    const Bytes item = cat({record(0x30, 1, words({1, 2, 4, 4, 5, 6})), record(0x2E, 0, words({7, 7}))});
    const Bytes diff = encode(base, item);
    const Bytes expected = {0x00, 0x07, 0x13, 0x09, 0x00, 0x01, 0x30, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01,
                            // the equal second record: count 0, its type, flag 0
                            0x00, 0x07, 0x13, 0x09, 0x00, 0x00, 0x2E, 0x00};
    EXPECT_EQ(diff, expected);
    EXPECT_EQ(decode(base, diff, 0, diff.size()), item);
}

TEST(DiffCoding, DeltasWrapBothWays) {
    const Bytes base = record(0x30, 0, words({0xFFFFFFFF, 5, 9}));
    const Bytes item = record(0x30, 0, words({1, 3, 9}));
    const Bytes diff = encode(base, item);
    EXPECT_EQ(diff, diff_record(0x30, 0, {{0, 2}, {1, 0xFFFFFFFE}}));
    EXPECT_EQ(decode(base, diff, 0, diff.size()), item);
}

// The encoder skips stretches of 64 equal words whole. A record of 313 words
// (four whole stretches and part of a fifth) and two trailing bytes, second in
// its chain, that differs from its base in any one word gets exactly that
// word's entry; differing on both sides of every stretch boundary, it gets all
// those entries in ascending order. The trailing bytes belong to no word and
// are never compared.
TEST(DiffCoding, EveryWordOfALongRecordIsCompared) {
    const Bytes first = record(0x30, 1, words({1, 2, 3}));
    const Bytes body = pattern(4 * 313 + 2, 0x40);
    auto differing_in = [&](std::initializer_list<std::uint16_t> indices) {
        Bytes changed = body;
        for (const std::uint16_t k : indices) store_be32(changed, 4 * k, load_be32(body, 4 * k) + k + 1);
        changed[4 * 313] ^= 0xFF;
        return encode(cat({first, record(0x69, 0, body)}), cat({first, record(0x69, 0, changed)}));
    };
    for (std::uint16_t k = 0; k < 313; ++k)
        ASSERT_EQ(differing_in({k}), cat({diff_record(0x30, 1, {}), diff_record(0x69, 0, {{k, k + 1u}})}))
            << "word " << k;
    EXPECT_EQ(differing_in({0, 63, 64, 127, 128, 191, 192, 255, 256, 312}),
              cat({diff_record(0x30, 1, {}),
                   diff_record(0x69, 0, {{0, 1}, {63, 64}, {64, 65}, {127, 128}, {128, 129}, {191, 192}, {192, 193},
                                         {255, 256}, {256, 257}, {312, 313}})}));
}

TEST(DiffCoding, EqualChainGivesCountZeroRecordsAndAnExactCopy) {
    const Bytes base = cat({record(0x40, 1, words({1, 2})), record(0x41, 0xFF, Bytes(5, 3)), record(0x42, 0, {})});
    const Bytes diff = encode(base, base);
    EXPECT_EQ(diff, cat({diff_record(0x40, 1, {}), diff_record(0x41, 0xFF, {}), diff_record(0x42, 0, {})}));
    EXPECT_EQ(decode(base, diff, 0, diff.size()), base);
}

TEST(DiffCoding, TrailingBytesOfALengthNotAMultipleOfFourComeFromTheBase) {
    const Bytes tail_base = {0xA1, 0xA2};
    const Bytes tail_item = {0xB1, 0xB2};
    const Bytes base = record(0x30, 0, cat({words({1, 2, 3, 4, 5, 6}), tail_base}));  // L = 26
    const Bytes item = record(0x30, 0, cat({words({1, 2, 3, 4, 5, 7}), tail_item}));
    const Bytes diff = encode(base, item);
    EXPECT_EQ(diff, diff_record(0x30, 0, {{5, 1}}));
    EXPECT_EQ(decode(base, diff, 0, diff.size()), record(0x30, 0, cat({words({1, 2, 3, 4, 5, 7}), tail_base})));
    // Word 6 would take the trailing bytes and the byte after the record.
    const Bytes bad = diff_record(0x30, 0, {{6, 1}});
    decode(base, bad, -1, 0);
}

TEST(DiffCoding, DecoderTakesAnyOrderRepeatedIndicesAndIgnoresMarkersAndType) {
    const Bytes base = record(0x30, 0, words({10, 20, 30, 40}));
    Bytes diff = diff_record(0x99, 0, {{3, 1}, {0, 2}, {3, 0xFFFFFFFF}, {3, 5}});
    diff[0] = 0xAA;
    diff[3] = 0xBB;
    EXPECT_EQ(decode(base, diff, 0, diff.size()), record(0x30, 0, words({12, 20, 30, 45})));
}

TEST(DiffCoding, DecodingStopsAtWhicheverChainEndsFirst) {
    const Bytes first = record(0x30, 1, words({1, 2}));
    const Bytes rebuilt_first = record(0x30, 1, words({1, 3}));
    const Bytes base = cat({first, record(0x31, 0, words({3}))});
    // The difference chain ends after its first record, the base chain goes on.
    const Bytes short_diff = cat({diff_record(0x30, 0, {{1, 1}}), diff_record(0x31, 0, {})});
    Bytes expected = cat({rebuilt_first, Bytes(12, 0xEE)});
    EXPECT_EQ(decode(base, short_diff, kDiffChainsDiffer, 14), expected);
    // The base chain ends after its first record, the difference chain goes on.
    const Bytes one_record = record(0x30, 0, words({1, 2}));
    const Bytes long_diff = cat({diff_record(0x30, 1, {{1, 1}}), diff_record(0x31, 0, {})});
    expected = record(0x30, 0, words({1, 3}));
    EXPECT_EQ(decode(one_record, long_diff, kDiffChainsDiffer, 14), expected);
}

TEST(DiffCoding, RoundTripOfALongerChain) {
    Bytes base, item;
    std::uint32_t seed = 7;
    const std::size_t lengths[] = {24, 144, 0, 3, 384, 28};
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
        const std::uint8_t flag = i + 1 < std::size(lengths) ? 1 : 0;
        Bytes body(lengths[i]), changed(lengths[i]);
        for (std::size_t b = 0; b < body.size(); ++b) {
            seed = seed * 1103515245 + 12345;
            body[b] = static_cast<std::uint8_t>(seed >> 16);
            changed[b] = (seed >> 8) % 5 == 0 ? static_cast<std::uint8_t>(body[b] ^ (seed >> 24)) : body[b];
        }
        base = cat({base, record(static_cast<std::uint8_t>(0x2E + i), flag, body)});
        item = cat({item, record(static_cast<std::uint8_t>(0x2E + i), flag, changed)});
    }
    const Bytes diff = encode(base, item);
    // Headers and trailing bytes of the 3-byte record come from the base.
    Bytes expected = item;
    std::copy_n(base.begin() + 8 + 24 + 8 + 144 + 8, 8 + 3, expected.begin() + 8 + 24 + 8 + 144 + 8);
    EXPECT_EQ(decode(base, diff, 0, diff.size()), expected);
}

// Later items rebuilt one after another onto one copy of the base chain give
// what diff2data gives, whatever the previous item changed, with the same
// results and positions; undoing an item, even one that failed halfway,
// gives back the base chain.
TEST(DiffCoding, RebuildingOntoTheBaseAndUndoingMatchDiff2data) {
    const Bytes base = cat({record(0x30, 1, words({1, 2, 3})), record(0x31, 0, words({4, 5}))});
    const Bytes diffs[] = {
        cat({diff_record(0x30, 1, {{2, 7}}), diff_record(0x31, 0, {{0, 1}, {0, 1}})}),
        // the word the previous item changed, with another delta
        cat({diff_record(0x30, 1, {{2, 0xFFFFFFFF}}), diff_record(0x31, 0, {})}),
        cat({diff_record(0x30, 1, {}), diff_record(0x31, 0, {})}),
        // word 2 of the second record lies past its body, after a word changed
        cat({diff_record(0x30, 1, {{1, 1}}), diff_record(0x31, 0, {{2, 1}})}),
        cat({diff_record(0x30, 1, {{0, 1}}), diff_record(0x31, 1, {})}),
    };
    Bytes onto = base;
    for (std::size_t i = 0; i < std::size(diffs); ++i) {
        const Bytes buffer = cat({Bytes{9}, diffs[i]});
        Bytes expected(base.size(), 0xEE);
        std::int32_t expected_position = 1, position = 1;
        const int result = diff2data(base, expected, buffer, &expected_position);
        EXPECT_EQ(diff2data_onto_base(base, onto, buffer, &position), result) << i;
        EXPECT_EQ(position, expected_position) << i;
        EXPECT_EQ(result, i < 3 ? 0 : i == 3 ? -1 : kDiffChainsDiffer) << i;
        if (result == 0) {
            EXPECT_EQ(onto, expected) << i;
        }
        EXPECT_EQ(undo_diff2data(base, onto, buffer, 1), result) << i;
        EXPECT_EQ(onto, base) << i;
    }
}

TEST(DiffCoding, OverrunsAreErrors) {
    const Bytes base = cat({record(0x30, 1, words({1, 2})), record(0x31, 0, words({3}))});
    const Bytes diff = cat({diff_record(0x30, 1, {{0, 1}}), diff_record(0x31, 0, {{0, 1}})});
    struct Case {
        const char* what;
        std::size_t base_size, destination_size, buffer_size;
    };
    const Case cases[] = {
        {"base record body cut", base.size() - 1, base.size(), diff.size()},
        {"base record header cut", 16 + 7, base.size(), diff.size()},
        {"destination too small", base.size(), base.size() - 1, diff.size()},
        {"DiffRecord entries cut", base.size(), base.size(), diff.size() - 1},
        {"DiffRecord head cut", base.size(), base.size(), 14 + 7},
    };
    for (const Case& c : cases) {
        Bytes destination(c.destination_size);
        std::int32_t position = 0;
        EXPECT_EQ(diff2data(std::span(base).first(c.base_size), destination, std::span(diff).first(c.buffer_size),
                            &position),
                  -1)
            << c.what;
        EXPECT_EQ(position, 0) << c.what;
    }
    Bytes destination(base.size());
    std::int32_t position = static_cast<std::int32_t>(diff.size()) + 1;
    EXPECT_EQ(diff2data(base, destination, diff, &position), -1) << "position past the buffer";
    position = -1;
    EXPECT_EQ(diff2data(base, destination, diff, &position), -1) << "negative position";

    const Bytes item = cat({record(0x30, 1, words({2, 2})), record(0x31, 0, words({4}))});
    for (std::size_t room : {diff.size() - 1, std::size_t{14 + 7}, std::size_t{5}}) {
        Bytes buffer(room);
        position = 0;
        EXPECT_EQ(data2diff(base, item, buffer, &position), -1) << "room " << room;
        EXPECT_EQ(position, 0);
    }
    Bytes buffer(64);
    position = 0;
    EXPECT_EQ(data2diff(base, std::span(item).first(item.size() - 1), buffer, &position), -1) << "chain cut";
    EXPECT_EQ(data2diff(std::span(base).first(base.size() - 1), item, buffer, &position), -1) << "base cut";
}

}  // namespace
}  // namespace oldfmt::test
