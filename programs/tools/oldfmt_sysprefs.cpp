/*
 * Passes sysprefs_profile to the shared tool_main, whose result is returned.
 */
#include "driver/driver.h"

int main(int argc, char** argv) { return oldfmt::tool_main(oldfmt::sysprefs_profile, argc, argv); }
