// The WaveNet configuration reader: defaults and forms, the dispatch, and
// every error a malformed configuration or record produces.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/linear_fixture.h"
#include "fixtures/wavenet_fixture.h"
#include "nam/get_dsp.h"
#include "nam/model.h"
#include "nam/slimmable.h"
#include "nam/wavenet_config.h"
#include "nam/wavenet_layer.h"

using fixtures::WaveNetArraySpec;
using fixtures::WaveNetShape;
using nam::activations::ActivationConfig;
using nam::activations::ActivationType;
using nam::wavenet::GatingMode;
using nlohmann::json;

namespace
{
// One array of two layers (dilations 1 and 2, kernel 3, 4 channels).
WaveNetShape base_shape()
{
    // Every test below starts from this shape, so the figures in the expected messages come from
    // it: channels 4, two dilations, and a head_size of 1.
    WaveNetShape shape;
    shape.arrays = {fixtures::simple_array(4, {1, 2})};
    return shape;
}

// Only the "config" part of a model file, for tests that call the reader directly; the
// bad-configuration table instead edits a whole document built by fixtures::wavenet.
json base_config()
{
    return fixtures::wavenet_config(base_shape());
}

// The rate is the WaveNet's expected sample rate, which the reader compares with that of any
// condition model; 48000 matches the condition fixtures used below.
nam::wavenet::WaveNetConfig parse(const json& config, double rate = 48000.0)
{
    return nam::wavenet::parse_config_json(config, rate);
}

// Returns what() of the first std::exception the action throws, so tests can compare exact message
// text; anything not derived from std::exception still propagates.
std::string message_of(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    // This sentinel makes an expected failure that never happens show up as a plain string
    // mismatch instead of a thrown test.
    return "(no exception)";
}

// The prefix the reader puts on per-array messages; the tables only damage array 0, so the index
// is always 0 here.
const std::string P = "Layer array 0: ";
} // namespace

// ---- defaults and forms --------------------------------------------------------

TEST(WaveNetConfig, DefaultsOfAnArray)
{
    json config = base_config();
    auto& a = config["layers"][0];
    // With "layer1x1" removed, the checks below show its default: active with one group.
    a.erase("layer1x1");
    const auto parsed = parse(config);
    ASSERT_EQ(parsed.layer_array_params.size(), 1u);
    const auto& p = parsed.layer_array_params[0];
    // The bottleneck falls back to the channel count, 4 for the base shape.
    EXPECT_EQ(p.bottleneck, 4);
    EXPECT_TRUE(p.layer1x1.active);
    EXPECT_EQ(p.layer1x1.groups, 1);
    EXPECT_FALSE(p.head1x1.active);
    // Even while inactive, head1x1 carries out_channels equal to channels, here 4.
    EXPECT_EQ(p.head1x1.out_channels, 4);
    EXPECT_EQ(p.head1x1.groups, 1);
    EXPECT_EQ(p.groups_input, 1);
    EXPECT_EQ(p.groups_input_mixin, 1);
    // One gating entry is produced per dilation, so the base shape's two dilations give two NONE
    // entries.
    EXPECT_EQ(p.gating_modes, (std::vector<GatingMode>{GatingMode::NONE, GatingMode::NONE}));
    EXPECT_FALSE(p.conv_pre_film.active);
    EXPECT_EQ(parsed.in_channels, 1);
    EXPECT_FALSE(parsed.with_head);
    EXPECT_FALSE(parsed.head_params.has_value());
    // With no "condition_dsp" key, no condition model is built.
    EXPECT_EQ(parsed.condition_dsp, nullptr);
}

TEST(WaveNetConfig, KernelSizeIsRepeatedPerDilation)
{
    json config = base_config();
    auto& a = config["layers"][0];
    // "kernel_sizes" must go first, because giving both forms is rejected (see
    // both_kernel_size_forms in the table).
    a.erase("kernel_sizes");
    a["kernel_size"] = 3;
    a["dilations"] = {1, 2, 4, 8, 16, 32};
    // The scalar is repeated once per dilation: six dilations with kernel_size 3 give {3, 3, 3, 3,
    // 3, 3}.
    EXPECT_EQ(parse(config).layer_array_params[0].kernel_sizes, std::vector<int>(6, 3));
}

