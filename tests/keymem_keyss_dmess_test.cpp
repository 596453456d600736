// keymem_5_3, keyss_13_9 and dmess_9_7: full output, length bounds, and the
// cases of the three tools end to end (run in kind_tools_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/bytes.h"
#include "convert/converter.h"
#include "convert/dmess.h"
#include "convert/keymem.h"
#include "convert/keyss.h"
#include "sample/samples.h"
#include "tests/kind_tools.h"
#include "tests/test_util.h"

namespace oldfmt {
namespace {

using test::Bytes;

// {older offset, newer offset, width}, as the older layouts list their bytes.
struct Region {
    std::size_t older, newer, width;
};

Bytes copy_regions(const Bytes& src, std::size_t older_size, std::initializer_list<Region> regions) {
    Bytes out(older_size, kFill);
    for (const Region& r : regions) std::copy_n(src.begin() + r.newer, r.width, out.begin() + r.older);
    return out;
}

Bytes expected_keymem(const Bytes& src, std::uint16_t) {
    Bytes out(268000, kFill);
    for (std::size_t i = 0; i < 536; ++i) {
        std::copy_n(src.begin() + 648 * i, 500, out.begin() + 500 * i);
        out[500 * i + 3] = 3;
    }
    return out;
}

Bytes expected_keyss(const Bytes& src, std::uint16_t code) {
    Bytes out = copy_regions(src, 984,
                             {{0, 0, 44}, {44, 44, 500}, {544, 692, 20}, {564, 712, 20}, {584, 732, 20},
                              {604, 752, 100}, {704, 852, 64}, {768, 916, 216}});
    out[3] = out[43] = 9;
    out[47] = 3;
    store_be16(out, 768, code);
    out[773] = 0;
    return out;
}

Bytes expected_dmess(const Bytes& src, std::uint16_t code) {
    Bytes out = copy_regions(src, 360, {{0, 0, 44}, {44, 44, 216}, {260, 260, 100}});
    out[3] = out[43] = 7;
    store_be16(out, 44, code);
    out[49] = 0;
    return out;
}

struct Kind {
    const ToolProfile* tool;
    int (*convert)(std::span<const std::uint8_t>, std::span<std::uint8_t>, LossSink*);
    std::size_t newer_size;  // the whole newer layout
    std::size_t min_size;    // the shortest body that converts
    std::size_t older_size;
    std::size_t code_at;  // newer offset of the CodeBlock code; 0: none
    Bytes (*expected)(const Bytes& src, std::uint16_t code);
    const char* converted_out;  // stdout for a body of newer_size bytes
    const char* short_out;      // stdout for a body of min_size - 1 bytes
};

const Kind kKinds[] = {
    {&tool_profile(OLDFMT_KIND_KEYMEM), keymem_5_3, 347328, 347180, 268000, 0, expected_keymem,
     "oldfmt_layerbank: target_id = 3 (V5.45)\n"
     "oldfmt_layerbank: in size = 347328 (54CC0h)\n"
     "oldfmt_layerbank: 5 -> 3\n"
     "oldfmt_layerbank: out size = 268000 (416E0h)\n"
     "oldfmt_layerbank: ...OK!\n",
     "oldfmt_layerbank: target_id = 3 (V5.45)\n"
     "oldfmt_layerbank: in size = 347179 (54C2Bh)\n"
     "oldfmt_layerbank: 5 -> 3\n"
     "oldfmt_layerbank: convert error...\n"},
    {&tool_profile(OLDFMT_KIND_KEYSS), keyss_13_9, 1132, 1132, 984, 916, expected_keyss,
     "oldfmt_layerscene: target_id = 9 (V5.45)\n"
     "oldfmt_layerscene: in size = 1132 (46Ch)\n"
     "oldfmt_layerscene: 13 -> 9\n"
     "oldfmt_layerscene: out size = 984 (3D8h)\n"
     "oldfmt_layerscene: ...OK!\n",
     "oldfmt_layerscene: target_id = 9 (V5.45)\n"
     "oldfmt_layerscene: in size = 1131 (46Bh)\n"
     "oldfmt_layerscene: 13 -> 9\n"
     "oldfmt_layerscene: convert error...\n"},
    {&tool_profile(OLDFMT_KIND_DMESS), dmess_9_7, 444, 360, 360, 44, expected_dmess,
     "oldfmt_fxscene: target_id = 7 (V5.45)\n"
     "oldfmt_fxscene: in size = 444 (1BCh)\n"
     "oldfmt_fxscene: 9 -> 7\n"
     "oldfmt_fxscene: out size = 360 (168h)\n"
     "oldfmt_fxscene: ...OK!\n",
     "oldfmt_fxscene: target_id = 7 (V5.45)\n"
     "oldfmt_fxscene: in size = 359 (167h)\n"
     "oldfmt_fxscene: 9 -> 7\n"
     "oldfmt_fxscene: convert error...\n"},
};

// A body at the kind's source version with no 0xEE byte and the given code.
Bytes source_body(const Kind& k, std::size_t size, std::uint16_t code) {
    Bytes body = sample::varied_body(size, static_cast<std::uint8_t>(*k.tool->source_version), size + code);
    if (k.code_at != 0) store_be16(body, k.code_at, code);
    return body;
}

TEST(FixedLayoutConverters, ConvertEveryBodyFromTheShortestOn) {
    struct CodeCase {
        std::uint16_t in, out;
    };
    for (const Kind& k : kKinds) {
        for (const std::size_t size : {k.min_size, k.newer_size, k.newer_size + 37}) {
            for (const CodeCase c : {CodeCase{0x6FFF, 0x6FFF}, CodeCase{0x8000, 0x1001}}) {
                SCOPED_TRACE(std::string(k.tool->tool_name) + " size " + std::to_string(size));
                const Bytes src = source_body(k, size, c.in);
                Bytes work(size + kWorkSlack, kFill);
                ASSERT_EQ(k.convert(src, work, nullptr), static_cast<int>(k.older_size));
                Bytes expected = k.expected(src, c.out);
                expected.resize(work.size(), kFill);
                EXPECT_EQ(work, expected);
            }
        }
    }
}

// Their layouts leave no byte at 0xEE, and the tool table says so: the driver
// then does not fill the work buffer under the output. Over a buffer of 0x00
// the output must still be whole (an unwritten byte would show as 0x00 where
// the expected output holds 0xEE or the source byte).
TEST(FixedLayoutConverters, WriteEveryByteOfTheirOutput) {
    // These three rows and no other claim it (the others leave 0xEE bytes or
    // have no converter).
    for (const ToolProfile& row : kToolTable) {
        const bool listed = std::any_of(std::begin(kKinds), std::end(kKinds),
                                        [&row](const Kind& k) { return k.tool == &row; });
        EXPECT_EQ(row.writes_every_byte, listed) << row.kind_name;
    }
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.tool->tool_name);
        const Bytes src = source_body(k, k.newer_size, 0x1234);
        Bytes work(k.newer_size + kWorkSlack, 0x00);
        ASSERT_EQ(k.convert(src, work, nullptr), static_cast<int>(k.older_size));
        work.resize(k.older_size);
        EXPECT_EQ(work, k.expected(src, 0x1234));
    }
}

