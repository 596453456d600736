#include "convert/blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/bytes.h"
#include "sample/samples.h"
#include "tests/chain_bytes.h"

namespace oldfmt {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::expected_effect_me;
using test::kCodesIn;
using test::kCodesOut;
constexpr std::uint8_t kEE = 0xEE;

struct CodeCase {
    std::uint16_t in, out;
};
// The comparison is unsigned: 0x8000 and 0xFFFF are above 0x6FFF too.
constexpr CodeCase kCodeCases[] = {
    {0x0000, 0x0000}, {0x6FFF, 0x6FFF}, {0x7000, 0x1001}, {0x8000, 0x1001}, {0xFFFF, 0x1001},
};

TEST(Blocks, CodeLimitReplacesHighCodesAndAlwaysClearsByte5) {
    for (const CodeCase c : kCodeCases) {
        SCOPED_TRACE(c.in);
        Bytes src = sample::varied_body(216, 0x42, c.in);
        store_be16(src, 0, c.in);
        src[5] = 0x5A;
        Bytes expected = src;
        store_be16(expected, 0, c.out);
        expected[5] = 0;

        // In place on a 16-byte item: nothing but bytes 0, 1 and 5 changes.
        Bytes item(src.begin(), src.begin() + 16);
        limit_code(item);
        EXPECT_EQ(item, Bytes(expected.begin(), expected.begin() + 16));

        // A whole CodeBlock into a filled destination; nothing written past 216 bytes.
        Bytes dst(216 + 8, kEE);
        convert_code_block(src, dst);
        expected.resize(dst.size(), kEE);
        EXPECT_EQ(dst, expected);
    }
}

TEST(Blocks, KeyMemFormsDifferOnlyInBytes498And499) {
    Bytes src = sample::varied_body(648, 5, 7);
    Bytes whole(648, kEE), fields(648, kEE), fields_keep(648, kEE);
    convert_keymem_block(src, whole);
    convert_keymem_fields(src, fields, true);
    convert_keymem_fields(src, fields_keep, false);

    Bytes expected(648, kEE);
    std::copy_n(src.begin(), 500, expected.begin());
    expected[3] = 3;
    EXPECT_EQ(whole, expected);
    expected[498] = expected[499] = kEE;
    EXPECT_EQ(fields, expected);
    expected[3] = 5;
    EXPECT_EQ(fields_keep, expected);
}

TEST(Blocks, EffectMeBlockConvertsWithExactlySixteenUnwrittenBytes) {
    // A varied source with distinct KeyMemBlock versions and codes on both
    // sides of the limit, and a source of nothing but 0xFF. Neither holds 0xEE,
    // so every 0xEE in the result is a byte left unwritten.
    Bytes varied = sample::varied_body(8888, 12, 12);
    const std::uint8_t versions[8] = {5, 0x0C, 0x7F, 0x80, 0x00, 0x05, 0x91, 0xFF};
    for (std::size_t i = 0; i < 8; ++i) varied[1324 + 648 * i + 3] = versions[i];
    test::set_effect_me_codes(varied, kCodesIn);
    const Bytes all_ff(8888, 0xFF);
    const std::uint16_t ff_codes_out[9] = {0x1001, 0x1001, 0x1001, 0x1001, 0x1001, 0x1001, 0x1001, 0x1001, 0x1001};

    const std::size_t unwritten[] = {1822, 1823, 2322, 2323, 2822, 2823, 3322, 3323,
                                     3822, 3823, 4322, 4323, 4822, 4823, 5322, 5323};
    struct Case {
        const Bytes& src;
        const std::uint16_t (&codes)[9];
    };
    for (const Case c : {Case{varied, kCodesOut}, Case{all_ff, ff_codes_out}}) {
        Bytes dst(7704 + 16, kEE);
        EXPECT_EQ(ss_effect_me_12_8(c.src, dst), 0);
        Bytes expected = expected_effect_me(c.src, c.codes);
        expected.resize(dst.size(), kEE);
        EXPECT_EQ(dst, expected);

        std::vector<std::size_t> ee;
        for (std::size_t o = 0; o < 7704; ++o)
            if (dst[o] == kEE) ee.push_back(o);
        EXPECT_EQ(ee, std::vector<std::size_t>(std::begin(unwritten), std::end(unwritten)));
        // Blocks 0 to 3 get version 3; blocks 4 to 7 keep the source's.
        for (std::size_t i = 0; i < 8; ++i)
            EXPECT_EQ(dst[1324 + 500 * i + 3], i < 4 ? 3 : c.src[1324 + 648 * i + 3]) << "block " << i;
    }
}

}  // namespace
}  // namespace oldfmt
