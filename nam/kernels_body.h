// The kernels of kernels.h, written once over a vector type V and compiled
// once per instruction set: kernels_avx2.cpp and kernels_avx512.cpp define V
// and include this file. Everything here has internal linkage, so the two
// units never share a function, and nothing here calls code from headers
// other than the vector intrinsics.
//
// V provides, as static always-inline functions over V::reg (W floats) and
// V::mask (a lane mask):
//   zero, set1, loadu, storeu, tail_mask(n), load_tail, store_tail,
//   add, sub, mul, div, fmadd(a, b, c) = a x b + c (one rounding), max, min,
//   abs, sign_of (the sign bit alone), or_bits, gt, lt, select(m, a, b),
//   floor, pow2i(integer-valued n) = 2^n.
// max and min return their second operand when either is NaN.
//
// Before including: define KORVANE_KERNEL_VECTOR as the vector type and
// KORVANE_KERNEL_REGISTERS as the number of vector registers, and include
// kernels.h.

#ifndef KORVANE_KERNEL_VECTOR
#error "define KORVANE_KERNEL_VECTOR before including kernels_body.h"
#endif

namespace
{
using V = KORVANE_KERNEL_VECTOR;
using reg = V::reg;
using lane_mask = V::mask;
using nam::kernels::Act;
using nam::kernels::ActParams;
using std::ptrdiff_t;

#define KORVANE_INLINE inline __attribute__((always_inline))

constexpr int W = V::W;
constexpr int kRegisters = KORVANE_KERNEL_REGISTERS;

// ---- element-wise functions ------------------------------------------------------------
//
// Each is written with the operations, and in the order, of the scalar
// function the activation objects apply, where that function is a short
// formula; tanh, exp and the sigmoid use their own polynomials.

// e^x, Cody-Waite reduction and a degree-6 polynomial (within a few ulp of
// the correctly rounded value). NaN stays NaN; above ln(FLT_MAX) the result
// is +inf as for expf; inputs are otherwise clamped to +-88.38, so that the
// few values near the float limits come out near them too.
KORVANE_INLINE reg exp_v(reg x)
{
    const auto overflow = V::gt(x, V::set1(88.72283935546875f));
    x = V::min(V::set1(88.3762626647949f), x);
    x = V::max(V::set1(-88.3762626647949f), x);
    const reg n = V::floor(V::fmadd(x, V::set1(1.44269504088896341f), V::set1(0.5f)));
    x = V::fmadd(n, V::set1(-0.693359375f), x);
    x = V::fmadd(n, V::set1(2.12194440e-4f), x);
    const reg z = V::mul(x, x);
    reg y = V::set1(1.9875691500e-4f);
    y = V::fmadd(y, x, V::set1(1.3981999507e-3f));
    y = V::fmadd(y, x, V::set1(8.3334519073e-3f));
    y = V::fmadd(y, x, V::set1(4.1665795894e-2f));
    y = V::fmadd(y, x, V::set1(1.6666665459e-1f));
    y = V::fmadd(y, x, V::set1(5.0000001201e-1f));
    y = V::fmadd(y, z, x);
    y = V::add(y, V::set1(1.0f));
    return V::select(overflow, V::set1(__builtin_inff()), V::mul(y, V::pow2i(n)));
}

// tanh: an odd polynomial below |x| = 0.625, 1 - 2 / (e^2|x| + 1) above,
// with the sign of x; exactly +-1 from |x| = 9 on, NaN stays NaN.
KORVANE_INLINE reg tanh_v(reg x)
{
    const reg ax = V::abs(x);
    const reg s = V::mul(x, x);
    reg p = V::set1(-5.70498872745e-3f);
    p = V::fmadd(p, s, V::set1(2.06390887954e-2f));
    p = V::fmadd(p, s, V::set1(-5.37397155531e-2f));
    p = V::fmadd(p, s, V::set1(1.33314422036e-1f));
    p = V::fmadd(p, s, V::set1(-3.33332819422e-1f));
    const reg small = V::fmadd(V::mul(p, s), x, x);

    const reg e = exp_v(V::add(V::min(V::set1(9.5f), ax), V::min(V::set1(9.5f), ax)));
    const reg large_abs = V::sub(V::set1(1.0f), V::div(V::set1(2.0f), V::add(e, V::set1(1.0f))));
    const reg large = V::or_bits(large_abs, V::sign_of(x));
    return V::select(V::lt(ax, V::set1(0.625f)), small, large);
}

KORVANE_INLINE reg fast_tanh_v(reg x)
{
    const reg ax = V::abs(x);
    const reg x2 = V::mul(x, x);
    const reg a = V::add(V::mul(V::set1(0.821226656f), ax), V::set1(0.893229842f));
    const reg b = V::add(V::mul(V::set1(2.45550752f), ax), V::set1(2.45550752f));
    const reg n = V::mul(x, V::add(V::mul(a, x2), b));
    const reg d0 = V::add(V::mul(V::mul(x, V::set1(0.814642727f)), ax), x);
    const reg d = V::add(V::mul(V::abs(d0), V::add(x2, V::set1(2.44506645f))), V::set1(2.44506645f));
    return V::div(n, d);
}

KORVANE_INLINE reg sigmoid_v(reg x)
{
    const reg zero = V::zero();
    return V::div(V::set1(1.0f), V::add(exp_v(V::sub(zero, x)), V::set1(1.0f)));
}

KORVANE_INLINE reg apply_v(Act kind, const ActParams& a, reg x)
{
    const reg zero = V::zero();
    switch (kind)
    {
    case Act::None:
        return x;
    case Act::ReLU:
        return V::select(V::gt(x, zero), x, zero);
    case Act::LeakyReLU:
        return V::select(V::gt(x, zero), x, V::mul(V::set1(a.slope), x));
    case Act::Hardtanh:
    {
        const reg lo = V::set1(-1.0f), hi = V::set1(1.0f);
        return V::select(V::lt(x, lo), lo, V::select(V::gt(x, hi), hi, x));
    }
    case Act::LeakyHardtanh:
    {
        const reg lo = V::set1(a.min_val), hi = V::set1(a.max_val);
        const reg below = V::add(V::mul(V::sub(x, lo), V::set1(a.min_slope)), lo);
        const reg above = V::add(V::mul(V::sub(x, hi), V::set1(a.max_slope)), hi);
        return V::select(V::lt(x, lo), below, V::select(V::gt(x, hi), above, x));
    }
    case Act::Tanh:
        return tanh_v(x);
    case Act::FastTanh:
        return fast_tanh_v(x);
    case Act::Sigmoid:
        return sigmoid_v(x);
    case Act::SiLU:
        return V::mul(sigmoid_v(x), x);
    case Act::HardSwish:
    {
        reg c = V::add(x, V::set1(3.0f));
        c = V::select(V::lt(c, zero), zero, V::select(V::gt(c, V::set1(6.0f)), V::set1(6.0f), c));
        return V::mul(V::mul(x, c), V::set1(0.166666672f));
    }
    case Act::Softsign:
        return V::div(x, V::add(V::abs(x), V::set1(1.0f)));
    }
    return x;
}

// Runs f(row, frame offset, mask of the vector) over every vector of rows x
// frames, the last vector of each row under a mask.
template <typename F>
KORVANE_INLINE void for_each_vector(int rows, int frames, F&& f)
{
    const int full = frames / W * W;
    const int rest = frames - full;
    const lane_mask tail = V::tail_mask(rest);
    for (int r = 0; r < rows; ++r)
    {
        for (int i = 0; i < full; i += W)
            f(r, i, false, tail);
        if (rest > 0)
            f(r, full, true, tail);
    }
}

KORVANE_INLINE reg load(const float* p, bool masked, lane_mask m)
{
    return masked ? V::load_tail(p, m) : V::loadu(p);
}

KORVANE_INLINE void store(float* p, reg v, bool masked, lane_mask m)
{
    if (masked)
        V::store_tail(p, v, m);
    else
        V::storeu(p, v);
}

template <Act K>
void activate_as(const ActParams& a, float* data, ptrdiff_t stride, int rows, int frames)
{
    for_each_vector(rows, frames, [&](int r, int i, bool masked, lane_mask m) {
        float* p = data + r * stride + i;
        store(p, apply_v(K, a, load(p, masked, m)), masked, m);
    });
}

void activate(const ActParams& a, float* data, ptrdiff_t stride, int rows, int frames)
{
    switch (a.kind)
    {
    case Act::None:
        return;
    case Act::ReLU:
        return activate_as<Act::ReLU>(a, data, stride, rows, frames);
    case Act::LeakyReLU:
        return activate_as<Act::LeakyReLU>(a, data, stride, rows, frames);
    case Act::Hardtanh:
        return activate_as<Act::Hardtanh>(a, data, stride, rows, frames);
    case Act::LeakyHardtanh:
        return activate_as<Act::LeakyHardtanh>(a, data, stride, rows, frames);
    case Act::Tanh:
        return activate_as<Act::Tanh>(a, data, stride, rows, frames);
    case Act::FastTanh:
        return activate_as<Act::FastTanh>(a, data, stride, rows, frames);
    case Act::Sigmoid:
        return activate_as<Act::Sigmoid>(a, data, stride, rows, frames);
    case Act::SiLU:
        return activate_as<Act::SiLU>(a, data, stride, rows, frames);
    case Act::HardSwish:
        return activate_as<Act::HardSwish>(a, data, stride, rows, frames);
    case Act::Softsign:
        return activate_as<Act::Softsign>(a, data, stride, rows, frames);
    }
}

void multiply(float* top, ptrdiff_t ts, const float* bottom, ptrdiff_t bs, int rows, int frames, float* head,
              ptrdiff_t hs)
{
    for_each_vector(rows, frames, [&](int r, int i, bool masked, lane_mask m) {
        float* t = top + r * ts + i;
        const reg v = V::mul(load(t, masked, m), load(bottom + r * bs + i, masked, m));
        store(t, v, masked, m);
        if (head != nullptr)
        {
            float* h = head + r * hs + i;
            store(h, V::add(load(h, masked, m), v), masked, m);
        }
    });
}

void blend(float* top, ptrdiff_t ts, const float* raw, ptrdiff_t rs, const float* alpha, ptrdiff_t as, int rows,
           int frames, float* head, ptrdiff_t hs)
{
    const reg one = V::set1(1.0f);
    for_each_vector(rows, frames, [&](int r, int i, bool masked, lane_mask m) {
        float* t = top + r * ts + i;
        const reg al = load(alpha + r * as + i, masked, m);
        const reg v = V::add(V::mul(V::sub(one, al), load(raw + r * rs + i, masked, m)),
                             V::mul(al, load(t, masked, m)));
        store(t, v, masked, m);
        if (head != nullptr)
        {
            float* h = head + r * hs + i;
            store(h, V::add(load(h, masked, m), v), masked, m);
        }
    });
}

void modulate(float* y, ptrdiff_t ys, const float* x, ptrdiff_t xs, const float* scale, ptrdiff_t ss,
              const float* shift, ptrdiff_t hs, int rows, int frames)
{
    for_each_vector(rows, frames, [&](int r, int i, bool masked, lane_mask m) {
        reg v = V::mul(load(x + r * xs + i, masked, m), load(scale + r * ss + i, masked, m));
        if (shift != nullptr)
            v = V::add(v, load(shift + r * hs + i, masked, m));
        store(y + r * ys + i, v, masked, m);
    });
}

void add(float* y, ptrdiff_t ys, const float* x, ptrdiff_t xs, int rows, int frames)
{
    for_each_vector(rows, frames, [&](int r, int i, bool masked, lane_mask m) {
        float* p = y + r * ys + i;
        store(p, V::add(load(p, masked, m), load(x + r * xs + i, masked, m)), masked, m);
    });
}

// ---- products ----------------------------------------------------------------------------
//
// Weights are packed in panels of up to kPanelRows rows (one vector's
// lanes), each k-major: for every k the panel's rows side by side.
//
// Blocks of kSmallFrames frames or more put frames in the lanes: a tile is
// RO rows (a run of one panel) by FV vectors of frames, RO x FV
// accumulators; for each k it loads FV vectors of one source row and
// broadcasts RO weights. Shorter blocks put a panel's rows in the lanes
// instead (small_panel), one vector per frame.

// Vectors of frames per tile: up to 4, as many as leave registers for the
// loaded vectors and a weight besides the accumulators.
template <int RO>
constexpr int max_vectors()
{
    int fv = 4;
    while (fv > 1 && RO * fv + fv + 1 > kRegisters)
        --fv;
    return fv;
}

// Two vectors of frames per tile at the most rows that still fit.
constexpr int kMaxTileRows = (kRegisters - 4) / 2 < 12 ? (kRegisters - 4) / 2 : 12;
static_assert(max_vectors<kMaxTileRows>() >= 2, "tiles of the most rows should still take two vectors");

// Rows per packed panel: a vector's lanes (the plain table has no short-block
// path and packs as many rows as a tile takes).
constexpr int kPanelRows = W >= 8 ? W : kMaxTileRows;
static_assert(kPanelRows >= kMaxTileRows, "a tile lies within one panel");

// With 16 registers a tile holds at most 6 rows, so a result of more rows
// cannot take its second product from one tile's registers; where the
// result is one panel, each tile adds its rows' share to it instead (below).
// Faster there than a pass of its own; not used with 32 registers, where
// tiles hold up to 12 rows.
constexpr bool kSharesSecond = kRegisters == 16 && W >= 8;

// Blocks of fewer frames than this put the rows in the lanes (the same
// count for every vector table, so that they agree bit for bit).
constexpr int kSmallFrames = W >= 8 ? 4 : 0;

template <Act K, int RO, int FV>
KORVANE_INLINE void activate_all(const ActParams& a, reg (&acc)[RO][FV])
{
#pragma GCC unroll 16
    for (int o = 0; o < RO; ++o)
#pragma GCC unroll 4
        for (int v = 0; v < FV; ++v)
            acc[o][v] = apply_v(K, a, acc[o][v]);
}

// LeakyReLU with a slope in (0, 1] as max(slope x, x): the same values,
// NaN, infinities and signed zeros included, in two operations.
template <int RO, int FV>
KORVANE_INLINE void leaky_as_max(const ActParams& a, reg (&acc)[RO][FV])
{
    const reg slope = V::set1(a.slope);
#pragma GCC unroll 16
    for (int o = 0; o < RO; ++o)
#pragma GCC unroll 4
        for (int v = 0; v < FV; ++v)
            acc[o][v] = V::max(V::mul(slope, acc[o][v]), acc[o][v]);
}

// The activations a product applies to its accumulators (see
// nam::kernels::fusable); the caller applies the others afterwards.
template <int RO, int FV>
KORVANE_INLINE void activate_fused(const ActParams& a, reg (&acc)[RO][FV])
{
    switch (a.kind)
    {
    case Act::ReLU:
        activate_all<Act::ReLU>(a, acc);
        break;
    case Act::LeakyReLU:
        if (a.slope > 0.0f && a.slope <= 1.0f)
            leaky_as_max<RO, FV>(a, acc);
        else
            activate_all<Act::LeakyReLU>(a, acc);
        break;
    case Act::Hardtanh:
        activate_all<Act::Hardtanh>(a, acc);
        break;
    case Act::Tanh:
        activate_all<Act::Tanh>(a, acc);
        break;
    case Act::FastTanh:
        activate_all<Act::FastTanh>(a, acc);
        break;
    default:
        break;
    }
}

// One panel of a packed product: its first row, its rows and its weights.
struct Panel
{
    int row0;
    int rows;
    const float* w; // k-major, `rows` floats per k
};

KORVANE_INLINE Panel panel_of(const float* packed, int depth, const nam::kernels::TileSplit& split, int t, int row0)
{
    return {row0, split.base + (t < split.extra ? 1 : 0), packed + static_cast<ptrdiff_t>(row0) * depth};
}

// G rows of the second product (from row r on, panel `q`), from rows i0 to
// i0 + RO - 1 of the first result, held in acc: G x FV independent sums.
// The tile holding row 0 starts each value from init2 and bias2; a Later
// tile goes on from what the earlier ones stored in y2, so each sum runs in
// the order of a second product made on its own (stored floats reload
// unchanged).
template <int RO, int FV, int G, bool Later>
KORVANE_INLINE void second_rows(const nam::kernels::Product& p, const Panel& q, int r, int i0, int f0,
                                const reg (&acc)[RO][FV], bool tail_vector, lane_mask tail)
{
    reg out[G][FV];
#pragma GCC unroll 4
    for (int j = 0; j < G; ++j)
    {
        if constexpr (Later)
        {
            const float* y = p.y2 + (r + j) * p.y2_stride + f0;
#pragma GCC unroll 4
            for (int v = 0; v < FV; ++v)
                out[j][v] = load(y + v * W, tail_vector && v == FV - 1, tail);
            continue;
        }
        const reg b = p.bias2 != nullptr ? V::set1(p.bias2[r + j]) : V::zero();
#pragma GCC unroll 4
        for (int v = 0; v < FV; ++v)
        {
            if (p.init2 != nullptr)
            {
                const reg i = load(p.init2 + (r + j) * p.init2_stride + f0 + v * W, tail_vector && v == FV - 1, tail);
                out[j][v] = p.bias2 != nullptr ? V::add(i, b) : i;
            }
            else
                out[j][v] = b;
        }
    }
    const float* w = q.w + (r - q.row0) + static_cast<ptrdiff_t>(i0) * q.rows;
#pragma GCC unroll 16
    for (int i = 0; i < RO; ++i)
#pragma GCC unroll 4
        for (int j = 0; j < G; ++j)
        {
            const reg wi = V::set1(w[i * q.rows + j]);
#pragma GCC unroll 4
            for (int v = 0; v < FV; ++v)
                out[j][v] = V::fmadd(wi, acc[i][v], out[j][v]);
        }
#pragma GCC unroll 4
    for (int j = 0; j < G; ++j)
    {
        float* y = p.y2 + (r + j) * p.y2_stride + f0;
#pragma GCC unroll 4
        for (int v = 0; v < FV; ++v)
            store(y + v * W, out[j][v], tail_vector && v == FV - 1, tail);
    }
}

// The share of rows i0 to i0 + RO - 1 of the first result (held in acc) in
// every row of the second product, whose weights are k-major over the
// first result's `depth` rows.
template <int RO, int FV, bool Later>
KORVANE_INLINE void second_product(const nam::kernels::Product& p, int depth, int i0, int f0,
                                   const reg (&acc)[RO][FV], bool tail_vector, lane_mask tail)
{
    // As many rows at a time as the registers left beside acc allow.
    constexpr int G = RO * FV + 4 * FV + 1 <= kRegisters ? 4 : (RO * FV + 2 * FV + 1 <= kRegisters ? 2 : 1);
    const nam::kernels::TileSplit split = nam::kernels::split_rows(p.rows2, kPanelRows);
    int row0 = 0;
    for (int t = 0; t < split.tiles; ++t)
    {
        const Panel q = panel_of(p.weights2, depth, split, t, row0);
        int r = q.row0;
        for (; r + G <= q.row0 + q.rows; r += G)
            second_rows<RO, FV, G, Later>(p, q, r, i0, f0, acc, tail_vector, tail);
        for (; r < q.row0 + q.rows; ++r)
            second_rows<RO, FV, 1, Later>(p, q, r, i0, f0, acc, tail_vector, tail);
        row0 += q.rows;
    }
}

template <int RO, int FV>
KORVANE_INLINE void epilogue(const nam::kernels::Product& p, int row0, int f0, reg (&acc)[RO][FV], bool tail_vector,
                             lane_mask tail, bool second)
{
    activate_fused<RO, FV>(p.act, acc);
#pragma GCC unroll 16
    for (int o = 0; o < RO; ++o)
    {
        const int r = row0 + o;
        float* y = p.y + r * p.y_stride + f0;
#pragma GCC unroll 4
        for (int v = 0; v < FV; ++v)
            store(y + v * W, acc[o][v], tail_vector && v == FV - 1, tail);
        if (p.head != nullptr)
        {
            float* h = p.head + r * p.head_stride + f0;
#pragma GCC unroll 4
            for (int v = 0; v < FV; ++v)
            {
                const bool masked = tail_vector && v == FV - 1;
                store(h + v * W, V::add(load(h + v * W, masked, tail), acc[o][v]), masked, tail);
            }
        }
    }
    if constexpr (kSharesSecond)
    {
        if (second && p.rows > RO)
        {
            if (row0 == 0)
                second_product<RO, FV, false>(p, p.rows, 0, f0, acc, tail_vector, tail);
            else
                second_product<RO, FV, true>(p, p.rows, row0, f0, acc, tail_vector, tail);
            return;
        }
    }
    if (second)
        second_product<RO, FV, false>(p, RO, 0, f0, acc, tail_vector, tail);
}

// RO rows from row `row0` on, whose weights start at w, `stride` floats per
// k; FV vectors of frames from f0 on.
template <int RO, int FV, bool Tail>
void product_tile(const nam::kernels::Product& p, int row0, const float* w, int stride, int f0, lane_mask tail,
                  bool second)
{
    reg acc[RO][FV];
#pragma GCC unroll 16
    for (int o = 0; o < RO; ++o)
    {
        const int r = row0 + o;
        const reg b = p.bias != nullptr ? V::set1(p.bias[r]) : V::zero();
#pragma GCC unroll 4
        for (int v = 0; v < FV; ++v)
        {
            if (p.init != nullptr)
            {
                const reg i = load(p.init + r * p.init_stride + f0 + v * W, Tail && v == FV - 1, tail);
                acc[o][v] = p.bias != nullptr ? V::add(i, b) : i;
            }
            else
                acc[o][v] = b;
        }
    }

    const float* const* xs = p.x;
    const float* wk = w;
    for (int k = 0; k < p.depth; ++k)
    {
        const float* x = xs[k] + f0;
        reg xv[FV];
#pragma GCC unroll 4
        for (int v = 0; v < FV; ++v)
            xv[v] = (Tail && v == FV - 1) ? V::load_tail(x + v * W, tail) : V::loadu(x + v * W);
#pragma GCC unroll 16
        for (int o = 0; o < RO; ++o)
        {
            const reg wo = V::set1(wk[o]);
#pragma GCC unroll 4
            for (int v = 0; v < FV; ++v)
                acc[o][v] = V::fmadd(wo, xv[v], acc[o][v]);
        }
        wk += stride;
    }

    epilogue<RO, FV>(p, row0, f0, acc, Tail, tail, second);
}

template <int RO, int FV>
KORVANE_INLINE void run_tile(const nam::kernels::Product& p, int row0, const float* w, int stride, int f0,
                             bool masked, lane_mask tail, bool second)
{
    if (masked)
        product_tile<RO, FV, true>(p, row0, w, stride, f0, tail, second);
    else
        product_tile<RO, FV, false>(p, row0, w, stride, f0, tail, second);
}

template <int RO>
void product_rows(const nam::kernels::Product& p, int row0, const float* w, int stride, bool second)
{
    constexpr int FVmax = max_vectors<RO>();
    const int vectors = (p.frames + W - 1) / W;
    const int rest = p.frames % W;
    const lane_mask tail = V::tail_mask(rest);
    const int chunks = (vectors + FVmax - 1) / FVmax;
    const int base = vectors / chunks, extra = vectors % chunks;
    int v0 = 0;
    for (int c = 0; c < chunks; ++c)
    {
        const int fv = base + (c < extra ? 1 : 0);
        const bool masked = rest != 0 && v0 + fv == vectors;
        const int f0 = v0 * W;
        v0 += fv;
        if constexpr (FVmax >= 4)
            if (fv == 4)
            {
                run_tile<RO, 4>(p, row0, w, stride, f0, masked, tail, second);
                continue;
            }
        if constexpr (FVmax >= 3)
            if (fv == 3)
            {
                run_tile<RO, 3>(p, row0, w, stride, f0, masked, tail, second);
                continue;
            }
        if constexpr (FVmax >= 2)
            if (fv == 2)
            {
                run_tile<RO, 2>(p, row0, w, stride, f0, masked, tail, second);
                continue;
            }
        run_tile<RO, 1>(p, row0, w, stride, f0, masked, tail, second);
    }
}

template <int RO>
KORVANE_INLINE bool try_rows(int ro, const nam::kernels::Product& p, int row0, const float* w, int stride,
                             bool second)
{
    if constexpr (RO <= kMaxTileRows)
    {
        if (ro == RO)
        {
            product_rows<RO>(p, row0, w, stride, second);
            return true;
        }
    }
    return false;
}

// Frames in the lanes: each panel in tiles of at most kMaxTileRows rows.
void frames_in_lanes(const nam::kernels::Product& p, bool second)
{
    const nam::kernels::TileSplit panels = nam::kernels::split_rows(p.rows, kPanelRows);
    int row0 = 0;
    for (int t = 0; t < panels.tiles; ++t)
    {
        const Panel panel = panel_of(p.weights, p.depth, panels, t, row0);
        const nam::kernels::TileSplit tiles = nam::kernels::split_rows(panel.rows, kMaxTileRows);
        int o0 = 0;
        for (int u = 0; u < tiles.tiles; ++u)
        {
            const int ro = tiles.base + (u < tiles.extra ? 1 : 0);
            const int r = panel.row0 + o0;
            const float* w = panel.w + o0;
            const int s = panel.rows;
            try_rows<1>(ro, p, r, w, s, second) || try_rows<2>(ro, p, r, w, s, second)
                || try_rows<3>(ro, p, r, w, s, second) || try_rows<4>(ro, p, r, w, s, second)
                || try_rows<5>(ro, p, r, w, s, second) || try_rows<6>(ro, p, r, w, s, second)
                || try_rows<7>(ro, p, r, w, s, second) || try_rows<8>(ro, p, r, w, s, second)
                || try_rows<9>(ro, p, r, w, s, second) || try_rows<10>(ro, p, r, w, s, second)
                || try_rows<11>(ro, p, r, w, s, second) || try_rows<12>(ro, p, r, w, s, second);
            o0 += ro;
        }
        row0 += panel.rows;
    }
}

// Rows in the lanes, NF frames side by side, for very short blocks where
// vectors of frames would be mostly empty: one panel, the sum of each frame
// in P partial sums (k modulo P) added pairwise at the end, so that a frame
// does not wait on one long chain of additions. With `second`, the panel
// holds every row and the second product follows from its result.
template <int NF>
void small_panel(const nam::kernels::Product& p, const Panel& panel, int f0, bool second)
{
    constexpr int P = NF >= 4 ? 1 : (NF >= 2 ? 2 : 4);
    const int ro = panel.rows;
    const lane_mask rows = V::tail_mask(ro);
    alignas(64) float scratch[W] = {};
    reg acc[1][NF];
    reg part[P][NF];
    const reg bias = p.bias != nullptr ? V::load_tail(p.bias + panel.row0, rows) : V::zero();
#pragma GCC unroll 8
    for (int j = 0; j < NF; ++j)
    {
        if (p.init != nullptr)
        {
            for (int o = 0; o < ro; ++o)
                scratch[o] = p.init[(panel.row0 + o) * p.init_stride + f0 + j];
            const reg i = V::load_tail(scratch, rows);
            part[0][j] = p.bias != nullptr ? V::add(i, bias) : i;
        }
        else
            part[0][j] = bias;
#pragma GCC unroll 4
        for (int q = 1; q < P; ++q)
            part[q][j] = V::zero();
    }
    const float* wk = panel.w;
    int k = 0;
    for (; k + P <= p.depth; k += P)
    {
#pragma GCC unroll 4
        for (int q = 0; q < P; ++q)
        {
            const reg wv = V::load_tail(wk, rows);
            const float* x = p.x[k + q] + f0;
#pragma GCC unroll 8
            for (int j = 0; j < NF; ++j)
                part[q][j] = V::fmadd(wv, V::set1(x[j]), part[q][j]);
            wk += ro;
        }
    }
    // The last depth mod P values, into the first partial sums (a constant
    // index each, so that the sums stay in registers).
#pragma GCC unroll 4
    for (int q = 0; q + 1 < P; ++q)
    {
        if (k + q >= p.depth)
            break;
        const reg wv = V::load_tail(wk, rows);
        const float* x = p.x[k + q] + f0;
#pragma GCC unroll 8
        for (int j = 0; j < NF; ++j)
            part[q][j] = V::fmadd(wv, V::set1(x[j]), part[q][j]);
        wk += ro;
    }
#pragma GCC unroll 8
    for (int j = 0; j < NF; ++j)
    {
        if constexpr (P == 4)
            acc[0][j] = V::add(V::add(part[0][j], part[1][j]), V::add(part[2][j], part[3][j]));
        else if constexpr (P == 2)
            acc[0][j] = V::add(part[0][j], part[1][j]);
        else
            acc[0][j] = part[0][j];
    }
    activate_fused<1, NF>(p.act, acc);
    for (int j = 0; j < NF; ++j)
    {
        V::storeu(scratch, acc[0][j]);
        for (int o = 0; o < ro; ++o)
        {
            const int r = panel.row0 + o;
            p.y[r * p.y_stride + f0 + j] = scratch[o];
            if (p.head != nullptr)
                p.head[r * p.head_stride + f0 + j] += scratch[o];
        }
        if (!second)
            continue;
        // The second product of this frame, its rows in the lanes in turn.
        const nam::kernels::TileSplit split = nam::kernels::split_rows(p.rows2, kPanelRows);
        int row0 = 0;
        for (int t = 0; t < split.tiles; ++t)
        {
            // In the partial sums of a product of this many frames run on
            // its own, so that fusing changes no value.
            const Panel q = panel_of(p.weights2, ro, split, t, row0);
            const lane_mask rows2 = V::tail_mask(q.rows);
            alignas(64) float out[W] = {};
            reg sums[P];
            sums[0] = p.bias2 != nullptr ? V::load_tail(p.bias2 + q.row0, rows2) : V::zero();
            if (p.init2 != nullptr)
            {
                for (int o = 0; o < q.rows; ++o)
                    out[o] = p.init2[(q.row0 + o) * p.init2_stride + f0 + j];
                const reg i = V::load_tail(out, rows2);
                sums[0] = p.bias2 != nullptr ? V::add(i, sums[0]) : i;
            }
#pragma GCC unroll 4
            for (int u = 1; u < P; ++u)
                sums[u] = V::zero();
            int i = 0;
            for (; i + P <= ro; i += P)
#pragma GCC unroll 4
                for (int u = 0; u < P; ++u)
                    sums[u] = V::fmadd(V::load_tail(q.w + (i + u) * q.rows, rows2), V::set1(scratch[i + u]), sums[u]);
#pragma GCC unroll 4
            for (int u = 0; u + 1 < P; ++u)
            {
                if (i + u >= ro)
                    break;
                sums[u] = V::fmadd(V::load_tail(q.w + (i + u) * q.rows, rows2), V::set1(scratch[i + u]), sums[u]);
            }
            reg sum;
            if constexpr (P == 4)
                sum = V::add(V::add(sums[0], sums[1]), V::add(sums[2], sums[3]));
            else if constexpr (P == 2)
                sum = V::add(sums[0], sums[1]);
            else
                sum = sums[0];
            V::storeu(out, sum);
            for (int o = 0; o < q.rows; ++o)
                p.y2[(q.row0 + o) * p.y2_stride + f0 + j] = out[o];
            row0 += q.rows;
        }
    }
}

void rows_in_lanes(const nam::kernels::Product& p, bool second)
{
    const nam::kernels::TileSplit panels = nam::kernels::split_rows(p.rows, kPanelRows);
    int row0 = 0;
    for (int t = 0; t < panels.tiles; ++t)
    {
        const Panel panel = panel_of(p.weights, p.depth, panels, t, row0);
        int f = 0;
        for (; f + 4 <= p.frames; f += 4)
            small_panel<4>(p, panel, f, second);
        switch (p.frames - f)
        {
        case 3:
            small_panel<3>(p, panel, f, second);
            break;
        case 2:
            small_panel<2>(p, panel, f, second);
            break;
        case 1:
            small_panel<1>(p, panel, f, second);
            break;
        default:
            break;
        }
        row0 += panel.rows;
    }
}

void product(const nam::kernels::Product& p)
{
    if (p.rows <= 0 || p.frames <= 0)
        return;
    const bool small = p.frames < kSmallFrames;
    // The second product from the registers where one tile (or one panel,
    // for short blocks) holds every row of the first, or where the tiles of
    // one panel share it (kSharesSecond); otherwise after it,
    // from the stored result (the same values: stored floats reload
    // unchanged).
    const bool fused =
        p.weights2 != nullptr && p.rows <= (small ? kPanelRows : (kSharesSecond ? kPanelRows : kMaxTileRows));
    if (small)
        rows_in_lanes(p, fused);
    else
        frames_in_lanes(p, fused);
    if (p.weights2 == nullptr || fused || p.rows > 64)
        return; // more than 64 rows take no second product (kernels.h)
    const float* rows[64];
    for (int k = 0; k < p.rows; ++k)
        rows[k] = p.y + k * p.y_stride;
    nam::kernels::Product second;
    second.y = p.y2;
    second.y_stride = p.y2_stride;
    second.rows = p.rows2;
    second.frames = p.frames;
    second.weights = p.weights2;
    second.x = rows;
    second.depth = p.rows;
    second.bias = p.bias2;
    second.init = p.init2;
    second.init_stride = p.init2_stride;
    if (small)
        rows_in_lanes(second, false);
    else
        frames_in_lanes(second, false);
}

void depthwise(const nam::kernels::Depthwise& d)
{
    for_each_vector(d.rows, d.frames, [&](int r, int i, bool masked, lane_mask m) {
        reg acc = d.init != nullptr ? load(d.init + r * d.init_stride + i, masked, m) : V::zero();
        if (d.bias != nullptr)
            acc = d.init != nullptr ? V::add(acc, V::set1(d.bias[r])) : V::set1(d.bias[r]);
        for (int t = 0; t < d.taps; ++t)
        {
            const nam::kernels::Rows& s = d.sources[t];
            acc = V::fmadd(V::set1(d.weights[t * d.rows + r]), load(s.data + r * s.stride + i, masked, m), acc);
        }
        store(d.y + r * d.y_stride + i, acc, masked, m);
    });
}

#undef KORVANE_INLINE
} // namespace
