#pragma once
// A plain evaluation of an "LSTM" model document, written from the cell
// equations and the weight layout with scalar loops, to check the model
// against.

#include <vector>

#include <nlohmann/json.hpp>

namespace lstmref
{
class Reference
{
public:
    // Reads "config" and "weights" of the document.
    explicit Reference(const nlohmann::json& document);

    // One frame: in-channel values in, out-channel values out. `fast` picks
    // the rational tanh approximation and the sigmoid built from it.
    std::vector<float> step(const std::vector<float>& frame, bool fast);
    // Frames of several channels (one vector per channel).
    std::vector<std::vector<float>> run(const std::vector<std::vector<float>>& input, bool fast);

private:
    struct Layer
    {
        int inputs = 0;
        std::vector<std::vector<float>> weight; // 4H rows of inputs + H
        std::vector<float> bias;
        std::vector<float> h;
        std::vector<float> c;
    };

    int in_channels_ = 1;
    int out_channels_ = 1;
    int input_size_ = 0;
    int hidden_ = 0;
    std::vector<Layer> layers_;
    std::vector<std::vector<float>> head_weight_;
    std::vector<float> head_bias_;
};

// The rational tanh approximation, from its formula.
float fast_tanh(float x);
} // namespace lstmref
