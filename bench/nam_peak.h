#pragma once
// The machine's measured peak of fused multiply-adds per second, for each
// instruction set, so that a benchmark can print how much of it a model
// uses. Twelve independent accumulators keep every FMA unit busy whatever
// its latency; the loops run on registers only.
#include <algorithm>
#include <chrono>

#include "nam/simd.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace benchutil
{
namespace peak_detail
{
constexpr int kAccumulators = 12;

#if defined(__x86_64__)
__attribute__((target("avx2,fma"), noinline)) inline float fma_loop_256(long iterations)
{
    __m256 acc[kAccumulators];
    for (int i = 0; i < kAccumulators; ++i)
        acc[i] = _mm256_set1_ps(0.001f * static_cast<float>(i));
    __m256 a = _mm256_set1_ps(0.999f), b = _mm256_set1_ps(0.0001f);
    for (long n = 0; n < iterations; ++n)
    {
#pragma GCC unroll 12
        for (int i = 0; i < kAccumulators; ++i)
            acc[i] = _mm256_fmadd_ps(acc[i], a, b);
        __asm__ volatile("" : "+x"(a)); // the loop may not be folded
    }
    __m256 s = acc[0];
    for (int i = 1; i < kAccumulators; ++i)
        s = _mm256_add_ps(s, acc[i]);
    return _mm256_cvtss_f32(s);
}

__attribute__((target("avx512f"), noinline)) inline float fma_loop_512(long iterations)
{
    __m512 acc[kAccumulators];
    for (int i = 0; i < kAccumulators; ++i)
        acc[i] = _mm512_set1_ps(0.001f * static_cast<float>(i));
    __m512 a = _mm512_set1_ps(0.999f), b = _mm512_set1_ps(0.0001f);
    for (long n = 0; n < iterations; ++n)
    {
#pragma GCC unroll 12
        for (int i = 0; i < kAccumulators; ++i)
            acc[i] = _mm512_fmadd_ps(acc[i], a, b);
        __asm__ volatile("" : "+v"(a));
    }
    __m512 s = acc[0];
    for (int i = 1; i < kAccumulators; ++i)
        s = _mm512_add_ps(s, acc[i]);
    return _mm512_cvtss_f32(s);
}
#endif
} // namespace peak_detail

// Multiply-adds per second (in units of 1e9) at the vector width of `isa`:
// the best of `runs` runs of about a millisecond each. 0 for the plain path
// or a set this machine lacks.
inline double fma_peak_gmacs(nam::simd::Isa isa, int runs = 20)
{
#if defined(__x86_64__)
    if (isa == nam::simd::Isa::Portable || nam::simd::table(isa) == nullptr)
        return 0.0;
    const bool wide = isa == nam::simd::Isa::Avx512;
    const int lanes = wide ? 16 : 8;
    const long iterations = 250000;
    double best = 0.0;
    volatile float sink = 0.0f;
    for (int r = 0; r < runs; ++r)
    {
        const auto start = std::chrono::steady_clock::now();
        sink = wide ? peak_detail::fma_loop_512(iterations) : peak_detail::fma_loop_256(iterations);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, static_cast<double>(iterations) * peak_detail::kAccumulators * lanes / seconds / 1e9);
    }
    (void)sink;
    return best;
#else
    (void)isa;
    (void)runs;
    return 0.0;
#endif
}
} // namespace benchutil
