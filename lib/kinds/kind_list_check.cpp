// The table of kinds against the list that the build reads (kinds.txt): the
// same kinds in the same order, with the same tools, versions, container forms
// and out-size forms. Nothing here is run; the compiler does the comparing.
#include <string_view>

#include "kinds/kind_list.h"
#include "kinds/tool_profile.h"

namespace oldfmt {
namespace {

constexpr bool table_matches_list() {
    if (std::size(kToolTable) != std::size(kind_list::kRows)) return false;
    for (std::size_t i = 0; i < std::size(kToolTable); ++i) {
        const ToolProfile& row = kToolTable[i];
        const kind_list::Row& listed = kind_list::kRows[i];
        if (row.kind != listed.kind || std::string_view(row.kind_name) != listed.kind_name ||
            std::string_view(row.tool_name) != listed.tool_name || row.target_id != listed.target ||
            row.source_version.value_or(-1) != listed.source || row.compressed != listed.compressed ||
            row.out_size_hex != listed.out_size_hex)
            return false;
    }
    return true;
}

static_assert(table_matches_list(), "the table of kinds (tool_profile.h) and lib/kinds/kinds.txt differ");

}  // namespace
}  // namespace oldfmt
