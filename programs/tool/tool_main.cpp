// The entry of each of the nine tools: the build compiles this file once per
// row of the table of kinds, with OLDFMT_TOOL_KIND naming the row.
#include "tool/driver.h"

int main(int argc, char** argv) { return oldfmt::tool_main(oldfmt::tool_profile(OLDFMT_TOOL_KIND), argc, argv); }
