/*
 * Evaluates a model document by hand in double precision. run puts leading zeros before the input
 * to cover the model's lookback, dispatches on the architecture, then drops those padded frames
 * from the output. run_wavenet reads the flat weight list strictly in order through one Weights
 * cursor, so every Conv and FiLMRef must be built in the order the list was written; a short or
 * overlong list throws. Each layer array re-channels the signal, runs its layers through run_layer
 * and sums their head outputs into an accumulator carried to the next array. The last array's head
 * is then scaled by the final weight and passed through any post-head convolutions.
 */
#include "nam/wavenet_reference.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

namespace reference
{
namespace
{
using nlohmann::json;

// Makes `channels` rows of `frames` zeros; with zero channels the result is empty, and the later
// x.at(0) calls throw on it.
Signal zeros(std::size_t channels, std::size_t frames)
{
    return Signal(channels, std::vector<double>(frames, 0.0));
}

// Cursor over the document's flat weight list: the order of next() calls alone decides which value
// lands in which weight.
struct Weights
{
    std::vector<double> values;
    std::size_t position = 0;

    double next()
    {
        // Running out throws instead of reading past the end.
        if (position >= values.size())
            throw std::runtime_error("reference: weight list too short");
        return values[position++];
    }
};

// A grouped dilated convolution: out[o][t] = bias[o] + sum over the inputs i
// of o's group and the taps k of w[o][i][k] * in[i][t - dilation * (K-1-k)].
struct Conv
{
    int in = 0, out = 0, kernel = 1, dilation = 1, groups = 1;
    bool has_bias = false;
    std::vector<std::vector<std::vector<double>>> w; // [out][input within group][tap]
    std::vector<double> bias;

    // Reads all taps of output 0 and input 0 first, then the next input, then the next output,
    // with every bias after all weights; e.g. in=4, out=2, groups=2, kernel=3 reads 2*2*3=12
    // weights, then 2 biases.
    Conv(int in_, int out_, int kernel_, int dilation_, int groups_, bool bias_, Weights& weights)
        : in(in_), out(out_), kernel(kernel_), dilation(dilation_), groups(groups_), has_bias(bias_)
    {
        // Inputs are split evenly across groups by integer division; with in=4 and groups=2 each
        // output reads 2 inputs.
        const int inPerGroup = in / groups;
        w.assign(out, std::vector<std::vector<double>>(inPerGroup, std::vector<double>(kernel, 0.0)));
        for (int o = 0; o < out; ++o)
            for (int i = 0; i < inPerGroup; ++i)
                for (int k = 0; k < kernel; ++k)
                    w[o][i][k] = weights.next();
        // Zero biases when none are stored let apply always start from bias[o].
        bias.assign(out, 0.0);
        if (has_bias)
            for (int o = 0; o < out; ++o)
                bias[o] = weights.next();
    }

