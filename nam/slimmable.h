#pragma once
// A WaveNet whose layer arrays can run narrower than stored: a narrower
// network keeps the leading channels of every weight matrix of the full one.
// The model keeps the full weights, builds a network for a new width on the
// thread that asks for it, and hands it to the audio thread, which swaps it
// in at the start of its next block.

#include <atomic>
#include <cstdint>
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
    // A network the configuring thread built, with the widths it was built
    // for. The configuring thread owns every record; the audio thread only
    // receives pointers to them.
    struct StagedSlimModel
    {
        std::unique_ptr<DSP> network;
        std::vector<int> widths;
        // Order of building: the audio thread only ever moves to newer ones.
        std::uint64_t serial = 0;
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
    // Swaps in a staged network, then runs the live one. Takes no lock and
    // never destroys a network: the configuring thread owns every network it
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
    // A new record for a network built on this thread.
    StagedSlimModel* keep_(std::unique_ptr<DSP> network, const std::vector<int>& widths);
    // Learns whether the audio thread took the network staged last.
    void sync_staged_();
    // Frees a record the audio thread never received.
    void release_(const StagedSlimModel* record);
    // Frees the records the audio thread has moved past.
    void release_unused_();

    // The staged slot. The exchanges tell the configuring thread whether the
    // network it staged was still waiting (and is now its own to free) or
    // had been taken.
    StagedSlimModel* _pending_load_acquire() const;
    StagedSlimModel* _pending_exchange_take_acq_rel();
    StagedSlimModel* _pending_clear_release();
    StagedSlimModel* _pending_store_release(StagedSlimModel* staged);

    std::vector<wavenet::LayerArrayParams> layer_array_params_;
    std::vector<std::vector<int>> per_array_allowed_channels_;
    float head_scale_;
    bool with_head_;
    nlohmann::json condition_dsp_;
    std::vector<float> full_weights_;
    std::vector<int> full_widths_;

    // Every network built and not yet released. Configuring thread only.
    std::vector<std::unique_ptr<StagedSlimModel>> built_;
    std::uint64_t next_serial_ = 0;
    // The configuring thread's view: widths live (or live once the audio
    // thread takes what is staged), and the widths staged, if any.
    std::vector<int> settled_widths_;
    std::optional<std::vector<int>> staged_widths_;

    // The network process() runs: set by the constructor, then only by the
    // audio thread, which publishes it so that the configuring thread knows
    // which records it has left.
    std::atomic<StagedSlimModel*> live_{nullptr};
    // Only through the _pending_ operations.
    std::atomic<StagedSlimModel*> pending_{nullptr};
    static_assert(std::atomic<StagedSlimModel*>::is_always_lock_free, "the hand-over must not lock");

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
