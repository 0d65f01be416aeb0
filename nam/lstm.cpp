/*
 * Builds and runs the "LSTM" model: a stack of recurrent cells stepped one sample at a time, whose
 * last hidden state passes through a linear head to the outputs. Each cell takes its gate matrix,
 * biases, and initial hidden and cell states from one shared weight iterator, so the layers are
 * built in order after the total count is checked. The per-sample paths are templates on the tanh
 * choice, and process and _process_sample read the process-wide flag once to pick one. The parser
 * bounds the sizes, and a static object registers it under "LSTM".
 */
#include "nam/lstm.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>

#include "nam/activations.h"
#include "nam/config_checks.h"
#include "nam/get_dsp.h"

namespace nam
{
namespace lstm
{
namespace
{
// No trained LSTM capture comes near this; it only keeps a corrupt file from
// asking for an absurd stack.
constexpr int kMaxLayers = 1024;

template <bool FastTanh>
inline float gate_tanh(float x)
{
    if constexpr (FastTanh)
        return activations::fast_tanh(x);
    else
        return std::tanh(x);
}

template <bool FastTanh>
inline float gate_sigmoid(float x)
{
    // Uses sigmoid(x) = (tanh(x/2) + 1) / 2 so that the fast tanh serves both gate kinds. For
    // example, x = 0 gives (0 + 1) * 0.5 = 0.5.
    if constexpr (FastTanh)
        return (activations::fast_tanh(0.5f * x) + 1.0f) * 0.5f;
    else
        return activations::sigmoid(x);
}

void check_sizes(int num_layers, int input_size, int hidden_size)
{
    // Zero layers is allowed; the model then copies inputs straight to outputs.
    if (num_layers < 0 || num_layers > kMaxLayers)
        throw std::runtime_error("LSTM: num_layers (" + std::to_string(num_layers) + ") must be between 0 and "
                                 + std::to_string(kMaxLayers));
    if (input_size < 1 || input_size > limits::max_channels)
        throw std::runtime_error("LSTM: input_size (" + std::to_string(input_size) + ") must be between 1 and "
                                 + std::to_string(limits::max_channels));
    if (hidden_size < 1 || hidden_size > limits::max_channels)
        throw std::runtime_error("LSTM: hidden_size (" + std::to_string(hidden_size) + ") must be between 1 and "
                                 + std::to_string(limits::max_channels));
}
} // namespace

// ---- cell ---------------------------------------------------------------------

std::int64_t LSTMCell::num_weights(int input_size, int hidden_size)
{
    const std::int64_t h = hidden_size;
    // The count is the gate matrix 4H x (I + H), plus 4H biases, plus H initial hidden values and
    // H initial cell values. For I = 1 and H = 2 that is 24 + 12 = 36. It is counted in 64 bits so
    // that large sizes do not overflow int.
    return 4 * h * (input_size + h) + 6 * h;
}

// Reads the values in list order and advances the caller's iterator by reference, so the next
// layer continues where this one stopped. Nothing here checks the end of the list; the caller has
// to ensure that enough values remain.
LSTMCell::LSTMCell(int input_size, int hidden_size, std::vector<float>::iterator& weights)
    : input_size_(input_size), hidden_size_(hidden_size)
{
    const int rows = 4 * hidden_size;
    const int cols = input_size + hidden_size;
    w_.resize(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            w_(r, c) = *(weights++);
    b_.resize(rows);
    for (int r = 0; r < rows; ++r)
        b_(r) = *(weights++);
    xh_ = Eigen::VectorXf::Zero(cols);
    // The initial hidden state goes into the tail of xh_, where step_ reads it as the recurrent
    // input of the first sample.
    for (int k = 0; k < hidden_size; ++k)
        xh_(input_size + k) = *(weights++);
    c_.resize(hidden_size);
    for (int k = 0; k < hidden_size; ++k)
        c_(k) = *(weights++);
    ifgo_ = Eigen::VectorXf::Zero(rows);
}

template <bool FastTanh>
void LSTMCell::step_(const float* x)
{
    // Only the input part is overwritten. The hidden tail still holds the previous step's output,
    // so one product covers both the input weights and the recurrent weights.
    std::copy(x, x + input_size_, xh_.data());
    // noalias holds because ifgo_ shares no storage with w_ or xh_, and it avoids a temporary.
    ifgo_.noalias() = w_ * xh_;
    ifgo_ += b_;

    const int h = hidden_size_;
    const float* gates = ifgo_.data();
    float* cell = c_.data();
    float* hidden = xh_.data() + input_size_;
    // Computes c = sigmoid(i) * tanh(g) + sigmoid(f) * c for every cell before any hidden value is
    // written.
    for (int k = 0; k < h; ++k)
    {
        const float in = gate_sigmoid<FastTanh>(gates[k]) * gate_tanh<FastTanh>(gates[2 * h + k]);
        const float kept = gate_sigmoid<FastTanh>(gates[h + k]) * cell[k];
        cell[k] = in + kept;
    }
    // Overwriting the hidden tail of xh_ is safe because the gates were already computed from it.
    // The new values become the next step's recurrent input and what get_hidden_state returns.
    for (int k = 0; k < h; ++k)
        hidden[k] = gate_sigmoid<FastTanh>(gates[3 * h + k]) * gate_tanh<FastTanh>(cell[k]);
}

// These explicit instantiations let other translation units call either variant of the template
// defined here.
template void LSTMCell::step_<true>(const float*);
template void LSTMCell::step_<false>(const float*);

void LSTMCell::process_(const Eigen::VectorXf& x)
{
    // x may be longer than input_size; only its first input_size values are copied.
    if (x.size() < input_size_)
        throw std::invalid_argument("LSTMCell::process_: input has " + std::to_string(x.size())
                                    + " values, the layer needs " + std::to_string(input_size_));
    if (activations::Activation::using_fast_tanh)
        step_<true>(x.data());
    else
        step_<false>(x.data());
}

// ---- model --------------------------------------------------------------------

std::int64_t LSTM::num_weights(int out_channels, int num_layers, int input_size, int hidden_size)
{
    std::int64_t total = 0;
    for (int l = 0; l < num_layers; ++l)
        total += LSTMCell::num_weights(l == 0 ? input_size : hidden_size, hidden_size);
    // Each layer after the first takes the hidden state of the layer below, so its input size is
    // hidden_size, and the head adds out x (H + 1). With out 1, two layers, I 1 and H 2, the total
    // is 36 + 44 + 3 = 83.
    return total + static_cast<std::int64_t>(out_channels) * (hidden_size + 1);
}

LSTM::LSTM(int in_channels, int out_channels, int num_layers, int input_size, int hidden_size,
           std::vector<float>& weights, double expected_sample_rate)
    : DSP(in_channels, out_channels, expected_sample_rate)
{
    check_sizes(num_layers, input_size, hidden_size);
    // Surplus inputs would need entries that input_ does not have. Fewer in_channels than
    // input_size is allowed, and the extra entries stay zero.
    if (in_channels > input_size)
        throw std::runtime_error("LSTM: in_channels (" + std::to_string(in_channels)
                                 + ") must not exceed input_size (" + std::to_string(input_size) + ")");
    if (out_channels > limits::max_channels)
        throw std::runtime_error("LSTM: out_channels (" + std::to_string(out_channels) + ") must not exceed "
                                 + std::to_string(limits::max_channels));
    // Checked before anything is read: a short list must never be read past
    // its end. Values after the head bias are ignored.
    const std::int64_t needed = num_weights(out_channels, num_layers, input_size, hidden_size);
    if (static_cast<std::int64_t>(weights.size()) < needed)
        throw std::runtime_error("LSTM: the weight list holds " + std::to_string(weights.size())
                                 + " values, but this configuration needs " + std::to_string(needed));

    auto it = weights.begin();
    layers_.reserve(static_cast<size_t>(num_layers));
    for (int l = 0; l < num_layers; ++l)
        layers_.emplace_back(l == 0 ? input_size : hidden_size, hidden_size, it);

    head_weight_.resize(out_channels, hidden_size);
    for (int o = 0; o < out_channels; ++o)
        for (int k = 0; k < hidden_size; ++k)
            head_weight_(o, k) = *(it++);
    head_bias_.resize(out_channels);
    for (int o = 0; o < out_channels; ++o)
        head_bias_(o) = *(it++);

    // Zeroed here, and only the first in_channels entries are written for each frame, so surplus
    // inputs stay 0.
    input_ = Eigen::VectorXf::Zero(input_size);
    output_ = Eigen::VectorXf::Zero(out_channels);
}

template <bool FastTanh>
void LSTM::process_frame_()
{
    if (layers_.empty())
    {
        // With no layers the model is a pass-through: common channels are copied and the extra
        // outputs are zero.
        const int common = std::min(in_channels_, out_channels_);
        for (int c = 0; c < out_channels_; ++c)
            output_(c) = c < common ? input_(c) : 0.0f;
        return;
    }
    layers_.front().step_<FastTanh>(input_.data());
    // Each layer's input is the new hidden state the layer below produced for this same frame.
    for (size_t l = 1; l < layers_.size(); ++l)
        layers_[l].step_<FastTanh>(layers_[l - 1].get_hidden_state().data());
    output_.noalias() = head_weight_ * layers_.back().get_hidden_state();
    output_ += head_bias_;
}

template <bool FastTanh>
void LSTM::process_block_(float** input, float** output, int num_frames)
{
    for (int t = 0; t < num_frames; ++t)
    {
        // The buffers are channel-major, so input[k][t] is channel k at frame t.
        for (int k = 0; k < in_channels_; ++k)
            input_(k) = input[k][t];
        process_frame_<FastTanh>();
        for (int c = 0; c < out_channels_; ++c)
            output[c][t] = output_(c);
    }
}

void LSTM::_process_sample()
{
    if (activations::Activation::using_fast_tanh)
        process_frame_<true>();
    else
        process_frame_<false>();
}

void LSTM::process(float** input, float** output, int num_frames)
{
    // The flag is set once by the capture host before models are built; one
    // read per block keeps the branch out of the per-sample loop.
    if (activations::Activation::using_fast_tanh)
        process_block_<true>(input, output, num_frames);
    else
        process_block_<false>(input, output, num_frames);
}

int LSTM::PrewarmSamples()
{
    const double samples = std::trunc(0.5 * expected_sample_rate_);
    // The negated test also catches a NaN rate, because NaN fails every comparison. At 48000 Hz
    // the result is 24000, and rates below 4 Hz give 1.
    if (!(samples >= 1.0))
        return 1;
    // Clamped so that a huge rate cannot overflow the int conversion.
    return samples >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(samples);
}

// ---- configuration --------------------------------------------------------------

std::unique_ptr<DSP> LSTMConfig::create(std::vector<float> weights, double sampleRate)
{
    return std::make_unique<LSTM>(in_channels, out_channels, num_layers, input_size, hidden_size, weights,
                                  sampleRate);
}

LSTMConfig parse_config_json(const nlohmann::json& config)
{
    LSTMConfig c;
    // num_layers may be 0, which matches the range check_sizes accepts in the constructor.
    c.num_layers = read_int(config, "num_layers", 0, kMaxLayers);
    c.input_size = read_int(config, "input_size", 1, limits::max_channels);
    c.hidden_size = read_int(config, "hidden_size", 1, limits::max_channels);
    c.in_channels = read_channel_count(config, "in_channels", 1);
    c.out_channels = read_channel_count(config, "out_channels", 1);
    return c;
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double /*sampleRate*/)
{
    return std::make_unique<LSTMConfig>(parse_config_json(config));
}
} // namespace lstm

namespace
{
// Constructing this object at start-up ties the name "LSTM" to the parser.
ConfigParserHelper _register_LSTM("LSTM", lstm::create_config);
}
} // namespace nam
