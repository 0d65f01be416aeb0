#include "nam/a2_fast.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#define KORVANE_A2_AVX2 1
#endif

#include "nam/wavenet_config.h"

namespace nam
{
namespace wavenet
{
namespace a2_fast
{
namespace
{
using nlohmann::json;

constexpr int kHeadTaps = 16;
constexpr int kHeadLookback = kHeadTaps - 1;
constexpr float kSlope = 0.01f;

constexpr int lookback_of(int layer)
{
    return kDilations[layer] * (kKernelSizes[layer] - 1);
}

constexpr int total_lookback()
{
    int sum = 0;
    for (int l = 0; l < kNumLayers; ++l)
        sum += lookback_of(l);
    return sum;
}
static_assert(total_lookback() == 6331, "the A2 tables changed");

constexpr int kPrewarmSamples = total_lookback() + kHeadLookback;

constexpr std::size_t weight_count(std::size_t C)
{
    std::size_t count = C; // rechannel
    for (int l = 0; l < kNumLayers; ++l)
        count += static_cast<std::size_t>(kKernelSizes[l]) * C * C + 3 * C + C * C;
    return count + kHeadTaps * C + 2; // head, head bias, head scale
}
static_assert(weight_count(8) == 12146 && weight_count(3) == 1871, "the A2 weight count changed");

int smallest_power_of_two_from(long at_least)
{
    int size = 1;
    while (size < at_least)
        size *= 2;
    return size;
}

// Zeroed floats on a 64-byte boundary, so that every 8-float column of the
// work areas sits inside one cache line. Sized only outside process().
class AlignedFloats
{
public:
    AlignedFloats() = default;
    AlignedFloats(const AlignedFloats&) = delete;
    AlignedFloats& operator=(const AlignedFloats&) = delete;
    ~AlignedFloats() { release(); }

    // Every call clears the contents.
    void assign(std::size_t count)
    {
        if (count != size_)
        {
            release();
            if (count > 0)
                data_ = static_cast<float*>(::operator new(count * sizeof(float), std::align_val_t{64}));
            size_ = count;
        }
        if (size_ > 0)
            std::memset(data_, 0, size_ * sizeof(float));
    }

    float* data() { return data_; }
    const float* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void release()
    {
        if (data_ != nullptr)
            ::operator delete(data_, std::align_val_t{64});
        data_ = nullptr;
        size_ = 0;
    }

