/*
 * Compiles a built WaveNet (its layer arrays, their layers and an optional head) into flat steps,
 * with weights packed for a kernel table. It then runs blocks of frames through row-pointer views,
 * per-layer ring buffers of history and scratch blocks shared by every step. The constructor reads
 * the layers' members directly and chooses fusions. These cover folding the input mixin into the
 * dilated product, applying the activation inside it, adding to the head there, and computing the
 * layer1x1 as a second product, each only where no FiLM or gating comes between. SetMaxBufferSize
 * sizes every buffer from the steps and must precede process. process runs the condition model,
 * the arrays in order and then the head.
 */
#include "nam/wavenet_plan.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "nam/model.h"
#include "nam/wavenet_layer.h"

namespace nam
{
namespace wavenet
{
namespace detail
{
using kernels::Act;
using kernels::ActParams;
using kernels::Rows;

// ---- parts of the plan ----------------------------------------------------------------

// An activation as the kernels apply it: a kind they compute, per-row
// slopes (a PReLU with several), or the activation object itself.
struct Plan::Activation
{
    // These are the kind and scalar parameters that the kernel table uses when `vector` is set.
    ActParams params;
    // When true, k_.activate handles the activation directly. Otherwise, activate_ uses `slopes`
    // or falls back to `object`.
    bool vector = false;
    // This is filled only for a PReLU with more than one slope.
    std::vector<float> slopes;
    std::shared_ptr<activations::Activation> object;
};

// A convolution or pointwise convolution: dense weights packed for the
// kernels (with the input mixin appended as further inputs when `extra`),
// or per-channel weights.
struct Plan::Conv
{
    int rows = 0;
    int in = 0;
    int taps = 1;
    int dilation = 1;
    // These are the input-mixin rows that the product appends after the taps. The count is 0
    // unless the mixin is fused.
    int extra = 0;
    bool depthwise = false;
    planar::PackedProduct packed;
    std::vector<float> per_channel; // tap t, channel r at t * rows + r
    std::vector<float> bias;

