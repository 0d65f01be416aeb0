/*
 * Builds a scalar model from a "ConvNet" document and runs it over a whole signal. The constructor
 * reads the weight list in a fixed order into a chain of dilated two-tap blocks and a pointwise
 * head, and throws if any weights are left over. With batch norm, each block's mean, variance,
 * weight, bias and eps are folded into a per-channel scale and offset. run prepends silence to
 * every channel, passes the signal through each block in turn (convolution, then optional scale
 * and offset, then activation), applies the head and drops the padded frames.
 */
#include "convnet_reference.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace convnetref
{
Reference::Reference(const nlohmann::json& document)
{
    const auto& config = document.at("config");
    channels_ = config.at("channels").get<int>();
    const auto dilations = config.at("dilations").get<std::vector<int>>();
    batchnorm_ = config.at("batchnorm").get<bool>();
    activation_ = config.at("activation");
    // groups, in_channels and out_channels are optional and default to 1; channels, dilations,
    // batchnorm and activation must be present, or at() throws.
    const int groups = config.value("groups", 1);
    const int inChannels = config.value("in_channels", 1);
    out_channels_ = config.value("out_channels", 1);
    const std::vector<float> w = document.at("weights").get<std::vector<float>>();

    std::size_t pos = 0;
    // Each call consumes the next weight; at() throws std::out_of_range if the stream is shorter
    // than the layout needs.
    const auto take = [&] { return w.at(pos++); };
    const std::size_t c = static_cast<std::size_t>(channels_);
    for (std::size_t j = 0; j < dilations.size(); ++j)
    {
        Block block;
        // The first block reads the model's inputs; every later block reads the previous block's
        // channels.
        block.inputs = j == 0 ? inChannels : channels_;
        block.dilation = dilations[j];
        // Zero-filled first, so inputs outside an output's group keep zero taps and add nothing in
        // run.
        block.taps.assign(c, std::vector<std::vector<float>>(static_cast<std::size_t>(block.inputs),
                                                             std::vector<float>(2, 0.0f)));
        const int outPerGroup = channels_ / groups;
        const int inPerGroup = block.inputs / groups;
        for (int o = 0; o < channels_; ++o)
        {
            // Weights come ordered by output, then by the inputs of its group, then by tap. For
            // example, with 4 channels in 2 groups, outPerGroup and inPerGroup are 2, so output 3
            // is in group 1 and reads inputs 2 and 3.
            const int group = o / outPerGroup;
            for (int i = 0; i < inPerGroup; ++i)
                for (int k = 0; k < 2; ++k)
                    block.taps[static_cast<std::size_t>(o)][static_cast<std::size_t>(group * inPerGroup + i)]
                              [static_cast<std::size_t>(k)] = take();
        }
        // Without batch norm a block ends with one bias per channel. With it there is no bias;
        // instead come four runs of c values (mean, variance, weight, bias) and then a single eps.
        if (!batchnorm_)
        {
            for (std::size_t o = 0; o < c; ++o)
                block.bias.push_back(take());
        }
        else
        {
            std::vector<float> mean, variance, weight, bias;
            for (std::size_t o = 0; o < c; ++o)
                mean.push_back(take());
            for (std::size_t o = 0; o < c; ++o)
                variance.push_back(take());
            for (std::size_t o = 0; o < c; ++o)
                weight.push_back(take());
            for (std::size_t o = 0; o < c; ++o)
                bias.push_back(take());
            const float eps = take();
            for (std::size_t o = 0; o < c; ++o)
            {
                // Folds the norm into v * scale + offset, with scale = weight / sqrt(variance +
                // eps) and offset = bias - mean * scale. For example, weight 2, variance 3, eps 1
                // and mean 0.5, bias 1 give scale 1 and offset 0.5.
                const float sum = variance[o] + eps;
                const float scale = static_cast<float>(weight[o] / std::sqrt(static_cast<double>(sum)));
                const float product = mean[o] * scale;
                block.scale.push_back(scale);
                block.offset.push_back(bias[o] - product);
            }
        }
        blocks_.push_back(block);
    }
    // The head is out_channels rows of channels weights each, read row by row, followed by
    // out_channels biases.
    head_weight_.assign(static_cast<std::size_t>(out_channels_), {});
    for (auto& row : head_weight_)
        for (std::size_t k = 0; k < c; ++k)
            row.push_back(take());
    for (int o = 0; o < out_channels_; ++o)
        head_bias_.push_back(take());
    // A stream longer than the layout is an error too, so the layout has to match the document
    // exactly.
    if (pos != w.size())
        throw std::runtime_error("reference: " + std::to_string(w.size() - pos) + " weights left over");
}

float Reference::activate(float x) const
{
    // The activation may be a bare name or an object with a "type" field.
    const std::string type = activation_.is_string() ? activation_.get<std::string>()
                                                     : activation_.at("type").get<std::string>();
    if (type == "Tanh")
        return tanhf(x);
    if (type == "Hardtanh")
        return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
    if (type == "ReLU")
        return x > 0.0f ? x : 0.0f;
    if (type == "Sigmoid")
        return 1.0f / (expf(-x) + 1.0f);
    if (type == "SiLU")
        return x / (expf(-x) + 1.0f);
    if (type == "LeakyReLU")
    {
        // Only the object form can set the slope; the bare string always uses 0.01.
        const float slope = activation_.is_object() ? activation_.value("negative_slope", 0.01f) : 0.01f;
        return x > 0.0f ? x : slope * x;
    }
    // Any other name throws, so an unrecognised activation is reported instead of computed.
    throw std::runtime_error("reference: no activation " + type);
}

std::vector<std::vector<float>> Reference::run(const std::vector<std::vector<float>>& input,
                                               std::size_t leading_zeros) const
{
    // Length counts the padding as well; an empty input gives leading_zeros frames of silence
    // only.
    const std::size_t length = (input.empty() ? 0 : input[0].size()) + leading_zeros;
    std::vector<std::vector<float>> x;
    for (const auto& channel : input)
    {
        std::vector<float> padded(leading_zeros, 0.0f);
        padded.insert(padded.end(), channel.begin(), channel.end());
        x.push_back(padded);
    }

    for (const auto& block : blocks_)
    {
        std::vector<std::vector<float>> y(static_cast<std::size_t>(channels_), std::vector<float>(length));
        const std::size_t d = static_cast<std::size_t>(block.dilation);
        for (std::size_t o = 0; o < y.size(); ++o)
            for (std::size_t t = 0; t < length; ++t)
            {
                // Bias applies only without batch norm; with it, the folded offset takes its place
                // after the sum.
                double sum = batchnorm_ ? 0.0 : block.bias[o];
                for (std::size_t i = 0; i < static_cast<std::size_t>(block.inputs); ++i)
                {
                    // Frames before the start of the padded signal read as zero, so histories
                    // start silent.
                    const float past = t >= d ? x[i][t - d] : 0.0f;
                    sum += static_cast<double>(block.taps[o][i][0]) * past
                           + static_cast<double>(block.taps[o][i][1]) * x[i][t];
                }
                float v = static_cast<float>(sum);
                if (batchnorm_)
                {
                    const float scaled = v * block.scale[o];
                    v = scaled + block.offset[o];
                }
                y[o][t] = activate(v);
            }
        // This block's output becomes the next block's input.
        x = y;
    }

    std::vector<std::vector<float>> out(static_cast<std::size_t>(out_channels_),
                                        std::vector<float>(length - leading_zeros));
    for (std::size_t o = 0; o < out.size(); ++o)
        for (std::size_t t = leading_zeros; t < length; ++t)
        {
            double sum = head_bias_[o];
            for (std::size_t k = 0; k < static_cast<std::size_t>(channels_); ++k)
                sum += static_cast<double>(head_weight_[o][k]) * x[k][t];
            out[o][t - leading_zeros] = static_cast<float>(sum);
        }
    return out;
}
} // namespace convnetref
