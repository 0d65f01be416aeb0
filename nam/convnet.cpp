/*
 * Builds and runs the ConvNet model from a checked configuration and a flat weight list. The
 * constructor checks shapes and the weight count before reading anything, then fills the blocks in
 * order (a kernel-2 Conv1D, an optional folded batch normalisation, an activation) and then the
 * head. At run time each chunk of audio is copied into block_input_ and passed through the blocks
 * in order, each reading the previous block's output. The head then writes into head_output_,
 * which is copied to the caller's channels. SetMaxBufferSize sizes every work area; a model never
 * prepared is sized to 4096 frames on its first process call.
 */
#include "nam/convnet.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>

#include "nam/config_checks.h"
#include "nam/get_dsp.h"
#include "nam/products.h"

namespace nam
{
namespace convnet
{
namespace
{
// Shared by both weight-count failures: a list of the wrong length, and an iterator that does not
// end exactly at the list's end after reading.
const char* const kWeightCountMessage = "Didn't touch all the weights when initializing ConvNet";

// The input histories of the base hold 32 x receptive field samples per input
// channel from the start; bound their total as the Linear model does.
constexpr std::int64_t kMaxHistorySamples = 2 * static_cast<std::int64_t>(limits::max_receptive_field);

// Checked before the base class allocates the histories; returns the
// receptive field, the largest dilation.
int checked_receptive_field(int in_channels, int out_channels, const std::vector<int>& dilations)
{
    // Runs from the base-class initialiser, so a bad dilation list throws before Buffer sizes its
    // histories from the returned value.
    if (in_channels < 1 || out_channels < 1)
        throw std::runtime_error("Channel counts must be positive");
    if (dilations.empty())
        throw std::runtime_error("ConvNet: \"dilations\" must not be empty");
    for (const int d : dilations)
        if (d < 1 || d > limits::max_dilation)
            throw std::runtime_error("ConvNet: dilation (" + std::to_string(d) + ") must be between 1 and "
                                     + std::to_string(limits::max_dilation));
    // The stack looks back the sum of its dilations, which is also how long
    // prewarming runs; bounded like a WaveNet's receptive field.
    std::int64_t lookback = 0;
    // Sum in 64 bits: for dilations {1, 2, 4, 8} the look-back is 15.
    for (const int d : dilations)
        lookback += d;
    if (lookback > limits::max_receptive_field)
        throw std::runtime_error("ConvNet: the \"dilations\" add up to " + std::to_string(lookback)
                                 + " samples of look-back; at most " + std::to_string(limits::max_receptive_field)
                                 + " are allowed");
    // The receptive field handed to Buffer is the largest dilation, 8 in that example, not the
    // sum.
    const int r = *std::max_element(dilations.begin(), dilations.end());
    // Multiplied in 64 bits so that a large channel count times a large dilation cannot overflow
    // int before the comparison.
    if (static_cast<std::int64_t>(in_channels) * r > kMaxHistorySamples)
        throw std::runtime_error("ConvNet: in_channels x largest dilation must not exceed "
                                 + std::to_string(kMaxHistorySamples) + ", but is "
                                 + std::to_string(static_cast<std::int64_t>(in_channels) * r));
    return r;
}
} // namespace

// ---- batch normalisation ----------------------------------------------------------

BatchNorm::BatchNorm(int dim, std::vector<float>::iterator& weights)
{
    // Reads four runs of dim values in the order mean, variance, weight, bias, then one epsilon,
    // leaving the iterator just past it; dim 2 takes 9 values.
    std::vector<float> mean(weights, weights + dim);
    weights += dim;
    std::vector<float> variance(weights, weights + dim);
    weights += dim;
    std::vector<float> weight(weights, weights + dim);
    weights += dim;
    std::vector<float> bias(weights, weights + dim);
    weights += dim;
    const float eps = *(weights++);

    scale_.resize(dim);
    offset_.resize(dim);
    for (int c = 0; c < dim; ++c)
    {
        // Folds the normalisation into one scale and offset: s = weight / sqrt(variance + eps) in
        // double, and o = bias - mean x s, so x x s + o equals (x - mean) x s + bias. With
        // variance 3, eps 1, weight 2, mean 1 and bias 0.5: s = 1, o = -0.5.
        const float denominator = variance[static_cast<size_t>(c)] + eps;
        const float s = static_cast<float>(static_cast<double>(weight[static_cast<size_t>(c)])
                                           / std::sqrt(static_cast<double>(denominator)));
        const float product = mean[static_cast<size_t>(c)] * s;
        const float o = bias[static_cast<size_t>(c)] - product;
        // A variance + epsilon of zero or below would make the model put out
        // infinities or NaN from its first sample.
        if (!std::isfinite(s) || !std::isfinite(o))
            throw std::runtime_error("ConvNet: batch normalisation of channel " + std::to_string(c)
                                     + " does not fold to a finite scale and offset (variance + epsilon must be "
                                       "positive)");
        scale_(c) = s;
        offset_(c) = o;
    }
}

void BatchNorm::process_(Eigen::MatrixXf& x, long i_start, long i_end) const
{
    // An empty or reversed range does nothing, so middleCols never gets a negative count.
    if (i_end <= i_start)
        return;
    auto columns = x.middleCols(i_start, i_end - i_start);
    // Two passes: the product is rounded before the offset is added.
    columns.array().colwise() *= scale_.array();
    columns.array().colwise() += offset_.array();
}

// ---- block --------------------------------------------------------------------------

std::int64_t ConvNetBlock::num_weights(int in_channels, int out_channels, bool batchnorm, int groups)
{
    // Kernel size 2: each output channel sees in / groups inputs at two taps. With in 4, out 8 and
    // groups 2 that is 4 x 8 x 2 / 2 = 32. Multiplying before dividing keeps the result exact when
    // groups divides the channels.
    const std::int64_t taps = static_cast<std::int64_t>(in_channels) * out_channels * 2 / groups;
    // A block carries either the batch-normalisation values (4 x out + 1) or the convolution bias
    // (out), never both.
    return taps + (batchnorm ? BatchNorm::num_weights(out_channels) : out_channels);
}

void ConvNetBlock::set_weights_(int in_channels, int out_channels, int dilation, bool batchnorm,
                                const activations::ActivationConfig& activation, int groups,
                                std::vector<float>::iterator& weights)
{
    batchnorm_on_ = batchnorm;
    // The convolution gets a bias only without batch normalisation, whose folded offset takes the
    // bias's place. The batch-normalisation values follow the taps in the stream.
    conv_.set_size_and_weights_(in_channels, out_channels, 2, dilation, !batchnorm, groups, weights);
    if (batchnorm)
        batchnorm_ = BatchNorm(out_channels, weights);
    // An activation the factory cannot make is reported here rather than failing on the first
    // processed sample.
    activation_ = activations::Activation::get_activation(activation);
    if (!activation_)
        throw std::runtime_error("ConvNet: unknown activation");
}

void ConvNetBlock::SetMaxBufferSize(int maxBufferSize)
{
    conv_.SetMaxBufferSize(maxBufferSize);
    // One column per frame of the largest block; Process writes only the first num_frames of them.
    output_.resize(conv_.get_out_channels(), maxBufferSize);
    output_.setZero();
}

void ConvNetBlock::Process(const ConstMatrixRef& input, int num_frames)
{
    conv_.Process(input, num_frames);
    // out is a view of output_. The batch normalisation below works on the same columns of output_
    // in place, so the activation sees the normalised values.
    auto out = output_.leftCols(num_frames);
    out = conv_.GetOutput().leftCols(num_frames);
    if (batchnorm_on_)
        batchnorm_.process_(output_, 0, num_frames);
    activation_->apply(out);
}

void ConvNetBlock::process_(const Eigen::MatrixXf& input, Eigen::MatrixXf& output, long i_start, long i_end)
{
    const long n = i_end - i_start;
    // Also requires the output to have as many rows as the convolution has output channels, so the
    // column write at the end fits.
    if (n < 0 || i_start < 0 || i_end > input.cols() || i_end > output.cols() || output.rows() != get_out_channels())
        throw std::invalid_argument("ConvNetBlock::process_: columns or channels outside the matrices");
    // Copied so the convolution gets a plain matrix of exactly n columns. The call advances the
    // same history as Process, so interleaving the two forms continues one stream.
    const Eigen::MatrixXf segment = input.middleCols(i_start, n);
    conv_.Process(segment, static_cast<int>(n));
    Eigen::MatrixXf result = conv_.GetOutput().leftCols(n);
    if (batchnorm_on_)
        batchnorm_.process_(result, 0, n);
    activation_->apply(result);
    output.middleCols(i_start, n) = result;
}

// ---- head ---------------------------------------------------------------------------

_Head::_Head(int channels, int out_channels, std::vector<float>::iterator& weights)
{
    // Row by row: out x channels weights, then out biases, matching the layout described for the
    // head.
    weight_.resize(out_channels, channels);
    for (int o = 0; o < out_channels; ++o)
        for (int c = 0; c < channels; ++c)
            weight_(o, c) = *(weights++);
    bias_.resize(out_channels);
    for (int o = 0; o < out_channels; ++o)
        bias_(o) = *(weights++);
}

void _Head::process_(const Eigen::MatrixXf& input, Eigen::MatrixXf& output, long i_start, long i_end) const
{
    const long n = i_end - i_start;
    if (n < 0 || i_start < 0 || i_end > input.cols() || input.rows() != weight_.cols())
        throw std::invalid_argument("_Head::process_: columns or channels outside the input");
    // Resized on every call, so the output's previous shape does not matter.
    output.resize(weight_.rows(), n);
    products::assign(output, weight_, input.middleCols(i_start, n));
    output.colwise() += bias_;
}

// ---- model --------------------------------------------------------------------------

std::int64_t ConvNet::num_weights(int in_channels, int out_channels, int channels, std::size_t num_blocks,
                                  bool batchnorm, int groups)
{
    // The first block maps in_channels to channels and every later block maps channels to
    // channels; the head adds out x (channels + 1). With in 1, out 1, channels 4, three blocks, no
    // batch normalisation and groups 1: 12 + 2 x 36 + 5 = 89.
    std::int64_t total = 0;
    if (num_blocks > 0)
    {
        total += ConvNetBlock::num_weights(in_channels, channels, batchnorm, groups);
        total += static_cast<std::int64_t>(num_blocks - 1) * ConvNetBlock::num_weights(channels, channels, batchnorm,
                                                                                          groups);
    }
    return total + static_cast<std::int64_t>(out_channels) * (channels + 1);
}

ConvNet::ConvNet(int in_channels, int out_channels, int channels, const std::vector<int>& dilations, bool batchnorm,
                 const activations::ActivationConfig& activation, std::vector<float>& weights,
                 double expected_sample_rate, int groups)
    : Buffer(in_channels, out_channels, checked_receptive_field(in_channels, out_channels, dilations),
             expected_sample_rate)
{
    // in_channels and out_channels were already checked to be at least 1 by
    // checked_receptive_field.
    if (channels < 1 || channels > limits::max_channels || in_channels > limits::max_channels
        || out_channels > limits::max_channels)
        throw std::runtime_error("ConvNet: channel counts must be between 1 and "
                                 + std::to_string(limits::max_channels));

    // Shapes first, so that a grouping the convolutions refuse is reported as
    // such rather than as a weight count; there are only two block shapes,
    // and the largest dilation of the later blocks bounds their histories.
    {
        // A throwaway layer whose set_size_ throws for a grouping that does not divide the
        // channels; its weights are never used.
        Conv1D probe;
        probe.set_size_(in_channels, channels, 2, !batchnorm, dilations.front(), groups);
        if (dilations.size() > 1)
            probe.set_size_(channels, channels, 2, !batchnorm,
                            *std::max_element(dilations.begin() + 1, dilations.end()), groups);
    }
    // Counted before anything is read, so a short list is never read past its end.
    check_weight_count(
        static_cast<std::uint64_t>(num_weights(in_channels, out_channels, channels, dilations.size(), batchnorm, groups)),
        weights.size(), kWeightCountMessage);

    // One iterator threads through every block and then the head, each taking exactly its share in
    // stream order.
    auto it = weights.begin();
    blocks_.resize(dilations.size());
    for (size_t j = 0; j < dilations.size(); ++j)
        blocks_[j].set_weights_(j == 0 ? in_channels : channels, channels, dilations[j], batchnorm, activation,
                                groups, it);
    head_ = _Head(channels, out_channels, it);
    if (it != weights.end())
        throw std::runtime_error(kWeightCountMessage);

    // One more than the summed look-back: dilations {1, 2, 4, 8} give 16 prewarm samples. The
    // clamp only guards the conversion, since the sum is already bounded.
    std::int64_t samples = 1;
    for (const int d : dilations)
        samples += d;
    prewarm_samples_ = static_cast<int>(std::min<std::int64_t>(samples, INT_MAX));

    // Sized once here, so process_chunk_ only overwrites entries and allocates nothing.
    input_pointers_.resize(static_cast<size_t>(in_channels));
    output_pointers_.resize(static_cast<size_t>(out_channels));
}

void ConvNet::SetMaxBufferSize(int maxBufferSize)
{
    // The base buffer first, then each block's convolution history and output, then the zeroed
    // model-level work matrices.
    Buffer::SetMaxBufferSize(maxBufferSize);
    for (auto& block : blocks_)
        block.SetMaxBufferSize(maxBufferSize);
    block_input_ = Eigen::MatrixXf::Zero(in_channels_, maxBufferSize);
    head_output_ = Eigen::MatrixXf::Zero(out_channels_, maxBufferSize);
}

// Adds nothing to the base behaviour.
void ConvNet::_update_buffers_(float** input, int num_frames)
{
    Buffer::_update_buffers_(input, num_frames);
}

void ConvNet::_rewind_buffers_()
{
    Buffer::_rewind_buffers_();
}

void ConvNet::process(float** input, float** output, int num_frames)
{
    // Zero or negative frame counts leave the outputs untouched.
    if (num_frames <= 0)
        return;
    // Only a model that was never reset or prewarmed gets here unprepared.
    if (max_buffer_size_ == 0)
        SetMaxBufferSize(4096);

    const int chunk = max_buffer_size_;
    if (num_frames <= chunk)
    {
        process_chunk_(input, output, 0, num_frames);
        return;
    }
    // A host that sends a longer block than it announced gets it processed in
    // pieces rather than a failure on the audio thread.
    for (int start = 0; start < num_frames; start += chunk)
        process_chunk_(input, output, start, std::min(chunk, num_frames - start));
}

void ConvNet::process_chunk_(float** input, float** output, int offset, int num_frames)
{
    // Offsetting the pointers lets each chunk read and write its own slice of the caller's
    // buffers.
    for (int c = 0; c < in_channels_; ++c)
        input_pointers_[static_cast<size_t>(c)] = input[c] + offset;
    for (int c = 0; c < out_channels_; ++c)
        output_pointers_[static_cast<size_t>(c)] = output[c] + offset;

    // The base input history is fed before processing and advanced only after the output is
    // written.
    _update_buffers_(input_pointers_.data(), num_frames);

    // The first block takes a matrix, so the caller's per-channel arrays are copied into
    // block_input_'s first num_frames columns.
    for (int c = 0; c < in_channels_; ++c)
    {
        const float* x = input_pointers_[static_cast<size_t>(c)];
        for (int t = 0; t < num_frames; ++t)
            block_input_(c, t) = x[t];
    }

    blocks_.front().Process(block_input_, num_frames);
    // Each block reads the previous block's output view, so the blocks must run in order within a
    // chunk.
    for (size_t j = 1; j < blocks_.size(); ++j)
        blocks_[j].Process(blocks_[j - 1].GetOutput(num_frames), num_frames);

    auto head = head_output_.leftCols(num_frames);
    // The head works on the last block's output and writes into the preallocated head_output_, so
    // nothing is allocated here.
    products::assign(head, head_.get_weight(), blocks_.back().GetOutput(num_frames));
    head.colwise() += head_.get_bias();

    // head_output_ is channel by frame; each row is copied to its output array.
    for (int o = 0; o < out_channels_; ++o)
    {
        float* y = output_pointers_[static_cast<size_t>(o)];
        for (int t = 0; t < num_frames; ++t)
            y[t] = head_output_(o, t);
    }

    _advance_input_buffer_(num_frames);
}

// ---- configuration --------------------------------------------------------------------

std::unique_ptr<DSP> ConvNetConfig::create(std::vector<float> weights, double sampleRate)
{
    // weights is passed on as the constructor's mutable reference; the constructor reads it but
    // does not keep it.
    return std::make_unique<ConvNet>(in_channels, out_channels, channels, dilations, batchnorm, activation, weights,
                                     sampleRate, groups);
}

ConvNetConfig parse_config_json(const nlohmann::json& config)
{
    ConvNetConfig c;
    // Each dilation is bounded on its own here; their sum and the grouping are checked only when
    // the model is built.
    c.channels = read_int(config, "channels", 1, limits::max_channels);
    const auto& dilations = config.at("dilations");
    if (!dilations.is_array())
        throw_type_error(dilations, "array", "dilations");
    if (dilations.empty())
        throw std::runtime_error("ConvNet: \"dilations\" must not be empty");
    c.dilations.reserve(dilations.size());
    for (const auto& d : dilations)
        c.dilations.push_back(checked_int(d, "dilations", 1, limits::max_dilation));
    c.batchnorm = read_bool(config, "batchnorm");
    c.activation = activations::ActivationConfig::from_json(config.at("activation"));
    // groups is bounded to 1 .. max_channels; whether it divides the channel counts is left to the
    // convolution's shape check.
    c.groups = read_int(config, "groups", 1, limits::max_channels, 1);
    c.in_channels = read_channel_count(config, "in_channels", 1);
    c.out_channels = read_channel_count(config, "out_channels", 1);
    return c;
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double /*sampleRate*/)
{
    return std::make_unique<ConvNetConfig>(parse_config_json(config));
}
} // namespace convnet

namespace
{
// Registers the parser under the architecture name "ConvNet" during static initialisation of this
// file.
ConfigParserHelper _register_ConvNet("ConvNet", convnet::create_config);
}
} // namespace nam
