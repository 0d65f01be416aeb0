#pragma once

#include <cstddef>

namespace testsupport
{
// Counts heap allocations made by the current thread while an instance is
// alive. The global operator new of the test binaries reports to it, so a
// test can show that a code path allocates nothing:
//
//     testsupport::AllocationCounter allocations;
//     model.process(in, out, 64);
//     EXPECT_EQ(allocations.count(), 0);
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    std::size_t count() const;

private:
    std::size_t start_;
    bool wasCounting_;
};
} // namespace testsupport
