// The ConvNet model: weight counts of the documented examples, the block
// equations against a plain reference (plain, batch-normalised, grouped,
// depthwise), batch-norm folding, block-size independence, allocation-free
// processing and the errors of malformed files.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "convnet_reference.h"
#include "fixtures/convnet_fixture.h"
#include "nam/convnet.h"
#include "nam/get_dsp.h"
#include "support/alloc_counter.h"
#include "support/model_runner.h"
#include "support/test_helpers.h"

using nlohmann::json;

using testsupport::messageOf;
using testsupport::noiseChannels;
using testsupport::expectNear;

namespace
{
// Built from the config without the loader's prewarm; every history is zero
// after SetMaxBufferSize.
std::unique_ptr<nam::DSP> build(const fixtures::NamDocument& doc, int maxBufferSize)
{
    auto model = nam::convnet::parse_config_json(doc.config).create(doc.weights, 48000.0);
    model->SetMaxBufferSize(maxBufferSize);
    return model;
}

nam::convnet::ConvNet& asConvNet(nam::DSP& model)
{
    auto* convnet = dynamic_cast<nam::convnet::ConvNet*>(&model);
    if (convnet == nullptr)
        throw std::runtime_error("not a ConvNet");
    return *convnet;
}

// The two-block example the weight counts below are derived for: one input and one output channel,
// width 2, dilations 1 and 2, and tanh, with or without batch norm.
fixtures::ConvNetShape documentedShape(bool batchnorm)
{
    fixtures::ConvNetShape shape;
    shape.channels = 2;
    shape.dilations = {1, 2};
    shape.batchnorm = batchnorm;
    shape.activation = "Tanh";
    return shape;
}
} // namespace

TEST(ConvNet, DocumentedExamplesTakeExactlyTheirWeights)
{
    // Weight counts follow from two-tap kernels. Without batch norm, block 0 has 1 x 2 x 2 taps
    // plus 2 biases (6), block 1 has 2 x 2 x 2 plus 2 (10) and the output layer 2 plus 1 (3), 19
    // in all. With batch norm the convolutions drop their biases (4 + 8), and each block adds a
    // mean, variance, weight and bias per channel plus one epsilon (9 each): 12 + 18 + 3 = 33.
    for (const auto& [batchnorm, count] : {std::pair{false, 19u}, std::pair{true, 33u}})
    {
        const auto doc = fixtures::convnet(documentedShape(batchnorm), 3);
        ASSERT_EQ(doc.weights.size(), count);
        auto model = nam::get_dsp_from_string(doc.dump());
        auto& convnet = asConvNet(*model);
        // The model comes from get_dsp_from_string, so these are the values of a prewarmed model.
        // Its prewarm length of 4 is one more than the dilations' sum of 3.
        EXPECT_EQ(convnet.PrewarmSamples(), 4);
        EXPECT_EQ(convnet.GetReceptiveField(), 2);
        EXPECT_EQ(convnet.get_num_blocks(), 2);
        EXPECT_EQ(convnet.NumInputChannels(), 1);
        EXPECT_EQ(convnet.NumOutputChannels(), 1);
        EXPECT_EQ(convnet.get_block(0).get_conv().get_groups(), 1);

        // One weight short and one too many must both be refused with the same message. The extra
        // weight is padded with 0.1, so only the count differs from the good document.
        for (const int delta : {-1, 1})
        {
            auto damaged = doc;
            damaged.weights.resize(static_cast<std::size_t>(static_cast<int>(count) + delta), 0.1f);
            EXPECT_EQ(messageOf([&] { nam::get_dsp_from_string(damaged.dump()); }),
                      "Didn't touch all the weights when initializing ConvNet")
                << count + delta << " weights";
        }
    }
}