    // This is the number of input row pointers that the product reads. For 3 taps over 16 channels
    // plus 1 mixin input it is 49.
    int depth() const { return taps * in + extra; }
    // This is the number of past frames a ring must keep. Dilation 4 with 3 taps needs 8, and a
    // 1-tap convolution needs none.
    int lookback() const { return dilation * (taps > 0 ? taps - 1 : 0); }
    const float* bias_data() const { return bias.empty() ? nullptr : bias.data(); }
};

struct Plan::FiLMStep
{
    bool active = false;
    bool shift = false;
    // These are the rows being modulated. The FiLM's convolution outputs twice as many rows when
    // it shifts.
    int width = 0;
    Conv conv;
};

struct Plan::LayerStep
{
    int C = 0, B = 0, GB = 0, S = 0;
    GatingMode gating = GatingMode::NONE;
    Conv conv;
    // When true, the mixin's weights sit inside `conv` and `mixin` stays empty.
    bool mixin_fused = false;
    Conv mixin;
    Activation primary;
    Activation secondary;
    bool has_layer1x1 = false;
    bool has_head1x1 = false;
    Conv layer1x1;
    Conv head1x1;
    // The FiLMs are indexed by FiLMIndex, which follows the order of Layer's members.
    FiLMStep films[8];
    // The dilated product applies the primary activation itself.
    bool fuse_activation = false;
    // The same product also adds the activation output to the head accumulator.
    bool fuse_head = false;
    // The layer1x1 as the conv product's second product.
    bool fuse_layer1x1 = false;
    // The convolution's input history: the layer input, or its conv_pre_film
    // modulation.
    planar::Ring ring;
};

struct Plan::ArrayStep
{
    int channels = 0;
    // This is the accumulator's row count. head_size is the head rechannel's output row count.
    int head_width = 0;
    int head_size = 0;
    // from_array gives every layer the array's FiLM settings, so the first layer's flag stands for
    // the whole array.
    bool conv_pre_film = false;
    Conv rechannel;
    std::vector<LayerStep> layers;
    Conv head_rechannel;
    // The head accumulator with the head rechannel's look-back.
    planar::Ring head;
    // The layer inputs, when the rings hold their conv_pre_film modulation.
    planar::Block raw_input;
    // The last layer's output, for the next array.
    planar::Block output;
};

struct Plan::HeadStep
{
    // Convolution i runs after activations[i], and rings[i] keeps its activated input history.
    std::vector<Conv> convs;
    std::vector<Activation> activations;
    std::vector<planar::Ring> rings;
};

namespace
{
// The order must match the films array built in the constructor.
enum FiLMIndex
{
    kConvPre,
    kConvPost,
    kMixinPre,
    kMixinPost,
    kActivationPre,
    kActivationPost,
    kLayer1x1Post,
    kHead1x1Post,
};

// This maps an activation object to a kernel kind by its dynamic type. Anything the kernels cannot
// compute keeps vector false.
Plan::Activation activation_of(const std::shared_ptr<activations::Activation>& object)
{
    using namespace activations;
    Plan::Activation a;
    a.object = object;
    a.vector = true;
    Activation* p = object.get();
    if (dynamic_cast<ActivationTanh*>(p) != nullptr)
        a.params.kind = Act::Tanh;
    else if (dynamic_cast<ActivationFastTanh*>(p) != nullptr)
        a.params.kind = Act::FastTanh;
    else if (dynamic_cast<ActivationHardTanh*>(p) != nullptr)
        a.params.kind = Act::Hardtanh;
    else if (dynamic_cast<ActivationReLU*>(p) != nullptr)
        a.params.kind = Act::ReLU;
    else if (auto* leaky = dynamic_cast<ActivationLeakyReLU*>(p))
    {
        a.params.kind = Act::LeakyReLU;
        a.params.slope = leaky->negative_slope();
    }
    else if (auto* prelu = dynamic_cast<ActivationPReLU*>(p))
    {
        // A PReLU with a single slope is just a leaky ReLU.
        if (prelu->negative_slopes().size() == 1)
        {
            a.params.kind = Act::LeakyReLU;
            a.params.slope = prelu->negative_slopes()[0];
        }
        else
        {
            // With several slopes, the activation is handled by activate_'s per-row or flat-order
            // loops.
            a.vector = false;
            a.slopes = prelu->negative_slopes();
        }
    }
    else if (dynamic_cast<ActivationSigmoid*>(p) != nullptr)
        a.params.kind = Act::Sigmoid;
    else if (dynamic_cast<ActivationSwish*>(p) != nullptr)
        a.params.kind = Act::SiLU;
    else if (dynamic_cast<ActivationHardSwish*>(p) != nullptr)
        a.params.kind = Act::HardSwish;
    else if (auto* lht = dynamic_cast<ActivationLeakyHardTanh*>(p))
    {
        a.params.kind = Act::LeakyHardtanh;
        a.params.min_val = lht->min_val();
        a.params.max_val = lht->max_val();
        a.params.min_slope = lht->min_slope();
        a.params.max_slope = lht->max_slope();
    }
    else if (dynamic_cast<ActivationSoftsign*>(p) != nullptr)
        a.params.kind = Act::Softsign;
    else
        a.vector = false; // a lookup table, or a kind of its own
    return a;
}

std::vector<float> bias_of(const Eigen::VectorXf& bias)
{
    return std::vector<float>(bias.data(), bias.data() + bias.size());
}

// A depthwise pointwise convolution keeps one weight per channel, and a dense one is packed with
// w(o, i) at output o and input i.
Plan::Conv pointwise(const kernels::Table& k, const Conv1x1& c)
{
    Plan::Conv p;
    p.rows = c.get_out_channels();
    p.in = c.get_in_channels();
    p.bias = bias_of(c.get_bias());
    if (c.is_depthwise())
    {
        p.depthwise = true;
        const Eigen::VectorXf& w = c.get_depthwise_weight();
        p.per_channel.assign(w.data(), w.data() + w.size());
    }
    else
    {
        const Eigen::MatrixXf& w = c.get_weight();
        p.packed.pack(k, p.rows, p.in, [&](int o, int i) { return w(o, i); });
    }
    return p;
}

// A dilated convolution; with `mixin`, the mixin's inputs follow the taps.
Plan::Conv dilated(const kernels::Table& k, const Conv1D& c, const Conv1x1* mixin)
{
    Plan::Conv p;
    p.rows = c.get_out_channels();
    p.in = c.get_in_channels();
    p.taps = c.get_kernel_size();
    p.dilation = c.get_dilation();
    p.bias = bias_of(c.get_bias());
    if (c.is_depthwise())
    {
        p.depthwise = true;
        // Each tap's channel weights are stored one after another, so tap t and channel r sit at t
        // x rows + r.
        p.per_channel.resize(static_cast<std::size_t>(p.taps) * p.rows);
        for (int t = 0; t < p.taps; ++t)
            for (int r = 0; r < p.rows; ++r)
                p.per_channel[static_cast<std::size_t>(t * p.rows + r)] = c.get_depthwise_weight(t)(r);
        // A depthwise convolution never takes the mixin, so extra stays 0.
        return p;
    }
    p.extra = mixin != nullptr ? mixin->get_in_channels() : 0;
    const int taps_depth = p.taps * p.in;
    // Packed column j is input j % in of tap j / in, with the mixin's inputs after every tap. For
    // 16 inputs and 3 taps, j = 37 is tap 2 input 5, and j = 48 is mixin input 0.
    p.packed.pack(k, p.rows, p.depth(), [&](int o, int j) {
        if (j < taps_depth)
            return c.get_weight(j / p.in)(o, j % p.in);
        return mixin->get_weight()(o, j - taps_depth);
    });
    return p;
}

void copy_rows(float* y, std::ptrdiff_t ys, const float* x, std::ptrdiff_t xs, int rows, int n)
{
    // When source and destination are the same view, the copy is skipped. This happens when a
    // layer's residual destination is its own input block.
    if (y == x && ys == xs)
        return;
    for (int r = 0; r < rows; ++r)
        std::memcpy(y + r * ys, x + r * xs, static_cast<std::size_t>(n) * sizeof(float));
}

void clear_rows(float* y, std::ptrdiff_t ys, int rows, int n)
{
    for (int r = 0; r < rows; ++r)
        std::memset(y + r * ys, 0, static_cast<std::size_t>(n) * sizeof(float));
}
} // namespace

// ---- building -------------------------------------------------------------------------

Plan::Plan(const kernels::Table& table, const std::vector<LayerArray>& arrays, const Head* head, int in_channels,
           int condition_rows)
    : k_(table), in_channels_(in_channels), condition_rows_(condition_rows)
{
    // Each array becomes one ArrayStep owned through unique_ptr.
    for (const LayerArray& source : arrays)
    {
        auto array = std::make_unique<ArrayStep>();
        ArrayStep& A = *array;
        A.channels = source.rechannel_.get_out_channels();
        A.head_width = source.head_width_;
        A.head_size = source.head_rechannel_.get_out_channels();
        A.rechannel = pointwise(k_, source.rechannel_);
        A.head_rechannel = dilated(k_, source.head_rechannel_, nullptr);
        A.layers.reserve(source.layers_.size());
        for (const Layer& layer : source.layers_)
        {
            A.layers.emplace_back();
            LayerStep& L = A.layers.back();
            L.C = layer.conv_.get_in_channels();
            L.B = layer.bottleneck_;
            L.gating = layer.gating_mode_;
            L.GB = (L.gating == GatingMode::NONE ? 1 : 2) * L.B;
            L.S = layer.input_mixin_.get_in_channels();

            // The layer's FiLMs are listed in FiLMIndex order.
            const FiLM* films[8] = {layer.conv_pre_film_.get(),       layer.conv_post_film_.get(),
                                    layer.input_mixin_pre_film_.get(), layer.input_mixin_post_film_.get(),
                                    layer.activation_pre_film_.get(),  layer.activation_post_film_.get(),
                                    layer.layer1x1_post_film_.get(),   layer.head1x1_post_film_.get()};
            for (int f = 0; f < 8; ++f)
                if (films[f] != nullptr)
                {
                    L.films[f].active = true;
                    L.films[f].shift = films[f]->shift_;
                    L.films[f].width = films[f]->input_dim_;
                    L.films[f].conv = pointwise(k_, films[f]->conv_);
                }

            // The mixin can only be folded into the dilated product when both are dense and no
            // FiLM must act on the convolution output or the mixin alone before they are summed.
            L.mixin_fused = !layer.conv_.is_depthwise() && !layer.input_mixin_.is_depthwise()
                            && !L.films[kConvPost].active && !L.films[kMixinPre].active
                            && !L.films[kMixinPost].active;
            L.conv = dilated(k_, layer.conv_, L.mixin_fused ? &layer.input_mixin_ : nullptr);
            if (!L.mixin_fused)
                L.mixin = pointwise(k_, layer.input_mixin_);

            L.primary = activation_of(layer.activation_);
            // Only gated and blended layers have a secondary activation; otherwise it stays
            // default.
            if (layer.gating_)
                L.secondary = activation_of(layer.gating_->secondary());
            if (layer.blending_)
                L.secondary = activation_of(layer.blending_->secondary());

            L.has_layer1x1 = layer.layer1x1_ != nullptr;
            if (L.has_layer1x1)
                L.layer1x1 = pointwise(k_, *layer.layer1x1_);
            L.has_head1x1 = layer.head1x1_ != nullptr;
            if (L.has_head1x1)
                L.head1x1 = pointwise(k_, *layer.head1x1_);

            // The activation is fused only when the product's output is the finished
            // pre-activation, there is no second half and the kernel table can fuse this kind.
            L.fuse_activation = L.mixin_fused && L.gating == GatingMode::NONE && !L.films[kActivationPre].active
                                && L.primary.vector && kernels::fusable(L.primary.params.kind);
            // The head takes the fused activation output only when there is no head1x1 and no FiLM
            // changes it afterwards.
            L.fuse_head = L.fuse_activation && !L.has_head1x1 && !L.films[kActivationPost].active;
            // The layer1x1 becomes the product's second output only when the activation output
            // reaches it unchanged, it is dense, and the pre-activation has at most 64 rows.
            L.fuse_layer1x1 = L.fuse_activation && !L.films[kActivationPost].active && L.has_layer1x1
                              && !L.layer1x1.depthwise && !L.films[kLayer1x1Post].active && L.GB <= 64;
        }
        A.conv_pre_film = !A.layers.empty() && A.layers.front().films[kConvPre].active;
        arrays_.push_back(std::move(array));
    }

    // Without a head, the last array's head rechannel gives the network's output.
    out_channels_ = arrays_.back()->head_size;
    if (head != nullptr)
    {
        head_ = std::make_unique<HeadStep>();
        for (std::size_t i = 0; i < head->convs_.size(); ++i)
        {
            head_->convs.push_back(dilated(k_, head->convs_[i], nullptr));
            head_->activations.push_back(activation_of(head->activations_[i]));
        }
        head_->rings.resize(head->convs_.size());
        out_channels_ = head->get_out_channels();
    }
}

Plan::~Plan() = default;

void Plan::SetMaxBufferSize(int m)
{
    max_frames_ = m;
    // The maxima start at 1, so every shared buffer has at least one row or column.
    int depth = 1, taps = 1, pre = 1, bottleneck = 1, film = 1, condition = 1, product = 1;
    // depth sizes the row-pointer list rows_, and taps sizes the tap views in taps_.
    auto conv_needs = [&](const Conv& c) {
        depth = std::max(depth, c.depth());
        taps = std::max(taps, c.taps);
    };

    input_.reset(in_channels_, m);
    input_rows_.resize(static_cast<std::size_t>(in_channels_));
    // These per-row pointers feed the condition model, whose interface takes arrays of rows.
    for (int c = 0; c < in_channels_; ++c)
        input_rows_[static_cast<std::size_t>(c)] = input_.row(c);
    condition_.reset(condition_rows_, m);
    condition_out_rows_.resize(static_cast<std::size_t>(condition_rows_));
    for (int c = 0; c < condition_rows_; ++c)
        condition_out_rows_[static_cast<std::size_t>(c)] = condition_.row(c);
    condition = std::max(condition, condition_rows_);

    for (std::size_t a = 0; a < arrays_.size(); ++a)
    {
        ArrayStep& A = *arrays_[a];
        conv_needs(A.rechannel);
        conv_needs(A.head_rechannel);
        for (LayerStep& L : A.layers)
        {
            conv_needs(L.conv);
            // Unused steps keep default Conv values, so their depth is 0 and they do not raise any
            // maximum.
            conv_needs(L.mixin);
            conv_needs(L.layer1x1);
            conv_needs(L.head1x1);
            for (const FiLMStep& f : L.films)
                if (f.active)
                {
                    conv_needs(f.conv);
                    // This uses the FiLM convolution's rows, which are doubled by a shift.
                    film = std::max(film, f.conv.rows);
                }
            pre = std::max(pre, L.GB);
            bottleneck = std::max(bottleneck, L.B);
            // product_out_ holds a layer1x1 output (C rows) or a head1x1 output before its
            // post-FiLM.
            product = std::max({product, L.C, L.has_head1x1 ? L.head1x1.rows : 1});
            // A ring holds the C input rows of the current block plus the convolution's look-back
            // history.
            L.ring.reset(L.C, L.conv.lookback(), m);
        }
        A.head.reset(A.head_width, A.head_rechannel.lookback(), m);
        // These blocks get zero rows when nothing uses them: raw_input without conv_pre_film, and
        // output in the last array.
        A.raw_input.reset(A.conv_pre_film ? A.channels : 0, m);
        A.output.reset(a + 1 < arrays_.size() ? A.channels : 0, m);
    }
    int outputs = std::max(out_channels_, arrays_.back()->head_size);
    if (head_)
        for (std::size_t i = 0; i < head_->convs.size(); ++i)
        {
            const Conv& c = head_->convs[i];
            conv_needs(c);
            head_->rings[i].reset(c.in, c.lookback(), m);
            outputs = std::max(outputs, c.rows);
        }

    output_.reset(outputs, m);
    pre_activation_.reset(pre, m);
    // This holds the raw top half that a blended layer mixes back in.
    raw_.reset(bottleneck, m);
    // This holds the condition after input_mixin_pre_film and so needs the condition's row count.
    film_out_.reset(condition, m);
    film_params_.reset(film, m);
    mixin_out_.reset(pre, m);
    product_out_.reset(product, m);
    rows_.assign(static_cast<std::size_t>(depth), nullptr);
    taps_.assign(static_cast<std::size_t>(taps), Rows{});
}

// ---- running --------------------------------------------------------------------------

void Plan::run_conv_(const Conv& c, const Rows* sources, const Rows* extra, float* y, std::ptrdiff_t y_stride, int n,
                     const float* init, std::ptrdiff_t init_stride, const ActParams* act, float* head,
                     std::ptrdiff_t head_stride, const Second* second)
{
    // The depthwise kernel takes one source per tap and the per-channel weights.
    if (c.depthwise)
    {
        kernels::Depthwise d;
        d.y = y;
        d.y_stride = y_stride;
        d.rows = c.rows;
        d.frames = n;
        d.weights = c.per_channel.data();
        d.sources = sources;
        d.taps = c.taps;
        d.bias = c.bias_data();
        d.init = init;
        d.init_stride = init_stride;
        k_.depthwise(d);
        return;
    }
    // This lists, for each tap, its `in` row pointers and then the mixin's. With 3 taps of 16 rows
    // these are rows_[0..47], and the mixin starts at rows_[48].
    const float** p = rows_.data();
    for (int t = 0; t < c.taps; ++t)
        p = planar::append_rows(p, sources[t].data, sources[t].stride, c.in);
    if (c.extra > 0)
        planar::append_rows(p, extra->data, extra->stride, c.extra);
    kernels::Product pr;
    pr.y = y;
    pr.y_stride = y_stride;
    pr.rows = c.rows;
    pr.frames = n;
    pr.weights = c.packed.data();
    pr.x = rows_.data();
    pr.depth = c.depth();
    pr.bias = c.bias_data();
    // When init is set, the product is added onto that block. The residual (x + layer1x1) and the
    // unfused mixin added onto z use this.
    pr.init = init;
    pr.init_stride = init_stride;
    if (act != nullptr)
        pr.act = *act;
    pr.head = head;
    pr.head_stride = head_stride;
    // The second product is the layer1x1, which turns the fused activation into x +
    // layer1x1(activation) in the same call.
    if (second != nullptr)
    {
        pr.y2 = second->y;
        pr.y2_stride = second->y_stride;
        pr.rows2 = second->conv->rows;
        pr.weights2 = second->conv->packed.data();
        pr.bias2 = second->conv->bias_data();
        pr.init2 = second->init;
        pr.init2_stride = second->init_stride;
    }
    k_.product(pr);
}

void Plan::run_film_(const FiLMStep& f, const Rows& condition, float* y, std::ptrdiff_t y_stride, const float* x,
                     std::ptrdiff_t x_stride, int n)
{
    // film_params_ gets the scale rows first and the shift rows starting at row `width`.
    run_conv_(f.conv, &condition, nullptr, film_params_.data(), film_params_.stride(), n);
    const float* shift = f.shift ? film_params_.row(f.width) : nullptr;
    // y = x x scale (+ shift). y and x may be the same block when the modulation is done in place.
    k_.modulate(y, y_stride, x, x_stride, film_params_.data(), film_params_.stride(), shift, film_params_.stride(),
                f.width, n);
}

void Plan::activate_(const Activation& a, float* data, std::ptrdiff_t stride, int rows, int n, bool flat_order)
{
    if (a.vector)
    {
        k_.activate(a.params, data, stride, rows, n);
        return;
    }
    if (!a.slopes.empty())
    {
        // A PReLU: in flat order (the values of a column-major block one
        // after another) value j takes slope j mod the slope count, which
        // for whole columns is a slope per row only when the count divides
        // the rows; frame by frame it is slope r mod the count for row r.
        const int count = static_cast<int>(a.slopes.size());
        // With 3 slopes and 6 rows, both orders give row r the slope r % 3, so each row can run as
        // a leaky ReLU.
        if (!flat_order || rows % count == 0)
        {
            for (int r = 0; r < rows; ++r)
            {
                ActParams p;
                p.kind = Act::LeakyReLU;
                p.slope = a.slopes[static_cast<std::size_t>(r % count)];
                k_.activate(p, data + r * stride, stride, 1, n);
            }
            return;
        }
        // For 4 rows and 3 slopes, the value at frame 1, row 0 has flat index 4 and takes slope 1.
        for (int r = 0; r < rows; ++r)
        {
            float* row = data + r * stride;
            for (int j = 0; j < n; ++j)
            {
                const float x = row[j];
                const long index = static_cast<long>(j) * rows + r;
                row[j] = x > 0.0f ? x : a.slopes[static_cast<std::size_t>(index % count)] * x;
            }
        }
        return;
    }
    // A row of a planar block is contiguous, so the object is applied one row at a time.
    for (int r = 0; r < rows; ++r)
        a.object->apply(data + r * stride, n);
}

void Plan::process(float** input, float** output, int n, float head_scale, DSP* condition_dsp)
{
    // n must not exceed the width given to SetMaxBufferSize.
    if (n <= 0)
        return;
    // The input is copied into a block of its own, so every source has the same planar layout.
    for (int c = 0; c < in_channels_; ++c)
        std::memcpy(input_.row(c), input[c], static_cast<std::size_t>(n) * sizeof(float));
    const Rows in = {input_.data(), input_.stride(), in_channels_};
    // Without a condition model, the input is the condition.
    Rows condition = in;
    if (condition_dsp != nullptr)
    {
        condition_dsp->process(input_rows_.data(), condition_out_rows_.data(), n);
        condition = {condition_.data(), condition_.stride(), condition_rows_};
    }

    ArrayStep& first = *arrays_.front();
    // Only the first array's accumulator is cleared. Each later one is overwritten by the previous
    // array's head rechannel before its layers add to it.
    clear_rows(first.head.block(), first.head.stride(), first.head_width, n);
    for (std::size_t a = 0; a < arrays_.size(); ++a)
        run_array_(a, a == 0 ? in : arrays_[a - 1]->output.view(), condition, n);

    run_head_(head_scale, n);
    // Copies out out_channels_ rows.
    for (int c = 0; c < out_channels_; ++c)
        std::memcpy(output[c], output_.row(c), static_cast<std::size_t>(n) * sizeof(float));
}

void Plan::run_array_(std::size_t index, const Rows& input, const Rows& condition, int n)
{
    ArrayStep& A = *arrays_[index];
    const bool last = index + 1 == arrays_.size();

    // The first layer's input: into its history, or beside it when the
    // history holds the conv_pre_film modulation.
    float* first = nullptr;
    std::ptrdiff_t first_stride = 0;
    // An array without layers passes its rechannel straight to the next array, and in the last
    // array that output is read by nothing.
    if (A.layers.empty())
    {
        if (!last)
        {
            first = A.output.data();
            first_stride = A.output.stride();
        }
    }
    else if (A.conv_pre_film)
    {
        first = A.raw_input.data();
        first_stride = A.raw_input.stride();
    }
    else
    {
        first = A.layers.front().ring.block();
        first_stride = A.layers.front().ring.stride();
    }
    // The rechannel is skipped when nothing would read its result.
    if (first != nullptr)
        run_conv_(A.rechannel, &input, nullptr, first, first_stride, n);

    for (std::size_t l = 0; l < A.layers.size(); ++l)
    {
        // This is where layer l writes its residual, which is the next layer's input.
        float* destination = nullptr;
        std::ptrdiff_t destination_stride = 0;
        if (l + 1 < A.layers.size())
        {
            // With conv_pre_film, every layer's raw input lives in raw_input, and each layer
            // writes the next one's raw input there.
            if (A.conv_pre_film)
            {
                destination = A.raw_input.data();
                destination_stride = A.raw_input.stride();
            }
            else
            {
                destination = A.layers[l + 1].ring.block();
                destination_stride = A.layers[l + 1].ring.stride();
            }
        }
        else if (!last)
        {
            // The last layer's output feeds the next array; the last array's
            // is read by nothing.
            destination = A.output.data();
            destination_stride = A.output.stride();
        }
        run_layer_(A, l, condition, destination, destination_stride, n);
    }

    // The head rechannel: into the next array's head accumulator, or the
    // network's head output.
    A.head.settle(n);
    // Tap t reads dilation x (taps - 1 - t) frames back, so tap 0 is the oldest. With 3 taps and
    // dilation 2 the offsets are 4, 2 and 0.
    const Conv& h = A.head_rechannel;
    for (int t = 0; t < h.taps; ++t)
        taps_[static_cast<std::size_t>(t)] = A.head.rows_at(h.dilation * (h.taps - 1 - t));
    // The last array writes the network output. Any other array writes, without adding, the next
    // array's accumulator, which starts that accumulator's values.
    if (last)
        run_conv_(h, taps_.data(), nullptr, output_.data(), output_.stride(), n);
    else
    {
        planar::Ring& next = arrays_[index + 1]->head;
        run_conv_(h, taps_.data(), nullptr, next.block(), next.stride(), n);
    }
    // The ring moves forward only after the taps of this block have been read.
    A.head.advance(n);
}

void Plan::run_layer_(ArrayStep& A, std::size_t index, const Rows& condition, float* destination,
                      std::ptrdiff_t destination_stride, int n)
{
    LayerStep& L = A.layers[index];
    const int B = L.B;

    // The layer input x.
    const float* x;
    std::ptrdiff_t xs;
    // The ring keeps the modulated input as the convolution's history, while x stays raw for the
    // residual.
    if (A.conv_pre_film)
    {
        x = A.raw_input.data();
        xs = A.raw_input.stride();
        run_film_(L.films[kConvPre], condition, L.ring.block(), L.ring.stride(), x, xs, n);
    }
    else
    {
        x = L.ring.block();
        xs = L.ring.stride();
    }
    // settle must come before the taps are read from the ring.
    L.ring.settle(n);

    // Pre-activation: taps (and the mixin, when fused) in one product.
    float* z = pre_activation_.data();
    const std::ptrdiff_t zs = pre_activation_.stride();
    float* head = A.head.block();
    const std::ptrdiff_t hs = A.head.stride();
    for (int t = 0; t < L.conv.taps; ++t)
        taps_[static_cast<std::size_t>(t)] = L.ring.rows_at(L.conv.dilation * (L.conv.taps - 1 - t));
    ActParams fused;
    if (L.fuse_activation)
        fused = L.primary.params;
    // The residual in the same call where nothing comes between the
    // activation and the layer1x1.
    const bool residual_fused = L.fuse_layer1x1 && destination != nullptr;
    if (residual_fused)
    {
        Second second{&L.layer1x1, destination, destination_stride, x, xs};
        // The condition is passed as the extra source, and it is only read when the mixin is
        // fused.
        run_conv_(L.conv, taps_.data(), &condition, z, zs, n, nullptr, 0, &fused, L.fuse_head ? head : nullptr, hs,
                  &second);
    }
    else
        run_conv_(L.conv, taps_.data(), &condition, z, zs, n, nullptr, 0, &fused, L.fuse_head ? head : nullptr, hs);
    // This and the unfused mixin below only happen when mixin_fused is false, which keeps the FiLM
    // and the mixin sum in the right order.
    if (L.films[kConvPost].active)
        run_film_(L.films[kConvPost], condition, z, zs, z, zs, n);
    if (!L.mixin_fused)
    {
        Rows source = condition;
        if (L.films[kMixinPre].active)
        {
            run_film_(L.films[kMixinPre], condition, film_out_.data(), film_out_.stride(), condition.data,
                      condition.stride, n);
            source = {film_out_.data(), film_out_.stride(), condition.count};
        }
        // A post-FiLM needs the mixin output alone, so it is built in mixin_out_ and added
        // afterwards. Otherwise the mixin is added onto z directly through init.
        if (L.films[kMixinPost].active)
        {
            run_conv_(L.mixin, &source, nullptr, mixin_out_.data(), mixin_out_.stride(), n);
            run_film_(L.films[kMixinPost], condition, mixin_out_.data(), mixin_out_.stride(), mixin_out_.data(),
                      mixin_out_.stride(), n);
            k_.add(z, zs, mixin_out_.data(), mixin_out_.stride(), L.GB, n);
        }
        else
            run_conv_(L.mixin, &source, nullptr, z, zs, n, z, zs);
    }
    if (L.films[kActivationPre].active)
        run_film_(L.films[kActivationPre], condition, z, zs, z, zs, n);

    // Activation; the head takes the activation output unless there is a
    // head1x1.
    const bool head_takes_activation = !L.has_head1x1;
    bool head_done = L.fuse_head;
    // When nothing changes the activation output afterwards, multiply and blend add it to the head
    // in the same pass.
    const bool head_in_pass = head_takes_activation && !head_done && !L.films[kActivationPost].active;
    float* bottom = z + B * zs;
    switch (L.gating)
    {
    case GatingMode::NONE:
        // This uses flat order, the same as Layer applying its activation to the whole block.
        if (!L.fuse_activation)
            activate_(L.primary, z, zs, B, n, true);
        break;
    case GatingMode::GATED:
        activate_(L.primary, z, zs, B, n, false);
        activate_(L.secondary, bottom, zs, B, n, false);
        k_.multiply(z, zs, bottom, zs, B, n, head_in_pass ? head : nullptr, hs);
        head_done = head_done || head_in_pass;
        break;
    case GatingMode::BLENDED:
        // The raw top half is saved because the primary activation overwrites z and the blend
        // needs both values.
        copy_rows(raw_.data(), raw_.stride(), z, zs, B, n);
        activate_(L.primary, z, zs, B, n, false);
        activate_(L.secondary, bottom, zs, B, n, false);
        k_.blend(z, zs, raw_.data(), raw_.stride(), bottom, zs, B, n, head_in_pass ? head : nullptr, hs);
        head_done = head_done || head_in_pass;
        break;
    }
    if (L.films[kActivationPost].active)
        run_film_(L.films[kActivationPost], condition, z, zs, z, zs, n);
    // The head is added after activation_post_film, so it sees the modulated output.
    if (head_takes_activation && !head_done)
        k_.add(head, hs, z, zs, B, n);

    // The activation output is the top B rows of z.
    const Rows activation = {z, zs, B};

    // Residual: x + layer1x1(activation), written where the next layer reads
    // its input.
    if (destination != nullptr && !residual_fused)
    {
        if (!L.has_layer1x1)
            copy_rows(destination, destination_stride, x, xs, L.C, n);
        else if (L.films[kLayer1x1Post].active)
        {
            // A post-FiLM needs the layer1x1 output alone, so it goes through product_out_ and is
            // then added onto a copy of x.
            run_conv_(L.layer1x1, &activation, nullptr, product_out_.data(), product_out_.stride(), n);
            run_film_(L.films[kLayer1x1Post], condition, product_out_.data(), product_out_.stride(),
                      product_out_.data(), product_out_.stride(), n);
            copy_rows(destination, destination_stride, x, xs, L.C, n);
            k_.add(destination, destination_stride, product_out_.data(), product_out_.stride(), L.C, n);
        }
        else
            run_conv_(L.layer1x1, &activation, nullptr, destination, destination_stride, n, x, xs);
    }

    if (L.has_head1x1)
    {
        if (L.films[kHead1x1Post].active)
        {
            run_conv_(L.head1x1, &activation, nullptr, product_out_.data(), product_out_.stride(), n);
            run_film_(L.films[kHead1x1Post], condition, product_out_.data(), product_out_.stride(),
                      product_out_.data(), product_out_.stride(), n);
            k_.add(head, hs, product_out_.data(), product_out_.stride(), L.head1x1.rows, n);
        }
        else
            run_conv_(L.head1x1, &activation, nullptr, head, hs, n, head, hs);
    }
    // The ring moves forward only after every read of this block's taps.
    L.ring.advance(n);
}

void Plan::run_head_(float head_scale, int n)
{
    const ArrayStep& last = *arrays_.back();
    // Without a head, the last array's output in output_ is only scaled in place.
    if (!head_)
    {
        for (int c = 0; c < out_channels_; ++c)
        {
            float* row = output_.row(c);
            for (int f = 0; f < n; ++f)
                row[f] = head_scale * row[f];
        }
        return;
    }
    // The scaled head output, activated, through each convolution in turn;
    // every convolution keeps its (activated) input as history.
    const std::size_t count = head_->convs.size();
    {
        // The first convolution's ring takes the scaled output of the last array's head_size rows.
        planar::Ring& ring = head_->rings[0];
        for (int c = 0; c < last.head_size; ++c)
        {
            const float* from = output_.row(c);
            float* to = ring.block() + c * ring.stride();
            for (int f = 0; f < n; ++f)
                to[f] = head_scale * from[f];
        }
    }
    for (std::size_t i = 0; i < count; ++i)
    {
        planar::Ring& ring = head_->rings[i];
        const Conv& c = head_->convs[i];
        // The activation runs in the ring before settle, so the history keeps activated values.
        activate_(head_->activations[i], ring.block(), ring.stride(), c.in, n, true);
        ring.settle(n);
        for (int t = 0; t < c.taps; ++t)
            taps_[static_cast<std::size_t>(t)] = ring.rows_at(c.dilation * (c.taps - 1 - t));
        // Each convolution writes the next convolution's ring, and the final convolution writes
        // output_.
        if (i + 1 < count)
        {
            planar::Ring& next = head_->rings[i + 1];
            run_conv_(c, taps_.data(), nullptr, next.block(), next.stride(), n);
        }
        else
            run_conv_(c, taps_.data(), nullptr, output_.data(), output_.stride(), n);
        ring.advance(n);
    }
}
} // namespace detail
} // namespace wavenet
} // namespace nam