TEST(WaveNetConfig, GatingForms)
{
    // Each call edits array 0 of a fresh configuration, so one form never leaks into the next.
    const auto read = [](const std::function<void(json&)>& edit) {
        json config = base_config();
        edit(config["layers"][0]);
        return parse(config).layer_array_params[0];
    };
    const auto sigmoid = ActivationType::Sigmoid;

    // A single string applies to every layer; for "blended" the unset secondary activation reads
    // as Sigmoid.
    auto p = read([](json& a) { a["gating_mode"] = "blended"; });
    EXPECT_EQ(p.gating_modes, (std::vector<GatingMode>{GatingMode::BLENDED, GatingMode::BLENDED}));
    EXPECT_EQ(p.secondary_activation_configs[1].type, sigmoid);

    // The boolean "gated" key is an older form: true maps every layer to GATED and false to NONE.
    p = read([](json& a) { a["gated"] = true; });
    EXPECT_EQ(p.gating_modes, (std::vector<GatingMode>{GatingMode::GATED, GatingMode::GATED}));
    EXPECT_EQ(p.secondary_activation_configs[0].type, sigmoid);

    p = read([](json& a) { a["gated"] = false; });
    EXPECT_EQ(p.gating_modes[0], GatingMode::NONE);

    // Per-layer arrays line up with the dilations: entry i of each array belongs to layer i.
    p = read([](json& a) {
        a["gating_mode"] = {"none", "gated"};
        a["secondary_activation"] = {"ReLU", "Softsign"};
    });
    EXPECT_EQ(p.gating_modes, (std::vector<GatingMode>{GatingMode::NONE, GatingMode::GATED}));
    // The ReLU given for layer 0 is not kept; the record holds Tanh there instead.
    EXPECT_EQ(p.secondary_activation_configs[0].type, ActivationType::Tanh); // unused entry of a "none" layer
    EXPECT_EQ(p.secondary_activation_configs[1].type, ActivationType::Softsign);

    // A single object as the secondary activation applies to all layers, and extra fields such as
    // negative_slope are carried into the record.
    p = read([](json& a) {
        a["gating_mode"] = "gated";
        a["secondary_activation"] = {{"type", "LeakyReLU"}, {"negative_slope", 0.3}};
    });
    EXPECT_EQ(p.secondary_activation_configs[1].type, ActivationType::LeakyReLU);
    // negative_slope is optional in the record, hence the dereference; it holds a value because
    // the object set it.
    EXPECT_FLOAT_EQ(*p.secondary_activation_configs[1].negative_slope, 0.3f);

    // An array of activations gives each layer its own type, in dilation order.
    p = read([](json& a) { a["activation"] = {"ReLU", "SiLU"}; });
    EXPECT_EQ(p.activation_configs[0].type, ActivationType::ReLU);
    EXPECT_EQ(p.activation_configs[1].type, ActivationType::SiLU);
}

TEST(WaveNetConfig, FiLMEntries)
{
    json config = base_config();
    auto& a = config["layers"][0];
    // Four FiLM forms are tested: false turns the entry off; an empty object turns it on with
    // shift true and one group; an object without "active" is still on; an explicit "active":
    // false turns it off, and the record then reads shift as false even though true was given.
    a["conv_pre_film"] = false;
    a["conv_post_film"] = json::object();
    a["input_mixin_pre_film"] = {{"shift", false}, {"groups", 1}};
    a["activation_post_film"] = {{"active", false}, {"shift", true}, {"groups", 1}};
    const auto p = parse(config).layer_array_params[0];
    EXPECT_FALSE(p.conv_pre_film.active);
    EXPECT_TRUE(p.conv_post_film.active);
    EXPECT_TRUE(p.conv_post_film.shift);
    EXPECT_EQ(p.conv_post_film.groups, 1);
    EXPECT_TRUE(p.input_mixin_pre_film.active);
    EXPECT_FALSE(p.input_mixin_pre_film.shift);
    EXPECT_FALSE(p.activation_post_film.active);
    EXPECT_FALSE(p.activation_post_film.shift);
}

TEST(WaveNetConfig, HeadForms)
{
    json config = base_config();
    auto& a = config["layers"][0];
    // A null "head" in the array sends the reader to "head_size" and "head_bias"; in that form
    // head_kernel_size comes out as 1.
    a["head"] = nullptr; // falls back to the older keys
    a["head_size"] = 2;
    a["head_bias"] = false;
    // The top-level head gives no in_channels, so the reader fills it in from the last array's
    // head_size, which is 2 here.
    config["head"] = {{"channels", 3}, {"out_channels", 1}, {"kernel_sizes", {2, 1}}, {"activation", "Tanh"}};
    auto parsed = parse(config);
    const auto& p = parsed.layer_array_params[0];
    EXPECT_EQ(p.head_size, 2);
    EXPECT_EQ(p.head_kernel_size, 1);
    EXPECT_FALSE(p.head_bias);
    ASSERT_TRUE(parsed.with_head);
    ASSERT_TRUE(parsed.head_params.has_value());
    EXPECT_EQ(parsed.head_params->in_channels, 2); // taken from the last array
    EXPECT_EQ(parsed.head_params->kernel_sizes, (std::vector<int>{2, 1}));

    // A null top-level head turns with_head off rather than being an error.
    config["head"] = nullptr;
    EXPECT_FALSE(parse(config).with_head);
}