    float* data_ = nullptr;
    std::size_t size_ = 0;
};

// Reads the weight list front to back; the length was checked before.
class WeightReader
{
public:
    explicit WeightReader(const std::vector<float>& weights) : it_(weights.begin()) {}
    float next() { return *(it_++); }

private:
    std::vector<float>::const_iterator it_;
};

// ---- shape test ---------------------------------------------------------------

const char* const kFiLMKeys[] = {"conv_pre_film",         "conv_post_film",     "input_mixin_pre_film",
                                 "input_mixin_post_film", "activation_pre_film", "activation_post_film",
                                 "layer1x1_post_film",    "head1x1_post_film"};

bool present(const json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

bool matches_table(const json& object, const char* key, const int (&table)[kNumLayers])
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array() || it->size() != static_cast<std::size_t>(kNumLayers))
        return false;
    for (int l = 0; l < kNumLayers; ++l)
    {
        const json& entry = (*it)[static_cast<std::size_t>(l)];
        if (!entry.is_number_integer() || entry != table[l])
            return false;
    }
    return true;
}

bool slope_is_a2(float slope)
{
    return std::fabs(slope - kSlope) <= 1e-7f;
}

// The keys of the shape, as they are written. Throws the JSON library's
// type errors for members of the wrong type.
bool has_a2_keys(const json& config, int& channels)
{
    if (!config.is_object())
        return false;
    const auto layers = config.find("layers");
    if (layers == config.end() || !layers->is_array() || layers->size() != 1)
        return false;
    const json& L = (*layers)[0];

    if (present(config, "head"))
        return false;
    const auto head_scale = config.find("head_scale");
    if (head_scale == config.end() || !head_scale->is_number())
        return false;
    if (config.value("in_channels", 1) != 1)
        return false;

    if (L.value("input_size", 0) != 1 || L.value("condition_size", 0) != 1)
        return false;
    const int C = L.value("channels", 0);
    if (L.value("bottleneck", 0) != C || (C != 3 && C != 8))
        return false;

    if (!matches_table(L, "kernel_sizes", kKernelSizes) || !matches_table(L, "dilations", kDilations))
        return false;

    const auto activation = L.find("activation");
    if (activation == L.end() || !activation->is_array() || activation->size() != static_cast<std::size_t>(kNumLayers))
        return false;
    for (const json& entry : *activation)
    {
        if (!entry.is_object() || entry.value("type", std::string()) != "LeakyReLU"
            || !slope_is_a2(entry.value("negative_slope", 0.0f)))
            return false;
    }

    if (present(L, "gating_mode"))
    {
        const json& gating = L.at("gating_mode");
        if (!gating.is_array())
            return false;
        for (const json& entry : gating)
            if (!entry.is_string() || entry.get<std::string>() != "none")
                return false;
        if (gating.size() != static_cast<std::size_t>(kNumLayers))
            return false;
    }
    if (present(L, "secondary_activation"))
    {
        const json& secondary = L.at("secondary_activation");
        if (!secondary.is_array())
            return false;
        for (const json& entry : secondary)
            if (!entry.is_null())
                return false;
        if (secondary.size() != static_cast<std::size_t>(kNumLayers))
            return false;
    }

    const auto head1x1 = L.find("head1x1");
    if (head1x1 != L.end() && head1x1->is_object() && head1x1->value("active", false))
        return false;

    const auto layer1x1 = L.find("layer1x1");
    if (layer1x1 == L.end() || !layer1x1->is_object() || !layer1x1->value("active", false)
        || layer1x1->value("groups", 1) != 1)
        return false;

    const auto head = L.find("head");
    if (head == L.end() || !head->is_object() || head->value("out_channels", 0) != 1
        || head->value("kernel_size", 0) != kHeadTaps || !head->value("bias", false))
        return false;

    for (const char* key : kFiLMKeys)
    {
        const auto film = L.find(key);
        if (film == L.end() || film->is_null())
            continue;
        if (film->is_boolean() && !film->get<bool>())
            continue;
        if (film->is_object() && !film->value("active", false))
            continue;
        return false;
    }

    if (L.value("groups_input", 1) != 1 || L.value("groups_input_mixin", 1) != 1)
        return false;
    if (present(L, "slimmable"))
        return false;

    channels = C;
    return true;
}

bool inactive(const _FiLMParams& film)
{
    return !film.active;
}

// Whether the general reader makes of the configuration exactly the network
// this file computes. Keys the shape test does not look at, or reads with
// other defaults (a condition model, the older "gated" flag, a FiLM object
// without "active", a null member), would make the two disagree.
bool general_reader_agrees(const json& config, int C)
{
    if (present(config, "condition_dsp"))
        return false; // the reader would build it; the fast network has none

    try
    {
        const WaveNetConfig parsed = parse_config_json(config, -1.0);
        if (parsed.in_channels != 1 || parsed.with_head || parsed.condition_dsp
            || parsed.layer_array_params.size() != 1)
            return false;
        const LayerArrayParams& a = parsed.layer_array_params[0];
        if (a.input_size != 1 || a.condition_size != 1 || a.head_size != 1 || a.head_kernel_size != kHeadTaps
            || !a.head_bias || a.channels != C || a.bottleneck != C || a.groups_input != 1
            || a.groups_input_mixin != 1 || !a.layer1x1.active || a.layer1x1.groups != 1 || a.head1x1.active)
            return false;
        if (a.kernel_sizes != std::vector<int>(std::begin(kKernelSizes), std::end(kKernelSizes))
            || a.dilations != std::vector<int>(std::begin(kDilations), std::end(kDilations)))
            return false;
        for (std::size_t l = 0; l < a.dilations.size(); ++l)
        {
            const auto& activation = a.activation_configs[l];
            if (activation.type != activations::ActivationType::LeakyReLU || !activation.negative_slope
                || !slope_is_a2(*activation.negative_slope) || a.gating_modes[l] != GatingMode::NONE)
                return false;
        }
        return inactive(a.conv_pre_film) && inactive(a.conv_post_film) && inactive(a.input_mixin_pre_film)
               && inactive(a.input_mixin_post_film) && inactive(a.activation_pre_film)
               && inactive(a.activation_post_film) && inactive(a.layer1x1_post_film)
               && inactive(a.head1x1_post_film);
    }
    catch (const std::exception&)
    {
        return false; // the general reader reports it when it reads the file
    }
}

// ---- the network ----------------------------------------------------------------

// Three channels fill no register per frame, so the 3-channel network keeps
// its signals planar (one row of frames per channel) and runs 8 frames per
// register; the 8-channel network keeps them frame-major (one column of 8
// channels per frame, one register). Without AVX2 both run the planar
// scalar loops.
#ifdef KORVANE_A2_AVX2
template <int C>
constexpr bool kPlanar = C != 8;
#else
template <int C>
constexpr bool kPlanar = true;
#endif

template <int C>
struct Layer
{
    int kernel_size = 0;
    int dilation = 0;
    int lookback = 0;
    // Tap t, input i, output o at t * C * C + i * C + o: each tap's C x C
    // block column-major, so that one input's weights are one column.
    AlignedFloats conv;
    alignas(32) float bias[C] = {};
    alignas(32) float mixin[C] = {};
    alignas(32) float out_weights[C * C] = {}; // column-major
    alignas(32) float out_bias[C] = {};
    // The layer's input history: ring_size + M frames, the circular history
    // then a mirror of its first M frames, so that any run of up to M frames
    // starting inside the history reads without wrapping. Frame-major: one
    // column of C values per frame; planar: C rows of ring_size + M values.
    AlignedFloats ring;
    int ring_size = 0;
    int ring_mask = 0;
    int write_pos = 0;
};

// After n frames were written contiguously from frame p of a ring of R frames
// plus a mirror of M (`width` floats per frame, one row or one column):
// brings the part that went past R back to the front, and mirrors the part
// written below M. Only the frames just written are copied.
inline void settle_ring(float* ring, int width, int R, int M, int p, int n)
{
    const std::size_t frame = static_cast<std::size_t>(width) * sizeof(float);
    const int end = p + n;
    if (end > R)
        std::memcpy(ring, ring + static_cast<std::size_t>(R) * width, static_cast<std::size_t>(end - R) * frame);
    const int mirrored_end = std::min(std::min(end, R), M);
    if (p < mirrored_end)
        std::memcpy(ring + static_cast<std::size_t>(R + p) * width, ring + static_cast<std::size_t>(p) * width,
                    static_cast<std::size_t>(mirrored_end - p) * frame);
}

template <int C>
void settle(Layer<C>& L, int M, int n)
{
    if constexpr (kPlanar<C>)
    {
        const std::size_t stride = static_cast<std::size_t>(L.ring_size + M);
        for (int c = 0; c < C; ++c)
            settle_ring(L.ring.data() + c * stride, 1, L.ring_size, M, L.write_pos, n);
    }
    else
        settle_ring(L.ring.data(), C, L.ring_size, M, L.write_pos, n);
}

// What one layer step needs, for one block. Pointers are at the block's
// first frame (row 0 for planar signals).
template <int C, int K>
struct LayerStep
{
    const Layer<C>* layer;
    const float* taps[K]; // first frame read by each tap; tap K-1 is the block itself
    std::size_t in_stride;  // planar: from one channel row of the ring to the next
    const float* condition;
    float* head;            // the block's part of the head accumulator
    std::size_t head_stride;
    float* residual_out;    // the next layer's input; null for the last layer
    std::size_t out_stride;
};

// ---- planar, any channel count, one frame at a time

template <int C, int K>
void layer_frames_rows(const LayerStep<C, K>& s, int begin, int end)
{
    const Layer<C>& L = *s.layer;
    for (int f = begin; f < end; ++f)
    {
        float z[C];
        for (int o = 0; o < C; ++o)
            z[o] = 0.0f;
        for (int t = 0; t < K; ++t)
        {
            const float* w = L.conv.data() + t * C * C;
            for (int i = 0; i < C; ++i)
            {
                const float x = s.taps[t][i * s.in_stride + f];
                for (int o = 0; o < C; ++o)
                    z[o] += w[i * C + o] * x;
            }
        }
        const float c = s.condition[f];
        for (int o = 0; o < C; ++o)
        {
            float v = z[o] + L.bias[o];
            v += L.mixin[o] * c;
            v = v > 0.0f ? v : kSlope * v;
            z[o] = v;
            s.head[o * s.head_stride + f] += v;
        }
        if (s.residual_out == nullptr)
            continue;
        for (int o = 0; o < C; ++o)
        {
            float r = L.out_bias[o];
            for (int i = 0; i < C; ++i)
                r += L.out_weights[i * C + o] * z[i];
            s.residual_out[o * s.out_stride + f] = s.taps[K - 1][o * s.in_stride + f] + r;
        }
    }
}

#ifdef KORVANE_A2_AVX2
// ---- frame-major, 8 channels: one register per frame
//
// F frames run side by side, so each weight column loaded feeds F
// multiply-adds and F independent accumulators hide the latency; every tap
// is summed before anything is stored (fused taps). `x[t]` is tap t's first
// column for these frames; all other pointers are at the first of the F
// frames too.
template <int K, int F>
inline __attribute__((always_inline)) void layer_frames_8(const Layer<8>& L, const float* const* x,
                                                          const float* condition, float* head, float* residual_out)
{
    // Fewer frames than accumulators needed to hide the latency: split the
    // sum over P partial accumulators per frame.
    constexpr int P = F >= 8 ? 1 : (F >= 4 ? 2 : 4);
    __m256 acc[F];
    __m256 partial[P > 1 ? P - 1 : 1][F];
    const __m256 bias = _mm256_load_ps(L.bias);
    const __m256 mixin = _mm256_load_ps(L.mixin);
#pragma GCC unroll 8
    for (int j = 0; j < F; ++j)
    {
        acc[j] = _mm256_fmadd_ps(mixin, _mm256_broadcast_ss(condition + j), bias);
#pragma GCC unroll 4
        for (int q = 0; q + 1 < P; ++q)
            partial[q][j] = _mm256_setzero_ps();
    }

    const float* w = L.conv.data();
    for (int t = 0; t < K; ++t)
    {
        const float* column = x[t];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
        {
            const __m256 wi = _mm256_load_ps(w + (t * 8 + i) * 8);
#pragma GCC unroll 8
            for (int j = 0; j < F; ++j)
            {
                const __m256 xi = _mm256_broadcast_ss(column + j * 8 + i);
                if (i % P == 0)
                    acc[j] = _mm256_fmadd_ps(wi, xi, acc[j]);
                else
                    partial[i % P - 1][j] = _mm256_fmadd_ps(wi, xi, partial[i % P - 1][j]);
            }
        }
    }
#pragma GCC unroll 8
    for (int j = 0; j < F; ++j)
#pragma GCC unroll 4
        for (int q = 0; q + 1 < P; ++q)
            acc[j] = _mm256_add_ps(acc[j], partial[q][j]);

    // LeakyReLU as max(0.01 x, x); a NaN stays NaN as in the general network.
    const __m256 slope = _mm256_set1_ps(kSlope);
    alignas(32) float z[F * 8];
#pragma GCC unroll 8
    for (int j = 0; j < F; ++j)
    {
        const __m256 v = _mm256_max_ps(_mm256_mul_ps(acc[j], slope), acc[j]);
        _mm256_store_ps(head + j * 8, _mm256_add_ps(_mm256_load_ps(head + j * 8), v));
        _mm256_store_ps(z + j * 8, v);
    }
    if (residual_out == nullptr)
        return;

    const __m256 out_bias = _mm256_load_ps(L.out_bias);
#pragma GCC unroll 8
    for (int j = 0; j < F; ++j)
        acc[j] = out_bias;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
    {
        const __m256 wi = _mm256_load_ps(L.out_weights + i * 8);
#pragma GCC unroll 8
        for (int j = 0; j < F; ++j)
            acc[j] = _mm256_fmadd_ps(wi, _mm256_broadcast_ss(z + j * 8 + i), acc[j]);
    }
    const float* in = x[K - 1];
#pragma GCC unroll 8
    for (int j = 0; j < F; ++j)
        _mm256_store_ps(residual_out + j * 8, _mm256_add_ps(_mm256_load_ps(in + j * 8), acc[j]));
}

template <int K, int F>
inline __attribute__((always_inline)) void frames_8(const LayerStep<8, K>& s, const float** x, int& f)
{
    float* residual_out = s.residual_out ? s.residual_out + f * 8 : nullptr;
    layer_frames_8<K, F>(*s.layer, x, s.condition + f, s.head + f * 8, residual_out);
    for (int t = 0; t < K; ++t)
        x[t] += F * 8;
    f += F;
}

template <int K>
void layer_step_8(const LayerStep<8, K>& s, int n)
{
    const float* x[K];
    for (int t = 0; t < K; ++t)
        x[t] = s.taps[t];
    int f = 0;
    while (f + 8 <= n)
        frames_8<K, 8>(s, x, f);
    if (f + 4 <= n)
        frames_8<K, 4>(s, x, f);
    while (f < n)
        frames_8<K, 1>(s, x, f);
}

// ---- planar, 3 channels: 8 frames per register
//
// V registers of frames per channel run side by side (3 x V accumulators);
// the weights are broadcast, the frames read straight from the ring rows.
template <int K, int V>
inline __attribute__((always_inline)) void layer_frames_3(const LayerStep<3, K>& s, const float* const* x,
                                                          int f)
{
    const Layer<3>& L = *s.layer;
    const std::size_t in_stride = s.in_stride;
    __m256 acc[3][V];
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v)
    {
        const __m256 c = _mm256_loadu_ps(s.condition + f + 8 * v);
#pragma GCC unroll 3
        for (int o = 0; o < 3; ++o)
            acc[o][v] = _mm256_fmadd_ps(_mm256_broadcast_ss(L.mixin + o), c, _mm256_broadcast_ss(L.bias + o));
    }