TEST(ConvNet, GroupedAndDepthwiseBlocksTakeTheirShareOfWeights)
{
    // Two groups give each group 1 of the 2 inputs and 2 of the 4 outputs. Block 0 then has 4
    // outputs x 1 input x 2 taps = 8 taps, and block 1, with 2 inputs per group, has 4 x 2 x 2 =
    // 16.
    fixtures::ConvNetShape grouped;
    grouped.in_channels = 2;
    grouped.groups = 2;
    grouped.channels = 4;
    grouped.dilations = {1, 2, 4};
    auto model = nam::get_dsp_from_string(fixtures::convnet(grouped, 1).dump());
    auto& g = asConvNet(*model);
    EXPECT_EQ(g.get_block(0).get_conv().get_num_weights(), 8 + 4); // taps, then biases
    EXPECT_EQ(g.get_block(1).get_conv().get_num_weights(), 16 + 4);
    EXPECT_FALSE(g.get_block(0).get_conv().is_depthwise());

    fixtures::ConvNetShape depthwise;
    // Groups equal to both channel counts make every channel see only itself: 4 channels x 2 taps
    // = 8 weights, with no bias because batch norm is on.
    depthwise.in_channels = 4;
    depthwise.groups = 4;
    depthwise.channels = 4;
    depthwise.dilations = {1, 3};
    depthwise.batchnorm = true;
    auto dmodel = nam::get_dsp_from_string(fixtures::convnet(depthwise, 1).dump());
    auto& d = asConvNet(*dmodel);
    for (int j = 0; j < 2; ++j)
    {
        EXPECT_TRUE(d.get_block(j).get_conv().is_depthwise());
        EXPECT_EQ(d.get_block(j).get_conv().get_num_weights(), 4 * 2); // no bias with batch norm
    }
}

TEST(ConvNet, BatchNormFoldsIntoScaleAndOffset)
{
    // Folding gives scale = weight / sqrt(variance + epsilon) = 2 / sqrt(4) = 1 and offset = bias
    // - mean x scale = 0.5 - 1 = -0.5. Both values are exact in float, so equality can be tested.
    std::vector<float> weights = {1.0f, 3.0f, 2.0f, 0.5f, 1.0f}; // mean, variance, weight, bias, epsilon
    auto it = weights.begin();
    const nam::convnet::BatchNorm bn(1, it);
    // The iterator must stop exactly after the five weights one channel takes, since the next
    // layer reads on from where it stops.
    EXPECT_EQ(it, weights.end());
    EXPECT_EQ(bn.get_scale()(0), 1.0f);
    EXPECT_EQ(bn.get_offset()(0), -0.5f);

    Eigen::MatrixXf x(1, 3);
    x << 7.0f, 3.0f, 9.0f;
    // Only column 1 (the range from 1 up to 2) is rewritten: 3 x 1 - 0.5 = 2.5. Columns 0 and 2
    // keep 7 and 9.
    bn.process_(x, 1, 2);
    EXPECT_EQ(x(0, 0), 7.0f);
    EXPECT_EQ(x(0, 1), 2.5f);
    EXPECT_EQ(x(0, 2), 9.0f);
}

TEST(ConvNet, MatchesTheBlockEquations)
{
    struct Case
    {
        const char* name;
        fixtures::ConvNetShape shape;
    };
    // The defaults of one group and one input and output channel serve the cases that need no
    // more.
    const auto shape = [](int channels, std::vector<int> dilations, bool batchnorm, json activation, int groups = 1,
                          int in = 1, int out = 1) {
        fixtures::ConvNetShape s;
        s.channels = channels;
        s.dilations = std::move(dilations);
        s.batchnorm = batchnorm;
        s.activation = std::move(activation);
        s.groups = groups;
        s.in_channels = in;
        s.out_channels = out;
        return s;
    };
    // The cases cover a parameterised LeakyReLU object as well as names, grouped blocks with two
    // inputs and outputs, depthwise blocks, widths up to 16 and dilations up to 128.
    const Case cases[] = {
        {"documented, plain", shape(2, {1, 2}, false, "Tanh")},
        {"documented, batch norm", shape(2, {1, 2}, true, "Tanh")},
        {"single block", shape(3, {3}, false, "Sigmoid")},
        {"deep, batch norm", shape(8, {1, 2, 4, 8, 16, 32, 64, 128}, true, {{"type", "LeakyReLU"}, {"negative_slope", 0.1}})},
        {"grouped, two out", shape(4, {1, 2, 4}, false, "Hardtanh", 2, 2, 2)},
        {"depthwise, batch norm", shape(4, {1, 5}, true, "SiLU", 4, 4, 1)},
        {"wide, ReLU", shape(16, {1, 2, 4, 8}, false, "ReLU")},
    };
    for (const auto& c : cases)
    {
        const auto doc = fixtures::convnet(c.shape, 17);
        const auto x = noiseChannels(c.shape.in_channels, 3000, 4);
        // The model is prepared for 64 frames and fed random cuts of at most 64. No block exceeds
        // the prepared size, so the comparison tests the block equations alone.
        auto model = build(doc, 64);
        const auto actual = testsupport::run_in_blocks(*model, x, testsupport::random_cuts(3000, 64, 9));
        // The reference reads the same JSON document as the model, so both use the same weights. A
        // tolerance of 2e-5 leaves room for float rounding across up to eight blocks.
        convnetref::Reference reference(doc.to_json());
        expectNear(actual, reference.run(x), 2e-5f, c.name);
    }
}

