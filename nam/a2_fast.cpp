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
    // Ring of ring_size + M columns of C floats: the circular history, then
    // a mirror of its first M columns, so that any run of up to M columns
    // starting inside the history reads without wrapping.
    AlignedFloats ring;
    int ring_size = 0;
    int ring_mask = 0;
    int write_pos = 0;
};

// After n columns were written contiguously from column p of a ring of R
// columns plus a mirror of M: brings the part that went past R back to the
// front, and mirrors the part written below M. Only the columns just written
// are copied.
template <int C>
void settle_ring(float* ring, int R, int M, int p, int n)
{
    const int end = p + n;
    if (end > R)
        std::memcpy(ring, ring + static_cast<std::size_t>(R) * C, static_cast<std::size_t>(end - R) * C * sizeof(float));
    const int mirrored_end = std::min(std::min(end, R), M);
    if (p < mirrored_end)
        std::memcpy(ring + static_cast<std::size_t>(R + p) * C, ring + static_cast<std::size_t>(p) * C,
                    static_cast<std::size_t>(mirrored_end - p) * C * sizeof(float));
}

// What one layer step needs, for one block.
template <int C, int K>
struct LayerStep
{
    const Layer<C>* layer;
    const float* taps[K]; // first column read by each tap; tap K-1 is the block itself
    const float* condition;
    float* head;          // the block's columns of the head accumulator
    float* residual_out;  // the next layer's input columns; null for the last layer
};

// Frames [f, f + F) of a layer step, all C values of a frame at once.
template <int C, int K, int F>
inline void layer_frames_generic(const LayerStep<C, K>& s, int f)
{
    const Layer<C>& L = *s.layer;
    for (int j = 0; j < F; ++j)
    {
        const int frame = f + j;
        float z[C];
        for (int o = 0; o < C; ++o)
            z[o] = 0.0f;
        for (int t = 0; t < K; ++t)
        {
            const float* x = s.taps[t] + static_cast<std::size_t>(frame) * C;
            const float* w = L.conv.data() + t * C * C;
            for (int i = 0; i < C; ++i)
                for (int o = 0; o < C; ++o)
                    z[o] += w[i * C + o] * x[i];
        }
        const float c = s.condition[frame];
        float* head = s.head + static_cast<std::size_t>(frame) * C;
        for (int o = 0; o < C; ++o)
        {
            float v = z[o] + L.bias[o];
            v += L.mixin[o] * c;
            v = v > 0.0f ? v : kSlope * v;
            z[o] = v;
            head[o] += v;
        }
        if (s.residual_out == nullptr)
            continue;
        const float* in = s.taps[K - 1] + static_cast<std::size_t>(frame) * C;
        float* out = s.residual_out + static_cast<std::size_t>(frame) * C;
        for (int o = 0; o < C; ++o)
        {
            float r = L.out_bias[o];
            for (int i = 0; i < C; ++i)
                r += L.out_weights[i * C + o] * z[i];
            out[o] = in[o] + r;
        }
    }
}

template <int C, int K>
void layer_step_generic(const LayerStep<C, K>& s, int n)
{
    int f = 0;
    for (; f + 4 <= n; f += 4)
        layer_frames_generic<C, K, 4>(s, f);
    for (; f < n; ++f)
        layer_frames_generic<C, K, 1>(s, f);
}

#ifdef KORVANE_A2_AVX2
// Eight channels are one AVX register per frame. F frames run side by side,
// so each weight column loaded feeds F multiply-adds and F independent
// accumulators hide the latency; every tap is summed before anything is
// stored (fused taps). `x[t]` is tap t's first column for these frames; all
// other pointers are at the first of the F frames too.
template <int K, int F>
inline __attribute__((always_inline)) void layer_frames_8(const Layer<8>& L, const float* const* x,
                                                          const float* condition, float* head, float* residual_out)
{
    __m256 acc[F];
    const __m256 bias = _mm256_load_ps(L.bias);
    const __m256 mixin = _mm256_load_ps(L.mixin);
#pragma GCC unroll 8
    for (int j = 0; j < F; ++j)
        acc[j] = _mm256_fmadd_ps(mixin, _mm256_broadcast_ss(condition + j), bias);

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
                acc[j] = _mm256_fmadd_ps(wi, _mm256_broadcast_ss(column + j * 8 + i), acc[j]);
        }
    }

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
#endif