    const float* w = L.conv.data();
    for (int t = 0; t < K; ++t)
    {
#pragma GCC unroll 3
        for (int i = 0; i < 3; ++i)
        {
            const float* row = x[t] + i * in_stride;
            const __m256 w0 = _mm256_broadcast_ss(w + t * 9 + i * 3);
            const __m256 w1 = _mm256_broadcast_ss(w + t * 9 + i * 3 + 1);
            const __m256 w2 = _mm256_broadcast_ss(w + t * 9 + i * 3 + 2);
#pragma GCC unroll 4
            for (int v = 0; v < V; ++v)
            {
                const __m256 xv = _mm256_loadu_ps(row + 8 * v);
                acc[0][v] = _mm256_fmadd_ps(w0, xv, acc[0][v]);
                acc[1][v] = _mm256_fmadd_ps(w1, xv, acc[1][v]);
                acc[2][v] = _mm256_fmadd_ps(w2, xv, acc[2][v]);
            }
        }
    }

    const __m256 slope = _mm256_set1_ps(kSlope);
#pragma GCC unroll 3
    for (int o = 0; o < 3; ++o)
    {
        float* head = s.head + o * s.head_stride + f;
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v)
        {
            acc[o][v] = _mm256_max_ps(_mm256_mul_ps(acc[o][v], slope), acc[o][v]);
            _mm256_storeu_ps(head + 8 * v, _mm256_add_ps(_mm256_loadu_ps(head + 8 * v), acc[o][v]));
        }
    }
    if (s.residual_out == nullptr)
        return;