TEST(ConvNet, LoadedModelIsPrewarmedOnSilence)
{
    fixtures::ConvNetShape shape;
    shape.batchnorm = true;
    const auto doc = fixtures::convnet(shape, 23);
    // Unlike build, get_dsp_from_string prewarms the model before returning it.
    auto model = nam::get_dsp_from_string(doc.dump());
    const auto x = noiseChannels(1, 500, 2);
    // After the prewarm every history holds the model's response to silence.
    expectNear(testsupport::run_in_blocks(*model, x, {100}), convnetref::Reference(doc.to_json()).run(x, 100),
               2e-5f, "prewarmed");
}

TEST(ConvNet, OutputDoesNotDependOnTheBlockLength)
{
    fixtures::ConvNetShape shape;
    shape.channels = 8;
    shape.dilations = {1, 2, 4, 8, 16, 32};
    shape.batchnorm = true;
    const auto doc = fixtures::convnet(shape, 31);
    const auto x = noiseChannels(1, 12000, 6);
    // A single run in 4096-frame blocks gives the output that every other way of cutting the input
    // must reproduce within 1e-5.
    const auto reference = testsupport::run_in_blocks(*build(doc, 4096), x, {4096});
    // The cuttings are single frames, blocks of 7 (which divide none of the other lengths), blocks
    // of 64, and random lengths up to 4096.
    const std::vector<std::vector<int>> cuts = {{1}, {7}, {64}, testsupport::random_cuts(12000, 4096, 5)};
    for (const auto& c : cuts)
        expectNear(testsupport::run_in_blocks(*build(doc, 4096), x, c), reference, 1e-5f,
                   "first cut " + std::to_string(c[0]));

    // A block longer than the prepared size is run in pieces.
    expectNear(testsupport::run_in_blocks(*build(doc, 64), x, {1000}), reference, 1e-5f, "oversized blocks");
}

TEST(ConvNet, SetMaxBufferSizeForgetsWhatWasProcessed)
{
    const auto doc = fixtures::convnet({}, 8);
    const auto x = noiseChannels(1, 300, 1);
    auto used = build(doc, 128);
    // A thousand frames of other noise fill the histories before SetMaxBufferSize is called a
    // second time.
    testsupport::run_in_blocks(*used, noiseChannels(1, 1000, 77), {128});
    used->SetMaxBufferSize(128);
    // The test uses exact equality: after SetMaxBufferSize the used model must hold exactly what a
    // freshly built one holds.
    EXPECT_EQ(testsupport::run_in_blocks(*used, x, {128}), testsupport::run_in_blocks(*build(doc, 128), x, {128}));
}

TEST(ConvNet, ProcessAllocatesNothing)
{
    fixtures::ConvNetShape shape;
    shape.channels = 16;
    shape.dilations = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
    shape.batchnorm = true;
    shape.in_channels = 2;
    shape.out_channels = 2;
    auto model = nam::get_dsp_from_string(fixtures::convnet(shape, 2).dump());
    // Reset prepares for 256 frames and prewarms before the counter starts, so any allocation
    // caused by setup is not counted.
    model->Reset(48000.0, 256);
    std::vector<float> a(256, 0.1f), b(256, -0.1f), c(256), d(256);
    float* in[] = {a.data(), b.data()};
    float* out[] = {c.data(), d.data()};
    testsupport::AllocationCounter allocations;
    // Alternating blocks of 256 and 77 frames moves the point where each history wraps. The 200
    // calls process about 27000 frames, against a largest dilation of 512.
    for (int i = 0; i < 200; ++i) // enough to wrap every history
        model->process(in, out, i % 3 == 0 ? 256 : 77);
    EXPECT_EQ(allocations.count(), 0u);
}

