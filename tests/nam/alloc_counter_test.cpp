#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "support/alloc_counter.h"

TEST(AllocationCounter, CountsOnlyWhileAlive)
{
    testsupport::AllocationCounter outer;
    {
        testsupport::AllocationCounter inner;
        std::vector<int> v(10);
        EXPECT_EQ(inner.count(), 1u);
        EXPECT_EQ(inner.releases(), 0u);
    }
    EXPECT_EQ(outer.count(), 1u);
    EXPECT_EQ(outer.releases(), 1u);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Eigen and C code allocate through the C functions, not operator new.
TEST(AllocationCounter, SeesTheCAllocator)
{
    // Opaque to the optimiser, so the calls below cannot be elided.
    const auto keep = [](void* p) { asm volatile("" : : "g"(p) : "memory"); };
    testsupport::AllocationCounter counter;
    void* a = std::malloc(16);
    void* b = std::calloc(4, 8);
    a = std::realloc(a, 64);
    void* c = std::aligned_alloc(64, 128);
    void* d = nullptr;
    ASSERT_EQ(posix_memalign(&d, 32, 96), 0);
    keep(a); keep(b); keep(c); keep(d);
    EXPECT_EQ(counter.count(), 5u);
    std::free(a);
    std::free(b);
    std::free(c);
    std::free(d);
    std::free(nullptr);
    EXPECT_EQ(counter.releases(), 4u);
}
#endif