    const float* in = x[K - 1];
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v)
    {
#pragma GCC unroll 3
        for (int o = 0; o < 3; ++o)
        {
            __m256 r = _mm256_broadcast_ss(L.out_bias + o);
#pragma GCC unroll 3
            for (int i = 0; i < 3; ++i)
                r = _mm256_fmadd_ps(_mm256_broadcast_ss(L.out_weights + i * 3 + o), acc[i][v], r);
            _mm256_storeu_ps(s.residual_out + o * s.out_stride + f + 8 * v,
                             _mm256_add_ps(_mm256_loadu_ps(in + o * in_stride + 8 * v), r));
        }
    }
}

template <int K, int V>
inline __attribute__((always_inline)) void frames_3(const LayerStep<3, K>& s, const float** x, int& f)
{
    layer_frames_3<K, V>(s, x, f);
    for (int t = 0; t < K; ++t)
        x[t] += 8 * V;
    f += 8 * V;
}

template <int K>
void layer_step_3(const LayerStep<3, K>& s, int n)
{
    const float* x[K];
    for (int t = 0; t < K; ++t)
        x[t] = s.taps[t];
    int f = 0;
    while (f + 24 <= n)
        frames_3<K, 3>(s, x, f);
    while (f + 8 <= n)
        frames_3<K, 1>(s, x, f);
    layer_frames_rows<3, K>(s, f, n);
}
#endif

