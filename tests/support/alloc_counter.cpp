/*
 * Counts the calling thread's heap traffic by replacing operator new and delete and, outside the
 * address and thread sanitizers, malloc, calloc, realloc, free and the aligned allocators, which
 * forward to glibc's __libc_ entry points. The state is three thread_local values: a flag and two
 * running totals. Each replaced function calls noteAllocation or noteRelease, and these add to the
 * totals only while the flag is set. AllocationCounter sets the flag, records the totals at
 * construction and reports the differences. When the C functions are counted, operator new reaches
 * them through std::malloc, so each allocation is counted there and only once.
 */
#include "support/alloc_counter.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <new>

// The counter sees every way a thread reaches the heap: operator new and
// delete, and the C allocator (Eigen and C libraries call malloc directly).
// Under the address and thread sanitizers the C functions belong to the
// sanitizer, so only operator new and delete are counted there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVANE_COUNT_C_HEAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORVANE_COUNT_C_HEAP 0
#endif
#endif
#ifndef KORVANE_COUNT_C_HEAP
#define KORVANE_COUNT_C_HEAP 1
#endif

namespace
{
// Per thread, so a count never includes another thread's allocations; counting stays off until an
// AllocationCounter is built on this thread.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
thread_local std::size_t releases = 0;

// KORVANE_ALLOC_TRAP=1 stops a debugger at each counted call, to find it.
bool trapRequested()
{
    // Read once, on the first counted call, and kept for the rest of the run.
    static const bool trap = std::getenv("KORVANE_ALLOC_TRAP") != nullptr;
    return trap;
}

inline void noteAllocation()
{
    if (counting)
    {
        ++allocations;
        if (trapRequested())
            std::raise(SIGTRAP);
    }
}

inline void noteRelease(void* p)
{
    // free(nullptr) and deleting a null pointer are not counted as releases.
    if (counting && p != nullptr)
    {
        ++releases;
        if (trapRequested())
            std::raise(SIGTRAP);
    }
}
} // namespace

#if KORVANE_COUNT_C_HEAP
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size)
{
    noteAllocation();
    return __libc_malloc(size);
}

void* calloc(std::size_t n, std::size_t size)
{
    noteAllocation();
    return __libc_calloc(n, size);
}

void* realloc(void* p, std::size_t size)
{
    // Every realloc counts as one allocation, whether it grows, shrinks or moves the block.
    noteAllocation();
    return __libc_realloc(p, size);
}

void free(void* p)
{
    noteRelease(p);
    __libc_free(p);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    // The alignment must be a power of two and at least a pointer's size, or EINVAL is returned
    // with nothing counted; 24 fails because 24 & 23 is 16.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    noteAllocation();
    void* p = __libc_memalign(alignment, size);
    // A null result for size zero is treated as success, with *out set to null.
    if (p == nullptr && size != 0)
        return ENOMEM;
    *out = p;
    return 0;
}
}
#endif

namespace
{
// With the C functions counted, operator new must not count a second time.
void* allocate(std::size_t size)
{
#if !KORVANE_COUNT_C_HEAP
    noteAllocation();
#endif
    // A zero-size request still gets a distinct block, one byte long.
    if (size == 0)
        size = 1;
    if (void* p = std::malloc(size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
#if !KORVANE_COUNT_C_HEAP
    noteAllocation();
#endif
    const auto align = static_cast<std::size_t>(alignment);
    // Rounds size up to a multiple of the alignment, as aligned_alloc requires: size 10 with
    // alignment 16 becomes 16, and size 0 stays 0, so it is raised to one alignment.
    size = (size + align - 1) / align * align;
    if (size == 0)
        size = align;
    if (void* p = std::aligned_alloc(align, size))
        return p;
    throw std::bad_alloc();
}

void release(void* p) noexcept
{
#if !KORVANE_COUNT_C_HEAP
    noteRelease(p);
#endif
    std::free(p);
}
} // namespace

namespace testsupport
{
// Saves the outer flag so that nested counters restore it in turn; an inner counter's allocations
// also show in the outer one's count.
AllocationCounter::AllocationCounter()
    : start_(allocations), releasesAtStart_(::releases), wasCounting_(counting)
{
    counting = true;
}
AllocationCounter::~AllocationCounter() { counting = wasCounting_; }
std::size_t AllocationCounter::count() const { return allocations - start_; }
// ::releases names the thread_local total, which the member function of the same name would
// otherwise hide.
std::size_t AllocationCounter::releases() const { return ::releases - releasesAtStart_; }
} // namespace testsupport

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow forms turn a bad_alloc from allocate into a null result.
    try { return allocate(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate(size); } catch (...) { return nullptr; }
}
void* operator new(std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
// Every delete form ends in release. The size and alignment arguments are dropped because free
// accepts blocks from both malloc and aligned_alloc.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
