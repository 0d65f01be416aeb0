#pragma once
// The "ConvNet" architecture: a stack of blocks, each a causal convolution of
// kernel size 2 with its own dilation, an optional batch normalisation folded
// into a per-channel scale and offset, and an activation; then a pointwise
// head.
//
// Weight order: for each block, its convolution (the Conv1D order, kernel
// size 2, bias only without batch normalisation), then with batch
// normalisation: channels running means, variances, weights, biases and one
// epsilon; then the head matrix row by row (out x channels) and out biases.
// The list must end exactly there.

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include "nam/activations.h"
#include "nam/conv1d.h"
#include "nam/dsp.h"

namespace nam
{
namespace convnet
{
class BatchNorm
{
public:
    BatchNorm() = default;
    // Takes 4 x dim + 1 values; throws std::runtime_error when a folded scale
    // or offset is not a finite number.
    BatchNorm(int dim, std::vector<float>::iterator& weights);

    // x(c, t) = x(c, t) * scale_c + offset_c over columns i_start .. i_end - 1,
    // rounded after the product and after the sum.
    void process_(Eigen::MatrixXf& x, long i_start, long i_end) const;

    const Eigen::VectorXf& get_scale() const { return scale_; }
    const Eigen::VectorXf& get_offset() const { return offset_; }

    static std::int64_t num_weights(int dim) { return 4 * static_cast<std::int64_t>(dim) + 1; }

private:
    Eigen::VectorXf scale_;
    Eigen::VectorXf offset_;
};

class ConvNetBlock
{
public:
    void set_weights_(int in_channels, int out_channels, int dilation, bool batchnorm,
                      const activations::ActivationConfig& activation, int groups,
                      std::vector<float>::iterator& weights);

    // Sizes the convolution and the block output for blocks of up to
    // maxBufferSize frames and clears them.
    void SetMaxBufferSize(int maxBufferSize);
    // Runs one block; the result is in the first num_frames columns of the
    // block output. Allocates nothing.
    void Process(const ConstMatrixRef& input, int num_frames);
    Eigen::Block<Eigen::MatrixXf, -1, -1, true> GetOutput(int num_frames) { return output_.leftCols(num_frames); }
    int get_out_channels() const { return conv_.get_out_channels(); }

    // Matrix form: columns i_start .. i_end - 1 of input run through the
    // convolution (advancing its history) into the same columns of output.
    // Allocates; the block output is left alone.
    void process_(const Eigen::MatrixXf& input, Eigen::MatrixXf& output, long i_start, long i_end);

    const Conv1D& get_conv() const { return conv_; }
    const BatchNorm& get_batchnorm() const { return batchnorm_; }

    // The weight count of one block.
    static std::int64_t num_weights(int in_channels, int out_channels, bool batchnorm, int groups);

private:
    Conv1D conv_;
    BatchNorm batchnorm_;
    bool batchnorm_on_ = false;
    std::shared_ptr<activations::Activation> activation_;
    Eigen::MatrixXf output_;
};

class _Head
{
public:
    _Head() = default;
    _Head(int channels, int out_channels, std::vector<float>::iterator& weights);

    // output becomes out x (i_end - i_start): weight x input columns
    // i_start .. i_end - 1, plus the bias.
    void process_(const Eigen::MatrixXf& input, Eigen::MatrixXf& output, long i_start, long i_end) const;

    const Eigen::MatrixXf& get_weight() const { return weight_; }
    const Eigen::VectorXf& get_bias() const { return bias_; }

private:
    Eigen::MatrixXf weight_;
    Eigen::VectorXf bias_;
};

class ConvNet : public Buffer
{
public:
    // Throws std::runtime_error for an empty dilation list, dilations below 1,
    // channel counts or groups the convolutions refuse, and a weight list of
    // any length but the one the layout needs.
    ConvNet(int in_channels, int out_channels, int channels, const std::vector<int>& dilations, bool batchnorm,
            const activations::ActivationConfig& activation, std::vector<float>& weights,
            double expected_sample_rate, int groups = 1);

    // Blocks longer than the prepared size are run in pieces of that size.
    void process(float** input, float** output, int num_frames) override;
    int PrewarmSamples() override { return prewarm_samples_; }
    // Sizes every work area for blocks of up to maxBufferSize frames, so that
    // process() allocates nothing, and clears every convolution history.
    void SetMaxBufferSize(int maxBufferSize) override;

    int get_num_blocks() const { return static_cast<int>(blocks_.size()); }
    const ConvNetBlock& get_block(int i) const { return blocks_[static_cast<size_t>(i)]; }

    // The weight count of a configuration; assumes channel counts that the
    // groups divide.
    static std::int64_t num_weights(int in_channels, int out_channels, int channels, std::size_t num_blocks,
                                    bool batchnorm, int groups);

protected:
    void _update_buffers_(float** input, int num_frames) override;
    void _rewind_buffers_() override;

private:
    void process_chunk_(float** input, float** output, int offset, int num_frames);

    std::vector<ConvNetBlock> blocks_;
    Eigen::MatrixXf block_input_; // in x max buffer size: the model input as a matrix
    Eigen::MatrixXf head_output_; // out x max buffer size
    _Head head_;
    int prewarm_samples_ = 0;
    std::vector<float*> input_pointers_;
    std::vector<float*> output_pointers_;
};

struct ConvNetConfig : public ModelConfig
{
    int channels = 0;
    std::vector<int> dilations;
    bool batchnorm = false;
    activations::ActivationConfig activation;
    int groups = 1;
    int in_channels = 1;
    int out_channels = 1;

    std::unique_ptr<DSP> create(std::vector<float> weights, double sampleRate) override;
};

// Reads and bounds the architecture's "config" object.
ConvNetConfig parse_config_json(const nlohmann::json& config);
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sampleRate);
} // namespace convnet
} // namespace nam