template <int C, int K>
void layer_step(const LayerStep<C, K>& s, int n)
{
#ifdef KORVANE_A2_AVX2
    if constexpr (C == 8)
        layer_step_8<K>(s, n);
    else if constexpr (C == 3)
        layer_step_3<K>(s, n);
    else
#endif
        layer_frames_rows<C, K>(s, 0, n);
}

template <int C>
class A2FastModel : public DSP
{
public:
    A2FastModel(const std::vector<float>& weights, double sampleRate) : DSP(1, 1, sampleRate)
    {
        const std::size_t expected = weight_count(C);
        if (weights.size() < expected)
            throw std::runtime_error("A2FastModel: weight stream exhausted");
        if (weights.size() > expected)
            throw std::runtime_error("A2FastModel: weight stream has " + std::to_string(weights.size() - expected)
                                     + " trailing bytes");

        WeightReader w(weights);
        for (int c = 0; c < C; ++c)
            rechannel_[c] = w.next();
        for (int l = 0; l < kNumLayers; ++l)
        {
            Layer<C>& L = layers_[l];
            L.kernel_size = kKernelSizes[l];
            L.dilation = kDilations[l];
            L.lookback = L.dilation * (L.kernel_size - 1);
            if (L.kernel_size != 6 && L.kernel_size != 15)
                throw std::runtime_error("A2FastModel: unexpected kernel_size " + std::to_string(L.kernel_size));
            const int K = L.kernel_size;
            L.conv.assign(static_cast<std::size_t>(K) * C * C);
            for (int o = 0; o < C; ++o)
                for (int i = 0; i < C; ++i)
                    for (int t = 0; t < K; ++t)
                        L.conv.data()[t * C * C + i * C + o] = w.next();
            for (int o = 0; o < C; ++o)
                L.bias[o] = w.next();
            for (int o = 0; o < C; ++o)
                L.mixin[o] = w.next();
            for (int o = 0; o < C; ++o)
                for (int i = 0; i < C; ++i)
                    L.out_weights[i * C + o] = w.next();
            for (int o = 0; o < C; ++o)
                L.out_bias[o] = w.next();
        }
        for (int c = 0; c < C; ++c)
            for (int t = 0; t < kHeadTaps; ++t)
                head_weights_[t * C + c] = w.next();
        head_bias_ = w.next();
        head_scale_ = w.next();
    }

