#pragma once
// A WaveNet whose layer arrays can run narrower than stored: a narrower
// network keeps the leading channels of every weight matrix of the full one.
// The model keeps the full weights, builds a network for a new width on the
// thread that asks for it, and hands it to the audio thread, which swaps it
// in at the start of its next block.

#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/model.h"
#include "nam/wavenet_config.h"

namespace nam
{
namespace slimmable_wavenet
{
class SlimmableWavenetConfig : public ModelConfig
{
public:
    explicit SlimmableWavenetConfig(nlohmann::json config);
    // Reads the held configuration (or its "model" member) with the WaveNet
    // reader, then the allowed widths of every array.
    std::unique_ptr<DSP> create(std::vector<float> weights, double sampleRate) override;

private:
    nlohmann::json config_;
};

class SlimmableWavenet : public DSP, public SlimmableModel
{
public:
    // A network waiting to be swapped in, with the widths it was built for.
    struct StagedSlimModel
    {
        std::shared_ptr<DSP> network;
        std::vector<int> widths;
    };

    // per_array_allowed_channels: one list per array, strictly ascending and
    // ending at the array's channels, or empty for an array that stays at full
    // width. Builds the full-width network at once.
    SlimmableWavenet(std::vector<wavenet::LayerArrayParams> layer_array_params,
                     std::vector<std::vector<int>> per_array_allowed_channels, int in_channels, float head_scale,
                     bool with_head, nlohmann::json condition_dsp, std::vector<float> weights,
                     double expected_sample_rate);
    ~SlimmableWavenet() override;

    void prewarm() override;
    // Swaps in a staged network, then runs the live one. Never destroys a
    // network: the configuring thread keeps a reference to every network it
    // built and releases those the audio thread has let go of.
    void process(float** input, float** output, int num_frames) override;
    void Reset(double sampleRate, int maxBufferSize) override;
    int PrewarmSamples() override { return 0; }

    // 0.0 the narrowest allowed widths, 1.0 the full width. A width that
    // cannot be built is reported on the standard error stream and the
    // network in use keeps playing; the call does not fail.
    void SetSlimmableSize(double size) override;

    // The per-array widths SetSlimmableSize(size) asks for.
    std::vector<int> widths_for_size(double size) const;

    // Builds a network for the per-array widths on the calling thread and
    // stages it for the audio thread. Throws when it cannot be built;
    // nothing is published then.
    void _stage_rebuild_model(const std::vector<int>& widths);
    std::unique_ptr<wavenet::WaveNet> _create_wavenet_for_channels(const std::vector<int>& widths) const;

private:
    void _rebuild_model(const std::vector<int>& widths);
    // Prepares a network that is about to be published.
    void prepare_(DSP& network) const;
    // Learns whether the audio thread took the network staged last.
    void sync_staged_();
    // Releases the networks nobody but this list refers to any more.
    void release_unused_();

    std::shared_ptr<StagedSlimModel> _pending_load_acquire() const;
    std::shared_ptr<StagedSlimModel> _pending_exchange_take_acq_rel();
    // These two return what they removed from the slot, so that it is
    // released by the caller, off the audio thread.
    std::shared_ptr<StagedSlimModel> _pending_clear_release();
    std::shared_ptr<StagedSlimModel> _pending_store_release(std::shared_ptr<StagedSlimModel> staged);

    std::vector<wavenet::LayerArrayParams> layer_array_params_;
    std::vector<std::vector<int>> per_array_allowed_channels_;
    float head_scale_;
    bool with_head_;
    nlohmann::json condition_dsp_;
    std::vector<float> full_weights_;
    std::vector<int> full_widths_;

    // Every network built and not yet released, so that the audio thread
    // never drops the last reference. Configuring thread only.
    std::vector<std::shared_ptr<StagedSlimModel>> built_;
    // The configuring thread's view: widths live (or live once the audio
    // thread takes what is staged), and the widths staged, if any.
    std::vector<int> settled_widths_;
    std::optional<std::vector<int>> staged_widths_;

    // Audio thread (and Reset and prewarm, which the caller keeps apart from
    // process).
    std::shared_ptr<StagedSlimModel> live_;
    // Only through the _pending_ operations.
    std::shared_ptr<StagedSlimModel> pending_;

    int last_block_size_ = 0;
    double last_sample_rate_ = 0.0;
};

// The parser the WaveNet dispatch hands a slimmable configuration to; keeps a
// copy of the configuration and checks nothing yet.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sampleRate);

// The layer array params of the narrow network for per-array widths.
std::vector<wavenet::LayerArrayParams> narrow_layer_array_params(const std::vector<wavenet::LayerArrayParams>& full,
                                                                 const std::vector<int>& widths);
// The narrow network's weights, taken from the full list in stream order.
// Throws std::runtime_error for arrays that cannot be sliced (grouped
// convolutions, a head rechannel kernel above 1).
std::vector<float> narrow_weights(const std::vector<wavenet::LayerArrayParams>& full, const std::vector<int>& widths,
                                  const std::vector<float>& full_weights);
} // namespace slimmable_wavenet
} // namespace nam
