#include <gtest/gtest.h>

#include <vector>

#include "support/alloc_counter.h"

TEST(AllocationCounter, CountsOnlyWhileAlive)
{
    testsupport::AllocationCounter outer;
    {
        testsupport::AllocationCounter inner;
        std::vector<int> v(10);
        EXPECT_EQ(inner.count(), 1u);
    }
    EXPECT_EQ(outer.count(), 1u);
}
