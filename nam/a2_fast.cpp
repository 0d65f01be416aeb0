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

#include "nam/planar.h"
#include "nam/simd.h"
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
//
// Signals are planar (one row of frames per channel) and every product runs
// on the kernels the model was built with. Per block and layer one product
// of all taps and the input mixin, with the bias, LeakyReLU and the head sum
// in its epilogue, followed by the output convolution added to the layer
// input, written straight into the next layer's history (from the product's
// registers where they hold every channel).

template <int C>
struct Layer
{
    int kernel_size = 0;
    int dilation = 0;
    int lookback = 0;
    // Tap t, input i, output o at (t * C + i) * C + o.
    std::vector<float> conv;
    float bias[C] = {};
    float mixin[C] = {};
    float out_weights[C * C] = {}; // output o, input i at o * C + i
    float out_bias[C] = {};
    // Taps then the mixin: depth K x C + 1.
    planar::PackedProduct conv_packed;
    planar::PackedProduct out_packed;
    planar::Ring ring;
};

template <int C>
class A2FastModel : public DSP
{
public:
    A2FastModel(const std::vector<float>& weights, double sampleRate)
        : DSP(1, 1, sampleRate), kernels_(&simd::table_or_portable(simd::active()))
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
            L.conv.assign(static_cast<std::size_t>(K) * C * C, 0.0f);
            for (int o = 0; o < C; ++o)
                for (int i = 0; i < C; ++i)
                    for (int t = 0; t < K; ++t)
                        L.conv[static_cast<std::size_t>((t * C + i) * C + o)] = w.next();
            for (int o = 0; o < C; ++o)
                L.bias[o] = w.next();
            for (int o = 0; o < C; ++o)
                L.mixin[o] = w.next();
            for (int o = 0; o < C; ++o)
                for (int i = 0; i < C; ++i)
                    L.out_weights[o * C + i] = w.next();
            for (int o = 0; o < C; ++o)
                L.out_bias[o] = w.next();
        }
        for (int c = 0; c < C; ++c)
            for (int t = 0; t < kHeadTaps; ++t)
                head_weights_[t * C + c] = w.next();
        head_bias_ = w.next();
        head_scale_ = w.next();

        pack_();
    }

    int PrewarmSamples() override { return kPrewarmSamples; }

    void SetMaxBufferSize(int maxBufferSize) override
    {
        DSP::SetMaxBufferSize(maxBufferSize);
        const int M = maxBufferSize;
        for (Layer<C>& L : layers_)
            L.ring.reset(C, L.lookback, M);
        head_.reset(C, kHeadLookback, M);
        condition_.reset(1, M);
        activations_.reset(C, M);
        output_.reset(1, M);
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
    void pack_()
    {
        const kernels::Table& k = *kernels_;
        rechannel_packed_.pack(k, C, 1, [&](int o, int) { return rechannel_[o]; });
        for (Layer<C>& L : layers_)
        {
            const int taps = L.kernel_size * C;
            L.conv_packed.pack(k, C, taps + 1, [&](int o, int j) {
                return j < taps ? L.conv[static_cast<std::size_t>(j * C + o)] : L.mixin[o];
            });
            L.out_packed.pack(k, C, C, [&](int o, int i) { return L.out_weights[o * C + i]; });
        }
        head_packed_.pack(k, 1, kHeadTaps * C, [&](int, int j) { return head_weights_[j]; });
    }

    void process_block_(const float* input, float* output, int n)
    {
        const kernels::Table& k = *kernels_;
        // Copied first: the output may be the input buffer.
        std::memcpy(condition_.data(), input, static_cast<std::size_t>(n) * sizeof(float));
        const kernels::Rows condition = condition_.view();

        const float* condition_row = condition.data;
        Layer<C>& first = layers_[0];
        kernels::Product p;
        p.y = first.ring.block();
        p.y_stride = first.ring.stride();
        p.rows = C;
        p.frames = n;
        p.weights = rechannel_packed_.data();
        p.x = &condition_row;
        p.depth = 1;
        k.product(p);
        first.ring.settle(n);

        float* head = head_.block();
        for (int c = 0; c < C; ++c)
            std::memset(head + c * head_.stride(), 0, static_cast<std::size_t>(n) * sizeof(float));

        for (int l = 0; l < kNumLayers; ++l)
        {
            Layer<C>& L = layers_[l];
            const int K = L.kernel_size;
            const float** x = rows_;
            for (int t = 0; t < K; ++t)
                x = planar::append_rows(x, L.ring.rows_at(L.dilation * (K - 1 - t)));
            *x++ = condition_row;

            kernels::Product conv;
            conv.y = activations_.data();
            conv.y_stride = activations_.stride();
            conv.rows = C;
            conv.frames = n;
            conv.weights = L.conv_packed.data();
            conv.x = rows_;
            conv.depth = K * C + 1;
            conv.bias = L.bias;
            conv.act.kind = kernels::Act::LeakyReLU;
            conv.act.slope = kSlope;
            conv.head = head;
            conv.head_stride = head_.stride();
            // The output convolution onto the layer input, into the next
            // layer's history; the last layer's is read by nothing.
            Layer<C>* next = l + 1 < kNumLayers ? &layers_[l + 1] : nullptr;
            if (next != nullptr)
            {
                conv.y2 = next->ring.block();
                conv.y2_stride = next->ring.stride();
                conv.rows2 = C;
                conv.weights2 = L.out_packed.data();
                conv.bias2 = L.out_bias;
                conv.init2 = L.ring.at(0);
                conv.init2_stride = L.ring.stride();
            }
            k.product(conv);
            if (next != nullptr)
                next->ring.settle(n);
            L.ring.advance(n);
        }

        head_.settle(n);
        const float** x = rows_;
        for (int t = 0; t < kHeadTaps; ++t)
            x = planar::append_rows(x, head_.rows_at(kHeadLookback - t));
        kernels::Product h;
        h.y = output_.data();
        h.y_stride = output_.stride();
        h.rows = 1;
        h.frames = n;
        h.weights = head_packed_.data();
        h.x = rows_;
        h.depth = kHeadTaps * C;
        h.bias = &head_bias_;
        k.product(h);
        head_.advance(n);

        const float* y = output_.data();
        for (int f = 0; f < n; ++f)
            output[f] = head_scale_ * y[f];
    }

    const kernels::Table* kernels_;
    Layer<C> layers_[kNumLayers];
    float rechannel_[C] = {};
    float head_weights_[kHeadTaps * C] = {}; // tap t, channel c at t * C + c
    float head_bias_ = 0.0f;
    float head_scale_ = 1.0f;
    planar::PackedProduct rechannel_packed_;
    planar::PackedProduct head_packed_;
    // The head accumulator with the 15 frames before the block.
    planar::Ring head_;
    planar::Block condition_;
    planar::Block activations_;
    planar::Block output_;
    // The rows of the product being set up: at most 16 taps of C channels
    // (the head), or 15 and the condition.
    const float* rows_[kHeadTaps * C] = {};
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
