/*
 * Evaluates an LSTM model document one frame at a time with plain scalar loops. The constructor
 * unpacks the flat weight list, in order, into per-layer gate matrices, biases and initial hidden
 * and cell states, then into the linear head. step pushes one frame through every layer in turn,
 * updating each layer's h and c in place, and then applies the head. run splits channel-major
 * input into frames and calls step once per time index. Layer state persists between calls, so
 * every result depends on all frames stepped before it.
 */
#include "lstm_reference.h"

#include <algorithm>
#include <cmath>

namespace lstmref
{
float fast_tanh(float x)
{
    const float ax = std::fabs(x);
    const float x2 = x * x;
    // n is x times an even expression, and d is even because fabs removes the sign of its odd
    // term. The result is therefore odd: fast_tanh(-x) equals -fast_tanh(x), and fast_tanh(0) is
    // 0.
    const float n = x * ((0.821226656f * ax + 0.893229842f) * x2 + (2.45550752f * ax + 2.45550752f));
    const float d = std::fabs(x * 0.814642727f * ax + x) * (x2 + 2.44506645f) + 2.44506645f;
    return n / d;
}

namespace
{
float tanh_of(float x, bool fast) { return fast ? fast_tanh(x) : tanhf(x); }
float sigmoid_of(float x, bool fast)
{
    // With fast set, the sigmoid comes from tanh through sigmoid(x) = (tanh(x/2) + 1) / 2, so it
    // carries the approximation's error; otherwise it is the exact logistic form.
    return fast ? (fast_tanh(0.5f * x) + 1.0f) * 0.5f : 1.0f / (expf(-x) + 1.0f);
}
} // namespace

Reference::Reference(const nlohmann::json& document)
{
    const auto& config = document.at("config");
    const int numLayers = config.at("num_layers").get<int>();
    input_size_ = config.at("input_size").get<int>();
    hidden_ = config.at("hidden_size").get<int>();
    // The channel counts default to 1 when absent, while input_size and hidden_size must be
    // present or at() throws.
    in_channels_ = config.value("in_channels", 1);
    out_channels_ = config.value("out_channels", 1);
    const std::vector<float> w = document.at("weights").get<std::vector<float>>();

    std::size_t pos = 0;
    // Reads the weight list strictly in order; at() throws std::out_of_range when the list runs
    // short, and any trailing values are never read.
    const auto take = [&] { return w.at(pos++); };
    for (int l = 0; l < numLayers; ++l)
    {
        Layer layer;
        // Each of the 4H gate rows holds this layer's inputs followed by H recurrent weights, so
        // the first layer reads input_size + H columns and later layers 2H; for example,
        // input_size 1 and hidden 2 give 8 rows of 3.
        layer.inputs = l == 0 ? input_size_ : hidden_;
        layer.weight.assign(static_cast<std::size_t>(4 * hidden_), {});
        for (auto& row : layer.weight)
            for (int j = 0; j < layer.inputs + hidden_; ++j)
                row.push_back(take());
        for (int r = 0; r < 4 * hidden_; ++r)
            layer.bias.push_back(take());
        // The initial hidden and cell states are stored after the biases, and the first frame
        // starts from them.
        for (int k = 0; k < hidden_; ++k)
            layer.h.push_back(take());
        for (int k = 0; k < hidden_; ++k)
            layer.c.push_back(take());
        layers_.push_back(layer);
    }
    head_weight_.assign(static_cast<std::size_t>(out_channels_), {});
    for (auto& row : head_weight_)
        for (int k = 0; k < hidden_; ++k)
            row.push_back(take());
    for (int o = 0; o < out_channels_; ++o)
        head_bias_.push_back(take());
}

std::vector<float> Reference::step(const std::vector<float>& frame, bool fast)
{
    // The model input has input_size entries; channels beyond in_channels
    // stay 0.
    std::vector<float> x(static_cast<std::size_t>(input_size_), 0.0f);
    // Assumes the frame holds at least in_channels values and that in_channels does not exceed
    // input_size.
    for (int k = 0; k < in_channels_; ++k)
        x[static_cast<std::size_t>(k)] = frame[static_cast<std::size_t>(k)];

    std::vector<float> out(static_cast<std::size_t>(out_channels_), 0.0f);
    // With no layers the head is still read but never applied: the first min(in, out) channels
    // copy the input and the rest stay 0.
    if (layers_.empty())
    {
        for (int c = 0; c < std::min(in_channels_, out_channels_); ++c)
            out[static_cast<std::size_t>(c)] = x[static_cast<std::size_t>(c)];
        return out;
    }

    for (auto& layer : layers_)
    {
        // Only the first layer.inputs entries of x are used; after the first layer, x is the
        // previous layer's h, exactly H long.
        std::vector<float> xh(x.begin(), x.begin() + layer.inputs);
        xh.insert(xh.end(), layer.h.begin(), layer.h.end());
        const int h = hidden_;
        std::vector<float> gates(static_cast<std::size_t>(4 * h));
        for (int r = 0; r < 4 * h; ++r)
        {
            // Accumulates in double and rounds to float once per gate.
            double sum = 0.0;
            for (std::size_t j = 0; j < xh.size(); ++j)
                sum += static_cast<double>(layer.weight[static_cast<std::size_t>(r)][j]) * xh[j];
            gates[static_cast<std::size_t>(r)] = static_cast<float>(sum + layer.bias[static_cast<std::size_t>(r)]);
        }
        for (int k = 0; k < h; ++k)
        {
            // The gate blocks are ordered input, forget, cell candidate, output, each H rows long.
            const float i = sigmoid_of(gates[static_cast<std::size_t>(k)], fast);
            const float f = sigmoid_of(gates[static_cast<std::size_t>(h + k)], fast);
            const float g = tanh_of(gates[static_cast<std::size_t>(2 * h + k)], fast);
            const float o = sigmoid_of(gates[static_cast<std::size_t>(3 * h + k)], fast);
            float& c = layer.c[static_cast<std::size_t>(k)];
            // c is updated before h reads it, so h uses the new cell state.
            c = i * g + f * c;
            layer.h[static_cast<std::size_t>(k)] = o * tanh_of(c, fast);
        }
        x = layer.h;
    }
    for (int o = 0; o < out_channels_; ++o)
    {
        double sum = head_bias_[static_cast<std::size_t>(o)];
        for (int k = 0; k < hidden_; ++k)
            sum += static_cast<double>(head_weight_[static_cast<std::size_t>(o)][static_cast<std::size_t>(k)]) * x[static_cast<std::size_t>(k)];
        out[static_cast<std::size_t>(o)] = static_cast<float>(sum);
    }
    return out;
}

std::vector<std::vector<float>> Reference::run(const std::vector<std::vector<float>>& input, bool fast)
{
    // Input is one vector per channel, and its length comes from the first channel, so every other
    // channel must be at least that long; empty input gives out_channels empty vectors.
    const std::size_t length = input.empty() ? 0 : input[0].size();
    std::vector<std::vector<float>> output(static_cast<std::size_t>(out_channels_), std::vector<float>(length));
    std::vector<float> frame(input.size());
    for (std::size_t t = 0; t < length; ++t)
    {
        for (std::size_t c = 0; c < input.size(); ++c)
            frame[c] = input[c][t];
        const auto y = step(frame, fast);
        for (std::size_t o = 0; o < y.size(); ++o)
            output[o][t] = y[o];
    }
    return output;
}
} // namespace lstmref
