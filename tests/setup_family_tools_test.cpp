// initstat_13_9 and setup_14_11, the two conversions of fixed-size bodies, and
// the cases of their tools oldfmt_powerup and oldfmt_sysprefs end to end
// (run in kind_tools_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>

#include "convert/initstat.h"
#include "convert/setup.h"
#include "tests/kind_tools.h"
#include "tests/setup_family.h"

namespace oldfmt {
namespace {

using test::Bytes;

// Both conversions share this row type, so the length checks and the tool cases below run on the
// same figures. The profile is held by reference and has to outlive the row.
struct Kind {
    const char* name;
    int (*converter)(std::span<const std::uint8_t>, std::span<std::uint8_t>, LossSink*);
    const ToolProfile& tool;
    std::size_t newer, older;
    std::uint8_t version;
    // A byte carried over from the body's end part: newer offset, older offset.
    std::size_t late_newer, late_older;
    Bytes (*of_zeros)();
};

// The carried byte is the last one of each body: 27163 = 27164 - 1 and 24759 = 24760 - 1.
const Kind kInitstat{"initstat", initstat_13_9, tool_profile(OLDFMT_KIND_INITSTAT), 27164, 24760, 13, 27163, 24759,
                     test::initstat_of_zeros};
// This body grows by 52 bytes. Its last older byte, 19143, comes from newer byte 18191, so the
// carried byte shows that the copy reaches the end of the output.
const Kind kSetup{"setup", setup_14_11, tool_profile(OLDFMT_KIND_SETUP), 19092, 19144, 14, 18191, 19143, test::setup_of_zeros};

TEST(SetupFamily, OtherLengthsOrNoRoomGiveMinusOneAndWriteNothing) {
    for (const Kind& kind : {kInitstat, kSetup}) {
        struct Case {
            std::size_t body, work;
        };
        // One byte short, one byte long and empty, each with 1024 bytes of room beyond the body,
        // then the right length with one byte too little room. Room is measured against the older
        // size: for setup, 19143 bytes would hold the 19092-byte body and are still refused.
        for (const Case c : {Case{kind.newer - 1, kind.newer + 1023}, Case{kind.newer + 1, kind.newer + 1025},
                             Case{0, 1024}, Case{kind.newer, kind.older - 1}}) {
            SCOPED_TRACE(testing::Message() << kind.name << ": body " << c.body << ", work " << c.work);
            Bytes work(c.work, 0xEE);
            // Filling the body with the version number puts it in byte 3 too, so the length or the
            // room is what decides.
            EXPECT_EQ(kind.converter(Bytes(c.body, kind.version), work, nullptr), -1);
            EXPECT_EQ(work, Bytes(c.work, 0xEE));
        }
    }
}

}  // namespace

namespace test {

// A body of zeros but for its version and a few carried-over bytes, and the
// same body one byte short.
std::vector<KindToolCase> setup_family_tool_cases() {
    struct Row {
        const Kind& kind;
        std::size_t cut;
        int status;
        std::string out;
    };
    const Row rows[] = {
        {kInitstat, 0, 0,
         "oldfmt_powerup: target_id = 9 (V5.45)\n"
         "oldfmt_powerup: in size = 27164 (6A1Ch)\n"
         "oldfmt_powerup: 13 -> 9\n"
         "oldfmt_powerup: out size = 24760\n"
         "oldfmt_powerup: ...OK!\n"},
        {kInitstat, 1, 252,
         "oldfmt_powerup: target_id = 9 (V5.45)\n"
         "oldfmt_powerup: in size = 27163 (6A1Bh)\n"
         "oldfmt_powerup: 13 -> 9\n"
         "oldfmt_powerup: convert error...\n"},
        {kSetup, 0, 0,
         "oldfmt_sysprefs: target_id = 11 (V5.45)\n"
         "oldfmt_sysprefs: in size = 19092 (4A94h)\n"
         "oldfmt_sysprefs: 14 -> 11\n"
         "oldfmt_sysprefs: out size = 19144 (4AC8h)\n"
         "oldfmt_sysprefs: ...OK!\n"},
        {kSetup, 1, 252,
         "oldfmt_sysprefs: target_id = 11 (V5.45)\n"
         "oldfmt_sysprefs: in size = 19091 (4A93h)\n"
         "oldfmt_sysprefs: 14 -> 11\n"
         "oldfmt_sysprefs: convert error...\n"},
    };
    std::vector<KindToolCase> cases;
    for (const Row& r : rows) {
        Bytes body(r.kind.newer, 0);
        body[0] = 0x11, body[1] = 0x22, body[2] = 0x33, body[3] = r.kind.version;
        // Has to come before the cut: for initstat this is byte 27163, which a body already
        // shortened by one no longer has.
        body[r.kind.late_newer] = 0x44;
        body.resize(r.kind.newer - r.cut);
        std::optional<Bytes> converted;
        if (r.status == 0) {
            // Byte 3 is not set along with its neighbours, because the older version belongs there
            // and of_zeros() supplies it. A failing row leaves the optional empty.
            converted = r.kind.of_zeros();
            (*converted)[0] = 0x11, (*converted)[1] = 0x22, (*converted)[2] = 0x33;
            (*converted)[r.kind.late_older] = 0x44;
        }
        cases.push_back({std::string(r.kind.name) + " cut by " + std::to_string(r.cut), r.kind.tool.kind, body, ' ',
                         r.status, r.out, converted});
    }
    return cases;
}

}  // namespace test
}  // namespace oldfmt
