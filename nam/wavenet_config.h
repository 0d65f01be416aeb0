#pragma once
// The "WaveNet" architecture's configuration: the typed records a "config"
// object is read into, the reader, and the choice among the WaveNet
// implementations.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/activations.h"
#include "nam/dsp.h"

namespace nam
{
namespace wavenet
{
// How a layer combines the two halves of a doubled pre-activation.
enum class GatingMode : std::int32_t
{
    NONE = 0,
    GATED = 1,
    BLENDED = 2,
};

// One FiLM insertion point of a layer.
struct _FiLMParams
{
    bool active = false;
    bool shift = false;
    int groups = 1;
};

// Pointwise convolution from the bottleneck back to the residual width.
struct Layer1x1Params
{
    bool active = true;
    int groups = 1;
};

// Pointwise convolution of a layer's head contribution.
struct Head1x1Params
{
    bool active = false;
    int out_channels = 0;
    int groups = 1;
};

// The validated description of one layer array.
struct LayerArrayParams
{
    // Checks that head_kernel_size >= 1, kernel_sizes is not empty and the
    // per-layer vectors all have the length of dilations
    // (std::invalid_argument).
    LayerArrayParams(int input_size, int condition_size, int head_size, int head_kernel_size, int channels,
                     int bottleneck, const std::vector<int>& kernel_sizes, const std::vector<int>& dilations,
                     const std::vector<activations::ActivationConfig>& activation_configs,
                     const std::vector<GatingMode>& gating_modes, bool head_bias, int groups_input,
                     int groups_input_mixin, const Layer1x1Params& layer1x1, const Head1x1Params& head1x1,
                     const std::vector<activations::ActivationConfig>& secondary_activation_configs,
                     const _FiLMParams& conv_pre_film, const _FiLMParams& conv_post_film,
                     const _FiLMParams& input_mixin_pre_film, const _FiLMParams& input_mixin_post_film,
                     const _FiLMParams& activation_pre_film, const _FiLMParams& activation_post_film,
                     const _FiLMParams& layer1x1_post_film, const _FiLMParams& head1x1_post_film);
    LayerArrayParams(const LayerArrayParams&) = default;
    LayerArrayParams(LayerArrayParams&&) = default;
    LayerArrayParams& operator=(const LayerArrayParams&) = default;
    LayerArrayParams& operator=(LayerArrayParams&&) = default;

    int input_size;
    int condition_size;
    int head_size;
    int head_kernel_size;
    int channels;
    int bottleneck;
    std::vector<int> kernel_sizes;
    std::vector<int> dilations;
    std::vector<activations::ActivationConfig> activation_configs;
    std::vector<GatingMode> gating_modes;
    bool head_bias;
    int groups_input;
    int groups_input_mixin;
    Layer1x1Params layer1x1;
    Head1x1Params head1x1;
    std::vector<activations::ActivationConfig> secondary_activation_configs;
    _FiLMParams conv_pre_film;
    _FiLMParams conv_post_film;
    _FiLMParams input_mixin_pre_film;
    _FiLMParams input_mixin_post_film;
    _FiLMParams activation_pre_film;
    _FiLMParams activation_post_film;
    _FiLMParams layer1x1_post_film;
    _FiLMParams head1x1_post_film;

    // Width of the array's head accumulator: head1x1's out_channels when it
    // is active, else the bottleneck.
    int head_width() const { return head1x1.active ? head1x1.out_channels : bottleneck; }
};

// The post-stack head: activation, convolution, activation, convolution ...
struct HeadParams
{
    int in_channels = 0;
    int channels = 0;
    int out_channels = 0;
    std::vector<int> kernel_sizes;
    activations::ActivationConfig activation;
};

// The only slimming method there is.
extern const char* const SLIMMABLE_METHOD;

class WaveNetConfig : public ModelConfig
{
public:
    int in_channels = 1;
    std::vector<LayerArrayParams> layer_array_params;
    float head_scale = 1.0f;
    bool with_head = false;
    std::optional<HeadParams> head_params;
    std::unique_ptr<DSP> condition_dsp;

    // Moves the head params and the condition model into the network: one
    // config builds one network.
    std::unique_ptr<DSP> create(std::vector<float> weights, double sampleRate) override;
};

// Reads and checks every key of a WaveNet "config" object. sampleRate (the
// file's "sample_rate", -1.0 when absent) is compared with the condition
// model's.
WaveNetConfig parse_config_json(const nlohmann::json& config, double sampleRate);

// The parser registered as "WaveNet": picks the implementation for the
// configuration and returns its config.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sampleRate);

// The "method" of the first layer array that asks for slimming with a
// non-empty method, or an empty string when none does.
std::string find_slimmable_method(const nlohmann::json& config);
} // namespace wavenet
} // namespace nam