    int PrewarmSamples() override { return kPrewarmSamples; }

    void SetMaxBufferSize(int maxBufferSize) override
    {
        DSP::SetMaxBufferSize(maxBufferSize);
        const int M = maxBufferSize;
        for (Layer<C>& L : layers_)
        {
            L.ring_size = smallest_power_of_two_from(static_cast<long>(M) + L.lookback);
            L.ring_mask = L.ring_size - 1;
            L.ring.assign(static_cast<std::size_t>(L.ring_size + M) * C);
            L.write_pos = L.lookback;
        }
        head_.assign(static_cast<std::size_t>(kHeadLookback + M) * C);
        condition_.assign(static_cast<std::size_t>(M));
        output_.assign(static_cast<std::size_t>(M));
    }

    void process(float** input, float** output, int num_frames) override
    {
        if (num_frames <= 0)
            return;
        const int M = max_buffer_size_;
        if (M <= 0)
        {
            // Not prepared: silence rather than sizing buffers here.
            std::fill(output[0], output[0] + num_frames, 0.0f);
            return;
        }
        // A block longer than prepared runs in parts: the same output as one
        // long block, and nothing is reallocated on the audio thread.
        for (int done = 0; done < num_frames; done += M)
            process_block_(input[0] + done, output[0] + done, std::min(M, num_frames - done));
    }

private:
    // Frame-major: frame f of the head accumulator is column f; planar: row
    // c holds channel c of every frame. The first 15 frames are the end of
    // the block before.
    std::size_t head_stride_() const { return static_cast<std::size_t>(kHeadLookback + max_buffer_size_); }
    float* head_frame_(int f)
    {
        return head_.data() + (kPlanar<C> ? static_cast<std::size_t>(f) : static_cast<std::size_t>(f) * C);
    }

