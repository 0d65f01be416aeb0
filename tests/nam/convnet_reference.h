#pragma once
// A plain evaluation of a "ConvNet" model document over a whole signal,
// written from the block equations and the weight layout with scalar loops,
// to check the model against. Histories start at zero.

#include <cstddef>
#include <vector>

#include <nlohmann/json.hpp>

namespace convnetref
{
class Reference
{
public:
    // Reads "config" and "weights"; activations Tanh, Hardtanh, ReLU,
    // Sigmoid, SiLU and LeakyReLU (string or object) are known.
    explicit Reference(const nlohmann::json& document);

    // One vector per input channel in, one per output channel out. The
    // signal is preceded by `leading_zeros` frames of silence that are not
    // returned.
    std::vector<std::vector<float>> run(const std::vector<std::vector<float>>& input,
                                        std::size_t leading_zeros = 0) const;

private:
    struct Block
    {
        int inputs = 0;
        int dilation = 1;
        // taps[o][i][k]: tap k of output o from input i (0 outside o's group);
        // tap 0 meets the frame `dilation` back, tap 1 the current frame.
        std::vector<std::vector<std::vector<float>>> taps;
        std::vector<float> bias;
        std::vector<float> scale;
        std::vector<float> offset;
    };

    float activate(float x) const;

    int channels_ = 0;
    bool batchnorm_ = false;
    nlohmann::json activation_;
    int out_channels_ = 1;
    std::vector<Block> blocks_;
    std::vector<std::vector<float>> head_weight_;
    std::vector<float> head_bias_;
};
} // namespace convnetref
