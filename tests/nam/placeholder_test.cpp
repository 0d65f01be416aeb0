/*
 * Confirms that the test target compiles, links and runs.
 */
#include <gtest/gtest.h>
TEST(Nam, Builds) { SUCCEED(); }
