/*
 * Implements two layers over channel-by-frame matrices: Conv1D, a causal dilated convolution with
 * one weight matrix per kernel tap, and Conv1x1, one matrix applied to each frame. Both check
 * their shape before allocating anything. When input, output and group counts are equal, they
 * store one weight vector per tap (depthwise); otherwise they store grouped dense matrices whose
 * off-block entries stay zero. Callers size a layer, load its weights from a shared iterator in a
 * fixed order, call SetMaxBufferSize, and then process blocks. Conv1D::Process keeps past input in
 * a history buffer so that earlier taps can reach frames of previous blocks.
 */
#include "nam/conv1d.h"

#include <stdexcept>
#include <string>

#include "nam/dsp.h"
#include "nam/products.h"

namespace nam
{
namespace
{
// The checks both layer kinds share. Divisibility reports in_channels first.
void check_shape(int in_channels, int out_channels, int groups)
{
    // Zero channels pass; only negative counts are refused here.
    if (in_channels < 0 || out_channels < 0)
        throw std::runtime_error("Channel counts must not be negative (in_channels " + std::to_string(in_channels)
                                 + ", out_channels " + std::to_string(out_channels) + ")");
    // Checked ahead of the modulo tests below, which would divide by zero with 0 groups.
    if (groups < 1)
        throw std::runtime_error("numGroups (" + std::to_string(groups) + ") must be at least 1");
    if (in_channels % groups != 0)
        throw std::runtime_error("in_channels (" + std::to_string(in_channels) + ") must be divisible by numGroups ("
                                 + std::to_string(groups) + ")");
    if (out_channels % groups != 0)
        throw std::runtime_error("out_channels (" + std::to_string(out_channels)
                                 + ") must be divisible by numGroups (" + std::to_string(groups) + ")");
}

// Refuses a block longer than the frames prepared by SetMaxBufferSize, an input with fewer columns
// than frames, or the wrong channel count. Such caller errors are std::invalid_argument, unlike
// the runtime_error used for shapes.
void check_block(const char* where, int num_frames, int max_buffer_size, Eigen::Index rows, Eigen::Index expected_rows,
                 Eigen::Index cols)
{
    if (num_frames < 0 || num_frames > max_buffer_size || cols < num_frames || rows != expected_rows)
        throw std::invalid_argument(std::string(where) + ": a block of " + std::to_string(num_frames) + " frames and "
                                    + std::to_string(rows) + " channels does not fit a layer prepared for "
                                    + std::to_string(max_buffer_size) + " frames and "
                                    + std::to_string(expected_rows) + " channels");
}
} // namespace

// ---- Conv1D -------------------------------------------------------------------

void Conv1D::check_size_(int in_channels, int out_channels, int kernel_size, int dilation, int groups)
{
    check_shape(in_channels, out_channels, groups);
    // Kernel size 0 is accepted: such a layer has no taps and outputs only its bias, or zeros
    // without one.
    if (kernel_size < 0 || kernel_size > limits::max_kernel_size)
        throw std::runtime_error("kernel_size (" + std::to_string(kernel_size) + ") must be between 0 and "
                                 + std::to_string(limits::max_kernel_size));
    if (dilation < 1 || dilation > limits::max_dilation)
        throw std::runtime_error("dilation (" + std::to_string(dilation) + ") must be between 1 and "
                                 + std::to_string(limits::max_dilation));
    // The lookback is how far back the first tap reaches; e.g. dilation 4 with kernel size 3 gives
    // 4 x 2 = 8 frames. It is widened before multiplying so the product is not formed in int.
    const std::int64_t lookback = static_cast<std::int64_t>(dilation) * (kernel_size > 0 ? kernel_size - 1 : 0);
    if (lookback > limits::max_receptive_field)
        throw std::runtime_error("dilation (" + std::to_string(dilation) + ") x (kernel_size ("
                                 + std::to_string(kernel_size) + ") - 1) must not exceed "
                                 + std::to_string(limits::max_receptive_field));

    // Each size product is widened to 64 bits before multiplying, so an oversized file is caught
    // by these limit tests rather than wrapping in int arithmetic.
    const std::int64_t matrixValues = static_cast<std::int64_t>(in_channels) * out_channels * kernel_size;
    if (matrixValues > limits::max_layer_values)
        throw std::runtime_error("in_channels x out_channels x kernel_size (" + std::to_string(matrixValues)
                                 + ") must not exceed " + std::to_string(limits::max_layer_values));
    const std::int64_t historyValues = static_cast<std::int64_t>(in_channels) * 2 * lookback;
    if (historyValues > limits::max_layer_values)
        throw std::runtime_error("in_channels x 2 x dilation x (kernel_size - 1) (" + std::to_string(historyValues)
                                 + ") must not exceed " + std::to_string(limits::max_layer_values));
}

void Conv1D::set_size_(int in_channels, int out_channels, int kernel_size, bool bias, int dilation, int groups)
{
    check_size_(in_channels, out_channels, kernel_size, dilation, groups);
    num_groups_ = groups;
    dilation_ = dilation;
    in_channels_ = in_channels;
    out_channels_ = out_channels;
    kernel_size_ = kernel_size;
    // Depthwise means one group per channel with as many outputs as inputs, so each output channel
    // sees only its own input channel. E.g. 8 in, 8 out, 8 groups is depthwise; 8 in, 16 out, 8
    // groups is not.
    is_depthwise_ = in_channels == groups && in_channels == out_channels;

    if (is_depthwise_)
    {
        channels_ = in_channels;
        depthwise_weight_.assign(static_cast<size_t>(kernel_size), Eigen::VectorXf::Zero(channels_));
        weight_.clear();
    }
    else
    {
        channels_ = 0;
        // Matrices start at zero; for a grouped layer, set_weights_ never writes the entries
        // outside each group's diagonal block, so they stay zero.
        weight_.assign(static_cast<size_t>(kernel_size), Eigen::MatrixXf::Zero(out_channels, in_channels));
        depthwise_weight_.clear();
    }
    // An empty bias vector is how Process, process_ and set_weights_ know there is no bias.
    if (bias)
        bias_ = Eigen::VectorXf::Zero(out_channels);
    else
        bias_.resize(0);
}

// Consumes weights in file order. A depthwise layer is read by channel, then tap. A dense layer is
// read by group, output row within the group, input column within the group, then tap. The bias
// comes last. The iterator is left just past the consumed values for the next layer. Nothing here
// bounds it, so the list length must already have been checked.
void Conv1D::set_weights_(std::vector<float>::iterator& weights)
{
    if (is_depthwise_)
    {
        for (int c = 0; c < channels_; ++c)
            for (int k = 0; k < kernel_size_; ++k)
                depthwise_weight_[static_cast<size_t>(k)](c) = *(weights++);
    }
    else if (kernel_size_ > 0)
    {
        const int outPerGroup = out_channels_ / num_groups_;
        const int inPerGroup = in_channels_ / num_groups_;
        // Example: 4 in, 4 out, 2 groups; group 1, row 0, column 1 lands at matrix entry (2, 3).
        for (int g = 0; g < num_groups_; ++g)
            for (int r = 0; r < outPerGroup; ++r)
                for (int c = 0; c < inPerGroup; ++c)
                    for (int k = 0; k < kernel_size_; ++k)
                        weight_[static_cast<size_t>(k)](g * outPerGroup + r, g * inPerGroup + c) = *(weights++);
    }
    // Runs over the stored bias length, which is zero when there is no bias.
    for (Eigen::Index o = 0; o < bias_.size(); ++o)
        bias_(o) = *(weights++);
}

void Conv1D::set_size_and_weights_(int in_channels, int out_channels, int kernel_size, int dilation, bool bias,
                                   int groups, std::vector<float>::iterator& weights)
{
    set_size_(in_channels, out_channels, kernel_size, bias, dilation, groups);
    set_weights_(weights);
}

int Conv1D::get_in_channels() const
{
    if (is_depthwise_)
        return channels_;
    // A dense layer with kernel size 0 keeps no matrices, so both counts read as 0 here even
    // though in_channels_ and out_channels_ hold the configured values.
    return weight_.empty() ? 0 : static_cast<int>(weight_[0].cols());
}

int Conv1D::get_out_channels() const
{
    if (is_depthwise_)
        return channels_;
    return weight_.empty() ? 0 : static_cast<int>(weight_[0].rows());
}

std::int64_t Conv1D::get_num_weights() const
{
    const std::int64_t biasLength = bias_.size();
    if (is_depthwise_)
        return static_cast<std::int64_t>(channels_) * kernel_size_ + biasLength;
    // Only the diagonal blocks come from the file. E.g. 4 in, 4 out, 2 groups and kernel size 3
    // give 4 x 4 x 3 / 2 = 24 values, plus any bias.
    return static_cast<std::int64_t>(get_in_channels()) * get_out_channels() * kernel_size_ / num_groups_ + biasLength;
}

void Conv1D::SetMaxBufferSize(int maxBufferSize)
{
    if (maxBufferSize < 0)
        throw std::invalid_argument("maxBufferSize must not be negative");
    max_buffer_size_ = maxBufferSize;
    // The history must reach lookback frames behind each block. A zero-tap layer keeps none and
    // gets zero rows.
    input_buffer_.SetMaxLookback(kernel_size_ > 0 ? static_cast<long>(dilation_) * (kernel_size_ - 1) : 0);
    const int rows = is_depthwise_ ? channels_ : (kernel_size_ > 0 ? in_channels_ : 0);
    input_buffer_.Reset(rows, maxBufferSize);
    // Sized for the largest block; Process works on its leftmost num_frames columns only.
    output_.resize(is_depthwise_ ? channels_ : out_channels_, maxBufferSize);
    output_.setZero();
}

void Conv1D::Process(const ConstMatrixRef& input, int num_frames)
{
    const Eigen::Index inRows = is_depthwise_ ? channels_ : in_channels_;
    check_block("Conv1D::Process", num_frames, max_buffer_size_, input.rows(), inRows, input.cols());

    auto out = output_.leftCols(num_frames);
    // Cleared and then accumulated tap by tap, so a layer with no taps yields zeros plus its bias.
    out.setZero();
    if (kernel_size_ > 0)
    {
        // The block is written before any tap reads, so the last tap (lookback 0) sees the current
        // frames. Advance runs only after every tap has read, so the next block finds this one in
        // its history.
        input_buffer_.Write(input, num_frames);
        for (int k = 0; k < kernel_size_; ++k)
        {
            // Tap k reads frames dilation x (kernel_size - 1 - k) back; with dilation 2 and kernel
            // size 3, taps 0, 1 and 2 look back 4, 2 and 0 frames.
            const long lookback = static_cast<long>(dilation_) * (kernel_size_ - 1 - k);
            const auto view = input_buffer_.Read(num_frames, lookback);
            // Depthwise taps scale each channel row by that channel's weight; dense taps add a
            // matrix product.
            if (is_depthwise_)
                out.array() += view.array().colwise() * depthwise_weight_[static_cast<size_t>(k)].array();
            else
                products::add(out, weight_[static_cast<size_t>(k)], view);
        }
    }
    if (bias_.size() > 0)
        out.colwise() += bias_;
    if (kernel_size_ > 0)
        input_buffer_.Advance(num_frames);
}

// Works without state over whole matrices: the history comes from the input columns before
// i_start, not from the buffer. That is why i_start must be at least the lookback, and why output
// columns j_start onward receive results for input columns i_start onward.
void Conv1D::process_(const Eigen::MatrixXf& input, Eigen::MatrixXf& output, long i_start, long ncols,
                      long j_start) const
{
    const long lookback = kernel_size_ > 0 ? static_cast<long>(dilation_) * (kernel_size_ - 1) : 0;
    const Eigen::Index inRows = is_depthwise_ ? channels_ : in_channels_;
    const Eigen::Index outRows = is_depthwise_ ? channels_ : out_channels_;
    if (ncols < 0 || i_start - lookback < 0 || i_start + ncols > input.cols() || j_start < 0
        || j_start + ncols > output.cols() || input.rows() != inRows || output.rows() != outRows)
        throw std::invalid_argument("Conv1D::process_: columns or channels outside the matrices");

    auto dest = output.middleCols(j_start, ncols);
    // With no taps, nothing would assign dest, so it is zeroed here. Otherwise tap 0 assigns
    // instead of adding, which replaces old contents without a separate clear.
    if (kernel_size_ == 0)
        dest.setZero();
    for (int k = 0; k < kernel_size_; ++k)
    {
        const auto source = input.middleCols(i_start - static_cast<long>(dilation_) * (kernel_size_ - 1 - k), ncols);
        if (is_depthwise_)
        {
            const auto& w = depthwise_weight_[static_cast<size_t>(k)];
            if (k == 0)
                dest = source.array().colwise() * w.array();
            else
                dest.array() += source.array().colwise() * w.array();
        }
        else
        {
            const auto& w = weight_[static_cast<size_t>(k)];
            if (k == 0)
                products::assign(dest, w, source);
            else
                products::add(dest, w, source);
        }
    }
    if (bias_.size() > 0)
        dest.colwise() += bias_;
}

// ---- Conv1x1 ------------------------------------------------------------------

void Conv1x1::check_size_(int in_channels, int out_channels, int groups)
{
    check_shape(in_channels, out_channels, groups);
    // Widened to 64 bits before multiplying, as in Conv1D.
    const std::int64_t matrixValues = static_cast<std::int64_t>(in_channels) * out_channels;
    if (matrixValues > limits::max_layer_values)
        throw std::runtime_error("in_channels x out_channels (" + std::to_string(matrixValues) + ") must not exceed "
                                 + std::to_string(limits::max_layer_values));
}

Conv1x1::Conv1x1(int in_channels, int out_channels, bool bias, int groups)
{
    check_size_(in_channels, out_channels, groups);
    num_groups_ = groups;
    do_bias_ = bias;
    in_channels_ = in_channels;
    out_channels_ = out_channels;
    // Same depthwise rule as Conv1D: equal input, output and group counts.
    is_depthwise_ = in_channels == groups && in_channels == out_channels;
    if (is_depthwise_)
    {
        channels_ = in_channels;
        depthwise_weight_ = Eigen::VectorXf::Zero(channels_);
    }
    else
        weight_ = Eigen::MatrixXf::Zero(out_channels, in_channels);
    // With no outputs, the bias stays empty while do_bias_ still records the request; set_weights_
    // then reads no bias values, and get_num_weights counts 0 for them.
    if (bias && out_channels != 0)
        bias_ = Eigen::VectorXf::Zero(out_channels);
}

void Conv1x1::set_weights_(std::vector<float>::iterator& weights)
{
    if (is_depthwise_)
    {
        for (int c = 0; c < channels_; ++c)
            depthwise_weight_(c) = *(weights++);
    }
    else
    {
        // Same grouped order as Conv1D, without taps; off-block entries stay zero.
        const int outPerGroup = out_channels_ / num_groups_;
        const int inPerGroup = in_channels_ / num_groups_;
        for (int g = 0; g < num_groups_; ++g)
            for (int r = 0; r < outPerGroup; ++r)
                for (int c = 0; c < inPerGroup; ++c)
                    weight_(g * outPerGroup + r, g * inPerGroup + c) = *(weights++);
    }
    if (do_bias_)
        for (Eigen::Index o = 0; o < bias_.size(); ++o)
            bias_(o) = *(weights++);
}

std::int64_t Conv1x1::get_num_weights() const
{
    // Counts out_channels_ bias values when bias is on, which matches the stored bias, since that
    // is empty only when out_channels_ is 0.
    const std::int64_t biasLength = do_bias_ ? out_channels_ : 0;
    if (is_depthwise_)
        return channels_ + biasLength;
    return static_cast<std::int64_t>(in_channels_) * out_channels_ / num_groups_ + biasLength;
}

// A 1x1 layer keeps no history, so only the output is sized.
void Conv1x1::SetMaxBufferSize(int maxBufferSize)
{
    if (maxBufferSize < 0)
        throw std::invalid_argument("maxBufferSize must not be negative");
    output_.resize(is_depthwise_ ? channels_ : out_channels_, maxBufferSize);
    output_.setZero();
}

// One body serves both the member output block and a freshly built result: a single product for a
// dense layer, a row scaling for a depthwise one.
template <typename Input, typename Output>
void Conv1x1::compute_(const Input& input, Output&& output) const
{
    if (is_depthwise_)
        output = input.array().colwise() * depthwise_weight_.array();
    else
        products::assign(output, weight_, input);
    if (bias_.size() > 0)
        output.colwise() += bias_;
}

void Conv1x1::process_(const ConstMatrixRef& input, int num_frames)
{
    // The prepared frame count is taken from output_'s width, as set by SetMaxBufferSize.
    check_block("Conv1x1::process_", num_frames, static_cast<int>(output_.cols()), input.rows(), in_channels_,
                input.cols());
    compute_(input.leftCols(num_frames), output_.leftCols(num_frames));
}

// Leaves output_ alone and builds a new matrix, so num_frames is limited only by the input's
// columns.
Eigen::MatrixXf Conv1x1::process(const Eigen::MatrixXf& input, int num_frames) const
{
    if (num_frames < 0 || input.cols() < num_frames || input.rows() != in_channels_)
        throw std::invalid_argument("Conv1x1::process: input does not fit the layer");
    Eigen::MatrixXf result(is_depthwise_ ? channels_ : out_channels_, num_frames);
    compute_(input.leftCols(num_frames), result);
    return result;
}
} // namespace nam