TEST(ConvNet, MalformedConfigsFail)
{
    // Each bad document below differs from this working one in a single place, so each expected
    // message belongs to that change alone.
    const json good = fixtures::convnet(documentedShape(false), 1).to_json();
    const auto with = [&](const char* key, json value) {
        json doc = good;
        doc["config"][key] = std::move(value);
        return doc;
    };
    const auto without = [&](const char* key) {
        json doc = good;
        doc["config"].erase(key);
        return doc;
    };
    json configArray = good;
    configArray["config"] = json::array();
    // Batch-norm weights come grouped by kind after the taps. Index 6 is channel 0's variance and
    // index 12 is the epsilon. Zeroing both makes the fold divide by sqrt(0).
    json zeroVariance = fixtures::convnet(documentedShape(true), 1).to_json();
    zeroVariance["weights"][4 + 2] = 0.0f;  // block 0: 4 taps, 2 means, then the first variance
    zeroVariance["weights"][4 + 8] = 0.0f;  // epsilon
    // 4 channels x 131072 = 524288, which is over the 262144 limit even though the dilation on its
    // own is allowed.
    json longHistory = with("dilations", {131072});
    longHistory["config"]["in_channels"] = 4;

    const std::pair<json, const char*> table[] = {
        {without("channels"), "key 'channels' not found"},
        {without("dilations"), "key 'dilations' not found"},
        {without("batchnorm"), "key 'batchnorm' not found"},
        {without("activation"), "key 'activation' not found"},
        {with("dilations", json::array()), "ConvNet: \"dilations\" must not be empty"},
        {with("dilations", {1, 0}), "\"dilations\" must be between 1 and 131072, but is 0"},
        {with("dilations", {-2, 1}), "\"dilations\" must be between 1 and 131072, but is -2"},
        {with("dilations", {1, 1e9}), "\"dilations\" must be between 1 and 131072"},
        {with("dilations", 2), "type must be array, but is number"},
        {with("dilations", {1, "2"}), "type must be number, but is string"},
        {with("channels", 0), "\"channels\" must be between 1 and 1024, but is 0"},
        {with("groups", 0), "\"groups\" must be between 1 and 1024, but is 0"},
        {with("groups", 2), "in_channels (1) must be divisible by numGroups (2)"},
        {with("activation", "tanh"), "Unknown activation type: tanh"},
        {with("activation", 5), "Invalid activation config: expected string or object"},
        {with("batchnorm", 1), "type must be boolean, but is number"},
        {with("in_channels", 0), "Channel counts must be positive"},
        {with("out_channels", -2), "Channel counts must be positive"},
        {with("out_channels", 1025), "\"out_channels\" must be between 1 and 1024, but is 1025"},
        // Prewarming runs the sum of the dilations: bounded before anything
        // is built or prewarmed.
        {with("dilations", std::vector<int>(1000, 131072)),
         "ConvNet: the \"dilations\" add up to 131072000 samples of look-back; at most 131072 are allowed"},
        {configArray, "cannot use at() with array"},
        {zeroVariance, "ConvNet: batch normalisation of channel 0 does not fold to a finite scale and offset"},
        {longHistory, "ConvNet: in_channels x largest dilation must not exceed 262144, but is 524288"},
    };
    for (const auto& [doc, message] : table)
    {
        // Each listed message need only appear somewhere within the thrown text.
        const std::string what = messageOf([&] { nam::get_dsp(doc); });
        EXPECT_NE(what.find(message), std::string::npos) << "expected \"" << message << "\", got \"" << what << '"';
    }

    // Grouping that does not divide the block width is named as such, even
    // though the weight count cannot fit it either.
    json badWidth = good;
    // The 2 inputs divide into 2 groups but the width of 3 does not. The width check must
    // therefore report before the weight count does.
    badWidth["config"]["channels"] = 3;
    badWidth["config"]["in_channels"] = 2;
    badWidth["config"]["groups"] = 2;
    EXPECT_EQ(messageOf([&] { nam::get_dsp(badWidth); }), "out_channels (3) must be divisible by numGroups (2)");

    // Direct construction keeps the same checks.
    std::vector<float> weights(19, 0.0f);
    // 19 zero weights fit the documented shape, so in each call below only the argument under test
    // is wrong.
    const auto tanh = nam::activations::ActivationConfig::simple(nam::activations::ActivationType::Tanh);
    EXPECT_EQ(messageOf([&] { nam::convnet::ConvNet(1, 0, 2, {1, 2}, false, tanh, weights, 48000.0); }),
              "Channel counts must be positive");
    // The constructor words its dilation error per value, which differs from the parser's message
    // for the same zero.
    EXPECT_EQ(messageOf([&] { nam::convnet::ConvNet(1, 1, 2, {1, 0}, false, tanh, weights, 48000.0); }),
              "ConvNet: dilation (0) must be between 1 and 131072");
    EXPECT_EQ(messageOf([&] { nam::convnet::ConvNet(1, 1, 2, {}, false, tanh, weights, 48000.0); }),
              "ConvNet: \"dilations\" must not be empty");
}
