#include "convert/record_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "convert/blocks.h"
#include "convert/converter.h"
#include "tests/chain_bytes.h"

namespace oldfmt {
namespace {

using test::append_record;
using test::Bytes;
using test::kOddLength;

struct Converted {
    int rc;
    std::int32_t consumed, produced;
    Bytes dst;
};

// Converts into a destination of `room` bytes (default: the source size) that
// starts all 0xEE, with counts that start at garbage.
Converted convert(const Bytes& src, std::size_t room) {
    Converted r{0, -77, -77, Bytes(room, kFill)};
    r.rc = motidashi_13_9(src, &r.consumed, r.dst, &r.produced);
    return r;
}
Converted convert(const Bytes& src) { return convert(src, src.size()); }

// The converted header: the source header with byte 3 = 9 and length field
// `length`.
void expect_header(const Bytes& dst, std::size_t to, const Bytes& src, std::size_t at, std::uint16_t length) {
    Bytes want(src.begin() + at, src.begin() + at + 8);
    want[3] = 9;
    want[6] = static_cast<std::uint8_t>(length >> 8);
    want[7] = static_cast<std::uint8_t>(length);
    EXPECT_EQ(Bytes(dst.begin() + to, dst.begin() + to + 8), want);
}

bool all_fill(const Bytes& b, std::size_t from) {
    return std::all_of(b.begin() + from, b.end(), [](std::uint8_t x) { return x == kFill; });
}

// Every type at the edge of a range: its body size at versions 13 and 9, or 0
// for the types the conversion refuses.
struct TypeCase {
    std::uint8_t type;
    std::size_t newer, older;
};
constexpr TypeCase kTypeCases[] = {
    {0, 0, 0},      {5, 0, 0},      {12, 0, 0},     {17, 0, 0},     {45, 0, 0},     {118, 0, 0},
    {255, 0, 0},    {1, 8888, 7704}, {4, 8888, 7704}, {13, 8888, 7704}, {16, 8888, 7704},
    {46, 24, 24},   {101, 24, 24},  {102, 144, 144}, {103, 144, 144}, {104, 384, 384}, {105, 384, 384},
    {106, 140, 140}, {109, 140, 140}, {110, 64, 28},  {117, 64, 28},
};

TEST(RecordChain, TypeTableAtEveryBoundary) {
    for (const TypeCase& c : kTypeCases) {
        SCOPED_TRACE(testing::Message() << "type " << int{c.type});
        Bytes src;
        append_record(src, c.type, 0, c.newer == 0 ? 64 : c.newer);
        if (c.newer == kEffectMeNewerSize) test::set_effect_me_codes(std::span(src).subspan(8), test::kCodesIn);
        src.resize(src.size() + 16, 0x33);  // after the chain: never read
        const Converted r = convert(src);
        if (c.newer == 0) {
            // Refused: the header is written and counted, its body is not.
            EXPECT_EQ(r.rc, -1);
            EXPECT_EQ(r.consumed, 8);
            EXPECT_EQ(r.produced, 8);
            expect_header(r.dst, 0, src, 0, kOddLength);
            EXPECT_TRUE(all_fill(r.dst, 8));
            continue;
        }
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.consumed, static_cast<std::int32_t>(8 + c.newer));
        EXPECT_EQ(r.produced, static_cast<std::int32_t>(8 + c.older));
        // The length field is rewritten only where the body changes size.
        expect_header(r.dst, 0, src, 0, c.newer == c.older ? kOddLength : static_cast<std::uint16_t>(c.older));
        Bytes want(src.begin() + 8, src.begin() + 8 + static_cast<std::ptrdiff_t>(c.older));
        if (c.newer == kEffectMeNewerSize) {
            want = test::expected_effect_me(std::span(src).subspan(8), test::kCodesOut);
        } else if (c.newer == 64) {
            want[3] = 1;
        }
        EXPECT_EQ(Bytes(r.dst.begin() + 8, r.dst.begin() + r.produced), want);
        EXPECT_TRUE(all_fill(r.dst, static_cast<std::size_t>(r.produced)));
    }
}

TEST(RecordChain, ConvertsEveryRecordUpToTheFirstFlagOfZero) {
    // Flags 1 and 0xFF both continue the chain; the bytes after the last
    // record are not part of it.
    Bytes src;
    append_record(src, 1, 1, 8888);
    append_record(src, 102, 0xFF, 144);
    append_record(src, 110, 0, 64);
    append_record(src, 46, 0, 24);
    const Converted r = convert(src);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.consumed, 8 + 8888 + 8 + 144 + 8 + 64);
    EXPECT_EQ(r.produced, 8 + 7704 + 8 + 144 + 8 + 28);
    expect_header(r.dst, 0, src, 0, 7704);
    expect_header(r.dst, 7712, src, 8896, kOddLength);
    expect_header(r.dst, 7864, src, 9048, 28);
    EXPECT_TRUE(all_fill(r.dst, static_cast<std::size_t>(r.produced)));

