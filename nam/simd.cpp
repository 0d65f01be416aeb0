/*
 * Finds once, on first use, the widest instruction set that this build has kernels for and this
 * machine runs, and lets a process-wide cap lower it for models built later. The sets are compared
 * by their enumerator values. The active set is the smaller of the cap and the detected set, and
 * table() refuses any set above the detected one. ScopedLimit saves the cap and puts it back on
 * destruction.
 */
#include "nam/simd.h"

#include <atomic>

#include "nam/kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace nam
{
namespace kernels
{
extern const Table portable_table;
#if defined(__AVX2__) && defined(__FMA__)
#define KORVANE_HAVE_AVX2_KERNELS 1
extern const Table avx2_table;
#endif
#if defined(KORVANE_HAVE_AVX512_KERNELS)
extern const Table avx512_table;
#endif
} // namespace kernels

namespace simd
{
namespace
{
// Starts at the widest set, so no cap applies until one is set.
std::atomic<int> g_limit{static_cast<int>(Isa::Avx512)};

#if defined(KORVANE_HAVE_AVX512_KERNELS) && (defined(__x86_64__) || defined(__i386__))
// The processor has AVX-512 F, DQ, BW and VL, and the operating system saves
// the vector, upper-half and mask registers (XCR0 bits 1, 2, 5, 6, 7).
bool machine_has_avx512()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool osxsave = (c & (1u << 27)) != 0;
    if (!osxsave)
        return false;
    unsigned xcr0_lo = 0, xcr0_hi = 0;
    // XGETBV is executed only after OSXSAVE has been seen, because the instruction is not
    // available without it.
    __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    if ((xcr0_lo & 0xe6u) != 0xe6u)
        return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    const unsigned f = 1u << 16, dq = 1u << 17, bw = 1u << 30, vl = 1u << 31;
    return (b & (f | dq | bw | vl)) == (f | dq | bw | vl);
}
#endif

Isa detect()
{
#if defined(KORVANE_HAVE_AVX512_KERNELS) && (defined(__x86_64__) || defined(__i386__))
    if (machine_has_avx512())
        return Isa::Avx512;
#endif
#if defined(KORVANE_HAVE_AVX2_KERNELS)
    // The whole library is built for AVX2: a machine without it never gets
    // this far.
    return Isa::Avx2;
#else
    return Isa::Portable;
#endif
}
} // namespace

const char* name(Isa isa)
{
    switch (isa)
    {
    case Isa::Portable:
        return "portable";
    case Isa::Avx2:
        return "AVX2";
    case Isa::Avx512:
        return "AVX-512";
    }
    return "?";
}

Isa detected()
{
    // A function-local static runs detect() only once, even when callers are on several threads.
    static const Isa isa = detect();
    return isa;
}

Isa active()
{
    const int limit = g_limit.load(std::memory_order_relaxed);
    const int have = static_cast<int>(detected());
    // Example: a cap of Avx2 on an AVX-512 machine gives Avx2; a cap of Avx512 on an AVX2 machine
    // also gives Avx2.
    return static_cast<Isa>(limit < have ? limit : have);
}

void set_limit(Isa limit)
{
    g_limit.store(static_cast<int>(limit), std::memory_order_relaxed);
}

void clear_limit()
{
    set_limit(Isa::Avx512);
}

const kernels::Table* table(Isa isa)
{
    // Any set above the detected one yields null, even when its kernels are compiled in, so they
    // never run on a machine that lacks it.
    if (static_cast<int>(isa) > static_cast<int>(detected()))
        return nullptr;
    switch (isa)
    {
    case Isa::Portable:
        return nullptr;
    case Isa::Avx2:
#if defined(KORVANE_HAVE_AVX2_KERNELS)
        return &kernels::avx2_table;
#else
        return nullptr;
#endif
    case Isa::Avx512:
#if defined(KORVANE_HAVE_AVX512_KERNELS)
        return &kernels::avx512_table;
#else
        return nullptr;
#endif
    }
    return nullptr;
}

const kernels::Table& table_or_portable(Isa isa)
{
    const kernels::Table* t = table(isa);
    return t != nullptr ? *t : kernels::portable_table;
}

// Reads the cap before replacing it. The destructor writes that value back as it is, overwriting
// any cap set by others in the meantime.
ScopedLimit::ScopedLimit(Isa limit) : previous_(g_limit.load(std::memory_order_relaxed))
{
    set_limit(limit);
}

ScopedLimit::~ScopedLimit()
{
    g_limit.store(previous_, std::memory_order_relaxed);
}
} // namespace simd
} // namespace nam
