#pragma once
// One WaveNet layer and its building blocks: FiLM modulation and the gating
// and blending activations.
//
// A layer's signal chain (every step over the first n columns of the block):
//   input -> [conv_pre_film] -> conv -> [conv_post_film]
//   condition -> [input_mixin_pre_film] -> input mixin -> [input_mixin_post_film]
//   pre-activation = conv + mixin -> [activation_pre_film] -> activation
//     (none: f(z); gated: f(top) * g(bottom); blended: mix of top and f(top) by g(bottom))
//     -> [activation_post_film]
//   residual = input + [layer1x1 -> layer1x1_post_film], or input itself
//   head contribution = [head1x1 -> head1x1_post_film], or the activation output

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Dense>

#include "nam/activations.h"
#include "nam/conv1d.h"
#include "nam/wavenet_config.h"

namespace nam
{
using MatrixRef = Eigen::Ref<Eigen::MatrixXf, 0, Eigen::OuterStride<>>;

// Feature-wise affine modulation: input x scale (+ shift), with scale and
// shift a pointwise convolution of the condition.
class FiLM
{
public:
    FiLM(int condition_dim, int input_dim, bool shift, int groups);

    void SetMaxBufferSize(int maxBufferSize);
    void set_weights_(std::vector<float>::iterator& weights);
    std::int64_t get_num_weights() const { return conv_.get_num_weights(); }

    // Modulated input into GetOutput(); the input is left alone.
    void Process(const ConstMatrixRef& input, const ConstMatrixRef& condition, int num_frames);
    // Modulates input in place.
    void Process_(MatrixRef input, const ConstMatrixRef& condition, int num_frames);

    Eigen::MatrixXf& GetOutput() { return output_; }
    const Eigen::MatrixXf& GetOutput() const { return output_; }
    int get_input_dim() const { return input_dim_; }
    bool has_shift() const { return shift_; }

private:
    Conv1x1 conv_;
    Eigen::MatrixXf output_;
    bool shift_;
    int input_dim_;
};

namespace gating_activations
{
// Both combine the two halves of a 2B-row pre-activation into B rows. They
// activate whole blocks at once, with one call per half, instead of one call
// per frame: the functions are element-wise, so the result is the same.
// Only a PReLU whose slope count does not divide B picks its slope by
// position in the block, so it is applied frame by frame instead.
class GatingActivation
{
public:
    // Throws std::invalid_argument when channels < 1.
    GatingActivation(std::shared_ptr<activations::Activation> primary,
                     std::shared_ptr<activations::Activation> secondary, int channels);

    // Sizes the scratch space for blocks of up to maxBufferSize frames.
    void SetMaxBufferSize(int maxBufferSize);
    // output(r, j) = primary(top(r, j)) x secondary(bottom(r, j)). `block` is
    // the 2B x n pre-activation; the result goes to its first B rows.
    void apply(MatrixRef block);

private:
    std::shared_ptr<activations::Activation> primary_;
    std::shared_ptr<activations::Activation> secondary_;
    int channels_;
    bool per_frame_;
    Eigen::MatrixXf first_;
    Eigen::MatrixXf second_;
};

class BlendingActivation
{
public:
    // Throws std::invalid_argument when channels < 1.
    BlendingActivation(std::shared_ptr<activations::Activation> primary,
                       std::shared_ptr<activations::Activation> secondary, int channels);

    void SetMaxBufferSize(int maxBufferSize);
    // output = (1 - a) x top + a x primary(top), a = secondary(bottom).
    void apply(MatrixRef block);

private:
    std::shared_ptr<activations::Activation> primary_;
    std::shared_ptr<activations::Activation> secondary_;
    int channels_;
    bool per_frame_;
    Eigen::MatrixXf activated_;
    Eigen::MatrixXf factor_;
};
} // namespace gating_activations

namespace wavenet
{
// What one layer is built from; the layer array derives it from its
// LayerArrayParams.
struct LayerParams
{
    int condition_size;
    int channels;
    int bottleneck;
    int kernel_size;
    int dilation;
    activations::ActivationConfig activation;
    GatingMode gating_mode;
    int groups_input;
    int groups_input_mixin;
    Layer1x1Params layer1x1;
    Head1x1Params head1x1;
    activations::ActivationConfig secondary_activation;
    _FiLMParams conv_pre_film;
    _FiLMParams conv_post_film;
    _FiLMParams input_mixin_pre_film;
    _FiLMParams input_mixin_post_film;
    _FiLMParams activation_pre_film;
    _FiLMParams activation_post_film;
    _FiLMParams layer1x1_post_film;
    _FiLMParams head1x1_post_film;

    // Layer j of an array.
    static LayerParams from_array(const LayerArrayParams& array, std::size_t j);
};

namespace detail
{
class Layer
{
public:
    // Throws for a shape the layer cannot have (see validate).
    explicit Layer(const LayerParams& params);
    Layer(Layer&&) = default;
    Layer& operator=(Layer&&) = default;
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    // The checks of the constructor, in its order, without building
    // anything: a network checks every layer before it allocates one.
    static void validate(const LayerParams& params);
    // The values set_weights_ takes for a layer built from `params`.
    static std::int64_t count_weights(const LayerParams& params);

    void set_weights_(std::vector<float>::iterator& weights);
    std::int64_t get_num_weights() const;
    void SetMaxBufferSize(int maxBufferSize);

    // input: channels rows, condition: condition-size rows.
    void Process(const ConstMatrixRef& input, const ConstMatrixRef& condition, int num_frames);

    // Adds the first num_frames columns of the head contribution to `head`.
    void AddHeadContribution(Eigen::MatrixXf& head, int num_frames) const;

    const Eigen::MatrixXf& GetResidualOutput() const { return residual_; }
    // The activation output is the first bottleneck rows.
    const Eigen::MatrixXf& GetPreActivation() const { return pre_activation_; }
    bool head_is_pre_activation() const { return head_is_pre_activation_; }

    int get_channels() const { return conv_.get_in_channels(); }
    int get_kernel_size() const { return conv_.get_kernel_size(); }
    int get_dilation() const { return conv_.get_dilation(); }
    // Rows of the head contribution.
    int get_head_rows() const;

private:
    Conv1D conv_;
    Conv1x1 input_mixin_;
    std::unique_ptr<Conv1x1> layer1x1_;
    std::unique_ptr<Conv1x1> head1x1_;
    Eigen::MatrixXf pre_activation_;
    Eigen::MatrixXf residual_;
    std::shared_ptr<activations::Activation> activation_;
    GatingMode gating_mode_;
    int bottleneck_;
    bool head_is_pre_activation_;
    std::unique_ptr<gating_activations::GatingActivation> gating_;
    std::unique_ptr<gating_activations::BlendingActivation> blending_;
    std::unique_ptr<FiLM> conv_pre_film_;
    std::unique_ptr<FiLM> conv_post_film_;
    std::unique_ptr<FiLM> input_mixin_pre_film_;
    std::unique_ptr<FiLM> input_mixin_post_film_;
    std::unique_ptr<FiLM> activation_pre_film_;
    std::unique_ptr<FiLM> activation_post_film_;
    std::unique_ptr<FiLM> layer1x1_post_film_;
    std::unique_ptr<FiLM> head1x1_post_film_;
};
} // namespace detail
} // namespace wavenet
} // namespace nam
