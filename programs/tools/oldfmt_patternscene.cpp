/*
 * Runs the shared tool_main on patternscene_profile and returns its result.
 */
#include "driver/driver.h"

int main(int argc, char** argv) { return oldfmt::tool_main(oldfmt::patternscene_profile, argc, argv); }