template <int C, int K>
void layer_step(const LayerStep<C, K>& s, int n)
{
#ifdef KORVANE_A2_AVX2
    if constexpr (C == 8)
    {
        layer_step_8<K>(s, n);
        return;
    }
#endif
    layer_step_generic<C, K>(s, n);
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
    void process_block_(const float* input, float* output, int n)
    {
        // Copied first: the output may be the input buffer.
        std::memcpy(condition_.data(), input, static_cast<std::size_t>(n) * sizeof(float));

        Layer<C>& first = layers_[0];
        float* column = first.ring.data() + static_cast<std::size_t>(first.write_pos) * C;
        for (int f = 0; f < n; ++f)
            for (int c = 0; c < C; ++c)
                column[f * C + c] = rechannel_[c] * condition_.data()[f];
        settle_ring<C>(first.ring.data(), first.ring_size, max_buffer_size_, first.write_pos, n);

        float* head = head_.data() + kHeadLookback * C;
        std::memset(head, 0, static_cast<std::size_t>(n) * C * sizeof(float));

        for (int l = 0; l < kNumLayers; ++l)
        {
            if (layers_[l].kernel_size == 15)
                _layer_forward_k<15>(l, n);
            else
                _layer_forward_k<6>(l, n);
        }

        head_forward_(n);
        std::memcpy(output, output_.data(), static_cast<std::size_t>(n) * sizeof(float));

        // The last 15 columns stay for the next block's first frames.
        std::memmove(head_.data(), head_.data() + static_cast<std::size_t>(n) * C,
                     static_cast<std::size_t>(kHeadLookback) * C * sizeof(float));
    }

    template <int K>
    void _layer_forward_k(int l, int n)
    {
        Layer<C>& L = layers_[l];
        Layer<C>* next = l + 1 < kNumLayers ? &layers_[l + 1] : nullptr;
        const int p = L.write_pos;

        LayerStep<C, K> step;
        step.layer = &L;
        for (int t = 0; t < K; ++t)
        {
            const int start = (p - L.dilation * (K - 1 - t)) & L.ring_mask;
            step.taps[t] = L.ring.data() + static_cast<std::size_t>(start) * C;
        }
        step.condition = condition_.data();
        step.head = head_.data() + kHeadLookback * C;
        // The last layer's residual output is read by nothing.
        step.residual_out = next ? next->ring.data() + static_cast<std::size_t>(next->write_pos) * C : nullptr;

        layer_step<C, K>(step, n);

        if (next)
            settle_ring<C>(next->ring.data(), next->ring_size, max_buffer_size_, next->write_pos, n);
        L.write_pos = (p + n) & L.ring_mask;
    }

    void head_forward_(int n)
    {
        const float* history = head_.data(); // column f + t is tap t of frame f
        float* out = output_.data();
#ifdef KORVANE_A2_AVX2
        if constexpr (C == 8)
        {
            for (int f = 0; f < n; ++f)
            {
                const float* x = history + f * 8;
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
#endif
        for (int f = 0; f < n; ++f)
        {
            const float* x = history + static_cast<std::size_t>(f) * C;
            float sum = 0.0f;
            for (int t = 0; t < kHeadTaps * C; ++t)
                sum += head_weights_[t] * x[t];
            out[f] = head_scale_ * (head_bias_ + sum);
        }
    }

    Layer<C> layers_[kNumLayers];
    alignas(32) float rechannel_[C] = {};
    alignas(32) float head_weights_[kHeadTaps * C] = {}; // tap-major: tap t, channel c at t * C + c
    float head_bias_ = 0.0f;
    float head_scale_ = 1.0f;
    // The head accumulator with the 15 columns before the block in front.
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
