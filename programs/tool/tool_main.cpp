// The entry of each of the nine tools: the build compiles this file once per
// row of the table of kinds, with OLDFMT_TOOL_KIND naming the row. The tool's
// temporary file is removed when SIGINT, SIGTERM or SIGHUP ends the run.
#include "tool/driver.h"
#include "tool/temporaries.h"

int main(int argc, char** argv) {
    return oldfmt::tool_main(oldfmt::tool_profile(OLDFMT_TOOL_KIND), argc, argv, &oldfmt::temporaries_removed_on_signal());
}