TEST(WaveNetConfig, ConditionModelIsBuiltAndSampleRatesMustAgree)
{
    json config = base_config();
    // The condition model's file is embedded in the configuration and built by the reader; the
    // fixture arguments are left as they are.
    auto condition = fixtures::linear({3, true, 1, 1}, 1);
    condition.sample_rate = 48000.0;
    config["condition_dsp"] = condition.to_json();
    // Both rates are 48000, so they agree and the model is kept.
    EXPECT_NE(parse(config, 48000.0).condition_dsp, nullptr);

    // Two files without "sample_rate" agree.
    condition.sample_rate.reset();
    config["condition_dsp"] = condition.to_json();
    EXPECT_NE(parse(config, -1.0).condition_dsp, nullptr);
}

TEST(WaveNetConfig, SlimmableFilesGoToTheSlimmableWavenet)
{
    json config = fixtures::wavenet_config(base_shape());
    // An empty method string counts as no slimmable method.
    config["layers"][0]["slimmable"] = {{"method", ""}};
    // This copy of array 0 is only a value; it is not added to the configuration until it replaces
    // array 0 further down.
    auto second = config["layers"][0];
    second["slimmable"] = {{"method", "slice_channels_uniform"}, {"kwargs", {{"allowed_channels", {2, 4}}}}};
    EXPECT_EQ(nam::wavenet::find_slimmable_method(config), "");
    // A "slimmable" value that is not an object is also ignored rather than rejected.
    config["layers"][0]["slimmable"] = "not an object";
    EXPECT_EQ(nam::wavenet::find_slimmable_method(config), "");
    config["layers"][0] = second;
    EXPECT_EQ(nam::wavenet::find_slimmable_method(config), "slice_channels_uniform");

    // The slimmable configuration is put into a full document, so get_dsp's dispatch picks the
    // network type.
    auto doc = fixtures::wavenet(base_shape(), 1);
    doc.config = config;
    auto model = nam::get_dsp(doc.to_json());
    // A non-null dynamic_cast shows that get_dsp returned the slimmable network rather than a
    // plain WaveNet.
    EXPECT_NE(dynamic_cast<nam::slimmable_wavenet::SlimmableWavenet*>(model.get()), nullptr);
}

// ---- malformed configurations ----------------------------------------------------

