/*
 * Reads a WaveNet JSON configuration into a WaveNetConfig. Each layer array is type- and
 * range-checked, and its settings are expanded to one entry per dilation: kernel sizes,
 * activations, gating modes and secondary activations. The LayerArrayParams constructor then
 * rechecks that all of these lengths agree. create_config is registered under "WaveNet" and picks
 * a parser in order: slimmable files first, then files the fixed-shape fast network accepts, then
 * the general parser. A value of the wrong kind raises the JSON library's type_error; other
 * problems raise runtime_error with the layer array's index in the message.
 */
#include "nam/wavenet_config.h"

#include <climits>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include "nam/a2_fast.h"
#include "nam/config_checks.h"
#include "nam/get_dsp.h"
#include "nam/slimmable.h"

namespace nam
{
namespace wavenet
{
// The only slimmable method create_config accepts; a file naming any other non-empty method is
// rejected before anything else is parsed.
const char* const SLIMMABLE_METHOD = "slice_channels_uniform";

namespace
{
// Layers over all arrays. Real captures have tens; the bound keeps a small
// file from making the reader build millions of per-layer records.
constexpr std::size_t kMaxLayers = 65536;

using nlohmann::json;
using activations::ActivationConfig;
using activations::ActivationType;

// The library's own error for a keyed read on something that is not an
// object, as its value() access raises it.
[[noreturn]] void throw_not_object(const json& value)
{
    throw json::type_error::create(306, std::string("cannot use value() with ") + value.type_name(), &value);
}

// Returns one shared static null for a missing key, so callers treat an absent key and an explicit
// null alike. Throws when the argument is not an object, so a layer array given as a number fails
// at its first keyed read.
const json& member_or_null(const json& object, const char* key)
{
    // Static so that the returned reference stays valid after the call returns.
    static const json null_value;
    if (!object.is_object())
        throw_not_object(object);
    const auto it = object.find(key);
    return it == object.end() ? null_value : *it;
}

// A member set to null counts as absent.
bool has_member(const json& object, const char* key)
{
    return !member_or_null(object, key).is_null();
}

// A member with a default: absent or null gives the default.
int optional_int(const json& object, const char* key, int default_value, int min, int max)
{
    const json& value = member_or_null(object, key);
    // Any non-null value must pass checked_int's bounds; for example "groups_input": 0 throws
    // because its minimum is 1.
    return value.is_null() ? default_value : checked_int(value, key, min, max);
}

// A required member: absent reads as null and fails the number conversion
// with a message that names the key.
int required_int(const json& object, const char* key, int min, int max)
{
    return checked_int(member_or_null(object, key), key, min, max);
}

// Only a JSON boolean is accepted: 0, 1 or the string "true" throw a type error naming the key.
bool optional_bool(const json& object, const char* key, bool default_value)
{
    const json& value = member_or_null(object, key);
    if (value.is_null())
        return default_value;
    if (!value.is_boolean())
        throw_type_error(value, "boolean", key);
    return value.get<bool>();
}

// Element count the way the JSON library counts it.
std::size_t element_count(const json& value)
{
    // A scalar counts as 1 and an object counts its members, so a numeric "dilations" yields n = 1
    // here and is rejected only once the dilations themselves are read.
    if (value.is_null())
        return 0;
    if (value.is_array() || value.is_object())
        return value.size();
    return 1;
}

std::string prefix(std::size_t index)
{
    return "Layer array " + std::to_string(index);
}

// Exact, case-sensitive matches; "Gated", for example, throws.
GatingMode gating_mode_from_json(const json& value)
{
    if (!value.is_string())
        throw_type_error(value, "string", "gating_mode");
    const std::string name = value.get<std::string>();
    if (name == "none")
        return GatingMode::NONE;
    if (name == "gated")
        return GatingMode::GATED;
    if (name == "blended")
        return GatingMode::BLENDED;
    throw std::runtime_error("Invalid gating_mode: " + name);
}

// An absent key or false gives default-constructed params. An explicit null is still found by
// contains(), is not an object, and so throws, unlike the other optional members.
_FiLMParams read_film(const json& array, const char* key)
{
    const json& value = member_or_null(array, key);
    if (!array.contains(key) || (value.is_boolean() && !value.get<bool>()))
        return _FiLMParams{};
    if (!value.is_object())
        throw_not_object(value);
    _FiLMParams film;
    // "active" and "shift" default to true, so an empty object {} enables FiLM with shift and one
    // group.
    film.active = optional_bool(value, "active", true);
    film.shift = optional_bool(value, "shift", true);
    film.groups = optional_int(value, "groups", 1, 1, limits::max_channels);
    // Even when inactive, every field has already been read and range-checked; the values are then
    // dropped for the defaults.
    if (!film.active)
        return _FiLMParams{};
    return film;
}

// Leaves modes and secondary with exactly n entries or throws. Three forms are handled: no
// gating_mode (legacy "gated" boolean), a per-layer array, or one name applied to every layer.
void read_gating(const json& array, const std::string& p, std::size_t n, std::vector<GatingMode>& modes,
                 std::vector<ActivationConfig>& secondary)
{
    // Gated and blended layers use sigmoid as the secondary activation unless secondary_activation
    // says otherwise.
    const ActivationConfig sigmoid = ActivationConfig::simple(ActivationType::Sigmoid);
    const ActivationConfig unused; // a "none" layer never applies it
    const bool has_secondary = array.contains("secondary_activation");
    const json& secondary_json = member_or_null(array, "secondary_activation");

    if (!array.contains("gating_mode"))
    {
        bool gated = false;
        if (array.contains("gated"))
            gated = read_bool(array, "gated");
        // In the legacy form secondary_activation is ignored; "gated": true with three dilations
        // gives three GATED layers with sigmoid secondaries.
        modes.assign(n, gated ? GatingMode::GATED : GatingMode::NONE);
        secondary.assign(n, gated ? sigmoid : unused);
        return;
    }

    const json& gating = array.at("gating_mode");
    if (gating.is_array())
    {
        for (const json& entry : gating)
        {
            const GatingMode mode = gating_mode_from_json(entry);
            modes.push_back(mode);
            if (mode == GatingMode::NONE)
            {
                secondary.push_back(unused);
                continue;
            }
            // k is this layer's 1-based position, so secondary_activation must reach index k-1
            // even when earlier layers are "none"; modes ["none","gated"] need at least two
            // entries, and the first is never read.
            const std::size_t k = modes.size();
            if (!has_secondary)
                secondary.push_back(sigmoid);
            else if (secondary_json.is_array())
            {
                if (secondary_json.size() < k)
                    throw std::runtime_error(p + ": secondary_activation array size must be at least "
                                             + std::to_string(k));
                secondary.push_back(ActivationConfig::from_json(secondary_json[k - 1]));
            }
            else
                secondary.push_back(ActivationConfig::from_json(secondary_json));
        }
        // The whole gating array is parsed before its length is compared, so an invalid name in a
        // surplus entry is reported instead of the size mismatch.
        if (modes.size() != n)
            throw std::runtime_error(p + ": gating_mode array size (" + std::to_string(modes.size())
                                     + ") must match dilations size (" + std::to_string(n) + ")");
        // A secondary_activation array must be exactly n long, even when only some layers are
        // gated.
        if (has_secondary && secondary_json.is_array() && secondary_json.size() != n)
            throw std::runtime_error(p + ": secondary_activation array size (" + std::to_string(secondary_json.size())
                                     + ") must match dilations size (" + std::to_string(n) + ")");
        return;
    }

    const GatingMode mode = gating_mode_from_json(gating);
    modes.assign(n, mode);
    if (mode == GatingMode::NONE)
        secondary.assign(n, unused);
    else
        secondary.assign(n, has_secondary ? ActivationConfig::from_json(secondary_json) : sigmoid);
}

// total_layers is carried across arrays by the caller, so kMaxLayers bounds the whole network. The
// order of the reads below decides which error a malformed array reports first.
LayerArrayParams read_layer_array(const json& array, std::size_t index, std::size_t& total_layers)
{
    const std::string p = prefix(index);

    const int groups_input = optional_int(array, "groups_input", 1, 1, limits::max_channels);
    const int groups_input_mixin = optional_int(array, "groups_input_mixin", 1, 1, limits::max_channels);
    const int channels = required_int(array, "channels", 1, limits::max_channels);
    // bottleneck defaults to channels and, unlike channels, may be 0.
    const int bottleneck = optional_int(array, "bottleneck", channels, 0, limits::max_channels);

    Layer1x1Params layer1x1;
    // When the object is present, both "active" and "groups" are required; when it is absent, the
    // default-constructed Layer1x1Params is kept.
    if (has_member(array, "layer1x1"))
    {
        const json& object = array.at("layer1x1");
        layer1x1.active = read_bool(object, "active");
        layer1x1.groups = read_int(object, "groups", 1, limits::max_channels);
    }

    const int input_size = required_int(array, "input_size", 1, limits::max_channels);
    const int condition_size = required_int(array, "condition_size", 1, limits::max_channels);

    int head_size = 0;
    int head_kernel_size = 1;
    bool head_bias = false;
    if (has_member(array, "head"))
    {
        const json& head = array.at("head");
        if (!head.is_object())
            throw std::runtime_error(p + ": 'head' must be a JSON object");
        head_size = read_int(head, "out_channels", 1, limits::max_channels);
        // No lower bound here, so a zero or negative kernel reaches the explicit check below and
        // gets its own message rather than a range error.
        head_kernel_size = read_int(head, "kernel_size", INT_MIN, limits::max_kernel_size);
        head_bias = read_bool(head, "bias");
        if (head_kernel_size < 1)
            throw std::runtime_error(p + ": head.kernel_size must be >= 1");
    }
    else
    {
        // Legacy form: head_size and head_bias are required, and head_kernel_size stays at 1.
        if (!array.contains("head_size"))
            throw std::runtime_error(p + ": expected 'head' object with out_channels, kernel_size, and bias, or "
                                         "legacy 'head_size' and 'head_bias'");
        head_size = required_int(array, "head_size", 1, limits::max_channels);
        head_bias = read_bool(array, "head_bias");
    }

    const json& dilations_json = member_or_null(array, "dilations");
    const std::size_t n = element_count(dilations_json);
    // The limit is checked before any vector sized by n is filled. For example, two arrays with
    // 40000 dilations each push the total to 80000, and the second array throws.
    total_layers += n;
    if (total_layers > kMaxLayers)
        throw std::runtime_error(p + ": too many layers in \"dilations\"; a WaveNet may have at most "
                                 + std::to_string(kMaxLayers));

    std::vector<int> kernel_sizes;
    const bool has_kernel_size = array.contains("kernel_size");
    const bool has_kernel_sizes = array.contains("kernel_sizes");
    if (!has_kernel_size && !has_kernel_sizes)
        throw std::runtime_error(p + ": either kernel_size (int) or kernel_sizes (array) must be provided");
    if (has_kernel_size && has_kernel_sizes)
        throw std::runtime_error(p + ": only one of kernel_size (int) or kernel_sizes (array) may be provided");
    if (has_kernel_size)
    {
        // Read across the full int range so that values below 1 get the specific kernel_size
        // message.
        const int k = checked_int(array.at("kernel_size"), "kernel_size", INT_MIN, INT_MAX);
        if (k < 1)
            throw std::runtime_error(p + ": kernel_size must be >= 1");
        // If dilations is empty, kernel_sizes stays empty and the LayerArrayParams constructor
        // rejects the array.
        kernel_sizes.assign(n, k);
    }
    else
    {
        const json& list = array.at("kernel_sizes");
        if (!list.is_array())
            throw std::runtime_error(p + ": kernel_sizes must be an array");
        for (const json& entry : list)
        {
            const int k = checked_int(entry, "kernel_sizes", INT_MIN, INT_MAX);
            if (k < 1)
                throw std::runtime_error(p + ": kernel_sizes entries must be >= 1");
            kernel_sizes.push_back(k);
        }
        if (kernel_sizes.size() != n)
            throw std::runtime_error(p + ": kernel_sizes array size (" + std::to_string(kernel_sizes.size())
                                     + ") must match dilations size (" + std::to_string(n) + ")");
    }

    std::vector<ActivationConfig> activation_configs;
    const json& activation = member_or_null(array, "activation");
    // An array gives one activation per layer and must match n; otherwise a single value,
    // including null for an absent key, is converted once and copied to every layer.
    if (activation.is_array())
    {
        for (const json& entry : activation)
            activation_configs.push_back(ActivationConfig::from_json(entry));
        if (activation_configs.size() != n)
            throw std::runtime_error(p + ": activation array size (" + std::to_string(activation_configs.size())
                                     + ") must match dilations size (" + std::to_string(n) + ")");
    }
    else
        activation_configs.assign(n, ActivationConfig::from_json(activation));

    std::vector<GatingMode> gating_modes;
    std::vector<ActivationConfig> secondary_configs;
    read_gating(array, p, n, gating_modes, secondary_configs);

    // Used when the array has no head1x1 object; when the object is present, all three fields are
    // required.
    Head1x1Params head1x1{false, channels, 1};
    if (has_member(array, "head1x1"))
    {
        const json& object = array.at("head1x1");
        head1x1.active = read_bool(object, "active");
        head1x1.out_channels = read_int(object, "out_channels", 0, limits::max_channels);
        head1x1.groups = read_int(object, "groups", 1, limits::max_channels);
    }

    const _FiLMParams conv_pre_film = read_film(array, "conv_pre_film");
    const _FiLMParams conv_post_film = read_film(array, "conv_post_film");
    const _FiLMParams input_mixin_pre_film = read_film(array, "input_mixin_pre_film");
    const _FiLMParams input_mixin_post_film = read_film(array, "input_mixin_post_film");
    const _FiLMParams activation_pre_film = read_film(array, "activation_pre_film");
    const _FiLMParams activation_post_film = read_film(array, "activation_post_film");
    const _FiLMParams layer1x1_post_film = read_film(array, "layer1x1_post_film");
    const _FiLMParams head1x1_post_film = read_film(array, "head1x1_post_film");

    // A post-layer1x1 FiLM needs the layer1x1 it follows to be active.
    if (layer1x1_post_film.active && !layer1x1.active)
        throw std::runtime_error(p + ": layer1x1_post_film cannot be active when layer1x1.active is false");

    // Checked after the other members, so a non-array "dilations" surfaces only once everything
    // sized by its element count has been read.
    if (!dilations_json.is_array())
        throw_type_error(dilations_json, "array", "dilations");
    std::vector<int> dilations;
    for (const json& entry : dilations_json)
    {
        const int d = checked_int(entry, "dilations", INT_MIN, INT_MAX);
        if (d < 1)
            throw std::runtime_error(p + ": dilations entries must be >= 1");
        dilations.push_back(d);
    }

    // The constructor rechecks that every per-layer list matches the dilation count.
    return LayerArrayParams(input_size, condition_size, head_size, head_kernel_size, channels, bottleneck,
                            kernel_sizes, dilations, activation_configs, gating_modes, head_bias, groups_input,
                            groups_input_mixin, layer1x1, head1x1, secondary_configs, conv_pre_film, conv_post_film,
                            input_mixin_pre_film, input_mixin_post_film, activation_pre_film, activation_post_film,
                            layer1x1_post_film, head1x1_post_film);
}

// Default stream formatting, so 48000.0 prints as "48000" in the sample-rate mismatch message.
std::string format_rate(double rate)
{
    std::ostringstream text;
    text << rate;
    return text.str();
}
} // namespace

LayerArrayParams::LayerArrayParams(
    int input_size_, int condition_size_, int head_size_, int head_kernel_size_, int channels_, int bottleneck_,
    const std::vector<int>& kernel_sizes_, const std::vector<int>& dilations_,
    const std::vector<activations::ActivationConfig>& activation_configs_, const std::vector<GatingMode>& gating_modes_,
    bool head_bias_, int groups_input_, int groups_input_mixin_, const Layer1x1Params& layer1x1_,
    const Head1x1Params& head1x1_, const std::vector<activations::ActivationConfig>& secondary_activation_configs_,
    const _FiLMParams& conv_pre_film_, const _FiLMParams& conv_post_film_, const _FiLMParams& input_mixin_pre_film_,
    const _FiLMParams& input_mixin_post_film_, const _FiLMParams& activation_pre_film_,
    const _FiLMParams& activation_post_film_, const _FiLMParams& layer1x1_post_film_,
    const _FiLMParams& head1x1_post_film_)
    : input_size(input_size_), condition_size(condition_size_), head_size(head_size_),
      head_kernel_size(head_kernel_size_), channels(channels_), bottleneck(bottleneck_), kernel_sizes(kernel_sizes_),
      dilations(dilations_), activation_configs(activation_configs_), gating_modes(gating_modes_),
      head_bias(head_bias_), groups_input(groups_input_), groups_input_mixin(groups_input_mixin_),
      layer1x1(layer1x1_), head1x1(head1x1_), secondary_activation_configs(secondary_activation_configs_),
      conv_pre_film(conv_pre_film_), conv_post_film(conv_post_film_), input_mixin_pre_film(input_mixin_pre_film_),
      input_mixin_post_film(input_mixin_post_film_), activation_pre_film(activation_pre_film_),
      activation_post_film(activation_post_film_), layer1x1_post_film(layer1x1_post_film_),
      head1x1_post_film(head1x1_post_film_)
{
    // These checks also cover params built directly rather than by the reader. The dilation count
    // is the length every other per-layer list must match.
    if (head_kernel_size < 1)
        throw std::invalid_argument("LayerArrayParams: head_kernel_size must be >= 1");
    if (kernel_sizes.empty())
        throw std::invalid_argument("LayerArrayParams: kernel_sizes must not be empty");
    const std::string d = std::to_string(dilations.size());
    if (dilations.size() != kernel_sizes.size())
        throw std::invalid_argument("LayerArrayParams: dilations size (" + d + ") must match kernel_sizes size ("
                                    + std::to_string(kernel_sizes.size()) + ")");
    if (dilations.size() != activation_configs.size())
        throw std::invalid_argument("LayerArrayParams: dilations size (" + d
                                    + ") must match activation_configs size ("
                                    + std::to_string(activation_configs.size()) + ")");
    if (dilations.size() != gating_modes.size())
        throw std::invalid_argument("LayerArrayParams: dilations size (" + d + ") must match gating_modes size ("
                                    + std::to_string(gating_modes.size()) + ")");
    if (dilations.size() != secondary_activation_configs.size())
        throw std::invalid_argument("LayerArrayParams: dilations size (" + d
                                    + ") must match secondary_activation_configs size ("
                                    + std::to_string(secondary_activation_configs.size()) + ")");
}

WaveNetConfig parse_config_json(const nlohmann::json& config, double sampleRate)
{
    // A non-object configuration raises the same type error the library's operator[] with a string
    // key would.
    if (!config.is_object())
        throw json::type_error::create(
            305, std::string("cannot use operator[] with a string argument with ") + config.type_name(), &config);

    WaveNetConfig result;

    if (has_member(config, "condition_dsp"))
    {
        // The condition DSP is built completely, and its expected rate is compared, before any
        // layer array is read.
        result.condition_dsp = get_dsp(config.at("condition_dsp"));
        const double conditionRate = result.condition_dsp->GetExpectedSampleRate();
        // NaN compares unequal to everything, itself included.
        if (!(conditionRate == sampleRate))
            throw std::runtime_error("Condition DSP expected sample rate (" + format_rate(conditionRate)
                                     + ") doesn't match WaveNet expected sample rate (" + format_rate(sampleRate)
                                     + "!\n");
    }

    // "layers" has no default: a file without it is not a WaveNet.
    const json& layers = config.at("layers");
    // A missing "layers" throws in at(). Null, an empty array or an empty object give 0 arrays and
    // fail the non-empty check below. A scalar or a non-empty object throws a type error here.
    const std::size_t arrays = element_count(layers);
    if (arrays > 0 && !layers.is_array())
        throw json::type_error::create(
            305, std::string("cannot use operator[] with a numeric argument with ") + layers.type_name(), &layers);
    std::size_t total_layers = 0;
    for (std::size_t i = 0; i < arrays; ++i)
        result.layer_array_params.push_back(read_layer_array(layers[i], i, total_layers));

    // A null "head" counts as no head.
    result.with_head = has_member(config, "head");
    // head_scale is required whether or not a head is present.
    result.head_scale = checked_float(config.at("head_scale"), "head_scale");
    result.in_channels = read_channel_count(config, "in_channels", 1);

    // Checked after head_scale and in_channels are read, so errors in those members are reported
    // first.
    if (result.layer_array_params.empty())
        throw std::runtime_error("WaveNet config requires at least one layer array");

    if (result.with_head)
    {
        const json& head = config.at("head");
        const int last_head_size = result.layer_array_params.back().head_size;
        // head.in_channels is optional and is only checked; the head's input width is always taken
        // from the last layer array's head_size.
        if (head.is_object() && has_member(head, "in_channels"))
        {
            const int in_channels = checked_int(head.at("in_channels"), "in_channels", INT_MIN, INT_MAX);
            if (in_channels != last_head_size)
                throw std::runtime_error("WaveNet config: head.in_channels (" + std::to_string(in_channels)
                                         + ") must equal last layer's head_size (" + std::to_string(last_head_size)
                                         + ")");
        }
        HeadParams params;
        params.in_channels = last_head_size;
        params.channels = read_int(head, "channels", 1, limits::max_channels);
        params.out_channels = read_channel_count(head, "out_channels");
        // Entries are read without bounds; emptiness is checked only after the activation has been
        // read.
        const json& kernel_sizes = head.at("kernel_sizes");
        if (!kernel_sizes.is_array())
            throw_type_error(kernel_sizes, "array", "kernel_sizes");
        for (const json& entry : kernel_sizes)
            params.kernel_sizes.push_back(checked_int(entry, "kernel_sizes", INT_MIN, INT_MAX));
        params.activation = ActivationConfig::from_json(head.at("activation"));
        if (params.kernel_sizes.empty())
            throw std::runtime_error("WaveNet config: head.kernel_sizes must be non-empty");
        result.head_params = std::move(params);
    }
    return result;
}

// Scans the layer arrays in order and returns the first non-empty method string. Arrays that are
// not objects, and slimmable members that are not objects, are skipped silently, but a non-string
// method throws. An empty method does not count, so a later array can still name one.
std::string find_slimmable_method(const nlohmann::json& config)
{
    if (!config.is_object())
        return {};
    const auto layers = config.find("layers");
    if (layers == config.end() || !layers->is_array())
        return {};
    for (const json& array : *layers)
    {
        if (!array.is_object())
            continue;
        const auto slimmable = array.find("slimmable");
        if (slimmable == array.end() || !slimmable->is_object())
            continue;
        const auto method = slimmable->find("method");
        if (method == slimmable->end())
            continue;
        if (!method->is_string())
            throw_type_error(*method, "string", "method");
        if (!method->get<std::string>().empty())
            return method->get<std::string>();
    }
    return {};
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sampleRate)
{
    const std::string method = find_slimmable_method(config);
    // Any slimmable method other than the supported one fails here, before any layer is parsed.
    if (!method.empty() && method != SLIMMABLE_METHOD)
        throw std::runtime_error("SlimmableWavenet: unsupported slimmable method '" + method + "'");

    if (method == SLIMMABLE_METHOD)
        return slimmable_wavenet::create_config(config, sampleRate);

    // The fixed-shape fast network computes the same output as the general
    // one for the files it accepts.
    if (a2_fast::is_a2_shape(config, nullptr))
        return a2_fast::create_a2_fast_config(config, sampleRate);

    // The general path: everything above that did not match is parsed field by field by
    // parse_config_json.
    auto result = std::make_unique<WaveNetConfig>(parse_config_json(config, sampleRate));
    return result;
}

namespace
{
// A namespace-scope object, so the "WaveNet" parser is registered during static initialisation,
// before any configuration is read.
ConfigParserHelper _register_WaveNet("WaveNet", create_config);
}
} // namespace wavenet
} // namespace nam