    void process_block_(const float* input, float* output, int n)
    {
        // Copied first: the output may be the input buffer.
        float* condition = condition_.data();
        std::memcpy(condition, input, static_cast<std::size_t>(n) * sizeof(float));

        Layer<C>& first = layers_[0];
        if constexpr (kPlanar<C>)
        {
            const std::size_t stride = static_cast<std::size_t>(first.ring_size + max_buffer_size_);
            for (int c = 0; c < C; ++c)
            {
                float* row = first.ring.data() + c * stride + first.write_pos;
                for (int f = 0; f < n; ++f)
                    row[f] = rechannel_[c] * condition[f];
            }
            for (int c = 0; c < C; ++c)
                std::memset(head_frame_(kHeadLookback) + c * head_stride_(), 0,
                            static_cast<std::size_t>(n) * sizeof(float));
        }
        else
        {
            float* column = first.ring.data() + static_cast<std::size_t>(first.write_pos) * C;
            for (int f = 0; f < n; ++f)
                for (int c = 0; c < C; ++c)
                    column[f * C + c] = rechannel_[c] * condition[f];
            std::memset(head_frame_(kHeadLookback), 0, static_cast<std::size_t>(n) * C * sizeof(float));
        }
        settle(first, max_buffer_size_, n);

        for (int l = 0; l < kNumLayers; ++l)
        {
            if (layers_[l].kernel_size == 15)
                _layer_forward_k<15>(l, n);
            else
                _layer_forward_k<6>(l, n);
        }

        head_forward_(n);
        std::memcpy(output, output_.data(), static_cast<std::size_t>(n) * sizeof(float));

        // The last 15 frames stay for the next block's first frames.
        if constexpr (kPlanar<C>)
            for (int c = 0; c < C; ++c)
                std::memmove(head_frame_(0) + c * head_stride_(), head_frame_(n) + c * head_stride_(),
                             static_cast<std::size_t>(kHeadLookback) * sizeof(float));
        else
            std::memmove(head_frame_(0), head_frame_(n), static_cast<std::size_t>(kHeadLookback) * C * sizeof(float));
    }

    template <int K>
    void _layer_forward_k(int l, int n)
    {
        Layer<C>& L = layers_[l];
        Layer<C>* next = l + 1 < kNumLayers ? &layers_[l + 1] : nullptr;
        const int p = L.write_pos;
        const std::size_t width = kPlanar<C> ? 1 : C;

        LayerStep<C, K> step;
        step.layer = &L;
        for (int t = 0; t < K; ++t)
        {
            const int start = (p - L.dilation * (K - 1 - t)) & L.ring_mask;
            step.taps[t] = L.ring.data() + static_cast<std::size_t>(start) * width;
        }
        step.in_stride = static_cast<std::size_t>(L.ring_size + max_buffer_size_);
        step.condition = condition_.data();
        step.head = head_frame_(kHeadLookback);
        step.head_stride = head_stride_();
        // The last layer's residual output is read by nothing.
        step.residual_out = next ? next->ring.data() + static_cast<std::size_t>(next->write_pos) * width : nullptr;
        step.out_stride = next ? static_cast<std::size_t>(next->ring_size + max_buffer_size_) : 0;

        layer_step<C, K>(step, n);

        if (next)
            settle(*next, max_buffer_size_, n);
        L.write_pos = (p + n) & L.ring_mask;
    }

