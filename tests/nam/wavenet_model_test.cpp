// The WaveNet network against a plain reference, across block cuttings, and
// its prewarm length, weight order and real-time behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "fixtures/linear_fixture.h"
#include "fixtures/wavenet_fixture.h"
#include "nam/activations.h"
#include "nam/get_dsp.h"
#include "nam/model.h"
#include "nam/wavenet_reference.h"
#include "nam/instruction_sets.h"
#include "nam/simd.h"
#include "nam/wavenet_config.h"
#include "support/alloc_counter.h"
#include "support/model_runner.h"

using fixtures::WaveNetArraySpec;
using fixtures::WaveNetShape;
using nlohmann::json;

namespace
{
// Goes through the fixture's JSON and the general get_dsp factory, the same road a loaded file
// takes.
std::unique_ptr<nam::DSP> load(const fixtures::NamDocument& doc)
{
    return nam::get_dsp(doc.to_json());
}

// Largest |a - b| over the signal, relative to the reference's peak (at
// least 1e-3, so that a near-silent output is not judged by rounding noise).
double relative_error(const std::vector<float>& actual, const std::vector<double>& expected)
{
    // Example: a reference peak of 0.5 and a worst difference of 5e-7 give 1e-6. actual.at throws
    // if actual is shorter than expected.
    double peak = 1e-3, worst = 0.0;
    for (const double v : expected)
        peak = std::max(peak, std::fabs(v));
    for (std::size_t t = 0; t < expected.size(); ++t)
        worst = std::max(worst, std::fabs(static_cast<double>(actual.at(t)) - expected[t]));
    return worst / peak;
}

// The float overload widens the expected signal to double and reuses the peak-relative measure.
double relative_error(const std::vector<float>& actual, const std::vector<float>& expected)
{
    return relative_error(actual, std::vector<double>(expected.begin(), expected.end()));
}

// A one-array shape of three layers to vary one setting at a time.
WaveNetShape small(int channels = 4)
{
    WaveNetShape shape;
    shape.arrays = {fixtures::simple_array(channels, {1, 2, 4})};
    return shape;
}

struct Variant
{
    std::string name;
    WaveNetShape shape;
};

std::vector<Variant> variants()
{
    std::vector<Variant> list;
    list.push_back({"plain", small()});
    {
        auto s = small();
        s.arrays[0].gating_modes = {"gated"};
        list.push_back({"gated", s});
    }
    {
        auto s = small();
        s.arrays[0].gated = true;
        s.arrays[0].layer1x1_active = false; // gated without layer1x1: B = C
        list.push_back({"legacy_gated_no_layer1x1", s});
    }
    {
        auto s = small();
        s.arrays[0].gating_modes = {"blended"};
        s.arrays[0].secondary = {"Hardtanh"};
        list.push_back({"blended", s});
    }
    {
        auto s = small();
        s.arrays[0].gating_modes = {"none", "gated", "blended"};
        s.arrays[0].secondary = {"Sigmoid", "Softsign", "Sigmoid"};
        // One gating mode, secondary and activation per layer of the three-layer array; an
        // activation may be a type name or a JSON object with parameters.
        s.arrays[0].activations = {"Tanh", "ReLU", {{"type", "LeakyReLU"}, {"negative_slope", 0.2}}};
        list.push_back({"mixed_gating_and_activations", s});
    }
    // Eight FiLM positions, each with and without shift, make sixteen variants, named by the
    // position key plus "_shift".
    for (int f = 0; f < 8; ++f)
        for (const bool shift : {true, false})
        {
            auto s = small();
            s.arrays[0].gating_modes = {"gated"};
            // The FiLM after head1x1 is placed only where head1x1 is on, so this position alone
            // turns it on, with three output channels.
            if (f == fixtures::kHead1x1PostFiLM)
            {
                s.arrays[0].head1x1_active = true;
                s.arrays[0].head1x1_out_channels = 3;
                s.arrays[0].head_size = 1;
            }
            s.arrays[0].films[static_cast<std::size_t>(f)] = {true, shift, 1};
            list.push_back({std::string(fixtures::kFiLMKeys[static_cast<std::size_t>(f)]) + (shift ? "_shift" : ""),
                            s});
        }
    {
        auto s = small();
        s.arrays[0].films[fixtures::kActivationPostFiLM] = {true, true, 1};
        // FiLM after the activation while the array keeps its default gating.
        list.push_back({"activation_post_film_ungated", s});
    }
    {
        auto s = small();
        s.arrays[0].head1x1_active = true;
        s.arrays[0].head1x1_out_channels = 2;
        s.arrays[0].head_size = 2; // two output channels
        list.push_back({"head1x1_two_outputs", s});
    }
    {
        auto s = small(6);
        s.arrays[0].bottleneck = 4;
        s.arrays[0].head_kernel_size = 3;
        s.arrays[0].head_bias = false;
        list.push_back({"bottleneck_and_head_kernel", s});
    }
    {
        auto s = small();
        s.head = fixtures::WaveNetHeadSpec{};
        list.push_back({"post_stack_head", s});
    }
    {
        auto s = small();
        s.arrays[0].head_size = 2;
        s.head = fixtures::WaveNetHeadSpec{5, 2, {2, 3, 1}, "SiLU", false};
        list.push_back({"post_stack_head_two_outputs", s});
    }
    {
        // A small WaveNet as condition model, giving a 2-channel condition.
        WaveNetShape inner = small(3);
        inner.arrays[0].dilations = {1, 3};
        inner.arrays[0].kernel_sizes = {2, 2};
        inner.arrays[0].head_size = 2;
        auto s = small();
        s.arrays[0].condition_size = 2;
        s.arrays[0].films[fixtures::kConvPreFiLM] = {true, true, 2};
        // A separate seed gives the condition model weights different from the main network's.
        s.condition_dsp = fixtures::wavenet(inner, 99);
        list.push_back({"condition_model", s});
    }
    {
        auto s = small();
        s.condition_dsp = fixtures::linear({5, true, 1, 1}, 98);
        list.push_back({"linear_condition_model", s});
    }
    {
        WaveNetShape s;
        WaveNetArraySpec first = fixtures::simple_array(6, {1, 2, 4}, 4);
        WaveNetArraySpec second = fixtures::simple_array(4, {1, 3}, 1);
        // The second array's input size matches the first array's 6 channels.
        second.input_size = 6;
        second.gating_modes = {"gated"};
        second.layer1x1_active = true;
        s.arrays = {first, second};
        list.push_back({"two_arrays", s});
    }
    {
        // Two input channels; grouped conv, mixin, layer1x1 and FiLM.
        auto s = small();
        s.in_channels = 2;
        s.arrays[0].input_size = 2;
        s.arrays[0].condition_size = 2;
        s.arrays[0].groups_input = 2;
        s.arrays[0].groups_input_mixin = 2;
        s.arrays[0].layer1x1_groups = 2;
        s.arrays[0].gating_modes = {"gated"};
        s.arrays[0].films[fixtures::kConvPostFiLM] = {true, true, 2};
        s.arrays[0].head1x1_active = true;
        s.arrays[0].head1x1_out_channels = 2;
        s.arrays[0].head1x1_groups = 2;
        s.arrays[0].head_size = 2;
        list.push_back({"grouped", s});
    }
    {
        auto s = small();
        s.arrays[0].groups_input = 4; // depthwise dilated convolution
        s.arrays[0].layer1x1_groups = 4;
        list.push_back({"depthwise", s});
    }
    return list;
}

// A fixed seed means the model under test and the reference read identical weights.
fixtures::NamDocument document(const Variant& v)
{
    return fixtures::wavenet(v.shape, 1234);
}

// Input channel c of a test signal.
std::vector<std::vector<float>> test_input(int channels, std::size_t length)
{
    std::vector<std::vector<float>> in;
    // Each channel gets its own seed, 7 + c, at amplitude 0.8, so the channels differ.
    for (int c = 0; c < channels; ++c)
        in.push_back(testsupport::noise(length, 7 + static_cast<std::uint32_t>(c), 0.8f));
    return in;
}

reference::Signal to_signal(const std::vector<std::vector<float>>& in)
{
    reference::Signal s;
    for (const auto& row : in)
        s.emplace_back(row.begin(), row.end());
    return s;
}
} // namespace

