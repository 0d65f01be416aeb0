#pragma once
// The general WaveNet network: a chain of layer arrays, each a stack of
// dilated layers whose head contributions are summed and re-channelled, an
// optional post-stack head and an optional condition model.
//
// Weight order, as the network takes it from the weight list:
//   for each layer array:
//     rechannel (channels x input_size, no bias)
//     for each layer: conv (with bias), input mixin (no bias), layer1x1
//       (with bias) if active, head1x1 (with bias) if active, then the
//       active FiLMs in the order conv_pre, conv_post, input_mixin_pre,
//       input_mixin_post, activation_pre, activation_post, layer1x1_post,
//       head1x1_post (weights, then bias)
//     head rechannel (bias when head_bias)
//   the post-stack head's convolutions (each with bias), if there is one
//   the head scale (one value, always the last)

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Dense>

#include "nam/activations.h"
#include "nam/conv1d.h"
#include "nam/dsp.h"
#include "nam/wavenet_config.h"
#include "nam/wavenet_layer.h"

namespace nam
{
namespace wavenet
{
namespace detail
{
class LayerArray
{
public:
    explicit LayerArray(const LayerArrayParams& params);

    // The checks of the constructor, in its order, without building anything.
    static void validate(const LayerArrayParams& params);
    // The values set_weights_ takes for an array built from `params`.
    static std::int64_t count_weights(const LayerArrayParams& params);

    void set_weights_(std::vector<float>::iterator& weights);
    std::int64_t get_num_weights() const;
    void SetMaxBufferSize(int maxBufferSize);

    // The first array: starts from an empty head accumulator.
    void Process(const ConstMatrixRef& layer_inputs, const ConstMatrixRef& condition, int num_frames);
    // The following arrays: start from the preceding array's head output.
    void Process(const ConstMatrixRef& layer_inputs, const ConstMatrixRef& condition, const ConstMatrixRef& head_inputs,
                 int num_frames);

    Eigen::MatrixXf& GetHeadOutputs() { return head_rechannel_.GetOutput(); }
    const Eigen::MatrixXf& GetHeadOutputs() const { return head_rechannel_.GetOutput(); }
    // The last layer's residual output.
    const Eigen::MatrixXf& GetLayerOutputs() const { return layer_outputs_; }

    // Samples of past input the array reads: its layers' dilated look-backs
    // plus the head rechannel's.
    long get_receptive_field() const;
    long _get_channels() const;
    int get_head_width() const { return head_width_; }

private:
    void ProcessInner(const ConstMatrixRef& layer_inputs, const ConstMatrixRef& condition, int num_frames);

    Conv1x1 rechannel_;
    std::vector<Layer> layers_;
    Eigen::MatrixXf layer_outputs_;
    Eigen::MatrixXf head_inputs_;
    Conv1D head_rechannel_;
    int head_width_;
};

// The post-stack head: activation then convolution, once per kernel size.
class Head
{
public:
    // Throws std::runtime_error for no kernel sizes, a kernel size below 1 or
    // an activation that yields no object.
    explicit Head(const HeadParams& params);

    static void validate(const HeadParams& params);
    static std::int64_t count_weights(const HeadParams& params);

    void set_weights_(std::vector<float>::iterator& weights);
    std::int64_t get_num_weights() const;
    void SetMaxBufferSize(int maxBufferSize);
    // 1 + the convolutions' look-backs.
    long receptive_field() const;

    // Activates `inputs` in place, then runs the chain; the result is in
    // GetOutput().
    void process(Eigen::MatrixXf& inputs, int num_frames);
    const Eigen::MatrixXf& GetOutput() const { return convs_.back().GetOutput(); }

    int get_in_channels() const { return in_channels_; }
    int get_out_channels() const { return out_channels_; }

private:
    std::vector<Conv1D> convs_;
    std::vector<std::shared_ptr<activations::Activation>> activations_;
    int in_channels_;
    int out_channels_;
};
} // namespace detail

class WaveNet : public DSP
{
public:
    // Checks the shapes, compares the weight count with what they take, and
    // only then builds the network and takes the weights, so that a damaged
    // file is refused before its layers are allocated. Buffers are sized by
    // SetMaxBufferSize (or Reset, or prewarm).
    WaveNet(int in_channels, const std::vector<LayerArrayParams>& array_params, float head_scale, bool with_head,
            std::optional<HeadParams> head_params, std::vector<float> weights, std::unique_ptr<DSP> condition_dsp,
            double expected_sample_rate);

    // Blocks longer than the size given to SetMaxBufferSize are run in parts.
    void process(float** input, float** output, int num_frames) override;
    int PrewarmSamples() override { return prewarm_samples_; }
    // Sizes every buffer and clears the network's histories.
    void SetMaxBufferSize(int maxBufferSize) override;

    void set_weights_(std::vector<float>& weights);

    float GetHeadScale() const { return head_scale_; }
    std::size_t NumLayerArrays() const { return layer_arrays_.size(); }
    bool HasConditionDSP() const { return condition_dsp_ != nullptr; }
    bool HasPostStackHead() const { return head_ != nullptr; }

protected:
    virtual void _process_condition(int num_frames);
    virtual void _set_condition_array(float** input, int num_frames);
    virtual int _get_condition_dim() const { return in_channels_; }

private:
    void process_block_(float** input, float** output, int num_frames);
    // The condition every layer gets for the current block.
    const Eigen::MatrixXf& condition_() const { return condition_dsp_ ? condition_output_ : condition_input_; }

    Eigen::MatrixXf condition_input_;
    Eigen::MatrixXf condition_output_;
    std::unique_ptr<DSP> condition_dsp_;
    std::vector<std::vector<float>> condition_input_buffers_;
    std::vector<std::vector<float>> condition_output_buffers_;
    std::vector<float*> condition_input_pointers_;
    std::vector<float*> condition_output_pointers_;
    std::vector<detail::LayerArray> layer_arrays_;
    float head_scale_;
    std::unique_ptr<detail::Head> head_;
    Eigen::MatrixXf head_input_;
    int prewarm_samples_ = 0;
    // Channel pointers into the current part of a long block.
    std::vector<float*> part_inputs_;
    std::vector<float*> part_outputs_;
};
} // namespace wavenet
} // namespace nam
