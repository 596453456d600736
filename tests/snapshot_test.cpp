#include "convert/snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "convert/converter.h"
#include "tests/chain_bytes.h"
#include "tests/kind_tools.h"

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

// The head that `body` converts to: 172 bytes as a plain snapshot, 284 as a
// user snapshot, whose head block loses its bytes 264 to 569.
Bytes converted_head(const Bytes& body, int is_user) {
    Bytes want(body.begin(), body.begin() + (is_user ? 280 : 172));
    if (is_user) want.insert(want.end(), body.begin() + 586, body.begin() + 590);
    want[3] = 9;
    want[19] = 2;
    if (is_user) want[279] = 0;
    return want;
}

// The header append_record() writes, at version 9 with length field `length`.
Bytes header9(std::uint8_t type, std::uint8_t flag, std::uint16_t length) {
    return {0x5A, 0x5B, 0x5C, 9, type, flag, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

// What both_layouts_body() becomes: 204 bytes as a plain snapshot, 316 as a
// user snapshot.
Bytes both_layouts_converted(int is_user) {
    const Bytes body = both_layouts_body();
    const std::size_t chain = is_user ? kUserHead : kHead;
    return test::cat({converted_head(body, is_user), header9(46, 0, test::kOddLength),
                      Bytes(body.begin() + chain + 8, body.begin() + chain + 32)});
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

// A chain with a record of each body conversion, after either head: an
// EffectMe record with codes on both sides of the limit, a copied record and
// a 64-byte one, then bytes that belong to no record.
TEST_F(Snapshot, ConvertsEveryKindOfRecordAfterEitherHead) {
    Bytes chain;
    append_record(chain, 13, 1, 8888);
    test::set_effect_me_codes(std::span(chain).subspan(8, 8888), test::kCodesIn);
    append_record(chain, 103, 0xFF, 144);
    append_record(chain, 117, 0, 64);
    const Bytes copied(chain.begin() + 8904, chain.begin() + 8904 + 144);
    Bytes kept(chain.begin() + 9056, chain.begin() + 9056 + 28);
    kept[3] = 1;
    const Bytes chain9 = test::cat({header9(13, 1, 7704), test::expected_effect_me(std::span(chain).subspan(8),
                                                                                   test::kCodesOut),
                                    header9(103, 0xFF, test::kOddLength), copied, header9(117, 0, 28), kept});
    chain.insert(chain.end(), 5, 0x77);
    for (int is_user : {0, 1}) {
        SCOPED_TRACE(is_user ? "user" : "plain");
        const Bytes body = snapshot_body(is_user, chain);
        const Bytes want = test::cat({converted_head(body, is_user), chain9});
        Bytes work;
        ASSERT_EQ(convert(body, is_user, work), static_cast<int>(want.size()));
        EXPECT_EQ(Bytes(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(want.size())), want);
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

}  // namespace

namespace test {

// The tool itself: the user mark in the file header picks the layout; a
// chain with an unknown record type, or a body shorter than a user head, is a
// conversion error.
std::vector<KindToolCase> snapshot_tool_cases() {
    const std::string converted = "oldfmt_scene: target_id = 9 (V5.45)\n"
                                  "oldfmt_scene: in size = 622 (26Eh)\n"
                                  "oldfmt_scene: 13 -> 9\n";
    std::vector<KindToolCase> cases;
    struct Mark {
        std::uint8_t user_mark;
        const char* out_size_line;
    };
    for (const Mark m : {Mark{' ', "oldfmt_scene: out size = 204 (CCh)\n"}, Mark{'u', "oldfmt_scene: out size = 204 (CCh)\n"},
                         Mark{'U', "oldfmt_scene: out size = 316 (13Ch)\n"}})
        cases.push_back({std::string("user mark '") + static_cast<char>(m.user_mark) + "'", OLDFMT_KIND_SNAPSHOT,
                         both_layouts_body(), m.user_mark, 0, converted + m.out_size_line + "oldfmt_scene: ...OK!\n",
                         both_layouts_converted(m.user_mark == 'U')});

    Bytes unknown;
    append_record(unknown, 46, 1, 24);
    append_record(unknown, 118, 0, 24);
    const auto error = [](const char* in_size_line) {
        return std::string("oldfmt_scene: target_id = 9 (V5.45)\n") + in_size_line +
               "oldfmt_scene: 13 -> 9\n"
               "oldfmt_scene: convert error...\n";
    };
    cases.push_back({"record type 118", OLDFMT_KIND_SNAPSHOT, snapshot_body(0, unknown), ' ', 252,
                     error("oldfmt_scene: in size = 236 (ECh)\n"), std::nullopt});
    cases.push_back({"shorter than a user head", OLDFMT_KIND_SNAPSHOT, Bytes(500, 13), 'U', 252,
                     error("oldfmt_scene: in size = 500 (1F4h)\n"), std::nullopt});
    return cases;
}

}  // namespace test
}  // namespace oldfmt
