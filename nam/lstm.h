#pragma once
// The "LSTM" architecture: a stack of long short-term memory layers run one
// sample at a time, then a linear head from the last hidden state to the
// outputs. The initial hidden and cell states come from the weights.
//
// Weight order: for each layer, its gate matrix row by row (4H rows of I + H
// values: input columns, then hidden columns), 4H biases, H initial hidden
// values, H initial cell values; then the head matrix row by row (out x H)
// and out head biases. Gate blocks of H rows: input, forget, cell candidate,
// output. Values after the head bias are ignored.

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include "nam/dsp.h"

namespace nam
{
namespace lstm
{
class LSTMCell
{
public:
    // Takes 4H(I + H) + 6H values from the weight stream.
    LSTMCell(int input_size, int hidden_size, std::vector<float>::iterator& weights);

    // One time step; the first I values of x are the input.
    void process_(const Eigen::VectorXf& x);

    // One time step with the gate functions chosen once by the caller.
    template <bool FastTanh>
    void step_(const float* x);

    int get_input_size() const { return input_size_; }
    int get_hidden_size() const { return hidden_size_; }
    // The hidden state h: the last H entries of the input-and-hidden vector.
    Eigen::Map<const Eigen::VectorXf> get_hidden_state() const
    {
        return Eigen::Map<const Eigen::VectorXf>(xh_.data() + input_size_, hidden_size_);
    }
    const Eigen::VectorXf& get_cell_state() const { return c_; }

    static std::int64_t num_weights(int input_size, int hidden_size);

private:
    int input_size_;
    int hidden_size_;
    Eigen::MatrixXf w_; // 4H x (I + H)
    Eigen::VectorXf b_; // 4H
    Eigen::VectorXf xh_; // input, then hidden state
    Eigen::VectorXf ifgo_; // gates of the current sample
    Eigen::VectorXf c_; // cell state
};

class LSTM : public DSP
{
public:
    // Throws std::runtime_error when in_channels exceeds input_size (the
    // surplus inputs would have nowhere to go) or when `weights` holds fewer
    // values than the layers and head need.
    LSTM(int in_channels, int out_channels, int num_layers, int input_size, int hidden_size,
         std::vector<float>& weights, double expected_sample_rate);

    void process(float** input, float** output, int num_frames) override;
    // Half a second at the expected rate, at least one sample.
    int PrewarmSamples() override;

    int get_num_layers() const { return static_cast<int>(layers_.size()); }
    const LSTMCell& get_layer(int i) const { return layers_[static_cast<size_t>(i)]; }

    // The weight count a configuration needs.
    static std::int64_t num_weights(int out_channels, int num_layers, int input_size, int hidden_size);

protected:
    // One frame from input_ to output_, with the process-wide fast-tanh flag
    // read now.
    void _process_sample();

private:
    template <bool FastTanh>
    void process_frame_();
    template <bool FastTanh>
    void process_block_(float** input, float** output, int num_frames);

    Eigen::MatrixXf head_weight_; // out x H
    Eigen::VectorXf head_bias_;
    std::vector<LSTMCell> layers_;
    Eigen::VectorXf input_; // input_size values, surplus entries stay 0
    Eigen::VectorXf output_;
};

struct LSTMConfig : public ModelConfig
{
    int num_layers = 0;
    int input_size = 0;
    int hidden_size = 0;
    int in_channels = 1;
    int out_channels = 1;

    std::unique_ptr<DSP> create(std::vector<float> weights, double sampleRate) override;
};

// Reads and bounds the architecture's "config" object.
LSTMConfig parse_config_json(const nlohmann::json& config);
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sampleRate);
} // namespace lstm
} // namespace nam
