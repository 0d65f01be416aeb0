#pragma once
// The "SlimmableContainer" architecture: several complete models, each with
// a max value; SetSlimmableSize(size) makes the first one whose max value is
// above size the active one, and audio runs through that one only.
//
// Switching while audio runs: process() never locks. It announces the
// sub-model it is about to use in an atomic slot, and a switch that is about
// to reset a sub-model first waits (on the switching thread) until the audio
// thread no longer uses it. Sub-models live as long as the container, so the
// audio thread always finishes its block on the sub-model it started with.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"

namespace nam
{
namespace container
{
struct Submodel
{
    double max_value = 0.0;
    std::unique_ptr<DSP> model;
};

class ContainerConfig : public ModelConfig
{
public:
    explicit ContainerConfig(nlohmann::json config) : config_(std::move(config)) {}
    // Builds every sub-model from its nested model document, then the
    // container; `weights` is not used.
    std::unique_ptr<DSP> create(std::vector<float> weights, double sampleRate) override;

    const nlohmann::json& get_config() const { return config_; }

private:
    nlohmann::json config_;
};

class ContainerModel : public DSP, public SlimmableModel
{
public:
    // Takes over the sub-models and checks them: at least one, max values
    // strictly ascending, the last at least 1.0, sample rates that agree
    // with the container's where both are known, one input and one output
    // channel each. The last sub-model starts active.
    ContainerModel(std::vector<Submodel> submodels, double expected_sample_rate);
    ~ContainerModel() override;

    // Prewarms the active sub-model.
    void prewarm() override;
    // Runs the active sub-model. Lock-free; safe against a concurrent
    // SetSlimmableSize.
    void process(float** input, float** output, int num_frames) override;
    // Records the host rate and block size and resets the active sub-model.
    // Like any model's Reset, not to be called while process() runs.
    void Reset(double sampleRate, int maxBufferSize) override;
    // Prewarming is delegated to the sub-models.
    int PrewarmSamples() override { return 0; }

    // Activates the sub-model for `size`, resetting it first with the last
    // Reset's rate and block size (the expected rate and 0 before any
    // Reset). May wait up to one audio block for the audio thread to leave
    // the sub-model it resets; never makes the audio thread wait.
    void SetSlimmableSize(double size) override;

    std::size_t GetActiveIndex() const { return static_cast<std::size_t>(active_index_.load()); }
    std::size_t NumSubmodels() const { return submodels_.size(); }
    double GetMaxValue(std::size_t i) const { return submodels_.at(i).max_value; }
    DSP& GetSubmodel(std::size_t i) { return *submodels_.at(i).model; }

private:
    // Marks the active sub-model as in use by the calling (audio) thread and
    // returns it; end_use_() clears the mark.
    std::uint64_t begin_use_();
    void end_use_() { in_use_.store(kNone); }
    std::size_t select_(double size) const;

    static constexpr std::uint64_t kNone = ~std::uint64_t{0};

    std::vector<Submodel> submodels_;
    std::atomic<std::uint64_t> active_index_{0};
    std::mutex mutex_;
    std::atomic<std::uint64_t> in_use_{kNone};
};

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sampleRate);
} // namespace container
} // namespace nam
