// The kinds' tools end to end, from one table: exit status, the whole
// standard output, an empty standard error, and the body written (or no file
// at all, and no directory made for it). The header goes out as read but for
// its checksum and stored length (bytes 36 to 43).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "container/header.h"
#include "kinds/tool_profile.h"
#include "tests/kind_tools.h"

namespace oldfmt::test {
namespace {

std::vector<KindToolCase> all_cases() {
    std::vector<KindToolCase> cases;
    for (auto rows : {setup_family_tool_cases, fixed_layout_tool_cases, keyframe_tool_cases, snapshot_tool_cases})
        for (KindToolCase& c : rows()) cases.push_back(std::move(c));
    return cases;
}

TEST(KindTools, ConvertFilesEndToEnd) {
    for (const KindToolCase& c : all_cases()) {
        const ToolProfile& tool = tool_profile(c.kind);
        SCOPED_TRACE(std::string(tool.tool_name) + ": " + c.what);
        TempDir dir;
        const DataFileHeader header = sample_header(c.user_mark);
        const std::string in = dir / "in.bin", out = dir / "out/converted.bin";
        write_data_file(in, tool, c.body, header);
        const RunResult run = run_binary(tool_path(tool.tool_name), {"5.45", in, out});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        if (!c.converted) {
            EXPECT_FALSE(std::filesystem::exists(dir / "out"));
            continue;
        }
        EXPECT_EQ(read_body(out, tool), *c.converted);
        Bytes carried = read_bytes(out);
        ASSERT_GE(carried.size(), kHeaderSize);
        carried.resize(kHeaderSize);
        std::copy_n(header.begin() + kChecksumOffset, 8, carried.begin() + kChecksumOffset);
        EXPECT_EQ(carried, Bytes(header.begin(), header.end()));
    }
}

}  // namespace
}  // namespace oldfmt::test
