// The end-to-end cases of the kinds' tools, one table run by one test
// (kind_tools_test.cpp). Each family's rows are made beside the facts of its
// layout (the test file of its converter), with the bytes written out there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "oldfmt/oldfmt.h"
#include "tests/test_util.h"

namespace oldfmt::test {

struct KindToolCase {
    std::string what;
    oldfmt_kind kind;
    Bytes body;                       // written as a data file of the kind's container form
    std::uint8_t user_mark;           // header byte 8
    int status;                       // the tool's exit status
    std::string out;                  // its whole standard output
    std::optional<Bytes> converted;   // the body it writes; none: it writes no file
};

std::vector<KindToolCase> setup_family_tool_cases();  // setup_family_tools_test.cpp
std::vector<KindToolCase> fixed_layout_tool_cases();  // keymem_keyss_dmess_test.cpp
std::vector<KindToolCase> keyframe_tool_cases();      // keyframe_test.cpp
std::vector<KindToolCase> snapshot_tool_cases();      // snapshot_test.cpp

}  // namespace oldfmt::test
