/*
 * Builds narrowed WaveNet models from one full weight list and switches between them while audio
 * plays. narrow_layer_array_params shrinks each layer array to a chosen width, and narrow_weights
 * walks the full weights in storage order, keeping the values the narrow shape uses.
 * SlimmableWavenet keeps every built network in built_, and publishes the playing one through
 * live_ and a waiting one through pending_. A control thread builds and stages a network, and
 * process() on the audio thread takes it. Serial numbers tell which records can no longer be
 * reached and may be freed.
 */
#include "nam/slimmable.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>

#include "nam/config_checks.h"
#include "nam/get_dsp.h"

namespace nam
{
namespace slimmable_wavenet
{
namespace
{
using nlohmann::json;
using wavenet::GatingMode;
using wavenet::LayerArrayParams;

// The DSP base is built with the last array's head size as its output count, so an empty list
// throws before any member is set.
int last_head_size(const std::vector<LayerArrayParams>& params)
{
    if (params.empty())
        throw std::runtime_error("SlimmableWavenet: at least one layer array is needed");
    return params.back().head_size;
}

// Copies the values of the full weight list that lie inside the narrow shape,
// walking the list in stream order.
class Slicer
{
public:
    // Holds references only, so both vectors must outlive it; each call continues where the
    // previous one stopped.
    Slicer(const std::vector<float>& full, std::vector<float>& narrow) : full_(full), narrow_(narrow) {}

    // A matrix stored row after row (one row per output, each row its inputs
    // in order, each input with all its taps): keeps rows below keep_rows
    // and inputs below keep_cols.
    void matrix(long rows, long cols, long taps, long keep_rows, long keep_cols)
    {
        // The bounds check comes first, so the loop below never reads past the end of the list.
        need(rows * cols * taps);
        for (long o = 0; o < rows; ++o)
            for (long i = 0; i < cols; ++i)
                for (long k = 0; k < taps; ++k)
                {
                    // Every value is consumed, kept or not, so the position stays on the full
                    // layout. Example: rows 4, cols 3, taps 2, keeping 2 rows and 2 inputs, reads
                    // 24 values and keeps 8.
                    const float value = full_[position_++];
                    if (o < keep_rows && i < keep_cols)
                        narrow_.push_back(value);
                }
    }

    void bias(long count, long keep) { matrix(count, 1, 1, keep, 1); }
    void copy(long count) { matrix(count, 1, 1, count, 1); }

private:
    void need(long count)
    {
        // position_ never exceeds the size, because each read follows this check, so the
        // subtraction cannot wrap.
        if (count < 0 || static_cast<std::size_t>(count) > full_.size() - position_)
            throw std::runtime_error("SlimmableWavenet: the weight list ended while slicing the network");
    }