namespace
{
// One row of the table: a damage to apply to a valid document, and the message its rejection must
// carry.
struct BadConfig
{
    // Becomes the test's name through the INSTANTIATE_TEST_SUITE_P lambda, so each name must be
    // unique and use only letters, digits and underscores, as gtest requires.
    std::string name;
    std::function<void(json& document)> edit; // on the whole document
    std::string message;
    // Set to false for messages that carry extra text, such as nlohmann::json's bracketed
    // exception prefix or a weight count that depends on the model.
    bool exact = true; // else: the message is contained in what()
};

// Returns a reference into the document; being non-const operator[], it would create missing keys
// rather than throw.
json& array0(json& doc)
{
    return doc["config"]["layers"][0];
}

std::vector<BadConfig> bad_configs()
{
    // Rows are grouped by which stage raises the message: the reader, the network, the layer, the
    // bounds checks, and library type errors.
    std::vector<BadConfig> list = {
        // The reader's own messages.
        {"unsupported_slimmable_method",
         [](json& d) {
             // Array 1 gets a supported method, yet the document is still rejected with the name
             // 'prune' taken from array 0.
             array0(d)["slimmable"] = {{"method", "prune"}};
             d["config"]["layers"].push_back(array0(d));
             d["config"]["layers"][1]["slimmable"] = {{"method", "slice_channels_uniform"}};
         },
         "SlimmableWavenet: unsupported slimmable method 'prune'"},
        {"condition_sample_rate",
         [](json& d) {
             // The condition model declares 48000 while the document declares 44100, so the two
             // rates differ.
             auto condition = fixtures::linear({2, true, 1, 1}, 1);
             condition.sample_rate = 48000.0;
             d["config"]["condition_dsp"] = condition.to_json();
             d["sample_rate"] = 44100.0;
         },
         "Condition DSP expected sample rate (48000) doesn't match WaveNet expected sample rate (44100!\n"},
        {"head_not_object", [](json& d) { array0(d)["head"] = 7; }, P + "'head' must be a JSON object"},
        {"head_kernel_size_0", [](json& d) { array0(d)["head"]["kernel_size"] = 0; },
         P + "head.kernel_size must be >= 1"},
        {"no_head", [](json& d) { array0(d).erase("head"); },
         P + "expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and 'head_bias'"},
        {"no_kernel_size", [](json& d) { array0(d).erase("kernel_sizes"); },
         P + "either kernel_size (int) or kernel_sizes (array) must be provided"},
        {"both_kernel_size_forms", [](json& d) { array0(d)["kernel_size"] = 3; },
         P + "only one of kernel_size (int) or kernel_sizes (array) may be provided"},
        {"kernel_sizes_not_array", [](json& d) { array0(d)["kernel_sizes"] = 3; },
         P + "kernel_sizes must be an array"},
        {"kernel_sizes_count",
         [](json& d) {
             // Five kernel sizes against six dilations; the message gives both counts.
             array0(d)["dilations"] = {1, 2, 4, 8, 16, 32};
             array0(d)["kernel_sizes"] = {3, 3, 3, 3, 3};
         },
         P + "kernel_sizes array size (5) must match dilations size (6)"},
        {"activation_count", [](json& d) { array0(d)["activation"] = {"Tanh", "Tanh", "Tanh"}; },
         P + "activation array size (3) must match dilations size (2)"},
        {"gating_mode_capitals", [](json& d) { array0(d)["gating_mode"] = "GATED"; }, "Invalid gating_mode: GATED"},
        {"gating_mode_array_entry", [](json& d) { array0(d)["gating_mode"] = {"none", "mixed"}; },
         "Invalid gating_mode: mixed"},
        {"secondary_too_short",
         [](json& d) {
             // With per-layer gating, a secondary array shorter than the layer count fails; the
             // message reports the minimum count, 2, not the given one.
             array0(d)["gating_mode"] = {"none", "gated"};
             array0(d)["secondary_activation"] = {"Tanh"};
         },
         P + "secondary_activation array size must be at least 2"},
        {"gating_mode_count", [](json& d) { array0(d)["gating_mode"] = {"none", "none", "gated"}; },
         P + "gating_mode array size (3) must match dilations size (2)"},
        {"secondary_count",
         [](json& d) {
             // Too many secondary entries is rejected even when no layer is gated.
             array0(d)["gating_mode"] = {"none", "none"};
             array0(d)["secondary_activation"] = {"Tanh", "Tanh", "Tanh"};
         },
         P + "secondary_activation array size (3) must match dilations size (2)"},
        {"layer1x1_post_film_without_layer1x1",
         [](json& d) {
             // An empty object makes the post-layer1x1 FiLM active (see FiLMEntries), which
             // clashes with layer1x1 being off.
             array0(d)["layer1x1"] = {{"active", false}, {"groups", 1}};
             array0(d)["layer1x1_post_film"] = json::object();
         },
         P + "layer1x1_post_film cannot be active when layer1x1.active is false"},
        {"no_layer_arrays", [](json& d) { d["config"]["layers"] = json::array(); },
         "WaveNet config requires at least one layer array"},
        {"null_layers", [](json& d) { d["config"]["layers"] = nullptr; },
         "WaveNet config requires at least one layer array"},
        {"head_in_channels",
         [](json& d) {
             // in_channels 2 is given explicitly and must equal the last array's head_size, which
             // is 1.
             d["config"]["head"] = {{"in_channels", 2}, {"channels", 2}, {"out_channels", 1},
                                    {"kernel_sizes", {1}}, {"activation", "Tanh"}};
         },
         "WaveNet config: head.in_channels (2) must equal last layer's head_size (1)"},
        {"head_kernel_sizes_empty",
         [](json& d) {
             d["config"]["head"] = {{"channels", 2}, {"out_channels", 1}, {"kernel_sizes", json::array()},
                                    {"activation", "Tanh"}};
         },
         "WaveNet config: head.kernel_sizes must be non-empty"},
        {"empty_dilations",
         [](json& d) {
             // An empty dilation list makes the scalar kernel_size expand to an empty kernel_sizes
             // vector; the record constructor catches it, so the message lacks the array prefix.
             array0(d)["dilations"] = json::array();
             array0(d).erase("kernel_sizes");
             array0(d)["kernel_size"] = 3;
         },
         "LayerArrayParams: kernel_sizes must not be empty"},

        // The network's messages.
        {"condition_model_inputs",
         [](json& d) {
             // The configuration and array 0 both take 2 inputs, so the reader's own checks pass;
             // the condition fixture has only 1 input, and the network rejects the mismatch.
             d["config"]["in_channels"] = 2;
             array0(d)["input_size"] = 2;
             d["config"]["condition_dsp"] = fixtures::linear({2, true, 1, 1}, 1).to_json();
         },
         "input channels of WaveNet (2) don't match input channels of condition DSP (1!\n"},
        {"condition_model_outputs",
         [](json& d) { d["config"]["condition_dsp"] = fixtures::linear({2, true, 1, 2}, 1).to_json(); },
         "condition_size of layer 0 (1) doesn't match output channels of condition DSP (2!\n"},
        {"channels_of_second_array",
         [](json& d) {
             // input_size 4 equals array 0's channels, which passes the reader, but the network
             // still compares it with array 0's head_size of 1.
             json second = array0(d);
             second["input_size"] = 4;
             d["config"]["layers"].push_back(second);
         },
         "channels of layer 1 (4) doesn't match head_size of preceding layer (1!\n"},
        {"head_kernel_entry",
         [](json& d) {
             // A zero kernel entry in the top-level head passes the reader and is caught when the
             // head is built.
             d["config"]["head"] = {{"channels", 2}, {"out_channels", 1}, {"kernel_sizes", {3, 0}},
                                    {"activation", "Tanh"}};
         },
         "WaveNet Head: kernel_sizes entries must be >= 1"},
        {"too_many_weights", [](json& d) { d["weights"].push_back(0.5); }, "Weight mismatch: assigned", false},
        // A small damaged file whose layers would take hundreds of megabytes:
        // refused by the count before any layer is built.
        {"one_weight_for_a_large_network",
         [](json& d) {
             // 512 channels over 40 layers against a single weight shows the count check comes
             // before any allocation.
             array0(d)["channels"] = 512;
             array0(d)["kernel_sizes"] = std::vector<int>(40, 3);
             array0(d)["dilations"] = std::vector<int>(40, 1);
             d["weights"] = {0.5};
         },
         "Weight mismatch: provided 1 weights, but the model expects more."},
        {"one_weight_for_a_large_gated_network_with_a_head",
         [](json& d) {
             // Gating, 60 layers of kernel 4, a wide array head and a two-layer post-stack head
             // all add to the expected count; one weight is still refused by the same message.
             array0(d)["channels"] = 256;
             array0(d)["gating_mode"] = "gated";
             array0(d)["kernel_sizes"] = std::vector<int>(60, 4);
             array0(d)["dilations"] = std::vector<int>(60, 2);
             array0(d)["head"]["out_channels"] = 256;
             d["config"]["head"] = {{"channels", 256}, {"out_channels", 1}, {"kernel_sizes", {5, 5}},
                                    {"activation", "Tanh"}};
             d["weights"] = {0.5};
         },
         "Weight mismatch: provided 1 weights, but the model expects more."},
        {"too_few_weights", [](json& d) { d["weights"].erase(d["weights"].begin()); },
         "weights, but the model expects more.", false},

        // The layer's messages.
        {"conv_groups", [](json& d) { array0(d)["groups_input"] = 3; }, "in_channels (4) must be divisible by numGroups (3)"},
        {"mixin_groups", [](json& d) { array0(d)["groups_input_mixin"] = 2; },
         "in_channels (1) must be divisible by numGroups (2)"},
        {"layer1x1_groups", [](json& d) { array0(d)["layer1x1"] = {{"active", true}, {"groups", 3}}; },
         "in_channels (4) must be divisible by numGroups (3)"},
        {"bottleneck_without_layer1x1",
         [](json& d) {
             // With layer1x1 off, the bottleneck must equal channels; here it is 4 against 8.
             array0(d)["channels"] = 8;
             array0(d)["bottleneck"] = 4;
             array0(d)["layer1x1"] = {{"active", false}, {"groups", 1}};
         },
         "When layer1x1.active is false, bottleneck (4) must equal channels (8)"},
        {"head1x1_groups",
         [](json& d) { array0(d)["head1x1"] = {{"active", true}, {"out_channels", 1}, {"groups", 2}}; },
         "out_channels (1) must be divisible by numGroups (2)"},
        {"head1x1_post_film_without_head1x1", [](json& d) { array0(d)["head1x1_post_film"] = json::object(); },
         "Do not use post-head 1x1 FiLM if there is no head 1x1"},
        {"gated_bottleneck_0",
         [](json& d) {
             // A zero bottleneck with layer1x1 on reaches the gating activation, which refuses
             // zero channels.
             array0(d)["bottleneck"] = 0;
             array0(d)["gating_mode"] = "gated";
         },
         "GatingActivation: number of input channels must be positive"},
        {"film_groups", [](json& d) { array0(d)["conv_pre_film"] = {{"groups", 2}}; },
         "in_channels (1) must be divisible by numGroups (2)"},

        // Shapes that would otherwise be read or written out of bounds.
        {"blended_bottleneck_0",
         [](json& d) {
             // Blending checks for zero channels in the same way as gating.
             array0(d)["bottleneck"] = 0;
             array0(d)["gating_mode"] = "blended";
         },
         "BlendingActivation: number of input channels must be positive"},
        {"input_size_of_first_array", [](json& d) { array0(d)["input_size"] = 2; },
         "WaveNet: input_size of layer array 0 (2) must equal in_channels (1)"},
        {"input_size_of_second_array",
         [](json& d) {
             // Array 1's input_size, 3, must equal array 0's channels, 4; setting array 1's
             // channels to 1 keeps the other checks from firing first.
             json second = array0(d);
             second["channels"] = 1;
             second["input_size"] = 3;
             d["config"]["layers"].push_back(second);
         },
         "WaveNet: input_size of layer array 1 (3) must equal channels of layer array 0 (4)"},
        {"condition_size_without_condition_model", [](json& d) { array0(d)["condition_size"] = 2; },
         "WaveNet: condition_size of layer array 0 (2) must equal in_channels (1) when there is no condition_dsp"},
        {"head_width_of_second_array",
         [](json& d) {
             // Array 1 gets input_size 4 to pass the input check, so the bottleneck test, 3
             // against array 0's head_size of 1, is the one that fails.
             json second = array0(d);
             second["channels"] = 1;
             second["bottleneck"] = 3;
             second["input_size"] = 4;
             d["config"]["layers"].push_back(second);
         },
         "WaveNet: bottleneck of layer array 1 (3) must equal head_size of layer array 0 (1), the width of its head "
         "output"},
        {"head1x1_width_of_second_array",
         [](json& d) {
             // Set up like the previous row, but with an active head1x1 whose width, 2, differs
             // from the head_size of 1.
             json second = array0(d);
             second["channels"] = 1;
             second["input_size"] = 4;
             second["head1x1"] = {{"active", true}, {"out_channels", 2}, {"groups", 1}};
             d["config"]["layers"].push_back(second);
         },
         "WaveNet: head1x1.out_channels of layer array 1 (2) must equal head_size of layer array 0 (1)", false},
        {"kernel_size_0",
         [](json& d) {
             // A scalar kernel_size of 0 is rejected before it is expanded into kernel_sizes.
             array0(d).erase("kernel_sizes");
             array0(d)["kernel_size"] = 0;
         },
         P + "kernel_size must be >= 1"},
        {"kernel_sizes_entry_0", [](json& d) { array0(d)["kernel_sizes"] = {3, 0}; },
         P + "kernel_sizes entries must be >= 1"},
        {"dilation_0", [](json& d) { array0(d)["dilations"] = {1, 0}; }, P + "dilations entries must be >= 1"},
        {"dilation_negative", [](json& d) { array0(d)["dilations"] = {-4, 1}; }, P + "dilations entries must be >= 1"},
        {"receptive_field_too_long",
         [](json& d) {
             // Three dilations of 65536 with kernel 2 give the reported 196608, three times 65536,
             // which is over the stated limit.
             array0(d)["dilations"] = std::vector<int>(3, 65536);
             array0(d)["kernel_sizes"] = {2, 2, 2};
         },
         "WaveNet receptive field (196608 samples) must not exceed 131072; check \"dilations\" and \"kernel_sizes\""},
        {"network_too_large",
         [](json& d) {
             // 1024 channels is within the channel range, but 40 layers of kernel 8 go over the
             // stated value limit, so the size check rejects the network.
             array0(d)["channels"] = 1024;
             array0(d)["kernel_sizes"] = std::vector<int>(40, 8);
             array0(d)["dilations"] = std::vector<int>(40, 1);
             array0(d)["input_size"] = 1;
         },
         "WaveNet is too large: its layers would hold more than 67108864 values"},

        // Missing keys and wrong types, named by the message.
        {"config_not_object", [](json& d) { d["config"] = 5; }, "cannot use operator[] with a string argument with number",
         false},
        {"no_layers_key", [](json& d) { d["config"].erase("layers"); }, "key 'layers' not found", false},
        {"layers_not_array", [](json& d) { d["config"]["layers"] = 5; },
         "cannot use operator[] with a numeric argument with number", false},
        {"no_head_scale", [](json& d) { d["config"].erase("head_scale"); }, "key 'head_scale' not found", false},
        {"array_not_object", [](json& d) { d["config"]["layers"] = {5}; }, "cannot use value() with number", false},
        {"no_channels", [](json& d) { array0(d).erase("channels"); }, "type must be number, but is null (\"channels\")",
         false},
        {"no_input_size", [](json& d) { array0(d).erase("input_size"); },
         "type must be number, but is null (\"input_size\")", false},
        {"no_head_bias",
         [](json& d) {
             // The older head form without its "head_bias" key fails with the library's
             // missing-key error.
             array0(d).erase("head");
             array0(d)["head_size"] = 1;
         },
         "key 'head_bias' not found", false},
        {"layer1x1_without_groups", [](json& d) { array0(d)["layer1x1"] = {{"active", true}}; },
         "key 'groups' not found", false},
        {"head1x1_without_out_channels",
         [](json& d) { array0(d)["head1x1"] = {{"active", true}, {"groups", 1}}; }, "key 'out_channels' not found",
         false},
        {"film_true", [](json& d) { array0(d)["conv_pre_film"] = true; }, "cannot use value() with boolean", false},
        {"film_null", [](json& d) { array0(d)["conv_post_film"] = nullptr; }, "cannot use value() with null", false},
        {"dilations_not_array", [](json& d) { array0(d)["dilations"] = 2; array0(d)["kernel_sizes"] = {3}; },
         "type must be array, but is number", false},
        {"gated_not_boolean", [](json& d) { array0(d)["gated"] = "yes"; }, "type must be boolean, but is string", false},
        {"gating_mode_not_string", [](json& d) { array0(d)["gating_mode"] = 1; }, "type must be string, but is number",
         false},
        {"no_activation", [](json& d) { array0(d).erase("activation"); },
         "Invalid activation config: expected string or object"},
        {"top_head_not_object", [](json& d) { d["config"]["head"] = 3; }, "cannot use at() with number", false},
        {"top_head_without_channels",
         [](json& d) { d["config"]["head"] = {{"out_channels", 1}, {"kernel_sizes", {1}}, {"activation", "Tanh"}}; },
         "key 'channels' not found", false},
        {"too_many_layers",
         [](json& d) {
             // 65537 dilations is one over the stated layer limit; a scalar kernel_size avoids
             // building a kernel array of the same length.
             array0(d).erase("kernel_sizes");
             array0(d)["kernel_size"] = 1;
             array0(d)["dilations"] = std::vector<int>(65537, 1);
         },
         P + "too many layers in \"dilations\"; a WaveNet may have at most 65536"},
        {"many_small_layers",
         [](json& d) {
             // Exactly 65536 one-channel layers pass the layer-count check but still go over the
             // value limit.
             array0(d).erase("kernel_sizes");
             array0(d)["kernel_size"] = 1;
             array0(d)["channels"] = 1;
             array0(d)["dilations"] = std::vector<int>(65536, 1);
         },
         "WaveNet is too large: its layers would hold more than 67108864 values"},
        {"channels_out_of_range", [](json& d) { array0(d)["channels"] = 100000; },
         "\"channels\" must be between 1 and 1024, but is 100000"},
        {"in_channels_0", [](json& d) { d["config"]["in_channels"] = 0; }, "Channel counts must be positive"},
        {"in_channels_out_of_range", [](json& d) { d["config"]["in_channels"] = 2000; },
         "\"in_channels\" must be between 1 and 1024, but is 2000"},
        {"head_out_channels_0",
         [](json& d) {
             // A zero head width is refused by the general positive-count check, not by a
             // head-specific message.
             d["config"]["head"] = {{"channels", 2}, {"out_channels", 0}, {"kernel_sizes", {1}}, {"activation", "Tanh"}};
         },
         "Channel counts must be positive"},
    };
    return list;
}
} // namespace

