// The kernels of kernels.h for AVX2 and FMA: 8 floats per vector, 16
// registers.
#include "nam/kernels.h"

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>

namespace
{
// Vector type V that kernels_body.h is written over: each operation is one AVX2 or FMA intrinsic
// on 8 packed floats, and a lane mask is a 256-bit integer vector.
struct Avx2Vector
{
    using reg = __m256;
    using mask = __m256i;
    static constexpr int W = 8;

#define KORVANE_V static inline __attribute__((always_inline))
    KORVANE_V reg zero() { return _mm256_setzero_ps(); }
    KORVANE_V reg set1(float x) { return _mm256_set1_ps(x); }
    KORVANE_V reg loadu(const float* p) { return _mm256_loadu_ps(p); }
    KORVANE_V void storeu(float* p, reg v) { _mm256_storeu_ps(p, v); }
    KORVANE_V mask tail_mask(int n)
    {
        // Lane i is all ones where n > i: n = 3 sets lanes 0 to 2 and clears 3 to 7, and n = 0
        // gives an empty mask.
        return _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    }
    // maskload reads only lanes whose mask sign bit is set and yields zero elsewhere, so a row's
    // last partial vector never touches memory past its end.
    KORVANE_V reg load_tail(const float* p, mask m) { return _mm256_maskload_ps(p, m); }
    KORVANE_V void store_tail(float* p, reg v, mask m) { _mm256_maskstore_ps(p, m, v); }
    KORVANE_V reg add(reg a, reg b) { return _mm256_add_ps(a, b); }
    KORVANE_V reg sub(reg a, reg b) { return _mm256_sub_ps(a, b); }
    KORVANE_V reg mul(reg a, reg b) { return _mm256_mul_ps(a, b); }
    KORVANE_V reg div(reg a, reg b) { return _mm256_div_ps(a, b); }
    KORVANE_V reg fmadd(reg a, reg b, reg c) { return _mm256_fmadd_ps(a, b, c); }
    KORVANE_V reg max(reg a, reg b) { return _mm256_max_ps(a, b); }
    KORVANE_V reg min(reg a, reg b) { return _mm256_min_ps(a, b); }
    KORVANE_V reg abs(reg a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
    KORVANE_V reg sign_of(reg a) { return _mm256_and_ps(_mm256_set1_ps(-0.0f), a); }
    KORVANE_V reg or_bits(reg a, reg b) { return _mm256_or_ps(a, b); }
    KORVANE_V reg gt(reg a, reg b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    KORVANE_V reg lt(reg a, reg b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    // blendv takes its second operand where the mask lane is set, so a and b are swapped to give a
    // where m holds.
    KORVANE_V reg select(reg m, reg a, reg b) { return _mm256_blendv_ps(b, a, m); }
    KORVANE_V reg floor(reg a) { return _mm256_floor_ps(a); }
    KORVANE_V reg pow2i(reg n)
    {
        // n must be an integer in the float exponent range: n = 3 gives 130, which shifted into
        // the exponent field is 8.0f.
        const __m256i e = _mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127));
        return _mm256_castsi256_ps(_mm256_slli_epi32(e, 23));
    }
#undef KORVANE_V
};
} // namespace

#define KORVANE_KERNEL_VECTOR Avx2Vector
// With 16 registers the body limits tiles to 6 rows and lets the tiles of one panel share the
// second product.
#define KORVANE_KERNEL_REGISTERS 16
#include "nam/kernels_body.h"

namespace nam
{
namespace kernels
{
// A const at namespace scope has internal linkage, so this declaration is what lets other units
// name the table.
extern const Table avx2_table;
const Table avx2_table = {1, W, kPanelRows, &product, &depthwise, &activate, &multiply, &blend, &modulate, &add};
} // namespace kernels
} // namespace nam
#endif