TEST(FixedLayoutConverters, RejectBodiesTooShortForTheLayout) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.tool->tool_name);
        // Exactly sized bodies, so that a read past the end shows under ASan.
        for (const std::size_t size : {std::size_t{0}, std::size_t{4}, k.min_size - 1}) {
            const Bytes src = sample::varied_body(size, static_cast<std::uint8_t>(*k.tool->source_version), size);
            Bytes work(size + kWorkSlack, kFill);
            EXPECT_LT(k.convert(src, work, nullptr), 0) << "size " << size;
        }
        // A work buffer without room for the output.
        const Bytes src = source_body(k, k.newer_size, 0x1234);
        Bytes work(k.older_size - 1, kFill);
        EXPECT_LT(k.convert(src, work, nullptr), 0);
    }
}

}  // namespace

namespace test {

// Each tool on a body of the whole newer layout, and on one a byte shorter
// than the shortest it converts.
std::vector<KindToolCase> fixed_layout_tool_cases() {
    std::vector<KindToolCase> cases;
    for (const Kind& k : kKinds) {
        const Bytes src = source_body(k, k.newer_size, 0x7000);
        cases.push_back({"the whole newer layout", k.tool->kind, src, ' ', 0, k.converted_out, k.expected(src, 0x1001)});
        cases.push_back({"a byte shorter than the shortest body", k.tool->kind,
                         Bytes(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(k.min_size - 1)), ' ', 252,
                         k.short_out, std::nullopt});
    }
    return cases;
}

}  // namespace test
}  // namespace oldfmt