class WaveNetBadConfigTest : public ::testing::TestWithParam<BadConfig>
{
};

TEST_P(WaveNetBadConfigTest, IsRejectedWithItsMessage)
{
    // Each row starts from a fresh valid document whose weights fit base_shape, so the row's
    // damage is the only fault.
    json doc = fixtures::wavenet(base_shape(), 1).to_json();
    GetParam().edit(doc);
    // The full get_dsp path runs, so reader, network and layer checks all take part; any returned
    // model is discarded.
    const std::string message = message_of([&] { nam::get_dsp(doc); });
    if (GetParam().exact)
        EXPECT_EQ(message, GetParam().message);
    else
        EXPECT_NE(message.find(GetParam().message), std::string::npos) << message;
}

// The row names become the test names, such as
// Table/WaveNetBadConfigTest.IsRejectedWithItsMessage/no_head.
INSTANTIATE_TEST_SUITE_P(Table, WaveNetBadConfigTest, ::testing::ValuesIn(bad_configs()),
                         [](const ::testing::TestParamInfo<BadConfig>& info) { return info.param.name; });

// ---- malformed records built in code ------------------------------------------------
// Checks the reader never reaches: they guard records that other builders
// (the slimmable network) make.

namespace
{
nam::wavenet::LayerArrayParams params(const std::function<void(nam::wavenet::LayerArrayParams&)>& edit = nullptr)
{
    // Starts from a parsed, valid record; a null edit leaves it unchanged.
    auto p = parse(base_config()).layer_array_params[0];
    if (edit)
        edit(p);
    return p;
}

nam::wavenet::LayerArrayParams rebuilt(const nam::wavenet::LayerArrayParams& p)
{
    // Passes every field back into the constructor, so its invariant checks run on a record that
    // was changed field by field after parsing.
    return nam::wavenet::LayerArrayParams(
        p.input_size, p.condition_size, p.head_size, p.head_kernel_size, p.channels, p.bottleneck, p.kernel_sizes,
        p.dilations, p.activation_configs, p.gating_modes, p.head_bias, p.groups_input, p.groups_input_mixin,
        p.layer1x1, p.head1x1, p.secondary_activation_configs, p.conv_pre_film, p.conv_post_film,
        p.input_mixin_pre_film, p.input_mixin_post_film, p.activation_pre_film, p.activation_post_film,
        p.layer1x1_post_film, p.head1x1_post_film);
}

std::unique_ptr<nam::wavenet::WaveNet> network(std::vector<nam::wavenet::LayerArrayParams> arrays, bool with_head,
                                               std::optional<nam::wavenet::HeadParams> head,
                                               std::vector<float> weights = {})
{
    // Builds the network directly, skipping the reader, so the constructor's own checks are the
    // ones reached; weights default to empty.
    return std::make_unique<nam::wavenet::WaveNet>(1, arrays, 1.0f, with_head, std::move(head), std::move(weights),
                                                   nullptr, 48000.0);
}

nam::wavenet::HeadParams head_params(int in_channels, std::vector<int> kernels)
{
    nam::wavenet::HeadParams h;
    // Must equal the last array's head_size, which is 1 for the base shape, to pass the match
    // check.
    h.in_channels = in_channels;
    h.channels = 2;
    h.out_channels = 1;
    h.kernel_sizes = std::move(kernels);
    return h;
}
} // namespace

