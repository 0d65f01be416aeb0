#pragma once
// Vector kernels the layered models run on, one table per instruction set
// (see simd.h for the choice).
//
// Signals are planar: row r of a block starts at `data + r * stride` and
// holds the block's frames one after another, so a vector holds consecutive
// frames of one channel. Every kernel handles any row and frame count; the
// last vector of a row is loaded and stored under a mask, so nothing past a
// row's frames is read or written.
//
// Each output value is computed by the same operations in the same order in
// every table: the AVX2 and AVX-512 kernels give identical results.
//
// This header is also read by the AVX-512 unit: it declares types and
// internal-linkage helpers only, so no inline code compiled for AVX-512 can
// stand in for code other units call.

#include <cstddef>

namespace nam
{
namespace kernels
{
// A run of planar rows: `count` rows, row r at data + r * stride.
struct Rows
{
    const float* data = nullptr;
    std::ptrdiff_t stride = 0;
    int count = 0;
};

// Element-wise functions the kernels apply themselves. Others (lookup
// tables) are applied by the activation objects on whole rows.
enum class Act : int
{
    None,
    ReLU,
    LeakyReLU, // slope
    Hardtanh,
    LeakyHardtanh, // min_val, max_val, min_slope, max_slope
    Tanh,
    FastTanh,
    Sigmoid,
    SiLU,
    HardSwish,
    Softsign,
};

struct ActParams
{
    Act kind = Act::None;
    float slope = 0.0f;
    float min_val = -1.0f;
    float max_val = 1.0f;
    float min_slope = 0.0f;
    float max_slope = 0.0f;
};

// y = init + bias + W x, then `act`, stored in y; when `head` is set, the
// stored values are also added to head. x(k), k < depth, is the row whose
// first frame x[k] points at. Each value starts from init (0 without), adds
// its bias, then adds W(o, k) x(k) by fused multiply-add for k = 0, 1, ...
// in order (blocks of fewer than 4 frames: in partial sums, see the
// kernels). `init` may be y itself; y must not overlap x or head. Only the
// fusable activations are applied here; for the others the caller
// activates y afterwards (and adds to head itself).
struct Product
{
    float* y = nullptr;
    std::ptrdiff_t y_stride = 0;
    int rows = 0;
    int frames = 0;
    const float* weights = nullptr; // packed by pack_product for the table
    const float* const* x = nullptr;
    int depth = 0;
    const float* bias = nullptr; // rows values, or null
    const float* init = nullptr;
    std::ptrdiff_t init_stride = 0;
    ActParams act;
    float* head = nullptr;
    std::ptrdiff_t head_stride = 0;

    // A second product of the stored result, when weights2 is set:
    // y2 = init2 + bias2 + W2 y (rows2 rows, depth `rows`, W2 packed for the
    // table), each value in the order above. Where the result fits one tile
    // (or one panel, on some tables) it is computed from the registers the
    // tiles hold it in. rows <= 64. y2 must not overlap x, init, y or head;
    // init2 may be y2 itself.
    float* y2 = nullptr;
    std::ptrdiff_t y2_stride = 0;
    int rows2 = 0;
    const float* weights2 = nullptr;
    const float* bias2 = nullptr;
    const float* init2 = nullptr;
    std::ptrdiff_t init2_stride = 0;
};

// Whether a product applies `kind` itself.
static inline bool fusable(Act kind)
{
    return kind == Act::None || kind == Act::ReLU || kind == Act::LeakyReLU || kind == Act::Hardtanh
           || kind == Act::Tanh || kind == Act::FastTanh;
}

// Per-channel taps: y(r) = init(r) + bias(r) + sum over t of w(t, r) x_t(r),
// in that order. Source t (rows rows) is tap t; weights are tap-major.
struct Depthwise
{
    float* y = nullptr;
    std::ptrdiff_t y_stride = 0;
    int rows = 0;
    int frames = 0;
    const float* weights = nullptr;
    const Rows* sources = nullptr;
    int taps = 0;
    const float* bias = nullptr;
    const float* init = nullptr;
    std::ptrdiff_t init_stride = 0;
};

struct Table
{
    // simd::Isa as an int.
    int isa;
    // Floats per vector.
    int lanes;
    // Rows of one panel of packed weights (pack_product).
    int panel_rows;

    void (*product)(const Product& p);
    void (*depthwise)(const Depthwise& d);
    // In place over rows x frames.
    void (*activate)(const ActParams& a, float* data, std::ptrdiff_t stride, int rows, int frames);
    // top = top x bottom; head += top when head is set.
    void (*multiply)(float* top, std::ptrdiff_t top_stride, const float* bottom, std::ptrdiff_t bottom_stride,
                     int rows, int frames, float* head, std::ptrdiff_t head_stride);
    // top = (1 - alpha) x raw + alpha x top; head += top when head is set.
    void (*blend)(float* top, std::ptrdiff_t top_stride, const float* raw, std::ptrdiff_t raw_stride,
                  const float* alpha, std::ptrdiff_t alpha_stride, int rows, int frames, float* head,
                  std::ptrdiff_t head_stride);
    // y = x x scale (+ shift when shift is set); y may be x.
    void (*modulate)(float* y, std::ptrdiff_t y_stride, const float* x, std::ptrdiff_t x_stride, const float* scale,
                     std::ptrdiff_t scale_stride, const float* shift, std::ptrdiff_t shift_stride, int rows,
                     int frames);
    // y += x.
    void (*add)(float* y, std::ptrdiff_t y_stride, const float* x, std::ptrdiff_t x_stride, int rows, int frames);
};

// How `rows` rows are cut into panels (or tiles) of at most `most`: the
// fewest, as even as possible, the larger ones first.
struct TileSplit
{
    int tiles;
    int base;  // rows of the smaller ones
    int extra; // the first `extra` have base + 1 rows
};

static inline TileSplit split_rows(int rows, int most)
{
    if (rows <= 0)
        return {0, 0, 0};
    const int tiles = (rows + most - 1) / most;
    return {tiles, rows / tiles, rows % tiles};
}

// Floats a packed product of rows x depth takes.
static inline std::size_t packed_size(int rows, int depth)
{
    return static_cast<std::size_t>(rows > 0 ? rows : 0) * static_cast<std::size_t>(depth > 0 ? depth : 0);
}

// Packs W (rows x depth, W(o, k) = weight(o, k)) for a table whose panels
// hold panel_rows rows: panel by panel, each k-major with the panel's rows
// side by side. The panel starting at row r0 begins at r0 x depth.
template <typename Weight>
static inline void pack_product(float* packed, int rows, int depth, int panel_rows, const Weight& weight)
{
    const TileSplit split = split_rows(rows, panel_rows);
    int r0 = 0;
    for (int t = 0; t < split.tiles; ++t)
    {
        const int ro = split.base + (t < split.extra ? 1 : 0);
        float* out = packed + static_cast<std::size_t>(r0) * static_cast<std::size_t>(depth);
        for (int k = 0; k < depth; ++k)
            for (int o = 0; o < ro; ++o)
                *out++ = weight(r0 + o, k);
        r0 += ro;
    }
}
} // namespace kernels
} // namespace nam