    Signal apply(const Signal& x) const
    {
        // The frame count comes from channel 0; the input needs at least one channel.
        const std::size_t T = x.at(0).size();
        const int inPerGroup = in / groups;
        const int outPerGroup = out / groups;
        Signal y = zeros(out, T);
        for (int o = 0; o < out; ++o)
        {
            // Group of output o; e.g. out=4, groups=2 gives outPerGroup=2, so outputs 2 and 3 read
            // inputs g*inPerGroup onward, that is 2 and 3 when inPerGroup=2.
            const int g = o / outPerGroup;
            for (std::size_t t = 0; t < T; ++t)
            {
                double sum = bias[o];
                for (int i = 0; i < inPerGroup; ++i)
                    for (int k = 0; k < kernel; ++k)
                    {
                        // Tap K-1 reads the current frame and tap 0 reads furthest back; with K=3
                        // and dilation=2 the taps read t-4, t-2 and t.
                        const long back = static_cast<long>(dilation) * (kernel - 1 - k);
                        const long s = static_cast<long>(t) - back;
                        // Frames before the start count as zero, which is why run pads with
                        // leading silence.
                        if (s >= 0)
                            sum += w[o][i][k] * x[g * inPerGroup + i][s];
                    }
                y[o][t] = sum;
            }
        }
        return y;
    }
};

double activate(const json& config, double x)
{
    // The activation may be a bare name string or an object with a "type" field; an unknown name
    // throws.
    const std::string type = config.is_string() ? config.get<std::string>() : config.at("type").get<std::string>();
    if (type == "Tanh")
        return std::tanh(x);
    if (type == "Sigmoid")
        return 1.0 / (1.0 + std::exp(-x));
    if (type == "ReLU")
        return x > 0 ? x : 0.0;
    if (type == "LeakyReLU")
    {
        // The slope comes from "negative_slope" only in the object form and is 0.01 otherwise.
        const double slope = config.is_object() ? config.value("negative_slope", 0.01) : 0.01;
        return x > 0 ? x : slope * x;
    }
    if (type == "SiLU")
        return x / (1.0 + std::exp(-x));
    if (type == "Hardtanh")
        return x < -1 ? -1.0 : (x > 1 ? 1.0 : x);
    if (type == "Softsign")
        return x / (std::fabs(x) + 1.0);
    if (type == "Hardswish")
        return x * std::min(std::max(x + 3.0, 0.0), 6.0) / 6.0;
    throw std::runtime_error("reference: activation " + type + " not supported");
}

Signal activate(const json& config, Signal x)
{
    // Applied element by element, so the type is read again for every sample.
    for (auto& row : x)
        for (auto& v : row)
            v = activate(config, v);
    return x;
}

Signal add(Signal a, const Signal& b)
{
    // b needs at least a's rows and frames, since at() throws otherwise; extra rows in b are
    // ignored.
    for (std::size_t c = 0; c < a.size(); ++c)
        for (std::size_t t = 0; t < a[c].size(); ++t)
            a[c][t] += b.at(c).at(t);
    return a;
}

Signal rows(const Signal& x, std::size_t first, std::size_t count)
{
    // Copies rows first to first+count-1; the caller keeps this range inside x.
    return Signal(x.begin() + static_cast<long>(first), x.begin() + static_cast<long>(first + count));
}

// x * scale (+ shift), scale and shift from a pointwise convolution of the
// condition.
struct FiLMRef
{
    int width;
    bool shift;
    Conv conv;

    // The condition is mapped to width outputs, or to 2*width when shifting, always with bias.
    FiLMRef(int condition, int width_, bool shift_, int groups, Weights& weights)
        : width(width_), shift(shift_), conv(condition, (shift_ ? 2 : 1) * width_, 1, 1, groups, true, weights)
    {
    }