// ---- against the reference -------------------------------------------------

// Each variant on each instruction set the kernels run on.
class WaveNetVariantTest : public ::testing::TestWithParam<std::tuple<Variant, nam::simd::Isa>>
{
protected:
    const Variant& variant() const { return std::get<0>(GetParam()); }
    nam::simd::Isa isa() const { return std::get<1>(GetParam()); }
};

TEST_P(WaveNetVariantTest, MatchesPlainReference)
{
    // Selects the instruction set for the rest of the test body.
    KORVANE_USE_ISA(isa());
    const auto doc = document(variant());
    auto model = load(doc);
    // Prepares for blocks of up to 64 samples, the block length given to random_cuts below.
    model->Reset(48000.0, 64);

    const auto input = test_input(model->NumInputChannels(), 700);
    const auto actual = testsupport::run_in_blocks(*model, input, testsupport::random_cuts(700, 64, 3));
    const auto expected = reference::run(doc.to_json(), to_signal(input));

    // Channel counts must agree before the per-channel loop indexes both.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t c = 0; c < actual.size(); ++c)
        EXPECT_LT(relative_error(actual[c], expected[c]), 1e-5) << "output channel " << c;
}

TEST_P(WaveNetVariantTest, BlockCuttingDoesNotChangeTheOutput)
{
    KORVANE_USE_ISA(isa());
    const auto doc = document(variant());
    auto model = load(doc);
    const auto input = test_input(model->NumInputChannels(), 5000);

    model->Reset(48000.0, 4096);
    const auto whole = testsupport::run_in_blocks(*model, input, {4096});
    const std::vector<std::vector<int>> cuttings = {
        {1}, {3}, {64}, {512}, testsupport::random_cuts(5000, 700, 11)};
    for (const auto& cuts : cuttings)
    {
        // A fresh model each time: a Linear condition model declares no
        // prewarming of its own and keeps its history across Reset.
        const int largest = *std::max_element(cuts.begin(), cuts.end());
        auto fresh = load(doc);
        // Reset is sized to the largest block of this cutting.
        fresh->Reset(48000.0, largest);
        const auto cut = testsupport::run_in_blocks(*fresh, input, cuts);
        for (std::size_t c = 0; c < cut.size(); ++c)
            EXPECT_LT(relative_error(cut[c], whole[c]), 1e-6) << "blocks of " << cuts[0] << ", channel " << c;
    }
}

