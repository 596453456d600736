/*
 * The shared tool_main does the work, steered by timeline_profile.
 */
#include "driver/driver.h"

int main(int argc, char** argv) { return oldfmt::tool_main(oldfmt::timeline_profile, argc, argv); }
