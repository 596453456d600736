// What the two fixed-layout conversions make of a body of zeros, written out
// from their layouts (defined with the rest of each layout's facts in
// initstat_test.cpp and setup_test.cpp).
#pragma once

#include "tests/test_util.h"

namespace oldfmt::test {

// initstat_13_9 of 27164 zero bytes: 24760 bytes.
Bytes initstat_of_zeros();

// setup_14_11 of 19092 zero bytes: 19144 bytes.
Bytes setup_of_zeros();

}  // namespace oldfmt::test
