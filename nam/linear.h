#pragma once
// The "Linear" architecture: an FIR filter of receptive_field taps with an
// optional bias, the same taps on every channel.

#include <memory>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include "nam/dsp.h"

namespace nam
{
class Linear : public Buffer
{
public:
    // weights: receptive_field taps, newest sample first, then the bias when
    // bias is set.
    Linear(int in_channels, int out_channels, int receptive_field, bool bias, const std::vector<float>& weights,
           double expected_sample_rate);

    void process(float** input, float** output, int num_frames) override;

private:
    Eigen::VectorXf weight_; // time-reversed: the last element meets the newest sample
    float bias_ = 0.0f;
};

namespace linear
{
struct LinearConfig : public ModelConfig
{
    int receptive_field = 0;
    bool bias = false;
    int in_channels = 1;
    int out_channels = 1;

    std::unique_ptr<DSP> create(std::vector<float> weights, double sampleRate) override;
};

// Reads and bounds the architecture's "config" object.
LinearConfig parse_config_json(const nlohmann::json& config);
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sampleRate);
} // namespace linear
} // namespace nam