TEST(WaveNetRecords, LayerArrayParamsInvariants)
{
    using P = nam::wavenet::LayerArrayParams;
    const std::vector<std::pair<std::function<void(P&)>, std::string>> cases = {
        {[](P& p) { p.head_kernel_size = 0; }, "LayerArrayParams: head_kernel_size must be >= 1"},
        {[](P& p) { p.kernel_sizes.clear(); }, "LayerArrayParams: kernel_sizes must not be empty"},
        {[](P& p) { p.kernel_sizes.push_back(3); }, "LayerArrayParams: dilations size (2) must match kernel_sizes size (3)"},
        {[](P& p) { p.activation_configs.pop_back(); },
         "LayerArrayParams: dilations size (2) must match activation_configs size (1)"},
        {[](P& p) { p.gating_modes.pop_back(); },
         "LayerArrayParams: dilations size (2) must match gating_modes size (1)"},
        {[](P& p) { p.secondary_activation_configs.push_back({}); },
         "LayerArrayParams: dilations size (2) must match secondary_activation_configs size (3)"},
    };
    for (const auto& [edit, expected] : cases)
    {
        // Each edit breaks exactly one invariant of an otherwise valid record.
        const auto p = params(edit);
        // The exception type is checked separately from its text, which is compared on the next
        // line.
        EXPECT_THROW(rebuilt(p), std::invalid_argument) << expected;
        EXPECT_EQ(message_of([&] { rebuilt(p); }), expected);
    }
}

