// The kernels of kernels.h in plain code, one float per "vector": the same
// operations in the same order as the vector tables, for machines and builds
// without them.
#include "nam/kernels.h"

namespace
{
struct ScalarVector
{
    using reg = float;
    using mask = bool;
    static constexpr int W = 1;

#define KORVANE_V static inline __attribute__((always_inline))
    KORVANE_V reg zero() { return 0.0f; }
    KORVANE_V reg set1(float x) { return x; }
    KORVANE_V reg loadu(const float* p) { return *p; }
    KORVANE_V void storeu(float* p, reg v) { *p = v; }
    KORVANE_V mask tail_mask(int n) { return n > 0; }
    KORVANE_V reg load_tail(const float* p, mask m) { return m ? *p : 0.0f; }
    KORVANE_V void store_tail(float* p, reg v, mask m)
    {
        if (m)
            *p = v;
    }
    KORVANE_V reg add(reg a, reg b) { return a + b; }
    KORVANE_V reg sub(reg a, reg b) { return a - b; }
    KORVANE_V reg mul(reg a, reg b) { return a * b; }
    KORVANE_V reg div(reg a, reg b) { return a / b; }
    KORVANE_V reg fmadd(reg a, reg b, reg c) { return __builtin_fmaf(a, b, c); }
    // As the vector instructions: the second operand when either is NaN.
    KORVANE_V reg max(reg a, reg b) { return a > b ? a : b; }
    KORVANE_V reg min(reg a, reg b) { return a < b ? a : b; }
    KORVANE_V reg abs(reg a) { return __builtin_fabsf(a); }
    KORVANE_V reg sign_of(reg a) { return __builtin_copysignf(0.0f, a); }
    KORVANE_V reg or_bits(reg a, reg b) { return __builtin_copysignf(a, b); }
    KORVANE_V bool gt(reg a, reg b) { return a > b; }
    KORVANE_V bool lt(reg a, reg b) { return a < b; }
    KORVANE_V reg select(bool m, reg a, reg b) { return m ? a : b; }
    KORVANE_V reg floor(reg a) { return __builtin_floorf(a); }
    KORVANE_V reg pow2i(reg n)
    {
        // As the vector conversion: NaN and out-of-range values give the
        // integer 0x80000000.
        int i = n == n && n > -2147483648.0f && n < 2147483648.0f ? static_cast<int>(n) : static_cast<int>(0x80000000u);
        const unsigned bits = (static_cast<unsigned>(i) + 127u) << 23;
        float f;
        __builtin_memcpy(&f, &bits, sizeof f);
        return f;
    }
#undef KORVANE_V
};
} // namespace

#define KORVANE_KERNEL_VECTOR ScalarVector
#define KORVANE_KERNEL_REGISTERS 32
#include "nam/kernels_body.h"

namespace nam
{
namespace kernels
{
extern const Table portable_table;
const Table portable_table = {0, W, kPanelRows, &product, &depthwise, &activate, &multiply, &blend, &modulate, &add};
} // namespace kernels
} // namespace nam