// Every variant is run on every instruction set; the name generator joins the variant name and the
// ISA label.
INSTANTIATE_TEST_SUITE_P(Variants, WaveNetVariantTest,
                         ::testing::Combine(::testing::ValuesIn(variants()),
                                            ::testing::ValuesIn(testsupport::all_instruction_sets())),
                         [](const ::testing::TestParamInfo<std::tuple<Variant, nam::simd::Isa>>& info) {
                             return std::get<0>(info.param).name + "_"
                                    + testsupport::isa_label(std::get<1>(info.param));
                         });

namespace
{
// Configurations the kernels take other roads for: widths that are no
// multiple of a vector or tile, activations applied row by row or by their
// objects, the fixed-shape file and the usual capture.
std::vector<Variant> kernel_variants()
{
    // Starts from all reference variants and appends shapes that reach other kernel roads.
    std::vector<Variant> list = variants();
    {
        // Thirteen channels is an odd width.
        auto s = small(13);
        s.arrays[0].gating_modes = {"gated"};
        s.arrays[0].head1x1_active = true;
        s.arrays[0].head1x1_out_channels = 5;
        s.arrays[0].head_size = 1;
        list.push_back({"odd_width_gated", s});
    }
    {
        auto s = small(5);
        s.arrays[0].dilations = {1, 7};
        s.arrays[0].kernel_sizes = {1, 5};
        // Three PReLU slopes on five channels, the wrapping case the layer test checks by hand.
        s.arrays[0].activations = {{{"type", "PReLU"}, {"negative_slopes", {0.1, 0.2, 0.3}}},
                                   {{"type", "LeakyHardtanh"}, {"min_val", -0.5}, {"max_slope", 0.3}}};
        list.push_back({"prelu_slopes_and_leaky_hardtanh", s});
    }
    {
        auto s = small(4);
        s.arrays[0].gating_modes = {"gated", "blended", "gated"};
        s.arrays[0].activations = {{{"type", "PReLU"}, {"negative_slopes", {0.1, 0.2, 0.3}}}, "Softsign", "SiLU"};
        s.arrays[0].secondary = {"Hardswish", "Sigmoid", {{"type", "PReLU"}, {"negative_slope", 0.05}}};
        list.push_back({"gating_with_prelu_and_others", s});
    }
    list.push_back({"typical", fixtures::typical_wavenet()});
    return list;
}

std::vector<std::vector<float>> run_on(nam::simd::Isa isa, const fixtures::NamDocument& doc,
                                       const std::vector<std::vector<float>>& input, const std::vector<int>& cuts)
{
    // The limit holds for the whole scope, covering both model construction and processing.
    const nam::simd::ScopedLimit limit(isa);
    // Builds straight from the parsed config rather than through get_dsp.
    auto model = nam::wavenet::parse_config_json(doc.config, 48000.0).create(doc.weights, 48000.0);
    model->Reset(48000.0, *std::max_element(cuts.begin(), cuts.end()));
    return testsupport::run_in_blocks(*model, input, cuts);
}
} // namespace

