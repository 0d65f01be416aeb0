#pragma once

#include <cstddef>

namespace testsupport
{
// Counts heap allocations and releases made by the current thread while an
// instance is alive. Operator new and delete and the C allocator (malloc,
// calloc, realloc, the aligned forms, free) of the test binaries report to
// it, so a test can show that a code path neither allocates nor frees:
//
//     testsupport::AllocationCounter allocations;
//     model.process(in, out, 64);
//     EXPECT_EQ(allocations.count(), 0);
//
// Under AddressSanitizer the C functions are the sanitizer's and only
// operator new is counted, so CI also runs the tests that count in the plain
// build: a JUCE test that counts says "Allocat" in its name.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    // Allocations (including reallocations) since construction.
    std::size_t count() const;
    // Blocks given back (free, operator delete) since construction.
    std::size_t releases() const;

private:
    std::size_t start_;
    std::size_t releasesAtStart_;
    bool wasCounting_;
};
} // namespace testsupport
