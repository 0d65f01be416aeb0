/*
 * Builds and runs the WaveNet model: a chain of layer arrays that each rechannel their input, run
 * dilated layers that pass a residual on and add into a shared head sum, and then convolve that
 * sum. The constructor checks every size, a look-back bound, a value budget and the exact weight
 * count before allocating. It then loads the weights in the order arrays, post-stack head, head
 * scale. SetMaxBufferSize sizes the matrices before process runs, and process splits longer blocks
 * into chunks of that size. Each chunk goes through the optional condition DSP, the arrays in
 * order, and the optional head.
 */
#include "nam/model.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "nam/config_checks.h"

namespace nam
{
namespace wavenet
{
namespace
{
// Values a whole network may hold in weight matrices and input histories
// (256 MB of floats). Each layer is bounded on its own by the convolution
// limits; this bounds how many such layers a small file can ask for.
constexpr std::int64_t kMaxNetworkValues = std::int64_t{1} << 26;
// What a layer costs besides its matrices (objects, small buffers), counted
// in the same budget so that many tiny layers are bounded too.
constexpr std::int64_t kLayerOverheadValues = 1024;

std::string num(std::int64_t value)
{
    return std::to_string(value);
}

// Called in the base-class initializer, so an empty array list throws before the DSP base is
// built. The output width is the head's out_channels when a head is used, and otherwise the last
// array's head_size.
int out_channels_of(const std::vector<LayerArrayParams>& arrays, bool with_head,
                    const std::optional<HeadParams>& head)
{
    if (arrays.empty())
        throw std::runtime_error("WaveNet requires at least one layer array");
    if (with_head && head)
        return head->out_channels;
    return arrays.back().head_size;
}

// The count must match exactly, and each direction gets its own message.
void check_weight_list_length(std::int64_t expected, std::int64_t provided)
{
    if (provided > expected)
        throw std::runtime_error("Weight mismatch: assigned " + num(expected) + " weights, but " + num(provided)
                                 + " were provided.");
    if (provided < expected)
        throw std::runtime_error("Weight mismatch: provided " + num(provided)
                                 + " weights, but the model expects more.");
}

// Before anything is allocated: the network's look-back (which is also how
// long prewarming takes) and its size stay within bounds.
void check_network_size(const std::vector<LayerArrayParams>& arrays, const std::optional<HeadParams>& head)
{
    // This is a budget estimate built from products of file sizes in 64 bits. For dilations 1, 2,
    // 4 with kernel 3, the look-back is 2 + 4 + 8 = 14.
    std::int64_t lookback = 0;
    std::int64_t values = 0;
    for (const auto& a : arrays)
    {
        const std::int64_t C = a.channels, B = a.bottleneck, S = a.condition_size;
        values += C * a.input_size;
        // Walks the shorter of dilations and kernel_sizes. gating_modes.at throws
        // std::out_of_range if gating_modes is shorter still.
        for (std::size_t j = 0; j < a.dilations.size() && j < a.kernel_sizes.size(); ++j)
        {
            // A gated layer counts twice the bottleneck width.
            const std::int64_t GB = (a.gating_modes.at(j) == GatingMode::NONE ? 1 : 2) * B;
            const std::int64_t layerLookback = static_cast<std::int64_t>(a.dilations[j]) * (a.kernel_sizes[j] - 1);
            lookback += layerLookback;
            const std::int64_t O = a.head1x1.out_channels;
            values += kLayerOverheadValues + C * GB * a.kernel_sizes[j] + 2 * C * layerLookback + S * GB + B * C
                      + (a.head1x1.active ? B * O : 0);
            // Each active FiLM costs S * 2 * width values, with the width given beside it in this
            // table.
            const std::pair<const _FiLMParams*, std::int64_t> films[] = {
                {&a.conv_pre_film, C},       {&a.conv_post_film, GB},        {&a.input_mixin_pre_film, S},
                {&a.input_mixin_post_film, GB}, {&a.activation_pre_film, GB}, {&a.activation_post_film, B},
                {&a.layer1x1_post_film, C},  {&a.head1x1_post_film, O}};
            for (const auto& [film, width] : films)
                if (film->active)
                    values += S * 2 * width;
            // Leaves the inner loop once either bound is passed, so a long dilation list is not
            // walked further. The checks after the loops still throw.
            if (lookback > limits::max_receptive_field || values > kMaxNetworkValues)
                break;
        }
        lookback += a.head_kernel_size - 1;
        values += static_cast<std::int64_t>(a.head_width()) * a.head_size * a.head_kernel_size;
    }
    if (head)
        for (const int k : head->kernel_sizes)
        {
            // Uses max(k, 1) because Head::validate, which rejects k < 1, runs only after this
            // check.
            lookback += std::max(k, 1) - 1;
            values += static_cast<std::int64_t>(std::max(head->in_channels, head->channels))
                      * std::max(head->channels, head->out_channels) * std::max(k, 1);
        }
    if (lookback > limits::max_receptive_field)
        throw std::runtime_error("WaveNet receptive field (" + num(lookback) + " samples) must not exceed "
                                 + num(limits::max_receptive_field) + "; check \"dilations\" and \"kernel_sizes\"");
    if (values > kMaxNetworkValues)
        throw std::runtime_error("WaveNet is too large: its layers would hold more than " + num(kMaxNetworkValues)
                                 + " values");
}
} // namespace

// ---- layer array ----------------------------------------------------------------

namespace detail
{
namespace
{
// Conv1D is sized through set_size_ rather than a constructor, so this helper lets head_rechannel_
// be built in the initializer list.
Conv1D head_rechannel_for(const LayerArrayParams& p)
{
    Conv1D conv;
    conv.set_size_(p.head_width(), p.head_size, p.head_kernel_size, p.head_bias, 1, 1);
    return conv;
}
} // namespace

LayerArray::LayerArray(const LayerArrayParams& params)
    : rechannel_(params.input_size, params.channels, false, 1), head_rechannel_(head_rechannel_for(params)),
      head_width_(params.head_width())
{
    layers_.reserve(params.dilations.size());
    for (std::size_t j = 0; j < params.dilations.size(); ++j)
        layers_.emplace_back(LayerParams::from_array(params, j));
}

// Runs the same size checks that construction meets, on the parameters alone, so nothing is
// allocated for a bad file.
void LayerArray::validate(const LayerArrayParams& p)
{
    Conv1x1::check_size_(p.input_size, p.channels, 1);
    Conv1D::check_size_(p.head_width(), p.head_size, p.head_kernel_size, 1, 1);
    for (std::size_t j = 0; j < p.dilations.size(); ++j)
        Layer::validate(LayerParams::from_array(p, j));
}

// Must follow the order set_weights_ reads: the rechannel matrix without bias, each layer, then
// the head convolution with its optional bias.
std::int64_t LayerArray::count_weights(const LayerArrayParams& p)
{
    std::int64_t count = static_cast<std::int64_t>(p.channels) * p.input_size; // rechannel, no bias
    for (std::size_t j = 0; j < p.dilations.size(); ++j)
        count += Layer::count_weights(LayerParams::from_array(p, j));
    count += static_cast<std::int64_t>(p.head_width()) * p.head_size * p.head_kernel_size;
    if (p.head_bias)
        count += p.head_size;
    return count;
}

// Advances the shared iterator through the parts in file order; count_weights has to agree with
// this order.
void LayerArray::set_weights_(std::vector<float>::iterator& weights)
{
    rechannel_.set_weights_(weights);
    for (auto& layer : layers_)
        layer.set_weights_(weights);
    head_rechannel_.set_weights_(weights);
}

std::int64_t LayerArray::get_num_weights() const
{
    std::int64_t count = rechannel_.get_num_weights() + head_rechannel_.get_num_weights();
    for (const auto& layer : layers_)
        count += layer.get_num_weights();
    return count;
}

void LayerArray::SetMaxBufferSize(int maxBufferSize)
{
    rechannel_.SetMaxBufferSize(maxBufferSize);
    head_rechannel_.SetMaxBufferSize(maxBufferSize);
    for (auto& layer : layers_)
        layer.SetMaxBufferSize(maxBufferSize);
    // The width is the first layer's channel count, which is 0 when the array has no layers.
    layer_outputs_.resize(_get_channels(), maxBufferSize);
    layer_outputs_.setZero();
    head_inputs_.resize(head_width_, maxBufferSize);
    head_inputs_.setZero();
}

void LayerArray::Process(const ConstMatrixRef& layer_inputs, const ConstMatrixRef& condition, int num_frames)
{
    // The first array starts the head sum from zero. Later arrays use the other overload and start
    // from the previous array's head outputs.
    head_inputs_.leftCols(num_frames).setZero();
    ProcessInner(layer_inputs, condition, num_frames);
}

void LayerArray::Process(const ConstMatrixRef& layer_inputs, const ConstMatrixRef& condition,
                         const ConstMatrixRef& head_inputs, int num_frames)
{
    // num_frames must not exceed the size given to SetMaxBufferSize, because leftCols takes that
    // many columns.
    head_inputs_.leftCols(num_frames) = head_inputs.leftCols(num_frames);
    ProcessInner(layer_inputs, condition, num_frames);
}

void LayerArray::ProcessInner(const ConstMatrixRef& layer_inputs, const ConstMatrixRef& condition, int num_frames)
{
    rechannel_.process_(layer_inputs, num_frames);
    const Eigen::MatrixXf* input = &rechannel_.GetOutput();
    for (auto& layer : layers_)
    {
        // Each layer adds into head_inputs_ and hands its residual output to the next. With no
        // layers, the rechannel output passes straight through.
        layer.Process(*input, condition, num_frames);
        layer.AddHeadContribution(head_inputs_, num_frames);
        input = &layer.GetResidualOutput();
    }
    layer_outputs_.leftCols(num_frames) = input->leftCols(num_frames);
    // The head convolution runs only after every layer has added its contribution.
    head_rechannel_.Process(head_inputs_, num_frames);
}

long LayerArray::get_receptive_field() const
{
    // The field is the sum of dilation * (kernel - 1), plus the head kernel minus one. Dilations 1
    // and 2 with kernel 3 and a head kernel of 1 give 0 + 2 + 4 = 6.
    long field = head_rechannel_.get_kernel_size() - 1;
    for (const auto& layer : layers_)
        field += static_cast<long>(layer.get_dilation()) * (layer.get_kernel_size() - 1);
    return field;
}

long LayerArray::_get_channels() const
{
    return layers_.empty() ? 0 : layers_.front().get_channels();
}

// ---- post-stack head ------------------------------------------------------------

namespace
{
// Convolution i of the post-stack head: its inputs and outputs.
std::pair<int, int> head_conv_shape(const HeadParams& params, std::size_t i)
{
    // The first convolution takes in_channels, the last gives out_channels, and all others use
    // channels. A single kernel size maps in_channels straight to out_channels.
    const int in = i == 0 ? params.in_channels : params.channels;
    const int out = i + 1 == params.kernel_sizes.size() ? params.out_channels : params.channels;
    return {in, out};
}
} // namespace

void Head::validate(const HeadParams& params)
{
    if (params.kernel_sizes.empty())
        throw std::runtime_error("WaveNet Head: kernel_sizes must be non-empty");
    for (std::size_t i = 0; i < params.kernel_sizes.size(); ++i)
    {
        if (params.kernel_sizes[i] < 1)
            throw std::runtime_error("WaveNet Head: kernel_sizes entries must be >= 1");
        // The activation name is the same for every convolution, so a bad name throws on the first
        // pass.
        if (!activations::Activation::get_activation(params.activation))
            throw std::runtime_error("WaveNet Head: unsupported activation for post-stack head");
        const auto [in, out] = head_conv_shape(params, i);
        Conv1D::check_size_(in, out, params.kernel_sizes[i], 1, 1);
    }
}

std::int64_t Head::count_weights(const HeadParams& params)
{
    std::int64_t count = 0;
    for (std::size_t i = 0; i < params.kernel_sizes.size(); ++i)
    {
        const auto [in, out] = head_conv_shape(params, i);
        // Every head convolution has a bias, so it costs in * out * k + out. For 2 inputs, 1
        // output and k = 3 that is 7.
        count += static_cast<std::int64_t>(in) * out * params.kernel_sizes[i] + out; // with bias
    }
    return count;
}

Head::Head(const HeadParams& params) : in_channels_(params.in_channels), out_channels_(params.out_channels)
{
    validate(params);
    const std::size_t count = params.kernel_sizes.size();
    convs_.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        // One activation pointer per convolution, all looked up from the same name.
        activations_.push_back(activations::Activation::get_activation(params.activation));
        const auto [in, out] = head_conv_shape(params, i);
        Conv1D conv;
        conv.set_size_(in, out, params.kernel_sizes[i], true, 1, 1);
        convs_.push_back(std::move(conv));
    }
}

void Head::set_weights_(std::vector<float>::iterator& weights)
{
    for (auto& conv : convs_)
        conv.set_weights_(weights);
}

std::int64_t Head::get_num_weights() const
{
    std::int64_t count = 0;
    for (const auto& conv : convs_)
        count += conv.get_num_weights();
    return count;
}

void Head::SetMaxBufferSize(int maxBufferSize)
{
    for (auto& conv : convs_)
        conv.SetMaxBufferSize(maxBufferSize);
}

long Head::receptive_field() const
{
    // Starts at 1 for the current sample; the WaveNet constructor subtracts that 1 when it adds
    // this value to its prewarm.
    long field = 1;
    for (const auto& conv : convs_)
        field += conv.get_kernel_size() - 1;
    return field;
}

void Head::process(Eigen::MatrixXf& inputs, int num_frames)
{
    Eigen::MatrixXf* input = &inputs;
    for (std::size_t i = 0; i < convs_.size(); ++i)
    {
        // The activation runs in place on the input before each convolution. The caller's matrix
        // is therefore overwritten, and no activation follows the last convolution.
        activations_[i]->apply(input->leftCols(num_frames));
        convs_[i].Process(*input, num_frames);
        input = &convs_[i].GetOutput();
    }
}
} // namespace detail

// ---- network -----------------------------------------------------------------------

WaveNet::WaveNet(int in_channels, const std::vector<LayerArrayParams>& array_params, float head_scale,
                 bool with_head, std::optional<HeadParams> head_params, std::vector<float> weights,
                 std::unique_ptr<DSP> condition_dsp, double expected_sample_rate)
    : DSP(in_channels, out_channels_of(array_params, with_head, head_params), expected_sample_rate),
      condition_dsp_(std::move(condition_dsp)), head_scale_(head_scale)
{
    // The condition DSP must read the same input channels as the network.
    if (condition_dsp_ && condition_dsp_->NumInputChannels() != in_channels)
        throw std::runtime_error("input channels of WaveNet (" + num(in_channels)
                                 + ") don't match input channels of condition DSP ("
                                 + num(condition_dsp_->NumInputChannels()) + "!\n");

    if (with_head)
    {
        if (!head_params)
            throw std::runtime_error("WaveNet: with_head is true but head configuration is missing");
        if (head_params->in_channels != array_params.back().head_size)
            throw std::runtime_error("WaveNet head in_channels (" + num(head_params->in_channels)
                                     + ") must match last layer array head_size ("
                                     + num(array_params.back().head_size) + ")");
    }
    else if (head_params)
        throw std::runtime_error("WaveNet: head configuration provided but with_head is false");

    check_network_size(array_params, with_head ? head_params : std::nullopt);
    // Every shape is checked, in the order building would meet the checks,
    // and the weight count compared, before any layer is allocated: a small
    // damaged file is refused at once instead of after building its network.
    if (with_head)
        detail::Head::validate(*head_params);

    // Without a condition DSP the layers read the raw input as the condition, so its width is
    // in_channels.
    const int conditionRows = condition_dsp_ ? condition_dsp_->NumOutputChannels() : in_channels;
    // Starts at 1 for the head scale, which set_weights_ reads as the final value.
    std::int64_t expected = 1; // the head scale
    for (std::size_t i = 0; i < array_params.size(); ++i)
    {
        const LayerArrayParams& a = array_params[i];
        const std::string index = std::to_string(i);
        if (condition_dsp_ && a.condition_size != conditionRows)
            throw std::runtime_error("condition_size of layer " + index + " (" + num(a.condition_size)
                                     + ") doesn't match output channels of condition DSP (" + num(conditionRows)
                                     + "!\n");
        // Shapes every layer relies on; a file that breaks them would make
        // the layers read and write past their matrices.
        if (!condition_dsp_ && a.condition_size != in_channels)
            throw std::runtime_error("WaveNet: condition_size of layer array " + index + " (" + num(a.condition_size)
                                     + ") must equal in_channels (" + num(in_channels)
                                     + ") when there is no condition_dsp");
        if (i == 0 && a.input_size != in_channels)
            throw std::runtime_error("WaveNet: input_size of layer array 0 (" + num(a.input_size)
                                     + ") must equal in_channels (" + num(in_channels) + ")");
        if (i > 0 && a.input_size != array_params[i - 1].channels)
            throw std::runtime_error("WaveNet: input_size of layer array " + index + " (" + num(a.input_size)
                                     + ") must equal channels of layer array " + std::to_string(i - 1) + " ("
                                     + num(array_params[i - 1].channels) + ")");

        detail::LayerArray::validate(a);

        if (i > 0 && a.channels != array_params[i - 1].head_size)
            throw std::runtime_error("channels of layer " + index + " (" + num(a.channels)
                                     + ") doesn't match head_size of preceding layer ("
                                     + num(array_params[i - 1].head_size) + "!\n");
        // head_width is head1x1.out_channels when head1x1 is active and the bottleneck otherwise.
        // It must equal the width of the head sum handed on from the previous array.
        if (i > 0 && a.head_width() != array_params[i - 1].head_size)
            throw std::runtime_error(std::string("WaveNet: ")
                                     + (a.head1x1.active ? "head1x1.out_channels" : "bottleneck")
                                     + " of layer array " + index + " (" + num(a.head_width())
                                     + ") must equal head_size of layer array " + std::to_string(i - 1) + " ("
                                     + num(array_params[i - 1].head_size) + "), the width of its head output");
        expected += detail::LayerArray::count_weights(a);
    }
    if (with_head)
        expected += detail::Head::count_weights(*head_params);
    // The head and arrays are allocated only after this succeeds.
    check_weight_list_length(expected, static_cast<std::int64_t>(weights.size()));

    if (with_head)
        head_ = std::make_unique<detail::Head>(*head_params);
    layer_arrays_.reserve(array_params.size());
    for (const LayerArrayParams& a : array_params)
        layer_arrays_.emplace_back(a);

    // set_weights_ counts again from the built objects, which must agree with the count above, and
    // then loads.
    set_weights_(weights);

    // The sum is the condition DSP's own prewarm (1 without one), plus each array's receptive
    // field, plus the head's look-back, clamped to int. Arrays with fields 6 and 14 and no
    // condition DSP or head give 21.
    std::int64_t prewarm = condition_dsp_ ? condition_dsp_->PrewarmSamples() : 1;
    for (const auto& array : layer_arrays_)
        prewarm += array.get_receptive_field();
    if (head_)
        prewarm += head_->receptive_field() - 1;
    prewarm_samples_ = static_cast<int>(std::min<std::int64_t>(prewarm, std::numeric_limits<int>::max()));

    // Pointer tables that process hands to process_block_ when a block is longer than the buffer
    // size.
    part_inputs_.assign(static_cast<std::size_t>(in_channels_), nullptr);
    part_outputs_.assign(static_cast<std::size_t>(out_channels_), nullptr);
}

void WaveNet::set_weights_(std::vector<float>& weights)
{
    std::int64_t expected = 1; // the head scale
    for (const auto& array : layer_arrays_)
        expected += array.get_num_weights();
    if (head_)
        expected += head_->get_num_weights();

    check_weight_list_length(expected, static_cast<std::int64_t>(weights.size()));

    auto it = weights.begin();
    for (auto& array : layer_arrays_)
        array.set_weights_(it);
    if (head_)
        head_->set_weights_(it);
    // The head scale is the last value in the list, after the arrays and the head.
    head_scale_ = *(it++);
}

void WaveNet::SetMaxBufferSize(int maxBufferSize)
{
    DSP::SetMaxBufferSize(maxBufferSize);
    const int m = maxBufferSize;
    const int D = _get_condition_dim();
    condition_input_.resize(D, m);
    condition_input_.setZero();

    if (condition_dsp_)
    {
        condition_dsp_->SetMaxBufferSize(m);
        const int outs = condition_dsp_->NumOutputChannels();
        condition_output_.resize(outs, m);
        condition_output_.setZero();
        // The condition DSP takes float** like any DSP, so each row gets its own plain buffer and
        // a pointer to it.
        condition_input_buffers_.resize(static_cast<std::size_t>(D));
        condition_output_buffers_.resize(static_cast<std::size_t>(outs));
        // The pointer lists are rebuilt after assign, because resizing a buffer can move its
        // storage.
        condition_input_pointers_.clear();
        condition_output_pointers_.clear();
        for (auto& buffer : condition_input_buffers_)
        {
            buffer.assign(static_cast<std::size_t>(m), 0.0f);
            condition_input_pointers_.push_back(buffer.data());
        }
        for (auto& buffer : condition_output_buffers_)
        {
            buffer.assign(static_cast<std::size_t>(m), 0.0f);
            condition_output_pointers_.push_back(buffer.data());
        }
    }

    for (auto& array : layer_arrays_)
        array.SetMaxBufferSize(m);

    if (head_)
    {
        head_->SetMaxBufferSize(m);
        head_input_.resize(head_->get_in_channels(), m);
        head_input_.setZero();
    }
}

void WaveNet::_set_condition_array(float** input, int num_frames)
{
    const int D = _get_condition_dim();
    // Copies the first D input channels into condition_input_; these rows also feed the first
    // layer array.
    for (int c = 0; c < D; ++c)
        condition_input_.row(c).head(num_frames) = Eigen::Map<const Eigen::RowVectorXf>(input[c], num_frames);
}

void WaveNet::_process_condition(int num_frames)
{
    if (!condition_dsp_)
        return; // the layers read the condition input itself
    const int D = _get_condition_dim();
    // Rows are copied out to plain buffers, processed, and copied back into condition_output_, so
    // the layers read a matrix either way.
    for (int c = 0; c < D; ++c)
        Eigen::Map<Eigen::RowVectorXf>(condition_input_buffers_[static_cast<std::size_t>(c)].data(), num_frames) =
            condition_input_.row(c).head(num_frames);
    condition_dsp_->process(condition_input_pointers_.data(), condition_output_pointers_.data(), num_frames);
    const int outs = static_cast<int>(condition_output_buffers_.size());
    for (int c = 0; c < outs; ++c)
        condition_output_.row(c).head(num_frames) =
            Eigen::Map<const Eigen::RowVectorXf>(condition_output_buffers_[static_cast<std::size_t>(c)].data(),
                                                 num_frames);
}

void WaveNet::process(float** input, float** output, int num_frames)
{
    if (num_frames <= 0)
        return;
    const int m = max_buffer_size_;
    if (m <= 0)
    {
        // Not prepared: silence rather than touching unsized buffers.
        for (int c = 0; c < out_channels_; ++c)
            std::fill(output[c], output[c] + num_frames, 0.0f);
        return;
    }
    if (num_frames <= m)
    {
        process_block_(input, output, num_frames);
        return;
    }
    // Longer blocks are cut into chunks of at most m frames by offsetting the channel pointers.
    // With m = 256 and 600 frames, the chunks are 256, 256 and 88.
    for (int done = 0; done < num_frames; done += m)
    {
        const int n = std::min(m, num_frames - done);
        for (int c = 0; c < in_channels_; ++c)
            part_inputs_[static_cast<std::size_t>(c)] = input[c] + done;
        for (int c = 0; c < out_channels_; ++c)
            part_outputs_[static_cast<std::size_t>(c)] = output[c] + done;
        process_block_(part_inputs_.data(), part_outputs_.data(), n);
    }
}

void WaveNet::process_block_(float** input, float** output, int num_frames)
{
    const int n = num_frames;
    _set_condition_array(input, n);
    _process_condition(n);
    const Eigen::MatrixXf& condition = condition_();

    // The first array's inputs are condition_input_, the copied input channels, not the condition
    // DSP's output.
    layer_arrays_.front().Process(condition_input_, condition, n);
    for (std::size_t i = 1; i < layer_arrays_.size(); ++i)
    {
        const auto& previous = layer_arrays_[i - 1];
        // Later arrays take the previous array's layer outputs and continue its head sum.
        layer_arrays_[i].Process(previous.GetLayerOutputs(), condition, previous.GetHeadOutputs(), n);
    }

    const Eigen::MatrixXf& last = layer_arrays_.back().GetHeadOutputs();
    if (head_)
    {
        // The scale is applied before the head's first activation; without a head, it scales the
        // output directly.
        head_input_.leftCols(n) = head_scale_ * last.leftCols(n);
        head_->process(head_input_, n);
        const Eigen::MatrixXf& result = head_->GetOutput();
        for (int c = 0; c < out_channels_; ++c)
            Eigen::Map<Eigen::RowVectorXf>(output[c], n) = result.row(c).head(n);
    }
    else
        for (int c = 0; c < out_channels_; ++c)
            Eigen::Map<Eigen::RowVectorXf>(output[c], n) = head_scale_ * last.row(c).head(n);
}
} // namespace wavenet

// ---- config -------------------------------------------------------------------------

std::unique_ptr<DSP> wavenet::WaveNetConfig::create(std::vector<float> weights, double sampleRate)
{
    // Moves the weights and the condition DSP out of the config instead of copying them.
    return std::make_unique<WaveNet>(in_channels, layer_array_params, head_scale, with_head, std::move(head_params),
                                     std::move(weights), std::move(condition_dsp), sampleRate);
}
} // namespace nam