TEST(WaveNetModel, EveryInstructionSetComputesWhatThePlainPathComputes)
{
    const std::vector<int> cuts = testsupport::random_cuts(1500, 96, 5);
    // Every kernel variant runs twice, once with plain tanh and once with the lookup table.
    for (const bool lookup_table : {false, true})
        for (const auto& v : kernel_variants())
        {
            // A lookup table stands in for tanh in models built meanwhile;
            // the kernels hand it its rows.
            if (lookup_table)
                nam::activations::Activation::enable_lut("Tanh", -4.0f, 4.0f, 1024);
            const auto doc = document(v);
            const auto input = test_input(doc.config.value("in_channels", 1), 1500);
            // The portable path is the baseline; AVX2 must land within 1e-5 of it.
            const auto plain = run_on(nam::simd::Isa::Portable, doc, input, cuts);
            const auto avx2 = run_on(nam::simd::Isa::Avx2, doc, input, cuts);
            for (std::size_t c = 0; c < plain.size(); ++c)
                EXPECT_LT(relative_error(avx2[c], plain[c]), 1e-5) << v.name << ", channel " << c;
            // AVX-512 runs only where the machine supports it and must match AVX2 bit for bit.
            if (testsupport::machine_runs(nam::simd::Isa::Avx512))
                EXPECT_EQ(run_on(nam::simd::Isa::Avx512, doc, input, cuts), avx2)
                    << v.name << ": the AVX2 and AVX-512 kernels compute the same values";
            // Disabling the table keeps it from reaching later variants and other tests.
            if (lookup_table)
                nam::activations::Activation::disable_lut("Tanh");
        }
}

TEST(WaveNetModel, TypicalCaptureLoadsFromFileMatchesReferenceAndProcessesWithoutAllocating)
{
    const auto doc = fixtures::wavenet(fixtures::typical_wavenet(), 5);
    const auto path = std::filesystem::temp_directory_path() / "korvane_wavenet_typical.nam";
    // Round-trips through a real file on disk, removed once the model has been read.
    doc.save(path);
    auto model = nam::get_dsp_from_string(testsupport::read_file(path.string()));
    std::filesystem::remove(path);

    // 1 + 2046 + 2046 = 4093, the same count checked again in PrewarmSamplesCoverEveryLookBack.
    EXPECT_EQ(model->PrewarmSamples(), 1 + 2046 + 2046);
    model->Reset(48000.0, 512);

    const auto input = testsupport::noise(3000, 21, 0.5f);
    std::vector<float> output(input.size());
    std::vector<float> in(input);
    {
        // The counter exists only around the processing loop, after Reset has sized the buffers.
        testsupport::AllocationCounter allocations;
        std::size_t pos = 0;
        // The blocks sum to 3000, the input length, and none exceeds the 512 prepared at Reset.
        for (const int n : {512, 1, 3, 64, 511, 512, 512, 512, 373})
        {
            float* i = in.data() + pos;
            float* o = output.data() + pos;
            // process takes arrays of channel pointers; the single mono channel is passed by the
            // address of one pointer.
            model->process(&i, &o, n);
            pos += static_cast<std::size_t>(n);
        }
        EXPECT_EQ(allocations.count(), 0u);
    }
    // Compared after the counter's scope, so building the reference is not counted.
    EXPECT_LT(relative_error(output, reference::run_mono(doc.to_json(), input)), 1e-5);
}