    // Without count pointers the destination is written byte for byte the same.
    Bytes dst(src.size(), kFill);
    EXPECT_EQ(motidashi_13_9(src, nullptr, dst, nullptr), 0);
    EXPECT_EQ(dst, r.dst);
}

TEST(RecordChain, UnknownTypeStopsAfterItsHeader) {
    Bytes src;
    append_record(src, 46, 1, 24);
    append_record(src, 200, 0, 24);
    const Converted r = convert(src);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.consumed, 40);
    EXPECT_EQ(r.produced, 40);
    expect_header(r.dst, 0, src, 0, kOddLength);
    EXPECT_TRUE(std::equal(r.dst.begin() + 8, r.dst.begin() + 32, src.begin() + 8));
    expect_header(r.dst, 32, src, 32, kOddLength);
    EXPECT_TRUE(all_fill(r.dst, 40));

    Bytes dst(src.size(), kFill);
    EXPECT_EQ(motidashi_13_9(src, nullptr, dst, nullptr), -1);
    EXPECT_EQ(dst, r.dst);
}

// A chain cut short or a destination too small fails like an unknown type:
// counts stay at the last whole record, or include the header of a record
// whose body is missing, and nothing is read or written outside the buffers
// (the sanitizer build checks that).
TEST(RecordChain, FailsAtTheEndOfItsBuffers) {
    Bytes one;  // flag 1: the chain goes on past these 32 bytes
    append_record(one, 46, 1, 24);
    Bytes two = one;
    append_record(two, 46, 0, 24);
    Bytes header_cut = one;
    header_cut.insert(header_cut.end(), {0x5A, 0x5B, 0x5C, 13, 46, 0, 0});
    Bytes body_cut = one;
    append_record(body_cut, 46, 0, 23);
    Bytes effect_me_cut;
    append_record(effect_me_cut, 13, 0, 8887);
    Bytes endless;
    append_record(endless, 1, 1, 8888);
    append_record(endless, 104, 1, 384);
    append_record(endless, 117, 1, 64);

    struct Case {
        const char* what;
        Bytes src;
        std::size_t room;
        std::int32_t consumed, produced;
    };
    const Case cases[] = {
        {"empty source", {}, 64, 0, 0},
        {"header cut short", header_cut, 64, 32, 32},
        {"body cut short", body_cut, 64, 40, 40},
        {"EffectMe body cut short", effect_me_cut, 8000, 8, 8},
        {"flags never 0", endless, endless.size(), static_cast<std::int32_t>(endless.size()),
         8 + 7704 + 8 + 384 + 8 + 28},
        {"no room for a header", two, 7, 0, 0},
        {"no room for the next header", two, 39, 32, 32},
        {"no room for a body", two, 31, 8, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Converted r = convert(c.src, c.room);
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.consumed, c.consumed);
        EXPECT_EQ(r.produced, c.produced);
        if (c.produced > 0) {
            EXPECT_EQ(r.dst[3], 9);
        }
        EXPECT_TRUE(all_fill(r.dst, static_cast<std::size_t>(c.produced)));
    }
}

}  // namespace
}  // namespace oldfmt
