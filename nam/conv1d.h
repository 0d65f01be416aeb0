#pragma once
// Dilated causal convolution (Conv1D) and pointwise convolution (Conv1x1),
// both optionally grouped, with a per-channel path for the depthwise case
// (in channels = groups = out channels).
//
// Weight order, as the layers take it from a model's weight stream:
//  Conv1D, normal and grouped: for each output channel o, for each input
//    channel i of o's group, for each tap k: tap k at (o, i); then the bias.
//    Tap K-1 meets the current frame, tap 0 the frame dilation x (K-1) back.
//  Conv1D, depthwise: for each channel, its K taps; then the bias.
//  Conv1x1, normal and grouped: for each output o, for each input i of o's
//    group: weight (o, i); depthwise: one weight per channel; then the bias.
// Grouped layers keep full out x in matrices that are zero outside the
// diagonal group blocks.
//
// A layer never looks at the end of the weight list: the owning model checks
// get_num_weights() against the list before taking any.

#include <cstdint>
#include <vector>

#include <Eigen/Dense>

#include "nam/ring_buffer.h"

namespace nam
{
using ConstMatrixRef = Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>;

class Conv1D
{
public:
    Conv1D() = default;

    // Shapes the layer with every weight 0. Throws std::runtime_error, before
    // changing anything, for negative sizes, groups below 1, channel counts
    // not divisible by groups and a look-back beyond the limits.
    void set_size_(int in_channels, int out_channels, int kernel_size, bool bias, int dilation, int groups = 1);
    // The checks of set_size_, in its order, without shaping anything.
    static void check_size_(int in_channels, int out_channels, int kernel_size, int dilation, int groups);
    void set_weights_(std::vector<float>::iterator& weights);
    // Note the argument order: dilation before bias here, after it above.
    void set_size_and_weights_(int in_channels, int out_channels, int kernel_size, int dilation, bool bias,
                               int groups, std::vector<float>::iterator& weights);

    // 0 when the kernel size is 0.
    int get_in_channels() const;
    int get_out_channels() const;
    int get_kernel_size() const { return kernel_size_; }
    int get_dilation() const { return dilation_; }
    int get_groups() const { return num_groups_; }
    bool is_depthwise() const { return is_depthwise_; }
    // How many values set_weights_ takes.
    std::int64_t get_num_weights() const;

    // Sizes the history and the output for blocks of up to maxBufferSize
    // frames and clears both.
    void SetMaxBufferSize(int maxBufferSize);
    int GetMaxBufferSize() const { return max_buffer_size_; }

    // Streams one block (input: in channels rows, at least num_frames
    // columns) through the history; the result is in the first num_frames
    // columns of GetOutput(). Allocates nothing. A block longer than
    // SetMaxBufferSize allowed throws std::invalid_argument.
    void Process(const ConstMatrixRef& input, int num_frames);

    // Stateless form: output columns j_start .. j_start + ncols - 1 from input
    // columns i_start .. i_start + ncols - 1 and the dilation x (K - 1)
    // columns before them. Leaves the history alone.
    void process_(const Eigen::MatrixXf& input, Eigen::MatrixXf& output, long i_start, long ncols,
                  long j_start) const;

    Eigen::MatrixXf& GetOutput() { return output_; }
    const Eigen::MatrixXf& GetOutput() const { return output_; }

    // Tap k: out x in (normal and grouped) or one value per channel
    // (depthwise).
    const Eigen::MatrixXf& get_weight(int k) const { return weight_[static_cast<size_t>(k)]; }
    const Eigen::VectorXf& get_depthwise_weight(int k) const { return depthwise_weight_[static_cast<size_t>(k)]; }
    const Eigen::VectorXf& get_bias() const { return bias_; }

private:
    std::vector<Eigen::MatrixXf> weight_;
    std::vector<Eigen::VectorXf> depthwise_weight_;
    bool is_depthwise_ = false;
    int channels_ = 0;
    Eigen::VectorXf bias_;
    int dilation_ = 1;
    int num_groups_ = 1;
    RingBuffer input_buffer_;
    Eigen::MatrixXf output_;
    int max_buffer_size_ = 0;

    int in_channels_ = 0;
    int out_channels_ = 0;
    int kernel_size_ = 0;
};

class Conv1x1
{
public:
    // Shapes the layer with every weight 0; the same checks and messages as
    // Conv1D::set_size_.
    Conv1x1(int in_channels, int out_channels, bool bias, int groups = 1);
    // The checks of the constructor, without shaping anything.
    static void check_size_(int in_channels, int out_channels, int groups);

    void set_weights_(std::vector<float>::iterator& weights);

    int get_in_channels() const { return in_channels_; }
    int get_out_channels() const { return out_channels_; }
    int get_groups() const { return num_groups_; }
    bool is_depthwise() const { return is_depthwise_; }
    std::int64_t get_num_weights() const;

    void SetMaxBufferSize(int maxBufferSize);

    // First num_frames output columns from the first num_frames columns of
    // input (which may be a column range of a larger matrix). Allocates
    // nothing.
    void process_(const ConstMatrixRef& input, int num_frames);
    // The same into a new matrix; GetOutput() is untouched.
    Eigen::MatrixXf process(const Eigen::MatrixXf& input, int num_frames) const;

    Eigen::MatrixXf& GetOutput() { return output_; }
    const Eigen::MatrixXf& GetOutput() const { return output_; }

    const Eigen::MatrixXf& get_weight() const { return weight_; }
    const Eigen::VectorXf& get_depthwise_weight() const { return depthwise_weight_; }
    const Eigen::VectorXf& get_bias() const { return bias_; }

private:
    template <typename Input, typename Output>
    void compute_(const Input& input, Output&& output) const;

    Eigen::MatrixXf weight_;
    Eigen::VectorXf depthwise_weight_;
    bool is_depthwise_ = false;
    int channels_ = 0;
    Eigen::VectorXf bias_;
    int num_groups_ = 1;
    Eigen::MatrixXf output_;
    bool do_bias_ = false;

    int in_channels_ = 0;
    int out_channels_ = 0;
};
} // namespace nam