    const std::vector<float>& full_;
    std::vector<float>& narrow_;
    // Index of the next unread value in full_.
    std::size_t position_ = 0;
};

// Rejects every setting whose weight layout the walk in narrow_weights does not model, before any
// value of that array is sliced.
void check_sliceable(const LayerArrayParams& a)
{
    if (a.head_kernel_size != 1)
        throw std::runtime_error(
            "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 is not "
            "implemented)");
    if (a.groups_input != 1)
        throw std::runtime_error("SlimmableWavenet: groups_input > 1 not supported");
    if (a.groups_input_mixin != 1)
        throw std::runtime_error("SlimmableWavenet: groups_input_mixin > 1 not supported");
    if (a.layer1x1.active && a.layer1x1.groups != 1)
        throw std::runtime_error("SlimmableWavenet: layer1x1 groups > 1 not supported");
    if (a.head1x1.active && a.head1x1.groups != 1)
        throw std::runtime_error("SlimmableWavenet: head1x1 groups > 1 not supported");
    // The walk treats every FiLM convolution as ungrouped.
    for (const auto* film : {&a.conv_pre_film, &a.conv_post_film, &a.input_mixin_pre_film, &a.input_mixin_post_film,
                             &a.activation_pre_film, &a.activation_post_film, &a.layer1x1_post_film,
                             &a.head1x1_post_film})
        if (film->active && film->groups != 1)
            throw std::runtime_error("SlimmableWavenet: FiLM groups > 1 not supported");
}

std::vector<int> read_allowed_channels(const json& array, const LayerArrayParams& params)
{
    std::vector<int> allowed;
    // An entry that is not an object, or has no slimmable object, gives an empty list; that array
    // then keeps its full width.
    if (!array.is_object())
        return allowed;
    const auto slimmable = array.find("slimmable");
    if (slimmable == array.end() || !slimmable->is_object())
        return allowed;

    std::string method;
    const auto method_it = slimmable->find("method");
    if (method_it != slimmable->end())
    {
        if (!method_it->is_string())
            throw_type_error(*method_it, "string", "method");
        method = method_it->get<std::string>();
    }
    if (method != wavenet::SLIMMABLE_METHOD)
        throw std::runtime_error("SlimmableWavenet: unsupported slimmable method '" + method + "'");

    const auto kwargs = slimmable->find("kwargs");
    if (kwargs != slimmable->end() && kwargs->is_object() && kwargs->contains("allowed_channels"))
    {
        const json& list = kwargs->at("allowed_channels");
        if (!list.is_array())
            throw_type_error(list, "array", "allowed_channels");
        // Each entry must be an integer from 1 to the channel limit; the constructor checks their
        // order and the last entry.
        for (const json& entry : list)
            allowed.push_back(checked_int(entry, "allowed_channels", 1, limits::max_channels));
        return allowed;
    }
    // With no allowed_channels list, every width from 1 to the full count is allowed.
    for (int width = 1; width <= params.channels; ++width)
        allowed.push_back(width);
    return allowed;
}
} // namespace

// ---- narrow shapes ------------------------------------------------------------------

std::vector<LayerArrayParams> narrow_layer_array_params(const std::vector<LayerArrayParams>& full,
                                                        const std::vector<int>& widths)
{
    if (widths.size() != full.size())
        throw std::invalid_argument("SlimmableWavenet: one width per layer array is needed");
    std::vector<LayerArrayParams> narrow = full;
    for (std::size_t i = 0; i < full.size(); ++i)
    {
        const LayerArrayParams& a = full[i];
        const int c = widths[i];
        if (c < 1 || c > a.channels)
            throw std::invalid_argument("SlimmableWavenet: width " + std::to_string(c) + " of layer array "
                                        + std::to_string(i) + " must be between 1 and "
                                        + std::to_string(a.channels));
        LayerArrayParams& n = narrow[i];
        n.channels = c;
        // With layer1x1 the bottleneck shrinks in proportion, rounded down and at least 1.
        // Example: bottleneck 16 of 32 channels at width 8 gives 4. Without layer1x1 the
        // bottleneck follows the width.
        n.bottleneck = a.layer1x1.active ? std::max(1, (a.bottleneck * c) / a.channels) : c;
        // Arrays chain. Each takes the width of the one before as its input, and the first keeps
        // the model's input size. Each head size becomes the next array's width, and the last
        // keeps the full one.
        n.input_size = i == 0 ? a.input_size : widths[i - 1];
        n.head_size = i + 1 < full.size() ? widths[i + 1] : a.head_size;
    }
    return narrow;
}

std::vector<float> narrow_weights(const std::vector<LayerArrayParams>& full, const std::vector<int>& widths,
                                  const std::vector<float>& full_weights)
{
    // These are the same narrow shapes the network is built from, so the kept counts match it.
    const std::vector<LayerArrayParams> narrow = narrow_layer_array_params(full, widths);
    std::vector<float> result;
    Slicer slice(full_weights, result);

    for (std::size_t a_index = 0; a_index < full.size(); ++a_index)
    {
        const LayerArrayParams& a = full[a_index];
        const LayerArrayParams& n = narrow[a_index];
        check_sliceable(a);

        const long C = a.channels, B = a.bottleneck, S = a.condition_size, O = a.head1x1.out_channels;
        const long c = n.channels, b = n.bottleneck;

        // The calls below follow the order of the weight list; moving one shifts every later
        // value.
        slice.matrix(C, a.input_size, 1, c, n.input_size); // input rechannel
        for (std::size_t j = 0; j < a.dilations.size(); ++j)
        {
            // Gating doubles the convolution's rows, both the full count and the kept one.
            const bool doubled = a.gating_modes[j] != GatingMode::NONE;
            const long R = doubled ? 2 * B : B;
            const long r = doubled ? 2 * b : b;
            slice.matrix(R, C, a.kernel_sizes[j], r, c); // dilated convolution
            slice.bias(R, r);
            // The condition input is never narrowed, so all S inputs are kept.
            slice.matrix(R, S, 1, r, S); // input mixin
            if (a.layer1x1.active)
            {
                slice.matrix(C, B, 1, c, b);
                slice.bias(C, c);
            }
            if (a.head1x1.active)
            {
                // The head 1x1 keeps all O outputs; only its inputs follow the narrow bottleneck.
                slice.matrix(O, B, 1, O, b);
                slice.bias(O, O);
            }
            // The FiLMs in stream order, each with the width it modulates
            // (full, narrow); -1: copied whole.
            const struct
            {
                const wavenet::_FiLMParams& film;
                bool present;
                long D, d;
            } films[] = {
                {a.conv_pre_film, true, C, c},
                {a.conv_post_film, true, R, r},
                {a.input_mixin_pre_film, true, S, -1},
                {a.input_mixin_post_film, true, R, r},
                {a.activation_pre_film, true, R, r},
                {a.activation_post_film, true, B, b},
                {a.layer1x1_post_film, a.layer1x1.active, C, c},
                {a.head1x1_post_film, a.head1x1.active, O, -1},
            };
            for (const auto& f : films)
            {
                if (!f.present || !f.film.active)
                    continue;
                // A FiLM with shift has twice the rows, for scale and shift; a width of -1 keeps
                // them all.
                const long m = f.film.shift ? 2 : 1;
                const long keep = f.d < 0 ? m * f.D : m * f.d;
                // Each FiLM maps the S condition inputs to its rows, so only rows are cut.
                slice.matrix(m * f.D, S, 1, keep, S);
                slice.bias(m * f.D, keep);
            }
        }
        // The head rechannel reads the head 1x1 outputs when that layer is active, and otherwise
        // the bottleneck, narrowed to b.
        const long P = a.head1x1.active ? O : B;
        slice.matrix(a.head_size, P, 1, n.head_size, a.head1x1.active ? O : b); // head rechannel
        if (a.head_bias)
            slice.bias(a.head_size, n.head_size);
    }
    // One value after all arrays is taken whole; a list that ends before it throws.
    slice.copy(1); // head scale
    return result;
}

// ---- config ---------------------------------------------------------------------------

SlimmableWavenetConfig::SlimmableWavenetConfig(nlohmann::json config) : config_(std::move(config)) {}

std::unique_ptr<DSP> SlimmableWavenetConfig::create(std::vector<float> weights, double sampleRate)
{
    // The network settings may sit under a model key or form the whole object.
    const json& W = config_.is_object() && config_.contains("model") ? config_.at("model") : config_;
    // Every check of the WaveNet reader; each network builds its own
    // condition model later, so the one built here is dropped.
    wavenet::WaveNetConfig parsed = wavenet::parse_config_json(W, sampleRate);
    parsed.condition_dsp.reset();

    std::vector<std::vector<int>> allowed;
    // at() throws if the config has fewer layer entries than there are parsed arrays.
    const json& layers = W.at("layers");
    for (std::size_t i = 0; i < parsed.layer_array_params.size(); ++i)
        allowed.push_back(read_allowed_channels(layers.at(i), parsed.layer_array_params[i]));

    // A missing or null condition gives a null json, which the model reads as no condition
    // network.
    json condition = W.contains("condition_dsp") && !W.at("condition_dsp").is_null() ? W.at("condition_dsp") : json();

    return std::make_unique<SlimmableWavenet>(std::move(parsed.layer_array_params), std::move(allowed),
                                              parsed.in_channels, parsed.head_scale, parsed.with_head,
                                              std::move(condition), std::move(weights), sampleRate);
}

// The sample rate is not needed here; create receives it.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double /*sampleRate*/)
{
    return std::make_unique<SlimmableWavenetConfig>(config);
}

// ---- model ----------------------------------------------------------------------------

SlimmableWavenet::SlimmableWavenet(std::vector<LayerArrayParams> layer_array_params,
                                   std::vector<std::vector<int>> per_array_allowed_channels, int in_channels,
                                   float head_scale, bool with_head, nlohmann::json condition_dsp,
                                   std::vector<float> weights, double expected_sample_rate)
    : DSP(in_channels, last_head_size(layer_array_params), expected_sample_rate),
      layer_array_params_(std::move(layer_array_params)),
      per_array_allowed_channels_(std::move(per_array_allowed_channels)), head_scale_(head_scale),
      with_head_(with_head), condition_dsp_(std::move(condition_dsp)), full_weights_(std::move(weights))
{
    if (per_array_allowed_channels_.size() != layer_array_params_.size())
        throw std::runtime_error(
            "SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");
    bool any = false;
    for (std::size_t i = 0; i < layer_array_params_.size(); ++i)
    {
        const std::vector<int>& allowed = per_array_allowed_channels_[i];
        if (allowed.empty())
            continue;
        any = true;
        // The order must be strictly ascending, so duplicates throw too.
        for (std::size_t k = 1; k < allowed.size(); ++k)
            if (allowed[k] <= allowed[k - 1])
                throw std::runtime_error("SlimmableWavenet: allowed_channels must be sorted ascending");
        // With the full count last, a size of 1 maps to the full width of that array.
        if (allowed.back() != layer_array_params_[i].channels)
            throw std::runtime_error("SlimmableWavenet: last allowed_channels entry must equal the full channel count "
                                     "for that array");
        if (allowed.front() < 1)
            throw std::runtime_error("SlimmableWavenet: allowed_channels entries must be at least 1");
    }
    // Arrays with empty lists keep their width, but at least one array must be slimmable.
    if (!any)
        throw std::runtime_error("SlimmableWavenet: at least one layer array must have allowed_channels");
    if (with_head_)
        throw std::runtime_error("SlimmableWavenet: post-stack head is not supported");

    for (const auto& a : layer_array_params_)
        full_widths_.push_back(a.channels);
    // Starts at full width, so the model plays before any SetSlimmableSize call.
    _rebuild_model(full_widths_);
}

SlimmableWavenet::~SlimmableWavenet() = default;

// Every read-modify-write of pending_ uses acq_rel, so a network built and prepared before it is
// staged is fully visible to the thread that takes it.
SlimmableWavenet::StagedSlimModel* SlimmableWavenet::_pending_load_acquire() const
{
    return pending_.load(std::memory_order_acquire);
}

SlimmableWavenet::StagedSlimModel* SlimmableWavenet::_pending_exchange_take_acq_rel()
{
    return pending_.exchange(nullptr, std::memory_order_acq_rel);
}

SlimmableWavenet::StagedSlimModel* SlimmableWavenet::_pending_clear_release()
{
    // An exchange rather than a store: the caller learns whether the staged
    // network was still waiting or had been taken.
    return pending_.exchange(nullptr, std::memory_order_acq_rel);
}

SlimmableWavenet::StagedSlimModel* SlimmableWavenet::_pending_store_release(StagedSlimModel* staged)
{
    return pending_.exchange(staged, std::memory_order_acq_rel);
}

// Full widths reuse the stored shape and weights as they are; any other set of widths is sliced.
// Each network gets its own condition model, built from the stored json, and the rate of the last
// Reset, or the expected rate before any Reset.
std::unique_ptr<wavenet::WaveNet> SlimmableWavenet::_create_wavenet_for_channels(const std::vector<int>& widths) const
{
    std::vector<LayerArrayParams> params;
    std::vector<float> weights;
    if (widths == full_widths_)
    {
        params = layer_array_params_;
        weights = full_weights_;
    }
    else
    {
        params = narrow_layer_array_params(layer_array_params_, widths);
        weights = narrow_weights(layer_array_params_, widths, full_weights_);
    }
    std::unique_ptr<DSP> condition;
    if (!condition_dsp_.is_null())
        condition = get_dsp(condition_dsp_);
    const double rate = last_sample_rate_ > 0.0 ? last_sample_rate_ : expected_sample_rate_;
    return std::make_unique<wavenet::WaveNet>(in_channels_, params, head_scale_, false, std::nullopt,
                                              std::move(weights), std::move(condition), rate);
}

void SlimmableWavenet::_rebuild_model(const std::vector<int>& widths)
{
    // Only while no audio thread can see the model (construction).
    if (live_.load(std::memory_order_relaxed) != nullptr && settled_widths_ == widths)
        return;
    // Drops any staged record and its widths, so nothing waiting can replace the network built
    // here.
    release_(_pending_clear_release());
    staged_widths_.reset();
    std::unique_ptr<DSP> network = _create_wavenet_for_channels(widths);
    // The network is sized only once a Reset has given a block size.
    if (last_block_size_ >= 1)
        network->Reset(last_sample_rate_, last_block_size_);
    // keep_ stores the record in built_ before it is published, so the published pointer has an
    // owner.
    live_.store(keep_(std::move(network), widths), std::memory_order_release);
    settled_widths_ = widths;
    // The record published before is older than the new one, so it is freed here.
    release_unused_();
}

SlimmableWavenet::StagedSlimModel* SlimmableWavenet::keep_(std::unique_ptr<DSP> network,
                                                           const std::vector<int>& widths)
{
    // Serials rise by one with each record, so a higher serial always means a later build;
    // release_unused_ relies on this.
    auto record = std::make_unique<StagedSlimModel>();
    record->network = std::move(network);
    record->widths = widths;
    record->serial = ++next_serial_;
    // built_ owns every record; the atomics hold only raw pointers into it.
    built_.push_back(std::move(record));
    return built_.back().get();
}

void SlimmableWavenet::prepare_(DSP& network) const
{
    // Ready when it is swapped in: sized and prewarmed, also when no Reset
    // has told the block size yet (the loader's prewarm size then).
    if (last_block_size_ >= 1)
        network.Reset(last_sample_rate_, last_block_size_);
    else
        network.prewarm();
}

void SlimmableWavenet::sync_staged_()
{
    // Only this thread empties the slot other than the audio thread: an
    // empty slot after staging means the audio thread took the network.
    if (staged_widths_ && !_pending_load_acquire())
    {
        // The taken network now plays, so its widths become the settled ones.
        settled_widths_ = *staged_widths_;
        staged_widths_.reset();
    }
}

void SlimmableWavenet::release_(const StagedSlimModel* record)
{
    if (record == nullptr)
        return;
    // Frees the record with this address; a pointer that is not in built_ removes nothing.
    built_.erase(std::remove_if(built_.begin(), built_.end(),
                                [record](const std::unique_ptr<StagedSlimModel>& r) { return r.get() == record; }),
                 built_.end());
}

void SlimmableWavenet::release_unused_()
{
    // The audio thread only takes what is staged, always the newest record,
    // and publishes what it plays after it has left the one before; so every
    // record older than the one it published is free. A record it has just
    // taken but not yet published is newer and stays.
    const StagedSlimModel* live = live_.load(std::memory_order_acquire);
    if (live == nullptr)
        return;
    // Example: with serials 3, 4 and 5 kept and 4 live, only 3 is freed; 5 may be staged or just
    // taken.
    const std::uint64_t playing = live->serial;
    built_.erase(std::remove_if(built_.begin(), built_.end(),
                                [playing](const std::unique_ptr<StagedSlimModel>& r) { return r->serial < playing; }),
                 built_.end());
}

void SlimmableWavenet::_stage_rebuild_model(const std::vector<int>& widths)
{
    // Brings settled_widths_ up to date first, so the cases below compare against what actually
    // plays.
    sync_staged_();
    if (widths == settled_widths_)
    {
        if (!staged_widths_)
            return; // already playing
        // Emptying the slot tells the cases apart: getting a record back means the other width
        // never reached the audio thread.
        if (StagedSlimModel* cancelled = _pending_clear_release())
        {
            // The other width was still waiting: cancelled.
            release_(cancelled);
            staged_widths_.reset();
            return;
        }
        // Taken in the meantime: it plays now, so the asked width is built.
        settled_widths_ = *staged_widths_;
        staged_widths_.reset();
    }
    if (staged_widths_ && *staged_widths_ == widths)
        return; // already on its way

    // The network is built and prepared on this thread before it is published, so the audio thread
    // only swaps a pointer.
    std::unique_ptr<DSP> network = _create_wavenet_for_channels(widths);
    prepare_(*network);
    StagedSlimModel* record = keep_(std::move(network), widths);

    // Replaces whatever still waits; the record returned was staged earlier and can no longer be
    // reached.
    StagedSlimModel* replaced = _pending_store_release(record);
    if (staged_widths_ && replaced == nullptr)
        settled_widths_ = *staged_widths_; // the one staged before was taken first
    release_(replaced);                    // never taken: nobody else knows it
    staged_widths_ = widths;
    // Frees records older than the one playing, now that the newest is staged.
    release_unused_();
}

std::vector<int> SlimmableWavenet::widths_for_size(double size) const
{
    if (!(size >= 0.0))
        size = 0.0; // negative or not a number
    size = std::min(size, 1.0);
    std::vector<int> widths;
    for (std::size_t i = 0; i < layer_array_params_.size(); ++i)
    {
        const std::vector<int>& allowed = per_array_allowed_channels_[i];
        if (allowed.empty())
        {
            // Arrays that are not slimmable keep their full width.
            widths.push_back(layer_array_params_[i].channels);
            continue;
        }
        const auto n = static_cast<long>(allowed.size());
        // Example with allowed widths 8, 16, 24, 32: size 0 gives index 0, so 8; size 0.5 gives
        // floor(2), so 24; size 1 gives floor(4), capped at index 3, so 32.
        const long k = std::min(static_cast<long>(std::floor(static_cast<double>(n) * size)), n - 1);
        widths.push_back(allowed[static_cast<std::size_t>(k)]);
    }
    return widths;
}

void SlimmableWavenet::SetSlimmableSize(double size)
{
    try
    {
        // Any exception thrown while building, shaping or slicing is caught here, so none reaches
        // the caller.
        _stage_rebuild_model(widths_for_size(size));
    }
    catch (const std::exception& e)
    {
        // The capture keeps playing at the width it has; the load goes on.
        std::cerr << "SlimmableWavenet: keeping the current width: " << e.what() << std::endl;
    }
}

void SlimmableWavenet::process(float** input, float** output, int num_frames)
{
    // Only this thread changes the live network once the model plays.
    StagedSlimModel* live = live_.load(std::memory_order_relaxed);
    // Takes the staged record, if there is one, and leaves the slot empty, which sync_staged_
    // reads as taken.
    if (StagedSlimModel* taken = _pending_exchange_take_acq_rel())
    {
        live = taken;
        live_.store(taken, std::memory_order_release); // the one before is left for good
    }
    // With no live network the output buffers are left untouched.
    if (live != nullptr && live->network)
        live->network->process(input, output, num_frames);
}

// Also prewarms the waiting network, if one is staged.
void SlimmableWavenet::prewarm()
{
    if (StagedSlimModel* live = live_.load(std::memory_order_acquire); live != nullptr && live->network)
        live->network->prewarm();
    if (StagedSlimModel* staged = _pending_load_acquire())
        staged->network->prewarm();
}

// Records the rate and block size first, so networks built later are sized by prepare_ and
// _rebuild_model. It then resizes the live and staged networks and frees records that can no
// longer be reached.
void SlimmableWavenet::Reset(double sampleRate, int maxBufferSize)
{
    DSP::SetMaxBufferSize(maxBufferSize);
    has_external_sample_rate_ = true;
    external_sample_rate_ = sampleRate;
    last_sample_rate_ = sampleRate;
    last_block_size_ = maxBufferSize;
    if (StagedSlimModel* live = live_.load(std::memory_order_acquire); live != nullptr && live->network)
        live->network->Reset(sampleRate, maxBufferSize);
    if (StagedSlimModel* staged = _pending_load_acquire())
        staged->network->Reset(sampleRate, maxBufferSize);
    sync_staged_();
    release_unused_();
}
} // namespace slimmable_wavenet
} // namespace nam
