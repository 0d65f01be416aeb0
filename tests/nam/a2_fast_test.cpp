// The fixed-shape fast WaveNet: which configurations it takes, and that it
// computes what the general network computes for the same file, across block
// cuttings, without allocating.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures/a2_fixture.h"
#include "fixtures/linear_fixture.h"
#include "nam/a2_fast.h"
#include "nam/get_dsp.h"
#include "nam/instruction_sets.h"
#include "nam/model.h"
#include "nam/wavenet_config.h"
#include "nam/wavenet_reference.h"
#include "support/alloc_counter.h"
#include "support/model_runner.h"

using nlohmann::json;

namespace
{
// The general network built from the same document, past the dispatch.
std::unique_ptr<nam::DSP> general_network(const fixtures::NamDocument& doc)
{
    // The general WaveNet is built directly from the parsed config, skipping the dispatch that
    // would choose the fast network. A missing sample rate passes -1.0, and prewarm runs before
    // returning.
    auto config = nam::wavenet::parse_config_json(doc.config, doc.sample_rate.value_or(-1.0));
    auto model = config.create(doc.weights, doc.sample_rate.value_or(-1.0));
    model->prewarm();
    return model;
}

bool is_general(const nam::DSP& model)
{
    // The dispatch's choice is told apart by type: anything that is not a general WaveNet counts
    // as the fast network.
    return dynamic_cast<const nam::wavenet::WaveNet*>(&model) != nullptr;
}

double relative_error(const std::vector<float>& actual, const std::vector<float>& expected)
{
    // The worst absolute difference is divided by the expected peak, with the peak floored at 1e-3
    // so a near-silent signal does not inflate the result. For example, peak 0.5 and worst 1e-5
    // give 2e-5, the limit used below. actual.at throws if actual is shorter.
    double peak = 1e-3, worst = 0.0;
    for (const float v : expected)
        peak = std::max(peak, std::fabs(static_cast<double>(v)));
    for (std::size_t t = 0; t < expected.size(); ++t)
        worst = std::max(worst, std::fabs(static_cast<double>(actual.at(t)) - expected[t]));
    return worst / peak;
}

double peak_of(const std::vector<float>& signal)
{
    double peak = 0.0;
    for (const float v : signal)
        peak = std::max(peak, std::fabs(static_cast<double>(v)));
    return peak;
}

std::string message_of(const std::function<void()>& action)
{
    // Returns what() of a std::exception, or "(no exception)" when the action returns normally.
    try
    {
        action();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "(no exception)";
}

json& layer(json& config)
{
    // Returns the first layer array by reference, so edits change the config itself.
    return config["layers"][0];
}
} // namespace

// ---- the shape test -----------------------------------------------------------------

namespace
{
struct ShapeCase
{
    std::string name;
    std::function<void(json& config)> edit;
    // accepted is the verdict is_a2_shape must give after edit is applied to a valid config.
    bool accepted;
};

void PrintTo(const ShapeCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<ShapeCase> shape_cases()
{
    // An inactive FiLM object is accepted like false.
    const json film_off = {{"active", false}, {"shift", true}, {"groups", 1}};
    return {
        {"as_written", [](json&) {}, true},
        {"slope_within_tolerance", [](json& c) { layer(c)["activation"][5]["negative_slope"] = 0.01000005; }, true},
        {"film_false", [](json& c) { layer(c)["conv_pre_film"] = false; }, true},
        {"film_object_inactive", [=](json& c) { layer(c)["activation_post_film"] = film_off; }, true},
        {"gating_mode_all_none", [](json& c) { layer(c)["gating_mode"] = std::vector<std::string>(23, "none"); },
         true},
        {"secondary_activation_all_null",
         [](json& c) {
             // The accepted cases use 23 entries, the per-layer length of the fixture's arrays.
             layer(c)["gating_mode"] = std::vector<std::string>(23, "none");
             // Null secondary activations pass only alongside all-none gating here.
             layer(c)["secondary_activation"] = std::vector<json>(23, nullptr);
         },
         true},
        {"head1x1_inactive",
         [](json& c) { layer(c)["head1x1"] = {{"active", false}, {"out_channels", 8}, {"groups", 1}}; }, true},
        {"gated_false", [](json& c) { layer(c)["gated"] = false; }, true},
        {"unknown_key_ignored", [](json& c) { layer(c)["comment"] = "trained long"; }, true},

        // Not the shape.
        {"activation_plain_string", [](json& c) { layer(c)["activation"] = std::vector<json>(23, "LeakyReLU"); },
         false},
        {"activation_single_object", [](json& c) { layer(c)["activation"] = layer(c)["activation"][0]; }, false},
        {"slope_missing", [](json& c) { layer(c)["activation"][0].erase("negative_slope"); }, false},
        {"slope_off", [](json& c) { layer(c)["activation"][22]["negative_slope"] = 0.0101; }, false},
        {"kernel_size_as_float", [](json& c) { layer(c)["kernel_sizes"][0] = 6.0; }, false},
        {"dilation_differs", [](json& c) { layer(c)["dilations"][6] = 240; }, false},
        {"single_kernel_size",
         [](json& c) {
             // kernel_sizes replaced by a single kernel_size is rejected.
             layer(c).erase("kernel_sizes");
             layer(c)["kernel_size"] = 6;
         },
         false},
        {"film_true", [](json& c) { layer(c)["conv_pre_film"] = true; }, false},
        {"film_active", [](json& c) { layer(c)["layer1x1_post_film"] = {{"active", true}}; }, false},
        {"top_level_head",
         [](json& c) {
             // Any top-level head rules out the shape.
             c["head"] = {{"channels", 4}, {"out_channels", 1}, {"kernel_sizes", {1}}, {"activation", "ReLU"}};
         },
         false},
        {"no_head_scale", [](json& c) { c.erase("head_scale"); }, false},
        {"sixteen_channels",
         [](json& c) {
             // 16 channels is rejected even with a matching bottleneck. The accepted counts tested
             // are 3 and 8.
             layer(c)["channels"] = 16;
             layer(c)["bottleneck"] = 16;
         },
         false},
        {"bottleneck_missing", [](json& c) { layer(c).erase("bottleneck"); }, false},
        {"gated_layer",
         [](json& c) {
             auto modes = std::vector<std::string>(23, "none");
             // One gated layer among 23 is enough to reject.
             modes[3] = "gated";
             layer(c)["gating_mode"] = modes;
         },
         false},
        {"head1x1_active",
         [](json& c) { layer(c)["head1x1"] = {{"active", true}, {"out_channels", 8}, {"groups", 1}}; }, false},
        {"layer1x1_inactive", [](json& c) { layer(c)["layer1x1"] = {{"active", false}, {"groups", 1}}; }, false},
        {"head_kernel_not_16", [](json& c) { layer(c)["head"]["kernel_size"] = 8; }, false},
        {"head_without_bias", [](json& c) { layer(c)["head"]["bias"] = false; }, false},
        {"two_inputs", [](json& c) { c["in_channels"] = 2; }, false},
        {"grouped_input", [](json& c) { layer(c)["groups_input"] = 2; }, false},
        {"slimmable", [](json& c) { layer(c)["slimmable"] = {{"method", ""}}; }, false},
        {"two_arrays", [](json& c) { c["layers"].push_back(layer(c)); }, false},

        // The keys as written pass the shape, but the general reader means
        // something else by them: these go to the general network.
        {"condition_model",
         [](json& c) { c["condition_dsp"] = fixtures::linear({3, true, 1, 1}, 2).to_json(); }, false},
        {"older_gated_flag", [](json& c) { layer(c)["gated"] = true; }, false},
        {"film_object_without_active", [](json& c) { layer(c)["input_mixin_pre_film"] = json::object(); }, false},
        {"film_null", [](json& c) { layer(c)["activation_pre_film"] = nullptr; }, false},
        {"kernel_size_beside_kernel_sizes", [](json& c) { layer(c)["kernel_size"] = 6; }, false},
        {"gating_mode_null", [](json& c) { layer(c)["gating_mode"] = nullptr; }, false},
        {"head1x1_without_members", [](json& c) { layer(c)["head1x1"] = json::object(); }, false},
        {"layer1x1_without_groups", [](json& c) { layer(c)["layer1x1"] = {{"active", true}}; }, false},
        {"channels_not_whole", [](json& c) { layer(c)["channels"] = 8.5; }, false},
        // A member of the wrong type is not a crash of the test either.
        {"channels_as_text", [](json& c) { layer(c)["channels"] = "8"; }, false},
        {"layer_not_an_object", [](json& c) { layer(c) = 7; }, false},
    };
}
} // namespace

class A2ShapeTest : public ::testing::TestWithParam<ShapeCase>
{
};

TEST_P(A2ShapeTest, DecidesWhetherTheFastNetworkTakesTheFile)
{
    for (const int channels : {3, 8})
    {
        json config = fixtures::a2_wavenet(channels, 1).config;
        GetParam().edit(config);
        int found = -1;
        EXPECT_EQ(nam::wavenet::a2_fast::is_a2_shape(config, &found), GetParam().accepted) << channels;
        // found stays -1 unless the config is accepted, and then holds the channel count.
        EXPECT_EQ(found, GetParam().accepted ? channels : -1) << "stored only on acceptance";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, A2ShapeTest, ::testing::ValuesIn(shape_cases()),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) { return info.param.name; });

TEST(A2Fast, TheDispatchPicksTheFastNetworkOnlyForTheShape)
{
    const auto doc = fixtures::a2_wavenet(8, 3);
    auto fast = nam::get_dsp(doc.to_json());
    EXPECT_FALSE(is_general(*fast));
    // The fast network for this file reports 6346 prewarm samples and an expected rate of 48 kHz.
    EXPECT_EQ(fast->PrewarmSamples(), 6346);
    EXPECT_EQ(fast->GetExpectedSampleRate(), 48000.0);

    // Such files load too, through the general network.
    auto gated = fixtures::a2_shape(8);
    gated.arrays[0].gated = true;
    // Setting the gated flag sends the file to the general network.
    EXPECT_TRUE(is_general(*nam::get_dsp(fixtures::wavenet(gated, 3).to_json())));

    auto conditioned = doc;
    conditioned.config["condition_dsp"] = fixtures::linear({3, true, 1, 1}, 2).to_json();
    EXPECT_TRUE(is_general(*nam::get_dsp(conditioned.to_json())));

    // Its errors are the general reader's.
    auto bad = doc;
    layer(bad.config)["channels"] = "8";
    // A string where a number belongs gives nlohmann's type-error text, found within the thrown
    // message.
    EXPECT_NE(message_of([&] { nam::get_dsp(bad.to_json()); }).find("type must be number, but is string"),
              std::string::npos);
}

TEST(A2Fast, CreateConfigRefusesOtherShapes)
{
    json config = fixtures::a2_wavenet(8, 1).config;
    layer(config)["channels"] = 16;
    layer(config)["bottleneck"] = 16;
    EXPECT_EQ(message_of([&] { nam::wavenet::a2_fast::create_a2_fast_config(config, 48000.0); }),
              "create_a2_fast_config: config does not match A2 shape");
}

TEST(A2Fast, WeightCountMustMatchExactly)
{
    for (const int channels : {3, 8})
    {
        auto doc = fixtures::a2_wavenet(channels, 4);
        // There are 12146 weights for 8 channels and 1871 for 3, and both ends are checked.
        ASSERT_EQ(doc.weights.size(), channels == 8 ? 12146u : 1871u);
        auto short_doc = doc;
        short_doc.weights.pop_back();
        EXPECT_EQ(message_of([&] { nam::get_dsp(short_doc.to_json()); }), "A2FastModel: weight stream exhausted");
        auto long_doc = doc;
        long_doc.weights.push_back(0.5f);
        long_doc.weights.push_back(0.5f);
        // Two surplus floats are reported with the count 2 in the message.
        EXPECT_EQ(message_of([&] { nam::get_dsp(long_doc.to_json()); }),
                  "A2FastModel: weight stream has 2 trailing bytes");
    }
}

// ---- the same output as the general network ----------------------------------------------

namespace
{
struct Cutting
{
    std::string name;
    // The block lengths used in turn when running.
    std::vector<int> cuts;
    int prepared; // max buffer size given to Reset
};

struct EqualityCase
{
    int channels;
    Cutting cutting;
};

void PrintTo(const EqualityCase& c, std::ostream* os)
{
    *os << c.channels << " channels, " << c.cutting.name;
}

std::vector<EqualityCase> equality_cases()
{
    const std::vector<Cutting> cuttings = {
        {"blocks_of_1", {1}, 1},
        {"blocks_of_3", {3}, 3},
        {"blocks_of_4", {4}, 4},
        {"blocks_of_64", {64}, 64},
        {"blocks_of_4096", {4096}, 4096},
        {"varying_within_512", testsupport::random_cuts(9000, 512, 5), 512},
        {"varying_small", {1, 2, 3, 5, 8, 13, 7, 4, 9, 16, 64, 33}, 64},
        // Longer than prepared: run in parts of the prepared size.
        {"blocks_of_1000_prepared_for_96", {1000, 37}, 96},
    };
    std::vector<EqualityCase> list;
    // Every cutting runs for both 3 and 8 channels.
    for (const int channels : {3, 8})
        for (const auto& cutting : cuttings)
            list.push_back({channels, cutting});
    return list;
}
} // namespace

class A2EqualityTest : public ::testing::TestWithParam<EqualityCase>
{
};

TEST_P(A2EqualityTest, EqualsTheGeneralNetworkOnTheSameFile)
{
    const auto& param = GetParam();
    const auto doc = fixtures::a2_wavenet(param.channels, 11);
    auto fast = nam::get_dsp(doc.to_json());
    ASSERT_FALSE(is_general(*fast));
    auto general = general_network(doc);

    // Long enough to wrap every ring several times at the small sizes.
    const auto input = testsupport::noise(9000, 3, 0.8f);
    const int prepared = param.cutting.prepared;
    // The fast network is prepared for its cutting's largest block. The general one always runs in
    // 4096 blocks as the reference.
    fast->Reset(48000.0, prepared);
    general->Reset(48000.0, 4096);
    const auto expected = testsupport::run_in_blocks(*general, input, {4096});
    const auto actual = testsupport::run_in_blocks(*fast, input, param.cutting.cuts);

    // Without a real signal, a tiny relative error would prove nothing.
    ASSERT_GT(peak_of(expected), 0.05) << "the fixture should make a signal worth comparing";
    // The two networks need not be bit-identical. They must agree within 2e-5 of the expected
    // peak.
    EXPECT_LT(relative_error(actual, expected), 2e-5);
}

INSTANTIATE_TEST_SUITE_P(Cuttings, A2EqualityTest, ::testing::ValuesIn(equality_cases()),
                         [](const ::testing::TestParamInfo<EqualityCase>& info) {
                             // Names like 8ch_blocks_of_64.
                             return std::to_string(info.param.channels) + "ch_" + info.param.cutting.name;
                         });

TEST(A2Fast, MatchesThePlainReference)
{
    for (const int channels : {3, 8})
    {
        const auto doc = fixtures::a2_wavenet(channels, 12);
        auto fast = nam::get_dsp(doc.to_json());
        fast->Reset(48000.0, 256);
        const auto input = testsupport::noise(1500, 9, 0.8f);
        const auto actual = testsupport::run_in_blocks(*fast, input, {256});
        // A separate reference implementation run over the same document is a third computation to
        // compare with.
        const auto expected = reference::run_mono(doc.to_json(), input);
        // The values are copied into a float vector so relative_error can take them.
        std::vector<float> expected_f(expected.begin(), expected.end());
        EXPECT_LT(relative_error(actual, expected_f), 2e-5) << channels << " channels";
    }
}

TEST(A2Fast, EveryInstructionSetComputesTheSameNetwork)
{
    const auto input = testsupport::noise(9000, 19, 0.8f);
    for (const int channels : {3, 8})
    {
        const auto doc = fixtures::a2_wavenet(channels, 18);
        // The general network on the plain path: the reference for all.
        std::vector<float> plain;
        {
            // Only the Portable path runs within this scope, so plain is the single reference for
            // every instruction set and cutting.
            const nam::simd::ScopedLimit limit(nam::simd::Isa::Portable);
            auto general = general_network(doc);
            general->Reset(48000.0, 4096);
            plain = testsupport::run_in_blocks(*general, input, {4096});
        }
        for (const auto& cuts : std::vector<std::vector<int>>{{64}, {1, 2, 3, 5, 8, 13, 21, 34, 55}, {4096}})
        {
            // Both networks are reset with the largest cut, so no block exceeds the prepared size.
            const int largest = *std::max_element(cuts.begin(), cuts.end());
            std::vector<std::vector<float>> outputs;
            for (const auto isa : testsupport::all_instruction_sets())
            {
                // Instruction sets this machine cannot run are skipped.
                if (!testsupport::machine_runs(isa))
                    continue;
                const nam::simd::ScopedLimit limit(isa);
                const std::string label = std::to_string(channels) + " channels, "
                                          + testsupport::isa_label(isa) + ", blocks from "
                                          + std::to_string(cuts[0]);
                auto fast = nam::get_dsp(doc.to_json());
                ASSERT_FALSE(is_general(*fast));
                fast->Reset(48000.0, largest);
                auto general = general_network(doc);
                general->Reset(48000.0, largest);
                const auto fast_out = testsupport::run_in_blocks(*fast, input, cuts);
                const auto general_out = testsupport::run_in_blocks(*general, input, cuts);
                EXPECT_LT(relative_error(fast_out, plain), 2e-5) << label;
                EXPECT_LT(relative_error(general_out, plain), 2e-5) << label;
                // Portable is left out, and every other set's fast output must equal the first bit
                // for bit. With fewer than two kept, the loop below checks nothing.
                if (isa != nam::simd::Isa::Portable)
                    outputs.push_back(fast_out);
            }
            for (std::size_t i = 1; i < outputs.size(); ++i)
                EXPECT_EQ(outputs[i], outputs[0]) << channels << " channels: AVX2 and AVX-512 differ";
        }
    }
}

TEST(A2Fast, ProcessesWithoutAllocatingAlsoForLongBlocks)
{
    for (const int channels : {3, 8})
    {
        auto model = nam::get_dsp(fixtures::a2_wavenet(channels, 13).to_json());
        // The model is prepared for 128, yet blocks up to 4096 and an empty block must still run
        // without allocating.
        model->Reset(48000.0, 128);
        auto buffer = testsupport::noise(5000, 2, 0.5f);
        float* data = buffer.data();
        testsupport::AllocationCounter allocations;
        for (const int n : {128, 1, 3, 4, 64, 127, 0, 128, 1000, 4096})
            model->process(&data, &data, n); // in place: input and output are one buffer
        EXPECT_EQ(allocations.count(), 0u) << channels << " channels";
    }
}

TEST(A2Fast, InPlaceProcessingEqualsSeparateBuffers)
{
    const auto doc = fixtures::a2_wavenet(8, 14);
    auto a = nam::get_dsp(doc.to_json());
    auto b = nam::get_dsp(doc.to_json());
    a->Reset(48000.0, 64);
    b->Reset(48000.0, 64);
    const auto input = testsupport::noise(700, 8, 0.5f);
    const auto separate = testsupport::run_in_blocks(*a, input, {64, 17, 200});
    std::vector<float> buffer = input;
    float* data = buffer.data();
    std::size_t pos = 0;
    for (std::size_t b_index = 0; pos < buffer.size(); ++b_index)
    {
        const int cuts[] = {64, 17, 200};
        // Cycling 64, 17 and 200 over 700 samples, and clipping the last block, gives 64, 17, 200,
        // 64, 17, 200, 64, 17, 57.
        const int n = std::min<int>(cuts[b_index % 3], static_cast<int>(buffer.size() - pos));
        float* p = data + pos;
        b->process(&p, &p, n);
        pos += static_cast<std::size_t>(n);
    }
    // In-place output must be bit-identical to output from separate buffers.
    EXPECT_EQ(buffer, separate);
}

TEST(A2Fast, EmptyBlockChangesNothing)
{
    const auto doc = fixtures::a2_wavenet(3, 15);
    auto a = nam::get_dsp(doc.to_json());
    auto b = nam::get_dsp(doc.to_json());
    a->Reset(48000.0, 32);
    b->Reset(48000.0, 32);
    const auto input = testsupport::noise(300, 4, 0.5f);
    const auto plain = testsupport::run_in_blocks(*a, input, {32});
    // Zero-length blocks between the 32s must leave the output bit-identical.
    const auto with_empty = testsupport::run_in_blocks(*b, input, {32, 0});
    EXPECT_EQ(plain, with_empty);
}

TEST(A2Fast, ResetClearsTheHistory)
{
    auto model = nam::get_dsp(fixtures::a2_wavenet(8, 16).to_json());
    model->Reset(48000.0, 256);
    const auto input = testsupport::noise(256, 5, 0.5f);
    const auto first = testsupport::run_in_blocks(*model, input, {256});
    // Louder, different noise fills the history. After Reset, the same input must reproduce first
    // exactly.
    testsupport::run_in_blocks(*model, testsupport::noise(2048, 6, 0.9f), {256});
    model->Reset(48000.0, 256);
    EXPECT_EQ(testsupport::run_in_blocks(*model, input, {256}), first);
}

TEST(A2Fast, UnpreparedModelPlaysSilence)
{
    // Built straight from the config, nothing sized yet: like the general
    // network, it does not size buffers while processing.
    const auto doc = fixtures::a2_wavenet(8, 17);
    // Built straight through create_a2_fast_config, skipping get_dsp, so no Reset or prewarm has
    // sized it.
    auto model = nam::wavenet::a2_fast::create_a2_fast_config(doc.config, 48000.0)->create(doc.weights, 48000.0);
    EXPECT_EQ(model->GetMaxBufferSize(), 0);
    std::vector<float> buffer(64, 0.5f);
    float* data = buffer.data();
    model->process(&data, &data, 64);
    // The 0.5 input comes back as all zeros.
    EXPECT_EQ(buffer, std::vector<float>(64, 0.0f));

    // prewarm sizes it for 4096 frames and runs two such blocks of silence.
    model->prewarm();
    // After prewarm, the maximum buffer size reads 4096.
    EXPECT_EQ(model->GetMaxBufferSize(), 4096);
}