TEST(WaveNetRecords, NetworkChecks)
{
    // Each case breaks one rule; the head_params(1, ...) calls match head_size 1 so that only the
    // intended check fails.
    EXPECT_EQ(message_of([] { network({}, false, std::nullopt); }), "WaveNet requires at least one layer array");
    EXPECT_EQ(message_of([] { network({params()}, true, std::nullopt); }),
              "WaveNet: with_head is true but head configuration is missing");
    EXPECT_EQ(message_of([] { network({params()}, true, head_params(2, {1})); }),
              "WaveNet head in_channels (2) must match last layer array head_size (1)");
    EXPECT_EQ(message_of([] { network({params()}, false, head_params(1, {1})); }),
              "WaveNet: head configuration provided but with_head is false");
    EXPECT_EQ(message_of([] { network({params()}, true, head_params(1, {})); }),
              "WaveNet Head: kernel_sizes must be non-empty");
    auto badActivation = head_params(1, {1});
    // Forces an activation value the post-stack head does not support, which is only possible when
    // building the record in code.
    badActivation.activation.type = static_cast<ActivationType>(99);
    EXPECT_EQ(message_of([&] { network({params()}, true, badActivation); }),
              "WaveNet Head: unsupported activation for post-stack head");
}

TEST(WaveNetRecords, LayerChecks)
{
    auto layer = [](const std::function<void(nam::wavenet::LayerParams&)>& edit) {
        // Takes layer 0's settings from the array record, then builds a detail::Layer directly so
        // its own checks run.
        auto p = nam::wavenet::LayerParams::from_array(params(), 0);
        edit(p);
        return message_of([&] { nam::wavenet::detail::Layer l(p); });
    };
    EXPECT_EQ(layer([](auto& p) {
                  // Array-level validation would reject this pair first, so only a hand-built
                  // record reaches the layer's message.
                  p.layer1x1.active = false;
                  p.layer1x1_post_film = {true, true, 1};
              }),
              "layer1x1_post_film cannot be active when layer1x1 is not active");
    EXPECT_EQ(layer([](auto& p) {
                  p.bottleneck = 0;
                  p.gating_mode = GatingMode::GATED;
              }),
              "GatingActivation: number of input channels must be positive");
    // With layer1x1 inactive the bottleneck test comes first.
    EXPECT_EQ(layer([](auto& p) {
                  p.bottleneck = 0;
                  p.gating_mode = GatingMode::GATED;
                  p.layer1x1.active = false;
              }),
              "When layer1x1.active is false, bottleneck (0) must equal channels (4)");
    EXPECT_EQ(layer([](auto& p) {
                  // An active head1x1, here out_channels 3 with one group, makes its post FiLM
                  // legal; the sentinel string confirms nothing was thrown.
                  p.head1x1 = {true, 3, 1};
                  p.head1x1_post_film = {true, false, 1};
              }),
              "(no exception)");
}
