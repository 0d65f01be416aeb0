// The kernels of kernels.h for AVX-512 (F, BW, DQ, VL): 16 floats per
// vector, 32 registers, masked loads and stores. This unit alone is compiled
// for AVX-512; its table is only read after the processor was found to have
// it (simd.cpp).
#include "nam/kernels.h"

#if defined(__AVX512F__) && defined(__AVX512DQ__)
#include <immintrin.h>

namespace
{
// The same operations over 16 floats, except that comparisons yield a 16-bit lane mask, which
// select consumes directly.
struct Avx512Vector
{
    using reg = __m512;
    using mask = __mmask16;
    static constexpr int W = 16;

#define KORVANE_V static inline __attribute__((always_inline))
    KORVANE_V reg zero() { return _mm512_setzero_ps(); }
    KORVANE_V reg set1(float x) { return _mm512_set1_ps(x); }
    KORVANE_V reg loadu(const float* p) { return _mm512_loadu_ps(p); }
    KORVANE_V void storeu(float* p, reg v) { _mm512_storeu_ps(p, v); }
    // One bit per lane below n: n = 5 gives 0x1F, lanes 0 to 4, and n = 0 gives none. The body
    // passes at most 16, which keeps the shift in range.
    KORVANE_V mask tail_mask(int n) { return static_cast<mask>((1u << n) - 1u); }
    // Masked-off lanes are zeroed and not read, so the part of a vector past a row's end is never
    // accessed.
    KORVANE_V reg load_tail(const float* p, mask m) { return _mm512_maskz_loadu_ps(m, p); }
    KORVANE_V void store_tail(float* p, reg v, mask m) { _mm512_mask_storeu_ps(p, m, v); }
    KORVANE_V reg add(reg a, reg b) { return _mm512_add_ps(a, b); }
    KORVANE_V reg sub(reg a, reg b) { return _mm512_sub_ps(a, b); }
    KORVANE_V reg mul(reg a, reg b) { return _mm512_mul_ps(a, b); }
    KORVANE_V reg div(reg a, reg b) { return _mm512_div_ps(a, b); }
    KORVANE_V reg fmadd(reg a, reg b, reg c) { return _mm512_fmadd_ps(a, b, c); }
    KORVANE_V reg max(reg a, reg b) { return _mm512_max_ps(a, b); }
    KORVANE_V reg min(reg a, reg b) { return _mm512_min_ps(a, b); }
    KORVANE_V reg abs(reg a) { return _mm512_andnot_ps(_mm512_set1_ps(-0.0f), a); }
    KORVANE_V reg sign_of(reg a) { return _mm512_and_ps(_mm512_set1_ps(-0.0f), a); }
    KORVANE_V reg or_bits(reg a, reg b) { return _mm512_or_ps(a, b); }
    KORVANE_V mask gt(reg a, reg b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
    KORVANE_V mask lt(reg a, reg b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
    // mask_blend takes its third operand where a bit is set, giving a where m holds and b
    // elsewhere.
    KORVANE_V reg select(mask m, reg a, reg b) { return _mm512_mask_blend_ps(m, b, a); }
    // Rounding toward negative infinity at scale 0 is floor, and NO_EXC keeps it from raising the
    // inexact flag.
    KORVANE_V reg floor(reg a) { return _mm512_roundscale_ps(a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
    KORVANE_V reg pow2i(reg n)
    {
        const __m512i e = _mm512_add_epi32(_mm512_cvtps_epi32(n), _mm512_set1_epi32(127));
        return _mm512_castsi512_ps(_mm512_slli_epi32(e, 23));
    }
#undef KORVANE_V
};
} // namespace

#define KORVANE_KERNEL_VECTOR Avx512Vector
// With 32 registers, tiles hold up to 12 rows and the second product is never shared across tiles.
#define KORVANE_KERNEL_REGISTERS 32
#include "nam/kernels_body.h"

namespace nam
{
namespace kernels
{
extern const Table avx512_table;
// W and kPanelRows are the body's constants, both 16 here.
const Table avx512_table = {2, W, kPanelRows, &product, &depthwise, &activate, &multiply, &blend, &modulate, &add};
} // namespace kernels
} // namespace nam
#endif