TEST(WaveNetModel, RichModelProcessesWithoutAllocatingAfterReset)
{
    auto variantsList = variants();
    for (const auto& name : {"condition_model", "grouped", "post_stack_head", "blended", "mixed_gating_and_activations"})
    {
        const auto it = std::find_if(variantsList.begin(), variantsList.end(),
                                     [&](const Variant& v) { return v.name == name; });
        // Fails if a listed name no longer appears among the variants.
        ASSERT_NE(it, variantsList.end());
        auto model = load(document(*it));
        model->Reset(44100.0, 128);
        const auto input = test_input(model->NumInputChannels(), 128);
        std::vector<std::vector<float>> out(static_cast<std::size_t>(model->NumOutputChannels()),
                                            std::vector<float>(128));
        std::vector<std::vector<float>> in(input);
        std::vector<float*> ip, op;
        for (auto& v : in)
            ip.push_back(v.data());
        for (auto& v : out)
            op.push_back(v.data());
        // The counter starts after the vectors are built, so only the two process calls, 128 and
        // then 17 samples, are counted.
        testsupport::AllocationCounter allocations;
        model->process(ip.data(), op.data(), 128);
        model->process(ip.data(), op.data(), 17);
        EXPECT_EQ(allocations.count(), 0u) << name;
    }
}

TEST(WaveNetModel, BlocksLongerThanPreparedAreRunInParts)
{
    const auto doc = fixtures::wavenet(small(), 8);
    auto model = load(doc);
    const auto input = testsupport::noise(1000, 4, 0.5f);
    model->Reset(48000.0, 1000);
    const auto whole = testsupport::run_in_blocks(*model, input, {1000});
    // Prepared for 64 samples but given a 1000-sample block, which must be split internally with
    // the same result.
    model->Reset(48000.0, 64);
    const auto parts = testsupport::run_in_blocks(*model, input, {1000});
    EXPECT_LT(relative_error(parts, whole), 1e-6);
}

TEST(WaveNetModel, ResetReturnsTheNetworkToSilence)
{
    const auto doc = fixtures::wavenet(small(), 9);
    auto model = load(doc);
    model->Reset(48000.0, 256);
    const auto input = testsupport::noise(256, 5, 0.5f);
    const auto first = testsupport::run_in_blocks(*model, input, {256});
    // Different, louder noise leaves the history in another state before Reset.
    testsupport::run_in_blocks(*model, testsupport::noise(256, 6, 0.9f), {256});
    model->Reset(48000.0, 256);
    // After Reset the same input must give an exactly equal output.
    EXPECT_EQ(testsupport::run_in_blocks(*model, input, {256}), first);
}

// ---- weights and prewarm -----------------------------------------------------

TEST(WaveNetModel, HeadScaleInEffectIsTheLastWeight)
{
    auto doc = fixtures::wavenet(small(), 10);
    // The config's head_scale is set to 123, yet the scale in effect is read from the weights.
    doc.config["head_scale"] = 123.0;
    auto reference = load(doc);
    doc.weights.back() *= 2.0f;
    auto doubled = load(doc);
    // The scale reported is the doubled last weight, not the config value.
    EXPECT_FLOAT_EQ(dynamic_cast<nam::wavenet::WaveNet&>(*doubled).GetHeadScale(), doc.weights.back());

    reference->Reset(48000.0, 128);
    doubled->Reset(48000.0, 128);
    const auto input = testsupport::noise(128, 3, 0.5f);
    const auto a = testsupport::run_in_blocks(*reference, input, {128});
    const auto b = testsupport::run_in_blocks(*doubled, input, {128});
    // Without a post-stack head the output scales linearly with the head scale, so doubling it
    // doubles every sample.
    for (std::size_t t = 0; t < a.size(); ++t)
        EXPECT_FLOAT_EQ(b[t], 2.0f * a[t]);
}

TEST(WaveNetModel, HeadScaleScalesThePostStackHeadInputNotTheOutput)
{
    // A ReLU head is not linear, so scaling its input differs from scaling
    // its output; the reference scales the input.
    auto shape = small();
    shape.head = fixtures::WaveNetHeadSpec{};
    shape.head_scale = 3.0f;
    const auto doc = fixtures::wavenet(shape, 11);
    auto model = load(doc);
    model->Reset(48000.0, 300);
    const auto input = testsupport::noise(300, 2, 0.5f);
    EXPECT_LT(relative_error(testsupport::run_in_blocks(*model, input, {300}), reference::run_mono(doc.to_json(), input)),
              1e-5);
}

