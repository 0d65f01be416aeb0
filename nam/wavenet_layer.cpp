/*
 * Implements FiLM modulation, the gating and blending activations and one WaveNet layer. A FiLM
 * runs a pointwise convolution of the condition and multiplies its input by the first input_dim
 * rows of the result, adding the next input_dim rows when it shifts. Gating and blending copy the
 * two halves of a 2B-row pre-activation into scratch, activate each half and write the combination
 * into the top B rows. A Layer is checked by validate before anything is built. set_weights_
 * consumes weights in a fixed order, and SetMaxBufferSize must run before Process.
 * AddHeadContribution reads the buffers that the last Process left behind.
 */
#include "nam/wavenet_layer.h"

#include <algorithm>
#include <array>
#include <utility>
#include <stdexcept>
#include <string>

namespace nam
{
// ---- FiLM ---------------------------------------------------------------------

FiLM::FiLM(int condition_dim, int input_dim, bool shift, int groups)
    : conv_(condition_dim, shift ? 2 * input_dim : input_dim, true, groups), shift_(shift), input_dim_(input_dim)
{
}

// output_ holds input_dim rows. Zeroing it means columns past the last num_frames hold zeros
// rather than stale values.
void FiLM::SetMaxBufferSize(int maxBufferSize)
{
    conv_.SetMaxBufferSize(maxBufferSize);
    output_.resize(input_dim_, maxBufferSize);
    output_.setZero();
}

// The FiLM's only weights are those of its convolution, so this advances the shared iterator by
// exactly get_num_weights() values.
void FiLM::set_weights_(std::vector<float>::iterator& weights)
{
    conv_.set_weights_(weights);
}

// The convolution output has input_dim rows of scale, or 2 x input_dim rows when shifting. For
// input_dim 4 with shift, rows 0-3 are the scale and rows 4-7 are the shift.
void FiLM::Process(const ConstMatrixRef& input, const ConstMatrixRef& condition, int num_frames)
{
    conv_.process_(condition, num_frames);
    const auto& p = conv_.GetOutput();
    // leftCols is needed because the convolution's buffer may be wider than this block.
    const auto scale = p.topRows(input_dim_).leftCols(num_frames);
    auto out = output_.leftCols(num_frames);
    if (shift_)
        out = input.leftCols(num_frames).cwiseProduct(scale) + p.middleRows(input_dim_, input_dim_).leftCols(num_frames);
    else
        out = input.leftCols(num_frames).cwiseProduct(scale);
}

void FiLM::Process_(MatrixRef input, const ConstMatrixRef& condition, int num_frames)
{
    // The same values as Process followed by a copy back; element-wise, so it
    // can be done in place.
    conv_.process_(condition, num_frames);
    const auto& p = conv_.GetOutput();
    const auto scale = p.topRows(input_dim_).leftCols(num_frames);
    auto x = input.leftCols(num_frames);
    if (shift_)
        x = x.cwiseProduct(scale) + p.middleRows(input_dim_, input_dim_).leftCols(num_frames);
    else
        x = x.cwiseProduct(scale);
}

// ---- gating and blending --------------------------------------------------------

namespace gating_activations
{
namespace
{
// Whether applying `activation` to a B x n block in one run gives each row
// the value it gets frame by frame. Only a PReLU picks its slope by position.
bool needs_per_frame(const activations::Activation& activation, int channels)
{
    // Any activation that is not a PReLU is the same whether it runs over the whole block or frame
    // by frame.
    const auto* prelu = dynamic_cast<const activations::ActivationPReLU*>(&activation);
    if (prelu == nullptr || channels < 1)
        return false;
    // Applied to a contiguous B x n block, a PReLU's slope index r + j x B wraps to r only when
    // the slope count divides B. For 8 channels with 4 slopes, 8 % 4 == 0, so the block can run in
    // one pass. With 3 slopes, 8 % 3 == 2, so it runs frame by frame.
    return channels % static_cast<int>(prelu->negative_slopes().size()) != 0;
}

void check_activations(const std::shared_ptr<activations::Activation>& primary,
                       const std::shared_ptr<activations::Activation>& secondary)
{
    // Both halves are activated, so a null pointer on either side is rejected here and not at the
    // first apply.
    if (!primary || !secondary)
        throw std::invalid_argument("Gating needs a primary and a secondary activation");
}

// Activates the first rows x n values of `buffer` (contiguous).
void activate(activations::Activation& activation, Eigen::MatrixXf& buffer, long n, bool per_frame)
{
    // `buffer` is column-major with `rows` rows, so its first n columns are rows x n consecutive
    // floats.
    const long rows = static_cast<long>(buffer.rows());
    if (!per_frame)
    {
        activation.apply(buffer.data(), rows * n);
        return;
    }
    // Each call starts at row 0 of a column, so a PReLU restarts its slope index every frame.
    for (long j = 0; j < n; ++j)
        activation.apply(buffer.data() + j * rows, rows);
}
} // namespace

GatingActivation::GatingActivation(std::shared_ptr<activations::Activation> primary,
                                   std::shared_ptr<activations::Activation> secondary, int channels)
    : primary_(std::move(primary)), secondary_(std::move(secondary)), channels_(channels)
{
    if (channels < 1)
        throw std::invalid_argument("GatingActivation: number of input channels must be positive");
    check_activations(primary_, secondary_);
    // A single flag covers both halves, so if either activation needs frame-by-frame application,
    // both are applied that way.
    per_frame_ = needs_per_frame(*primary_, channels) || needs_per_frame(*secondary_, channels);
    // The scratch buffers start with one column and are widened by SetMaxBufferSize.
    first_.resize(channels, 1);
    second_.resize(channels, 1);
}

void GatingActivation::SetMaxBufferSize(int maxBufferSize)
{
    // std::max keeps at least one column when maxBufferSize is 0. apply needs block.cols() to be
    // no more than this width.
    first_.resize(channels_, std::max(maxBufferSize, 1));
    second_.resize(channels_, std::max(maxBufferSize, 1));
}

void GatingActivation::apply(MatrixRef block)
{
    const long n = static_cast<long>(block.cols());
    // The halves are copied because the block's columns are strided by the full pre-activation
    // height, while activate needs contiguous data.
    first_.leftCols(n) = block.topRows(channels_);
    second_.leftCols(n) = block.bottomRows(channels_);
    activate(*primary_, first_, n, per_frame_);
    activate(*secondary_, second_, n, per_frame_);
    // Only the top B rows are overwritten; the bottom half keeps its raw values.
    block.topRows(channels_) = first_.leftCols(n).cwiseProduct(second_.leftCols(n));
}

BlendingActivation::BlendingActivation(std::shared_ptr<activations::Activation> primary,
                                       std::shared_ptr<activations::Activation> secondary, int channels)
    : primary_(std::move(primary)), secondary_(std::move(secondary)), channels_(channels)
{
    // A blend of nothing would leave the layer without an activation output.
    if (channels < 1)
        throw std::invalid_argument("BlendingActivation: number of input channels must be positive");
    check_activations(primary_, secondary_);
    per_frame_ = needs_per_frame(*primary_, channels) || needs_per_frame(*secondary_, channels);
    activated_.resize(channels, 1);
    factor_.resize(channels, 1);
}

void BlendingActivation::SetMaxBufferSize(int maxBufferSize)
{
    activated_.resize(channels_, std::max(maxBufferSize, 1));
    factor_.resize(channels_, std::max(maxBufferSize, 1));
}

void BlendingActivation::apply(MatrixRef block)
{
    const long n = static_cast<long>(block.cols());
    // The raw top half stays in `block` while its copy is activated, because the blend needs both.
    activated_.leftCols(n) = block.topRows(channels_);
    factor_.leftCols(n) = block.bottomRows(channels_);
    activate(*primary_, activated_, n, per_frame_);
    activate(*secondary_, factor_, n, per_frame_);
    const auto alpha = factor_.leftCols(n).array();
    auto top = block.topRows(channels_).array();
    // a = secondary(bottom) chooses per element. With a = 0 the raw value passes through, with a =
    // 1 it becomes primary(top), and with a = 0.25 the result is 0.75 x raw + 0.25 x activated.
    top = (1.0f - alpha) * top + alpha * activated_.leftCols(n).array();
}
} // namespace gating_activations

// ---- layer ------------------------------------------------------------------------

namespace wavenet
{
// Array-wide settings are copied into every layer, and per-layer vectors are indexed with at(), so
// a j past their length throws std::out_of_range.
LayerParams LayerParams::from_array(const LayerArrayParams& a, std::size_t j)
{
    return LayerParams{a.condition_size,
                       a.channels,
                       a.bottleneck,
                       a.kernel_sizes.at(j),
                       a.dilations.at(j),
                       a.activation_configs.at(j),
                       a.gating_modes.at(j),
                       a.groups_input,
                       a.groups_input_mixin,
                       a.layer1x1,
                       a.head1x1,
                       a.secondary_activation_configs.at(j),
                       a.conv_pre_film,
                       a.conv_post_film,
                       a.input_mixin_pre_film,
                       a.input_mixin_post_film,
                       a.activation_pre_film,
                       a.activation_post_film,
                       a.layer1x1_post_film,
                       a.head1x1_post_film};
}

namespace detail
{
namespace
{
int gating_factor(GatingMode mode)
{
    // GATED and BLENDED need two halves, which doubles the pre-activation rows.
    return mode == GatingMode::NONE ? 1 : 2;
}

Conv1D shaped_conv(const LayerParams& p)
{
    // The dilated convolution maps C channels to the doubled pre-activation and carries a bias.
    Conv1D conv;
    conv.set_size_(p.channels, gating_factor(p.gating_mode) * p.bottleneck, p.kernel_size, true, p.dilation,
                   p.groups_input);
    return conv;
}

std::unique_ptr<FiLM> make_film(const _FiLMParams& film, int condition_size, int input_dim)
{
    // An inactive FiLM becomes a null pointer, and every use in Layer tests that pointer.
    if (!film.active)
        return nullptr;
    return std::make_unique<FiLM>(condition_size, input_dim, film.shift, film.groups);
}

std::shared_ptr<activations::Activation> checked_activation(const activations::ActivationConfig& config)
{
    // A null result means the config names an activation the library cannot build, and that is
    // reported as std::runtime_error.
    auto activation = activations::Activation::get_activation(config);
    if (!activation)
        throw std::runtime_error("WaveNet layer: unsupported activation type "
                                 + std::to_string(static_cast<int>(config.type)));
    return activation;
}

const LayerParams& checked(const LayerParams& p)
{
    // conv_ is the first member to be initialized, so running validate inside its initializer
    // rejects bad parameters before any buffer is allocated.
    Layer::validate(p);
    return p;
}

// The eight FiLMs in record order, with the width each modulates. A FiLM
// after the layer1x1 or the head1x1 exists only with that convolution.
struct FiLMPlace
{
    const _FiLMParams* film;
    bool possible;
    int width;
};

std::array<FiLMPlace, 8> films_of(const LayerParams& p)
{
    // For C = 16 and gated B = 8, GB = 16, so the conv FiLMs modulate 16 rows and
    // activation_post_film modulates 8 rows. input_mixin_pre_film modulates the condition, which
    // has S rows.
    const int C = p.channels, B = p.bottleneck, S = p.condition_size;
    const int GB = gating_factor(p.gating_mode) * B;
    return {{{&p.conv_pre_film, true, C},
             {&p.conv_post_film, true, GB},
             {&p.input_mixin_pre_film, true, S},
             {&p.input_mixin_post_film, true, GB},
             {&p.activation_pre_film, true, GB},
             {&p.activation_post_film, true, B},
             {&p.layer1x1_post_film, p.layer1x1.active, C},
             {&p.head1x1_post_film, p.head1x1.active, p.head1x1.out_channels}}};
}
} // namespace

// The order of checks matches the constructor, so for the same bad parameters both report the
// first failure found.
void Layer::validate(const LayerParams& p)
{
    const int C = p.channels;
    const int B = p.bottleneck;
    const int S = p.condition_size;
    const int GB = gating_factor(p.gating_mode) * B;

    Conv1D::check_size_(C, GB, p.kernel_size, p.dilation, p.groups_input);
    Conv1x1::check_size_(S, GB, p.groups_input_mixin);
    checked_activation(p.activation);

    if (p.layer1x1.active)
        Conv1x1::check_size_(B, C, p.layer1x1.groups);
    else
    {
        // Without a layer1x1 the residual is the input alone, and this shape rule is required
        // regardless.
        if (B != C)
            throw std::invalid_argument("When layer1x1.active is false, bottleneck (" + std::to_string(B)
                                        + ") must equal channels (" + std::to_string(C) + ")");
        if (p.layer1x1_post_film.active)
            throw std::invalid_argument("layer1x1_post_film cannot be active when layer1x1 is not active");
    }

    if (p.head1x1.active)
        Conv1x1::check_size_(B, p.head1x1.out_channels, p.head1x1.groups);
    else if (p.head1x1_post_film.active)
        throw std::invalid_argument("Do not use post-head 1x1 FiLM if there is no head 1x1");

    if (p.gating_mode != GatingMode::NONE)
    {
        checked_activation(p.secondary_activation);
        // The message is the one the gating or blending constructor would give, so validate
        // reports what construction would throw.
        if (B < 1)
            throw std::invalid_argument(p.gating_mode == GatingMode::GATED
                                            ? "GatingActivation: number of input channels must be positive"
                                            : "BlendingActivation: number of input channels must be positive");
    }

    // A shifting FiLM's convolution outputs scale and shift, which doubles its width.
    for (const auto& [film, possible, width] : films_of(p))
        if (possible && film->active)
            Conv1x1::check_size_(S, film->shift ? 2 * width : width, film->groups);
}

// Computes the count from the parameters alone, without building the layer.
std::int64_t Layer::count_weights(const LayerParams& p)
{
    const std::int64_t C = p.channels, B = p.bottleneck, S = p.condition_size;
    const std::int64_t GB = gating_factor(p.gating_mode) * B;
    // (inputs x outputs [x taps]) / groups, plus one bias per output.
    std::int64_t count = C * GB * p.kernel_size / p.groups_input + GB; // dilated convolution
    // The input mixin is built without a bias, so it counts weights only. For S = 1 and GB = 16
    // that is 16.
    count += S * GB / p.groups_input_mixin;                             // input mixin
    if (p.layer1x1.active)
        count += B * C / p.layer1x1.groups + C;
    if (p.head1x1.active)
        count += B * p.head1x1.out_channels / p.head1x1.groups + p.head1x1.out_channels;
    for (const auto& [film, possible, width] : films_of(p))
        if (possible && film->active)
        {
            const std::int64_t outputs = (film->shift ? 2 : 1) * static_cast<std::int64_t>(width);
            count += S * outputs / film->groups + outputs;
        }
    return count;
}

// The input mixin has no bias; the dilated convolution's bias already shifts the sum.
Layer::Layer(const LayerParams& p)
    : conv_(shaped_conv(checked(p))),
      input_mixin_(p.condition_size, gating_factor(p.gating_mode) * p.bottleneck, false, p.groups_input_mixin),
      gating_mode_(p.gating_mode), bottleneck_(p.bottleneck)
{
    const int C = p.channels;
    const int B = p.bottleneck;
    const int S = p.condition_size;
    const int GB = gating_factor(p.gating_mode) * B;

    activation_ = checked_activation(p.activation);
    if (p.layer1x1.active)
        layer1x1_ = std::make_unique<Conv1x1>(B, C, true, p.layer1x1.groups);
    if (p.head1x1.active)
    {
        head1x1_ = std::make_unique<Conv1x1>(B, p.head1x1.out_channels, true, p.head1x1.groups);
        // With a head1x1, the head reads that convolution's output and not the activation.
        head_is_pre_activation_ = false;
    }
    else
        head_is_pre_activation_ = p.gating_mode == GatingMode::NONE;

    // Gating and blending share activation_ with the layer through shared_ptr ownership, and only
    // the secondary activation is built separately.
    if (p.gating_mode == GatingMode::GATED)
        gating_ = std::make_unique<gating_activations::GatingActivation>(
            activation_, checked_activation(p.secondary_activation), B);
    else if (p.gating_mode == GatingMode::BLENDED)
        blending_ = std::make_unique<gating_activations::BlendingActivation>(
            activation_, checked_activation(p.secondary_activation), B);

    conv_pre_film_ = make_film(p.conv_pre_film, S, C);
    conv_post_film_ = make_film(p.conv_post_film, S, GB);
    input_mixin_pre_film_ = make_film(p.input_mixin_pre_film, S, S);
    input_mixin_post_film_ = make_film(p.input_mixin_post_film, S, GB);
    activation_pre_film_ = make_film(p.activation_pre_film, S, GB);
    activation_post_film_ = make_film(p.activation_post_film, S, B);
    // The post-FiLMs depend on their convolution existing; validate already rejects an active FiLM
    // that lacks one.
    if (layer1x1_)
        layer1x1_post_film_ = make_film(p.layer1x1_post_film, S, C);
    if (head1x1_)
        head1x1_post_film_ = make_film(p.head1x1_post_film, S, p.head1x1.out_channels);
}

int Layer::get_head_rows() const
{
    return head1x1_ ? head1x1_->get_out_channels() : bottleneck_;
}

std::int64_t Layer::get_num_weights() const
{
    // Only the parts that were built are summed, in the same order that set_weights_ consumes
    // them.
    std::int64_t count = conv_.get_num_weights() + input_mixin_.get_num_weights();
    if (layer1x1_)
        count += layer1x1_->get_num_weights();
    if (head1x1_)
        count += head1x1_->get_num_weights();
    for (const auto* film : {&conv_pre_film_, &conv_post_film_, &input_mixin_pre_film_, &input_mixin_post_film_,
                             &activation_pre_film_, &activation_post_film_, &layer1x1_post_film_, &head1x1_post_film_})
        if (*film)
            count += (*film)->get_num_weights();
    return count;
}

void Layer::set_weights_(std::vector<float>::iterator& weights)
{
    // The weight stream is read in a fixed order: conv, mixin, layer1x1, head1x1, then the eight
    // FiLMs in record order. Reordering these calls would hand each part another part's values.
    conv_.set_weights_(weights);
    input_mixin_.set_weights_(weights);
    if (layer1x1_)
        layer1x1_->set_weights_(weights);
    if (head1x1_)
        head1x1_->set_weights_(weights);
    for (auto* film : {&conv_pre_film_, &conv_post_film_, &input_mixin_pre_film_, &input_mixin_post_film_,
                       &activation_pre_film_, &activation_post_film_, &layer1x1_post_film_, &head1x1_post_film_})
        if (*film)
            (*film)->set_weights_(weights);
}

void Layer::SetMaxBufferSize(int maxBufferSize)
{
    conv_.SetMaxBufferSize(maxBufferSize);
    input_mixin_.SetMaxBufferSize(maxBufferSize);
    // GB rows hold the pre-activation, and after activation the top B rows hold its output.
    pre_activation_.resize(gating_factor(gating_mode_) * bottleneck_, maxBufferSize);
    pre_activation_.setZero();
    if (layer1x1_)
        layer1x1_->SetMaxBufferSize(maxBufferSize);
    // The residual has the layer's C input channels. Process writes no more than maxBufferSize
    // columns into it.
    residual_.resize(conv_.get_in_channels(), maxBufferSize);
    residual_.setZero();
    if (head1x1_)
        head1x1_->SetMaxBufferSize(maxBufferSize);
    for (auto* film : {&conv_pre_film_, &conv_post_film_, &input_mixin_pre_film_, &input_mixin_post_film_,
                       &activation_pre_film_, &activation_post_film_, &layer1x1_post_film_, &head1x1_post_film_})
        if (*film)
            (*film)->SetMaxBufferSize(maxBufferSize);
    if (gating_)
        gating_->SetMaxBufferSize(maxBufferSize);
    if (blending_)
        blending_->SetMaxBufferSize(maxBufferSize);
}

void Layer::Process(const ConstMatrixRef& input, const ConstMatrixRef& condition, int num_frames)
{
    const int n = num_frames;
    const int B = bottleneck_;

    if (conv_pre_film_)
    {
        // The raw input stays untouched because the residual still needs it after the convolution.
        conv_pre_film_->Process(input, condition, n);
        conv_.Process(conv_pre_film_->GetOutput(), n);
    }
    else
        conv_.Process(input, n);
    if (conv_post_film_)
        conv_post_film_->Process_(conv_.GetOutput(), condition, n);

    if (input_mixin_pre_film_)
    {
        // The condition modulates itself before it feeds the mixin.
        input_mixin_pre_film_->Process(condition, condition, n);
        input_mixin_.process_(input_mixin_pre_film_->GetOutput(), n);
    }
    else
        input_mixin_.process_(condition, n);
    if (input_mixin_post_film_)
        input_mixin_post_film_->Process_(input_mixin_.GetOutput(), condition, n);

    // noalias is safe because pre_activation_ is separate from both sources.
    pre_activation_.leftCols(n).noalias() = conv_.GetOutput().leftCols(n) + input_mixin_.GetOutput().leftCols(n);
    if (activation_pre_film_)
        activation_pre_film_->Process_(pre_activation_, condition, n);

    switch (gating_mode_)
    {
    case GatingMode::NONE:
        // Without gating, GB == B and the activation runs on the whole block at once.
        activation_->apply(pre_activation_.leftCols(n));
        break;
    case GatingMode::GATED:
        gating_->apply(pre_activation_.leftCols(n));
        break;
    case GatingMode::BLENDED:
        blending_->apply(pre_activation_.leftCols(n));
        break;
    }
    // The activation output is the first B rows from here on.
    if (activation_post_film_)
        activation_post_film_->Process_(pre_activation_.topRows(B), condition, n);

    if (layer1x1_)
    {
        // layer1x1 and head1x1 both read the activation output after activation_post_film.
        layer1x1_->process_(pre_activation_.topRows(B), n);
        if (layer1x1_post_film_)
            layer1x1_post_film_->Process_(layer1x1_->GetOutput(), condition, n);
        residual_.leftCols(n).noalias() = input.leftCols(n) + layer1x1_->GetOutput().leftCols(n);
    }
    else
        residual_.leftCols(n) = input.leftCols(n);

    if (head1x1_)
    {
        head1x1_->process_(pre_activation_.topRows(B), n);
        if (head1x1_post_film_)
            head1x1_post_film_->Process_(head1x1_->GetOutput(), condition, n);
    }
}

// `head` needs get_head_rows() rows and at least num_frames columns. It reads the state of the
// last Process call.
void Layer::AddHeadContribution(Eigen::MatrixXf& head, int num_frames) const
{
    // Read where the contribution already is instead of copying it to a head
    // buffer first.
    if (head1x1_)
        head.leftCols(num_frames) += head1x1_->GetOutput().leftCols(num_frames);
    else if (head_is_pre_activation_)
        head.leftCols(num_frames) += pre_activation_.leftCols(num_frames);
    else
        head.leftCols(num_frames) += pre_activation_.topRows(bottleneck_).leftCols(num_frames);
}
} // namespace detail
} // namespace wavenet
} // namespace nam
