/*
 * Builds and runs the "Linear" model: each output channel is the dot product of the time-reversed
 * taps with the newest receptive_field samples of its input channel, plus the bias. The base
 * Buffer keeps the input histories. process appends a block to them, filters it, and then advances
 * them, so those three steps must keep that order. The JSON parser bounds the sizes, and a static
 * object registers it under the architecture name.
 */
#include "nam/linear.h"

#include <algorithm>
#include <stdexcept>

#include "nam/config_checks.h"
#include "nam/get_dsp.h"

namespace nam
{
namespace
{
const char* const kWeightCountMessage = "Params vector does not match expected size based on architecture parameters";

// Longest history a Linear model may keep over all its input channels.
constexpr std::int64_t kMaxHistorySamples = 2 * static_cast<std::int64_t>(limits::max_receptive_field);

// Checked before the base class allocates the histories.
int checked_receptive_field(int in_channels, int out_channels, int receptive_field, bool bias, std::size_t weights)
{
    if (in_channels < 1 || out_channels < 1)
        throw std::runtime_error("Channel counts must be positive");
    if (receptive_field < 0)
        throw std::runtime_error("receptive_field must not be negative");
    // The expected count is one value per tap, plus one when bias is set. For example, 4 taps with
    // a bias expect 5 values.
    check_weight_count(static_cast<std::uint64_t>(receptive_field) + (bias ? 1 : 0), weights, kWeightCountMessage);
    // The value is returned unchanged so that the check can sit inside the base-class initializer
    // list.
    return receptive_field;
}
} // namespace

Linear::Linear(int in_channels, int out_channels, int receptive_field, bool bias, const std::vector<float>& weights,
               double expected_sample_rate)
    : Buffer(in_channels, out_channels,
             checked_receptive_field(in_channels, out_channels, receptive_field, bias, weights.size()),
             expected_sample_rate)
{
    weight_.resize(receptive_field);
    // Reverses the stored order. With 3 taps stored as [w0, w1, w2], newest first, weight_ becomes
    // [w2, w1, w0], so w0 multiplies the last and newest window element.
    for (int k = 0; k < receptive_field; ++k)
        weight_(k) = weights[static_cast<size_t>(receptive_field - 1 - k)];
    if (bias)
        bias_ = weights[static_cast<size_t>(receptive_field)];
}

void Linear::process(float** input, float** output, int num_frames)
{
    // Returns before touching the histories, so an empty block leaves them unchanged.
    if (num_frames <= 0)
        return;
    _update_buffers_(input, num_frames);

    const int taps = receptive_field_;
    // Input channels beyond out_channels are ignored, and output channels beyond in_channels are
    // zeroed below.
    const int common = std::min(in_channels_, out_channels_);
    for (int c = 0; c < common; ++c)
    {
        const float* history = input_buffers_[static_cast<size_t>(c)].data();
        for (int i = 0; i < num_frames; ++i)
        {
            // The taps cover history[t - taps + 1 .. t], oldest first.
            const std::int64_t first = input_buffer_offset_ + i - taps + 1;
            const Eigen::Map<const Eigen::VectorXf> window(history + first, taps);
            output[c][i] = bias_ + weight_.dot(window);
        }
    }
    for (int c = common; c < out_channels_; ++c)
        std::fill(output[c], output[c] + num_frames, 0.0f);

    _advance_input_buffer_(num_frames);
}

namespace linear
{
std::unique_ptr<DSP> LinearConfig::create(std::vector<float> weights, double sampleRate)
{
    return std::make_unique<Linear>(in_channels, out_channels, receptive_field, bias, weights, sampleRate);
}

LinearConfig parse_config_json(const nlohmann::json& config)
{
    LinearConfig c;
    c.receptive_field = read_int(config, "receptive_field", 1, limits::max_receptive_field);
    c.bias = read_bool(config, "bias");
    c.in_channels = read_channel_count(config, "in_channels", 1);
    c.out_channels = read_channel_count(config, "out_channels", 1);
    // The product is formed in 64 bits, so large counts cannot wrap before they are compared with
    // twice the maximum receptive field.
    if (static_cast<std::int64_t>(c.in_channels) * c.receptive_field > kMaxHistorySamples)
        throw std::runtime_error("\"in_channels\" x \"receptive_field\" must not exceed "
                                 + std::to_string(kMaxHistorySamples) + ", but is "
                                 + std::to_string(static_cast<std::int64_t>(c.in_channels) * c.receptive_field));
    return c;
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double /*sampleRate*/)
{
    return std::make_unique<LinearConfig>(parse_config_json(config));
}
} // namespace linear

namespace
{
// Constructing this object at start-up ties the name "Linear" to the parser.
ConfigParserHelper _register_Linear("Linear", linear::create_config);
}
} // namespace nam