TEST(WaveNetModel, PrewarmSamplesCoverEveryLookBack)
{
    auto shape = fixtures::typical_wavenet();
    // Adding the post-stack head below raises the count by 2, from 4093 to 4095.
    EXPECT_EQ(load(fixtures::wavenet(shape, 1))->PrewarmSamples(), 4093);

    shape.head = fixtures::WaveNetHeadSpec{4, 1, {3, 1}, "Tanh", true};
    EXPECT_EQ(load(fixtures::wavenet(shape, 1))->PrewarmSamples(), 4095);

    // A Linear condition model needs no prewarming of its own: the leading 1
    // goes.
    shape.head.reset();
    shape.condition_dsp = fixtures::linear({1, false, 1, 1}, 2);
    EXPECT_EQ(load(fixtures::wavenet(shape, 1))->PrewarmSamples(), 4092);
}

TEST(WaveNetModel, WeightCountMustMatchExactly)
{
    // input 1, condition 1, channels 2, one layer of kernel 2: rechannel 2,
    // conv 10, mixin 2, layer1x1 6, head rechannel 3, head scale 1.
    WaveNetShape shape;
    WaveNetArraySpec a;
    a.channels = 2;
    a.dilations = {1};
    a.kernel_sizes = {2};
    shape.arrays = {a};
    auto doc = fixtures::wavenet(shape, 3);
    // The count is 2 + 10 + 2 + 6 + 3 + 1 = 24.
    ASSERT_EQ(doc.weights.size(), 24u);
    EXPECT_NO_THROW(load(doc));

    // Pads the copy with 0.1 or truncates it, then returns the error text, or "(loaded)" if
    // loading succeeds.
    const auto message = [&](std::size_t count) {
        auto copy = doc;
        copy.weights.resize(count, 0.1f);
        try
        {
            load(copy);
        }
        catch (const std::runtime_error& e)
        {
            return std::string(e.what());
        }
        return std::string("(loaded)");
    };
    // Too many weights and too few give differently worded messages; an empty list takes the
    // too-few wording.
    EXPECT_EQ(message(25), "Weight mismatch: assigned 24 weights, but 25 were provided.");
    EXPECT_EQ(message(23), "Weight mismatch: provided 23 weights, but the model expects more.");
    EXPECT_EQ(message(0), "Weight mismatch: provided 0 weights, but the model expects more.");
}

TEST(WaveNetModel, WithoutConditionModelTheConditionIsTheInput)
{
    // Only the input mixin sees the condition: with every conv weight 0 the
    // layer's pre-activation is mixin x input.
    WaveNetShape shape;
    WaveNetArraySpec a;
    a.channels = 1;
    a.dilations = {1};
    a.kernel_sizes = {1};
    a.activations = {"Hardtanh"};
    shape.arrays = {a};
    auto doc = fixtures::wavenet(shape, 1);
    // rechannel 1, conv 2, mixin 1, layer1x1 2, head rechannel 2, scale 1
    doc.weights = {0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f};
    auto model = load(doc);
    model->Reset(48000.0, 4);
    const std::vector<float> input = {0.2f, -0.4f, 1.0f, 4.0f};
    const auto out = testsupport::run_in_blocks(*model, input, {4});
    EXPECT_EQ(out, (std::vector<float>{0.1f, -0.2f, 0.5f, 1.0f}));
}

TEST(WaveNetModel, AtFastShapeRunsThroughTheGeneralNetwork)
{
    // Until the fixed-shape network exists its files play through the
    // general network: one array of 23 layers, 3 channels, LeakyReLU, a
    // 16-tap head.
    WaveNetArraySpec a;
    a.channels = 3;
    a.head_size = 1;
    a.head_kernel_size = 16;
    // Twenty-three dilations; every kernel is 6 except layers 14 and 15, which are 15.
    a.dilations = {1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239};
    a.kernel_sizes.assign(23, 6);
    a.kernel_sizes[14] = a.kernel_sizes[15] = 15;
    a.activations = {{{"type", "LeakyReLU"}, {"negative_slope", 0.01}}};
    WaveNetShape shape;
    shape.arrays = {a};
    // The weight scale of 0.1 keeps the activations of this deep stack within a moderate range.
    shape.weight_scale = 0.1f;
    const auto doc = fixtures::wavenet(shape, 17);
    auto model = load(doc);
    // The file loads as the general WaveNet class.
    EXPECT_NE(dynamic_cast<nam::wavenet::WaveNet*>(model.get()), nullptr);
    model->Reset(48000.0, 256);
    const auto input = testsupport::noise(600, 1, 0.5f);
    // The 600 samples run in 256-sample blocks, as prepared at Reset.
    EXPECT_LT(relative_error(testsupport::run_in_blocks(*model, input, {256}), reference::run_mono(doc.to_json(), input)),
              1e-5);
}
