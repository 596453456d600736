// `oldfmt kinds`: the table of kinds.
#include <cstdio>

#include "programs/oldfmt/commands.h"
#include "programs/oldfmt/common.h"
#include "programs/oldfmt/json_print.h"

namespace oldfmt::cli {

// Prints one row per kind in the order of the enumeration, as a table with a heading or as JSON
// lines without one.
int run_kinds(bool json) {
    if (!json) std::printf("%-13s %-20s %-11s %-7s %s\n", "kind", "tool", "container", "source", "target");
    for (int k = 0; k < OLDFMT_KIND_COUNT; ++k) {
        const oldfmt_kind_info& row = *oldfmt_kind_get(static_cast<oldfmt_kind>(k));
        const char* container = row.container == OLDFMT_CONTAINER_COMPRESSED ? "compressed" : "plain";
        // A kind without a source version shows "-" in the table. In JSON its source_version stays
        // null and identified is false.
        const bool has_source = row.source_version != OLDFMT_NO_VERSION;
        if (json) {
            // nlohmann makes an object of this list because each item is a pair that starts with a
            // string.
            nlohmann::json o = {{"kind", row.name},          {"tool", row.tool_name},
                                {"container", container},     {"target_version", row.target_version},
                                {"source_version", nullptr}, {"identified", has_source}};
            if (has_source) o["source_version"] = row.source_version;
            std::fputs(json_line(o).c_str(), stdout);
        } else {
            // The temporary string lives until the printf call is over, so its c_str() may be
            // passed directly.
            std::printf("%-13s %-20s %-11s %-7s %d\n", row.name, row.tool_name, container,
                        has_source ? std::to_string(row.source_version).c_str() : "-", row.target_version);
        }
    }
    return kExitOk;
}

}  // namespace oldfmt::cli
