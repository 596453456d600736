// The table of kinds: what its compile-time check cannot see in every build.
#include <gtest/gtest.h>

#include "kinds/tool_profile.h"

namespace oldfmt {
namespace {

TEST(ToolTable, ConverterGoesWithASourceVersion) {
    for (const ToolProfile& row : kToolTable)
        EXPECT_EQ(row.converter != nullptr, row.source_version.has_value()) << row.kind_name;
}

}  // namespace
}  // namespace oldfmt