    void head_forward_(int n)
    {
        float* out = output_.data();
        int f = 0;
#ifdef KORVANE_A2_AVX2
        if constexpr (C == 8)
        {
            for (; f < n; ++f)
            {
                const float* x = head_frame_(f); // column f + t is tap t of frame f
                __m256 a = _mm256_setzero_ps(), b = _mm256_setzero_ps();
                for (int t = 0; t < kHeadTaps; t += 2)
                {
                    a = _mm256_fmadd_ps(_mm256_load_ps(head_weights_ + t * 8), _mm256_load_ps(x + t * 8), a);
                    b = _mm256_fmadd_ps(_mm256_load_ps(head_weights_ + (t + 1) * 8), _mm256_load_ps(x + (t + 1) * 8),
                                        b);
                }
                a = _mm256_add_ps(a, b);
                __m128 s = _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
                s = _mm_add_ps(s, _mm_movehl_ps(s, s));
                s = _mm_add_ss(s, _mm_movehdup_ps(s));
                out[f] = head_scale_ * (head_bias_ + _mm_cvtss_f32(s));
            }
            return;
        }
        if constexpr (C == 3)
        {
            const __m256 scale = _mm256_set1_ps(head_scale_);
            const __m256 bias = _mm256_set1_ps(head_bias_);
            const std::size_t stride = head_stride_();
            for (; f + 8 <= n; f += 8)
            {
                __m256 sums[3] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
                for (int t = 0; t < kHeadTaps; ++t)
                    for (int c = 0; c < 3; ++c)
                        sums[c] = _mm256_fmadd_ps(_mm256_broadcast_ss(head_weights_ + t * 3 + c),
                                                  _mm256_loadu_ps(head_frame_(f + t) + c * stride), sums[c]);
                const __m256 sum = _mm256_add_ps(_mm256_add_ps(sums[0], sums[1]), sums[2]);
                _mm256_storeu_ps(out + f, _mm256_mul_ps(scale, _mm256_add_ps(bias, sum)));
            }
        }
#endif
        for (; f < n; ++f)
        {
            float sum = 0.0f;
            for (int t = 0; t < kHeadTaps; ++t)
                for (int c = 0; c < C; ++c)
                {
                    const float x = kPlanar<C> ? head_frame_(f + t)[c * head_stride_()] : head_frame_(f + t)[c];
                    sum += head_weights_[t * C + c] * x;
                }
            out[f] = head_scale_ * (head_bias_ + sum);
        }
    }

    Layer<C> layers_[kNumLayers];
    alignas(32) float rechannel_[C] = {};
    alignas(32) float head_weights_[kHeadTaps * C] = {}; // tap-major: tap t, channel c at t * C + c
    float head_bias_ = 0.0f;
    float head_scale_ = 1.0f;
    // The head accumulator with the 15 frames before the block in front.
    AlignedFloats head_;
    AlignedFloats condition_;
    AlignedFloats output_;
};

class A2FastConfig : public ModelConfig
{
public:
    explicit A2FastConfig(int channels) : channels_(channels) {}

    std::unique_ptr<DSP> create(std::vector<float> weights, double sampleRate) override
    {
        std::unique_ptr<DSP> model;
        if (channels_ == 8)
            model = std::make_unique<A2FastModel<8>>(weights, sampleRate);
        else if (channels_ == 3)
            model = std::make_unique<A2FastModel<3>>(weights, sampleRate);
        else
            throw std::runtime_error("A2FastConfig: unsupported channel count " + std::to_string(channels_));
        std::vector<float>().swap(weights);
        return model;
    }

private:
    int channels_;
};
} // namespace

bool is_a2_shape(const nlohmann::json& config, int* channels)
{
    int C = 0;
    try
    {
        if (!has_a2_keys(config, C))
            return false;
    }
    catch (const json::exception&)
    {
        return false; // a member of the wrong type: the general reader says which
    }
    if (!general_reader_agrees(config, C))
        return false;
    if (channels != nullptr)
        *channels = C;
    return true;
}

std::unique_ptr<ModelConfig> create_a2_fast_config(const nlohmann::json& config, double /*sampleRate*/)
{
    int channels = 0;
    if (!is_a2_shape(config, &channels))
        throw std::runtime_error("create_a2_fast_config: config does not match A2 shape");
    return std::make_unique<A2FastConfig>(channels);
}
} // namespace a2_fast
} // namespace wavenet
} // namespace nam