    Signal apply(const Signal& x, const Signal& condition) const
    {
        // Rows 0 to width-1 of p are the scales and rows width to 2*width-1 are the shifts.
        const Signal p = conv.apply(condition);
        Signal y = x;
        // Only the first width rows are modulated; any further rows of x pass through as copied.
        for (int r = 0; r < width; ++r)
            for (std::size_t t = 0; t < y[r].size(); ++t)
                y[r][t] = x[r][t] * p[r][t] + (shift ? p[width + r][t] : 0.0);
        return y;
    }
};

// Positions of the optional FiLMs in a layer; each value indexes kFiLMNames, the widths in
// run_layer and ArrayConfig::films, so the three must keep the same order.
enum Point
{
    ConvPre,
    ConvPost,
    MixinPre,
    MixinPost,
    ActPre,
    ActPost,
    L1x1Post,
    H1x1Post
};
const char* const kFiLMNames[8] = {"conv_pre_film",         "conv_post_film",     "input_mixin_pre_film",
                                   "input_mixin_post_film", "activation_pre_film", "activation_post_film",
                                   "layer1x1_post_film",    "head1x1_post_film"};

struct FiLMConfig
{
    bool active = false;
    bool shift = false;
    int groups = 1;
};

FiLMConfig film_config(const json& array, const char* key)
{
    FiLMConfig f;
    // A missing key or a literal false leaves the FiLM inactive; an object's active and shift
    // default to true and its groups to 1.
    if (!array.contains(key) || array.at(key) == json(false))
        return f;
    const json& o = array.at(key);
    f.active = o.value("active", true);
    f.shift = o.value("shift", true);
    f.groups = o.value("groups", 1);
    return f;
}

struct ArrayConfig
{
    int input_size, condition_size, channels, bottleneck, head_size, head_kernel = 1;
    bool head_bias;
    std::vector<int> dilations, kernels;
    std::vector<json> activations, secondaries;
    std::vector<std::string> gating;
    int groups_input, groups_mixin;
    bool l1x1 = true;
    int l1x1_groups = 1;
    bool h1x1 = false;
    int h1x1_out = 0, h1x1_groups = 1;
    FiLMConfig films[8];
};

ArrayConfig read_array(const json& a)
{
    ArrayConfig c;
    c.input_size = a.at("input_size");
    c.condition_size = a.at("condition_size");
    c.channels = a.at("channels");
    c.bottleneck = a.value("bottleneck", c.channels);
    // Accepts either a "head" object with kernel size, or the flat head_size and head_bias keys
    // with a one-tap head.
    if (a.contains("head") && !a.at("head").is_null())
    {
        c.head_size = a.at("head").at("out_channels");
        c.head_kernel = a.at("head").at("kernel_size");
        c.head_bias = a.at("head").at("bias");
    }
    else
    {
        c.head_size = a.at("head_size");
        c.head_bias = a.at("head_bias");
    }
    c.dilations = a.at("dilations").get<std::vector<int>>();
    const std::size_t n = c.dilations.size();
    if (a.contains("kernel_size"))
        c.kernels.assign(n, a.at("kernel_size").get<int>());
    else
        c.kernels = a.at("kernel_sizes").get<std::vector<int>>();
    if (a.at("activation").is_array())
        c.activations = a.at("activation").get<std::vector<json>>();
    else
        c.activations.assign(n, a.at("activation"));

    // Without secondary_activation, each gated or blended layer uses Sigmoid on its second half.
    const json sigmoid = "Sigmoid";
    const json secondary = a.value("secondary_activation", json());
    for (std::size_t j = 0; j < n; ++j)
    {
        // gating_mode may be one string or one entry per layer; otherwise a true "gated" flag
        // means "gated", and anything else means "none".
        std::string mode = "none";
        if (a.contains("gating_mode"))
            mode = a.at("gating_mode").is_array() ? a.at("gating_mode")[j].get<std::string>()
                                                  : a.at("gating_mode").get<std::string>();
        else if (a.contains("gated") && a.at("gated").get<bool>())
            mode = "gated";
        c.gating.push_back(mode);
        if (secondary.is_null())
            c.secondaries.push_back(sigmoid);
        else
            c.secondaries.push_back(secondary.is_array() ? secondary[j] : secondary);
    }
    c.groups_input = a.value("groups_input", 1);
    c.groups_mixin = a.value("groups_input_mixin", 1);
    if (a.contains("layer1x1"))
    {
        c.l1x1 = a.at("layer1x1").at("active");
        c.l1x1_groups = a.at("layer1x1").at("groups");
    }
    // Defaults to channels even when head1x1 is absent.
    c.h1x1_out = c.channels;
    if (a.contains("head1x1"))
    {
        c.h1x1 = a.at("head1x1").at("active");
        c.h1x1_out = a.at("head1x1").at("out_channels");
        c.h1x1_groups = a.at("head1x1").at("groups");
    }
    for (int f = 0; f < 8; ++f)
        c.films[f] = film_config(a, kFiLMNames[f]);
    return c;
}

Signal run_wavenet(const json& document, const Signal& input);

Signal run_linear(const json& document, const Signal& input)
{
    const json& config = document.at("config");
    const int taps = config.at("receptive_field");
    const bool bias = config.at("bias");
    const int outs = config.value("out_channels", 1);
    // Holds the taps first, then the bias at index taps when bias is set; e.g. taps=3 with bias
    // gives 4 values, the bias being w[3].
    const std::vector<double> w = document.at("weights").get<std::vector<double>>();
    const std::size_t T = input.at(0).size();
    Signal y = zeros(outs, T);
    // Every output channel c filters input channel c with the same weights; output channels past
    // the input's channel count stay zero.
    for (int c = 0; c < outs && c < static_cast<int>(input.size()); ++c)
        for (std::size_t t = 0; t < T; ++t)
        {
            double sum = bias ? w.at(taps) : 0.0;
            for (int j = 0; j < taps && static_cast<std::size_t>(j) <= t; ++j)
                sum += w[j] * input[c][t - j]; // w[0] meets the newest sample
            y[c][t] = sum;
        }
    return y;
}

Signal run_document(const json& document, const Signal& input)
{
    const std::string architecture = document.at("architecture");
    if (architecture == "WaveNet")
        return run_wavenet(document, input);
    if (architecture == "Linear")
        return run_linear(document, input);
    throw std::runtime_error("reference: architecture " + architecture + " not supported");
}

// How far back a document's model looks, so that enough leading silence can
// stand in for silence without end.
long lookback(const json& document)
{
    const json& config = document.at("config");
    if (document.at("architecture") == "Linear")
        return config.at("receptive_field").get<long>();
    // Sums dilation*(kernel-1) over layers, kernel-1 for each array head and each post-head conv,
    // plus the condition model's own lookback; e.g. dilations {1,2,4} with kernel 3 give
    // 1+2+4+8=15.
    long total = 1;
    if (config.contains("condition_dsp") && !config.at("condition_dsp").is_null())
        total += lookback(config.at("condition_dsp"));
    for (const json& a : config.at("layers"))
    {
        const ArrayConfig c = read_array(a);
        for (std::size_t j = 0; j < c.dilations.size(); ++j)
            total += static_cast<long>(c.dilations[j]) * (c.kernels[j] - 1);
        total += c.head_kernel - 1;
    }
    if (config.contains("head") && !config.at("head").is_null())
        for (const int k : config.at("head").at("kernel_sizes").get<std::vector<int>>())
            total += k - 1;
    return total;
}

struct LayerOut
{
    Signal residual;
    Signal head;
};

LayerOut run_layer(const ArrayConfig& c, std::size_t j, const Signal& x, const Signal& condition, Weights& weights)
{
    const int C = c.channels, B = c.bottleneck, S = c.condition_size;
    // Any mode other than "none" doubles the conv output: the first B rows go through the primary
    // activation, the rest through the secondary.
    const bool doubled = c.gating[j] != "none";
    const int GB = (doubled ? 2 : 1) * B;

    // Weights come in this order, although the FiLMs act between the convs.
    const Conv conv(C, GB, c.kernels[j], c.dilations[j], c.groups_input, true, weights);
    const Conv mixin(S, GB, 1, 1, c.groups_mixin, false, weights);
    std::unique_ptr<Conv> l1x1, h1x1;
    if (c.l1x1)
        l1x1 = std::make_unique<Conv>(B, C, 1, 1, c.l1x1_groups, true, weights);
    if (c.h1x1)
        h1x1 = std::make_unique<Conv>(B, c.h1x1_out, 1, 1, c.h1x1_groups, true, weights);
    // Width each FiLM modulates, per Point: ConvPre sees the C input rows, MixinPre the S
    // condition rows, ActPost the B activated rows.
    const int widths[8] = {C, GB, S, GB, GB, B, C, c.h1x1_out};
    std::unique_ptr<FiLMRef> film[8];
    for (int f = 0; f < 8; ++f)
    {
        // FiLMs on an absent 1x1 conv read no weights, so the list stays in step.
        if (!c.films[f].active || (f == L1x1Post && !c.l1x1) || (f == H1x1Post && !c.h1x1))
            continue;
        film[f] = std::make_unique<FiLMRef>(S, widths[f], c.films[f].shift, c.films[f].groups, weights);
    }
    // An inactive FiLM returns its signal unchanged.
    const auto modulate = [&](int f, const Signal& s) { return film[f] ? film[f]->apply(s, condition) : s; };

    Signal z = modulate(ConvPost, conv.apply(modulate(ConvPre, x)));
    z = add(z, modulate(MixinPost, mixin.apply(modulate(MixinPre, condition))));
    z = modulate(ActPre, z);

    Signal a;
    if (!doubled)
        a = activate(c.activations[j], z);
    else
    {
        const Signal top = rows(z, 0, B);
        const Signal f = activate(c.activations[j], top);
        const Signal g = activate(c.secondaries[j], rows(z, B, B));
        a = top;
        for (int r = 0; r < B; ++r)
            for (std::size_t t = 0; t < a[r].size(); ++t)
                a[r][t] = c.gating[j] == "gated" ? f[r][t] * g[r][t]
                                                 : (1.0 - g[r][t]) * top[r][t] + g[r][t] * f[r][t];
    }
    a = modulate(ActPost, a);

    LayerOut out;
    // Without layer1x1 the layer's input passes on to the next layer unchanged.
    out.residual = l1x1 ? add(x, modulate(L1x1Post, l1x1->apply(a))) : x;
    // The head takes the head1x1 output, or the B activated rows themselves.
    out.head = h1x1 ? modulate(H1x1Post, h1x1->apply(a)) : a;
    return out;
}

Signal run_wavenet(const json& document, const Signal& input)
{
    const json& config = document.at("config");
    Weights weights;
    weights.values = document.at("weights").get<std::vector<double>>();

    // The condition is the raw input unless a nested condition_dsp document, with its own weights,
    // transforms it first.
    Signal condition = input;
    if (config.contains("condition_dsp") && !config.at("condition_dsp").is_null())
        condition = run_document(config.at("condition_dsp"), input);

    Signal x = input;
    Signal head;
    bool first = true;
    for (const json& arrayJson : config.at("layers"))
    {
        const ArrayConfig c = read_array(arrayJson);
        // Every array starts with a bias-free pointwise conv from input_size to channels.
        const Conv rechannel(c.input_size, c.channels, 1, 1, 1, false, weights);
        x = rechannel.apply(x);
        const int headWidth = c.h1x1 ? c.h1x1_out : c.bottleneck;
        // Only the first array starts from zeros; later arrays add onto the previous array's head
        // output, whose row count must match headWidth.
        Signal accumulator = first ? zeros(headWidth, x[0].size()) : head;
        for (std::size_t j = 0; j < c.dilations.size(); ++j)
        {
            LayerOut out = run_layer(c, j, x, condition, weights);
            accumulator = add(accumulator, out.head);
            x = std::move(out.residual);
        }
        const Conv headConv(headWidth, c.head_size, c.head_kernel, 1, 1, c.head_bias, weights);
        head = headConv.apply(accumulator);
        first = false;
    }

    std::vector<Conv> postHead;
    json activation;
    if (config.contains("head") && !config.at("head").is_null())
    {
        const json& h = config.at("head");
        const auto kernels = h.at("kernel_sizes").get<std::vector<int>>();
        const int channels = h.at("channels"), outs = h.at("out_channels");
        activation = h.at("activation");
        for (std::size_t i = 0; i < kernels.size(); ++i)
        {
            // The first post-head conv takes the head's rows and the last one gives out_channels.
            const int in = i == 0 ? static_cast<int>(head.size()) : channels;
            const int out = i + 1 == kernels.size() ? outs : channels;
            postHead.emplace_back(in, out, kernels[i], 1, 1, true, weights);
        }
    }
    // The output scale is the very last weight, after every post-head conv.
    const double scale = weights.next();
    if (weights.position != weights.values.size())
        throw std::runtime_error("reference: weight list too long");

    Signal y = head;
    for (auto& row : y)
        for (auto& v : row)
            v *= scale;
    for (const Conv& conv : postHead)
        y = conv.apply(activate(activation, y));
    return y;
}
} // namespace

Signal run(const nlohmann::json& document, const Signal& input)
{
    // Eight spare frames of silence on top of the lookback.
    const std::size_t pad = static_cast<std::size_t>(lookback(document)) + 8;
    Signal padded = zeros(input.size(), pad + input.at(0).size());
    for (std::size_t c = 0; c < input.size(); ++c)
        for (std::size_t t = 0; t < input[c].size(); ++t)
            padded[c][pad + t] = input[c][t];
    const Signal full = run_document(document, padded);
    // Keeps only the frames after the padding, one per input frame.
    Signal out = zeros(full.size(), input.at(0).size());
    for (std::size_t c = 0; c < full.size(); ++c)
        for (std::size_t t = 0; t < out[c].size(); ++t)
            out[c][t] = full[c][pad + t];
    return out;
}

std::vector<double> run_mono(const nlohmann::json& document, const std::vector<float>& input)
{
    // One input channel; the result is output channel 0.
    Signal in(1, std::vector<double>(input.begin(), input.end()));
    return run(document, in).at(0);
}
} // namespace reference
