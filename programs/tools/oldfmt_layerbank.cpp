/*
 * Hands the command line to the shared tool_main with layerbank_profile.
 */
#include "driver/driver.h"

int main(int argc, char** argv) { return oldfmt::tool_main(oldfmt::layerbank_profile, argc, argv); }
