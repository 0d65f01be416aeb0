// The slimmable WaveNet: the widths it picks, the narrow network against a
// WaveNet built from hand-sliced weights, its errors, and the hand-over of
// rebuilt networks to the audio thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/linear_fixture.h"
#include "fixtures/wavenet_fixture.h"
#include "nam/get_dsp.h"
#include "nam/model.h"
#include "nam/slimmable.h"
#include "nam/wavenet_config.h"
#include "support/alloc_counter.h"
#include "support/model_runner.h"

using fixtures::WaveNetArraySpec;
using fixtures::WaveNetShape;
using nam::slimmable_wavenet::SlimmableWavenet;
using nlohmann::json;

namespace
{
// ---- hand-sliced weights ------------------------------------------------------------
//
// Every weight is a function of its place: (part of the stream, output row,
// input column, tap). A narrow network keeps the leading rows and columns
// of every part, so its list is the same function over its own smaller
// parts, written out here independently of the runtime's slicing walk.

struct Part
{
    // The shape of one block of the weight stream: rows × cols × taps floats, written by
    // placed_document with taps innermost.
    long rows, cols, taps;
};

// Lists the blocks in stream order for each array. First comes the input rechannel; then, per
// layer, the convolution, a one-column block, the mixin and the optional layer 1x1 and head 1x1
// pairs; then each active FiLM's matrix and one-column block. The head rechannel and its optional
// one-column block come last.
std::vector<Part> stream_parts(const WaveNetShape& shape)
{
    std::vector<Part> parts;
    for (const auto& a : shape.arrays)
    {
        const long C = a.channels, B = a.B(), S = a.condition_size, O = a.head1x1_out_channels;
        parts.push_back({C, a.input_size, 1});
        for (std::size_t j = 0; j < a.dilations.size(); ++j)
        {
            const long K = a.single_kernel_size ? a.kernel_sizes.at(0) : a.kernel_sizes.at(j);
            // Any gating mode other than none doubles the convolution's output rows.
            const long GB = (a.gating_of(j) == "none" ? 1 : 2) * B;
            // Grouped convolutions store only the inputs of each output's group.
            parts.push_back({GB, C / a.groups_input, K});
            parts.push_back({GB, 1, 1});
            parts.push_back({GB, S / a.groups_input_mixin, 1});
            if (a.layer1x1_active)
            {
                parts.push_back({C, B / a.layer1x1_groups, 1});
                parts.push_back({C, 1, 1});
            }
            if (a.head1x1_active)
            {
                parts.push_back({O, B / a.head1x1_groups, 1});
                parts.push_back({O, 1, 1});
            }
            // The widths of the eight FiLM sites in fixture index order. A FiLM on a site of width
            // W stores W rows, or 2W when it also shifts.
            const long widths[8] = {C, GB, S, GB, GB, B, C, O};
            for (std::size_t f = 0; f < 8; ++f)
            {
                const auto& film = a.films[f];
                // The layer 1x1 and head 1x1 FiLMs are skipped when the 1x1 they follow is off,
                // even if they are marked active.
                if (!film.active || (f == fixtures::kLayer1x1PostFiLM && !a.layer1x1_active)
                    || (f == fixtures::kHead1x1PostFiLM && !a.head1x1_active))
                    continue;
                const long m = film.shift ? 2 : 1;
                parts.push_back({m * widths[f], S / film.groups, 1});
                parts.push_back({m * widths[f], 1, 1});
            }
        }
        // The head reads the head 1x1's output when it is active, and otherwise the width B.
        const long head_width = a.head1x1_active ? O : B;
        parts.push_back({a.head_size, head_width, a.head_kernel_size});
        if (a.head_bias)
            parts.push_back({a.head_size, 1, 1});
    }
    return parts;
}

float weight_at(std::size_t part, long o, long i, long k, float scale)
{
    // Packs part, row, column and tap into separate bit fields (row and column below 2^14, tap
    // below 2^12), mixes them, and maps the top 24 bits to [-1, 1) times scale. Each weight
    // therefore depends only on its place, never on its position in the stream.
    std::uint64_t z = (static_cast<std::uint64_t>(part) << 40) ^ (static_cast<std::uint64_t>(o) << 26)
                      ^ (static_cast<std::uint64_t>(i) << 12) ^ static_cast<std::uint64_t>(k);
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return (2.0f * static_cast<float>(z >> 40) / 16777216.0f - 1.0f) * scale;
}

// The document of `shape` with placed weights; "slimmable" objects are
// added from `allowed` (one entry per array; empty: none; {0}: an object
// without "kwargs").
fixtures::NamDocument placed_document(const WaveNetShape& shape,
                                      const std::vector<std::vector<int>>& allowed = {})
{
    // Only the fixture's config is kept; its weights are replaced by the placed ones.
    fixtures::NamDocument doc = fixtures::wavenet(shape, 1);
    doc.weights.clear();
    const auto parts = stream_parts(shape);
    for (std::size_t p = 0; p < parts.size(); ++p)
        for (long o = 0; o < parts[p].rows; ++o)
            for (long i = 0; i < parts[p].cols; ++i)
                for (long k = 0; k < parts[p].taps; ++k)
                    doc.weights.push_back(weight_at(p, o, i, k, shape.weight_scale));
    // The stream ends with the shape's head scale.
    doc.weights.push_back(shape.head_scale);
    for (std::size_t a = 0; a < allowed.size(); ++a)
    {
        if (allowed[a].empty())
            continue;
        json slimmable = {{"method", "slice_channels_uniform"}};
        // An allowed list of {0} writes an object with only the method and no kwargs.
        if (allowed[a] != std::vector<int>{0})
            slimmable["kwargs"] = {{"allowed_channels", allowed[a]}};
        doc.config["layers"][a]["slimmable"] = slimmable;
    }
    return doc;
}

// The narrow shape for per-array widths, as the table of narrow values
// gives it.
WaveNetShape narrow_shape(const WaveNetShape& full, const std::vector<int>& widths)
{
    // Input i is the previous array's width and head i the next array's width; the first input and
    // the last head keep their full sizes.
    WaveNetShape narrow = full;
    for (std::size_t i = 0; i < full.arrays.size(); ++i)
    {
        const WaveNetArraySpec& a = full.arrays[i];
        WaveNetArraySpec& n = narrow.arrays[i];
        const int c = widths[i];
        n.channels = c;
        // With layer 1x1 active the bottleneck scales with the width, never below 1. For
        // bottleneck 4 of 8 channels, width 2 gives max(1, 8/8) = 1 and width 6 gives 24/8 = 3;
        // without layer 1x1 it equals the width.
        n.bottleneck = a.layer1x1_active ? std::max(1, a.B() * c / a.channels) : c;
        n.input_size = i == 0 ? a.input_size : widths[i - 1];
        n.head_size = i + 1 < full.arrays.size() ? widths[i + 1] : a.head_size;
    }
    return narrow;
}

// Keeps only the first output channel.
std::vector<float> run(nam::DSP& model, const std::vector<std::vector<float>>& input, const std::vector<int>& cuts)
{
    return testsupport::run_in_blocks(model, input, cuts).at(0);
}

std::vector<std::vector<float>> test_input(int channels, std::size_t length)
{
    std::vector<std::vector<float>> in;
    for (int c = 0; c < channels; ++c)
        in.push_back(testsupport::noise(length, 31 + static_cast<std::uint32_t>(c), 0.7f));
    return in;
}

// Throws with a message instead of dereferencing null when the loader built some other model type.
SlimmableWavenet& slim(std::unique_ptr<nam::DSP>& model)
{
    auto* s = dynamic_cast<SlimmableWavenet*>(model.get());
    if (s == nullptr)
        throw std::runtime_error("not a slimmable WaveNet");
    return *s;
}

// Returns the exception text, or a fixed marker when nothing throws, so tests can compare messages
// as strings.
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
    return "(no exception)";
}

WaveNetArraySpec array(int channels, std::vector<int> dilations, int head_size = 1)
{
    return fixtures::simple_array(channels, std::move(dilations), head_size);
}

WaveNetShape one_array(const WaveNetArraySpec& a)
{
    WaveNetShape shape;
    shape.arrays = {a};
    return shape;
}

// ---- cases ------------------------------------------------------------------------

struct SlimCase
{
    std::string name;
    WaveNetShape shape;
    // One allowed list per array, in placed_document's encoding.
    std::vector<std::vector<int>> allowed;
    // The size given both to widths_for_size and to SetSlimmableSize.
    double size;
    std::vector<int> widths; // what the size picks
};

// gtest prints this name for a failing parameter instead of its raw bytes.
void PrintTo(const SlimCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<SlimCase> slim_cases()
{
    std::vector<SlimCase> list;
    {
        WaveNetShape s;
        WaveNetArraySpec first = array(8, {1, 2, 4}, 6);
        WaveNetArraySpec second = array(6, {1, 3});
        second.input_size = 8;
        s.arrays = {first, second};
        // The expected widths in these tables fit an index of size × list length rounded down and
        // clamped: 0.5 × 3 gives index 1 of {2, 4, 8}, which is 4, and 0.5 × 2 gives index 1 of
        // {3, 6}, which is 6.
        list.push_back({"two_arrays_narrowest", s, {{2, 4, 8}, {3, 6}}, 0.0, {2, 3}});
        list.push_back({"two_arrays_middle", s, {{2, 4, 8}, {3, 6}}, 0.5, {4, 6}});
        // An array without "slimmable" keeps its width; its head follows the
        // narrower neighbour.
        list.push_back({"unsliced_neighbour", s, {{}, {3, 6}}, 0.0, {8, 3}});
        // The reverse case: the first array narrows to 2 while the second keeps 6, so only the
        // second array's input narrows.
        list.push_back({"unsliced_next", s, {{2, 4, 8}, {}}, 0.0, {2, 6}});
    }
    {
        WaveNetArraySpec a = array(8, {1, 2, 4});
        a.bottleneck = 4;
        a.gating_modes = {"gated"};
        // Bottleneck 4 of 8 channels scales with the width: width 2 gives 1, and in the next case
        // width 6 gives 3.
        list.push_back({"gated_with_bottleneck", one_array(a), {{2, 8}}, 0.0, {2}});
        list.push_back({"gated_with_bottleneck_half", one_array(a), {{2, 4, 6, 8}}, 0.5, {6}});
    }
    {
        WaveNetArraySpec a = array(6, {1, 2, 5});
        // Each layer has its own gating mode and secondary activation.
        a.gating_modes = {"none", "blended", "gated"};
        a.secondary = {"Sigmoid", "Hardtanh", "Sigmoid"};
        list.push_back({"mixed_gating", one_array(a), {{3, 6}}, 0.0, {3}});
    }
    {
        WaveNetArraySpec a = array(8, {1, 3});
        a.gating_modes = {"gated"};
        // All seven FiLM sites that apply without a head 1x1 are enabled, some with shift and some
        // without.
        a.films[fixtures::kConvPreFiLM] = {true, true, 1};
        a.films[fixtures::kConvPostFiLM] = {true, false, 1};
        a.films[fixtures::kInputMixinPreFiLM] = {true, true, 1};
        a.films[fixtures::kInputMixinPostFiLM] = {true, true, 1};
        a.films[fixtures::kActivationPreFiLM] = {true, false, 1};
        a.films[fixtures::kActivationPostFiLM] = {true, true, 1};
        a.films[fixtures::kLayer1x1PostFiLM] = {true, true, 1};
        list.push_back({"films", one_array(a), {{4, 8}}, 0.0, {4}});
    }
    {
        WaveNetArraySpec a = array(8, {1, 2});
        a.head1x1_active = true;
        a.head1x1_out_channels = 3;
        a.films[fixtures::kHead1x1PostFiLM] = {true, true, 1};
        // The head 1x1's output width 3 stays fixed while the channels narrow to 5.
        list.push_back({"head1x1", one_array(a), {{5, 8}}, 0.0, {5}});
    }
    {
        WaveNetArraySpec a = array(4, {1, 2, 4});
        a.layer1x1_active = false;
        // Without layer 1x1, the narrow bottleneck equals the width.
        list.push_back({"without_layer1x1", one_array(a), {{2, 4}}, 0.0, {2}});
    }
    {
        WaveNetArraySpec a = array(6, {1, 2});
        a.bottleneck = 3;
        // No "kwargs": every width from 1 up.
        list.push_back({"every_width_allowed", one_array(a), {{0}}, 0.0, {1}});
        // Widths 1 to 6 at size 0.5 give index 3, so width 4.
        list.push_back({"every_width_allowed_half", one_array(a), {{0}}, 0.5, {4}});
    }
    {
        WaveNetShape s = one_array(array(4, {1, 2}));
        // A linear condition model feeds the condition input and stays whole while the array
        // narrows.
        s.condition_dsp = fixtures::linear({4, true, 1, 1}, 5);
        list.push_back({"condition_model", s, {{2, 4}}, 0.0, {2}});
    }
    {
        WaveNetArraySpec a = array(4, {1, 3});
        a.input_size = 2;
        a.condition_size = 2;
        WaveNetShape s = one_array(a);
        s.in_channels = 2;
        // Two input channels reach both the input rechannel and the condition mixin.
        list.push_back({"two_inputs", s, {{2, 4}}, 0.0, {2}});
    }
    {
        WaveNetArraySpec a = array(8, {1, 2});
        a.head_size = 2; // two outputs
        list.push_back({"two_outputs", one_array(a), {{3, 8}}, 0.0, {3}});
    }
    return list;
}
} // namespace

class SlimmableCaseTest : public ::testing::TestWithParam<SlimCase>
{
};

// Without a size ever set, the slimmable model must play bit-identical to a plain WaveNet loaded
// from the same weights without slimmable objects.
TEST_P(SlimmableCaseTest, FullWidthIsTheStoredNetwork)
{
    const auto& c = GetParam();
    auto model = nam::get_dsp(placed_document(c.shape, c.allowed).to_json());
    auto general = nam::get_dsp(placed_document(c.shape).to_json());
    ASSERT_NE(dynamic_cast<nam::wavenet::WaveNet*>(general.get()), nullptr);
    model->Reset(48000.0, 64);
    general->Reset(48000.0, 64);
    const auto input = test_input(model->NumInputChannels(), 400);
    EXPECT_EQ(run(*model, input, {64, 9}), run(*general, input, {64, 9}));
}

TEST_P(SlimmableCaseTest, NarrowNetworkEqualsTheHandSlicedWaveNet)
{
    const auto& c = GetParam();
    const auto full = placed_document(c.shape, c.allowed);
    auto model = nam::get_dsp(full.to_json());
    SlimmableWavenet& s = slim(model);
    // The picked widths are checked first, so a wrong pick fails here rather than as a weight
    // mismatch further down.
    ASSERT_EQ(s.widths_for_size(c.size), c.widths);

    const auto narrow_doc = placed_document(narrow_shape(c.shape, c.widths));
    const auto params = nam::wavenet::parse_config_json(full.config, 48000.0).layer_array_params;
    // narrow_weights must rebuild exactly the stream placed_document writes for the narrow shape;
    // that comparison holds only because each weight is a function of its place.
    EXPECT_EQ(nam::slimmable_wavenet::narrow_weights(params, c.widths, full.weights), narrow_doc.weights);

    model->Reset(48000.0, 64);
    s.SetSlimmableSize(c.size);
    auto narrow = nam::get_dsp(narrow_doc.to_json());
    narrow->Reset(48000.0, 64);
    const auto input = test_input(model->NumInputChannels(), 400);
    const auto expected = run(*narrow, input, {64, 9});
    // The model must match, bit for bit, a separate narrow WaveNet reset the same way.
    EXPECT_EQ(run(*model, input, {64, 9}), expected);
    const auto [low, high] = std::minmax_element(expected.begin(), expected.end());
    // Rules out a near-constant output that would match trivially.
    EXPECT_GT(*high - *low, 0.01f) << "a signal worth comparing";
}

INSTANTIATE_TEST_SUITE_P(Cases, SlimmableCaseTest, ::testing::ValuesIn(slim_cases()),
                         [](const ::testing::TestParamInfo<SlimCase>& info) { return info.param.name; });

// ---- widths -------------------------------------------------------------------------

TEST(Slimmable, SizePicksTheWidthFromTheAllowedList)
{
    WaveNetShape shape = one_array(array(16, {1, 2}));
    auto model = nam::get_dsp(placed_document(shape, {{4, 8, 16}}).to_json());
    const SlimmableWavenet& s = slim(model);
    const struct
    {
        double size;
        int width;
    } cases[] = {{0.0, 4},  {0.2, 4},  {0.34, 8}, {0.5, 8}, {0.99, 16}, {1.0, 16},
                 {-1.0, 4}, {7.0, 16}, {std::numeric_limits<double>::quiet_NaN(), 4}};
    for (const auto& c : cases)
        EXPECT_EQ(s.widths_for_size(c.size), std::vector<int>{c.width}) << c.size;
}

TEST(Slimmable, NarrowParamsFollowTheWidths)
{
    WaveNetShape shape;
    WaveNetArraySpec first = array(16, {1, 2}, 6);
    first.bottleneck = 8;
    WaveNetArraySpec second = array(6, {1});
    second.input_size = 16;
    second.layer1x1_active = false;
    shape.arrays = {first, second};
    const auto params = nam::wavenet::parse_config_json(fixtures::wavenet_config(shape), 48000.0).layer_array_params;

    const struct
    {
        std::vector<int> widths;
        int bottleneck0, head0, input1, bottleneck1;
    } cases[] = {{{3, 6}, 1, 6, 3, 6}, {{1, 6}, 1, 6, 1, 6}, {{8, 2}, 4, 2, 8, 2}, {{16, 6}, 8, 6, 16, 6}};
    for (const auto& c : cases)
    {
        const auto narrow = nam::slimmable_wavenet::narrow_layer_array_params(params, c.widths);
        EXPECT_EQ(narrow[0].channels, c.widths[0]);
        EXPECT_EQ(narrow[0].bottleneck, c.bottleneck0);
        EXPECT_EQ(narrow[0].input_size, 1);
        EXPECT_EQ(narrow[0].head_size, c.head0);
        EXPECT_EQ(narrow[1].channels, c.widths[1]);
        EXPECT_EQ(narrow[1].input_size, c.input1);
        EXPECT_EQ(narrow[1].bottleneck, c.bottleneck1);
        EXPECT_EQ(narrow[1].head_size, 1);
    }
}

// ---- configurations that are refused -------------------------------------------------------

TEST(Slimmable, BadConfigurationsAreRejectedWithTheirMessage)
{
    const WaveNetShape sixteen = one_array(array(16, {1, 2}));
    WaveNetShape two = sixteen;
    WaveNetArraySpec second = array(4, {1});
    second.input_size = 16;
    two.arrays[0].head_size = 4;
    two.arrays.push_back(second);
    WaveNetShape headed = sixteen;
    // Adds a post-stack head, which slimming refuses.
    headed.head = fixtures::WaveNetHeadSpec{};

    const struct
    {
        std::string name;
        fixtures::NamDocument doc;
        std::string message;
    } cases[] = {
        {"descending", placed_document(sixteen, {{8, 4, 16}}), "SlimmableWavenet: allowed_channels must be sorted ascending"},
        {"repeated", placed_document(sixteen, {{4, 4, 16}}), "SlimmableWavenet: allowed_channels must be sorted ascending"},
        {"short_of_full", placed_document(sixteen, {{4, 8}}),
         "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array"},
        {"post_stack_head", placed_document(headed, {{4, 16}}), "SlimmableWavenet: post-stack head is not supported"},
        {"no_width", placed_document(sixteen, {{0, 16}}), "\"allowed_channels\" must be between 1 and 1024, but is 0"},
        {"one_weight_for_a_large_network",
         [&] {
             // The configuration asks for far more weights than the single one given, and the load
             // must report the mismatch.
             auto doc = placed_document(sixteen, {{8, 16}});
             auto& a = doc.config["layers"][0];
             a["channels"] = 512;
             a["kernel_sizes"] = std::vector<int>(40, 3);
             a["dilations"] = std::vector<int>(40, 1);
             a["slimmable"]["kwargs"]["allowed_channels"] = {256, 512};
             doc.weights = {0.5f};
             return doc;
         }(),
         "Weight mismatch: provided 1 weights, but the model expects more."},
        {"empty_method_first",
         [&] {
             auto doc = placed_document(two, {{}, {2, 4}});
             // The first array's empty method is refused even though only the second array has an
             // allowed list.
             doc.config["layers"][0]["slimmable"] = {{"method", ""}};
             return doc;
         }(),
         "SlimmableWavenet: unsupported slimmable method ''"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(message_of([&] { nam::get_dsp(c.doc.to_json()); }), c.message) << c.name;
}

TEST(Slimmable, ConstructorChecksTheLists)
{
    const WaveNetShape shape = one_array(array(4, {1}));
    const auto doc = placed_document(shape);
    const auto params = nam::wavenet::parse_config_json(doc.config, 48000.0).layer_array_params;
    const auto build = [&](std::vector<std::vector<int>> lists) {
        SlimmableWavenet model(params, std::move(lists), 1, 0.5f, false, json(), doc.weights, 48000.0);
    };
    // An empty outer list does not match the single array.
    EXPECT_EQ(message_of([&] { build({}); }),
              "SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");
    // A single empty list leaves no array slimmable.
    EXPECT_EQ(message_of([&] { build({{}}); }), "SlimmableWavenet: at least one layer array must have allowed_channels");
    // One valid list for the one array constructs without error.
    EXPECT_EQ(message_of([&] { build({{2, 4}}); }), "(no exception)");
}

// A width that cannot be built leaves the full width playing: the call that
// asks for it does not fail (a capture under "Lite" quality still loads).
TEST(Slimmable, UnbuildableWidthKeepsTheFullWidthPlaying)
{
    struct Case
    {
        std::string name;
        WaveNetShape shape;
        std::vector<std::vector<int>> allowed;
        std::string message;
    };
    std::vector<Case> cases;
    {
        WaveNetArraySpec a = array(4, {1, 2});
        a.head_kernel_size = 3;
        cases.push_back({"head_kernel", one_array(a), {{2, 4}},
                         "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 "
                         "is not implemented)"});
    }
    {
        WaveNetArraySpec a = array(4, {1, 2});
        a.groups_input = 2;
        cases.push_back({"groups_input", one_array(a), {{2, 4}}, "SlimmableWavenet: groups_input > 1 not supported"});
    }
    {
        WaveNetArraySpec a = array(4, {1});
        a.input_size = 2;
        a.condition_size = 2;
        a.groups_input_mixin = 2;
        WaveNetShape s = one_array(a);
        s.in_channels = 2;
        cases.push_back({"groups_input_mixin", s, {{2, 4}}, "SlimmableWavenet: groups_input_mixin > 1 not supported"});
    }
    {
        WaveNetArraySpec a = array(4, {1});
        a.layer1x1_groups = 2;
        cases.push_back({"layer1x1_groups", one_array(a), {{2, 4}}, "SlimmableWavenet: layer1x1 groups > 1 not supported"});
    }
    {
        WaveNetArraySpec a = array(4, {1});
        a.head1x1_active = true;
        a.head1x1_out_channels = 2;
        a.head1x1_groups = 2;
        cases.push_back({"head1x1_groups", one_array(a), {{2, 4}}, "SlimmableWavenet: head1x1 groups > 1 not supported"});
    }
    {
        // Two condition channels, so that the FiLM convolution can be grouped.
        WaveNetArraySpec a = array(4, {1});
        a.input_size = 2;
        a.condition_size = 2;
        a.films[fixtures::kActivationPreFiLM] = {true, false, 2};
        WaveNetShape s = one_array(a);
        s.in_channels = 2;
        cases.push_back({"film_groups", s, {{2, 4}}, "SlimmableWavenet: FiLM groups > 1 not supported"});
    }
    {
        // head1x1 keeps its out_channels, so a narrower first array no longer
        // feeds the second one's head.
        WaveNetShape s;
        WaveNetArraySpec first = array(6, {1}, 4);
        WaveNetArraySpec second = array(4, {1, 2});
        second.input_size = 6;
        second.head1x1_active = true;
        second.head1x1_out_channels = 4;
        s.arrays = {first, second};
        cases.push_back({"head1x1_on_a_later_array", s, {{}, {2, 4}}, "head1x1.out_channels of layer array 1 (4)"});
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto model = nam::get_dsp(placed_document(c.shape, c.allowed).to_json());
        SlimmableWavenet& s = slim(model);
        // Staging the narrowest widths directly surfaces the reason as an exception.
        EXPECT_NE(message_of([&] { s._stage_rebuild_model(s.widths_for_size(0.0)); }).find(c.message),
                  std::string::npos);

        model->Reset(48000.0, 32);
        ::testing::internal::CaptureStderr();
        // SetSlimmableSize does not throw; it prints the same reason to stderr.
        EXPECT_NO_THROW(s.SetSlimmableSize(0.0));
        EXPECT_NE(::testing::internal::GetCapturedStderr().find(c.message), std::string::npos);

        auto general = nam::get_dsp(placed_document(c.shape).to_json());
        general->Reset(48000.0, 32);
        const auto input = test_input(model->NumInputChannels(), 100);
        // The model then keeps playing exactly as the plain full-width WaveNet.
        EXPECT_EQ(run(*model, input, {32}), run(*general, input, {32}));
    }
}

// ---- staging ---------------------------------------------------------------------------

namespace
{
// A six-channel array that slims to 2 or stays at 6, plus plain WaveNets of both widths, reset at
// 48 kHz for 64-sample blocks, to compare against.
struct Pair
{
    WaveNetShape shape = one_array(array(6, {1, 2, 4}));
    fixtures::NamDocument doc = placed_document(shape, {{2, 6}});
    std::unique_ptr<nam::DSP> full_general()
    {
        auto m = nam::get_dsp(placed_document(shape).to_json());
        m->Reset(48000.0, 64);
        return m;
    }
    std::unique_ptr<nam::DSP> narrow_general()
    {
        auto m = nam::get_dsp(placed_document(narrow_shape(shape, {2})).to_json());
        m->Reset(48000.0, 64);
        return m;
    }
};
} // namespace

TEST(Slimmable, ANewWidthPlaysFromTheNextBlockWithItsOwnHistory)
{
    Pair pair;
    auto model = nam::get_dsp(pair.doc.to_json());
    model->Reset(48000.0, 64);
    const auto first = test_input(1, 64);
    const auto second = std::vector<std::vector<float>>{testsupport::noise(64, 77, 0.6f)};

    auto full = pair.full_general();
    // The first block plays at full width.
    EXPECT_EQ(run(*model, first, {64}), run(*full, first, {64}));

    // Stages the narrow network; the next process call takes it over.
    slim(model).SetSlimmableSize(0.0);
    std::vector<float> in = second[0], swapped(64);
    float* i = in.data();
    float* o = swapped.data();
    {
        testsupport::AllocationCounter allocations;
        // The hand-over happens inside this call, which must not allocate.
        model->process(&i, &o, 64);
        EXPECT_EQ(allocations.count(), 0u) << "the swap allocates nothing";
    }
    auto narrow = pair.narrow_general();
    // A fresh narrow WaveNet that has seen only the second block matches, so the new network does
    // not inherit the full network's history.
    EXPECT_EQ(swapped, run(*narrow, second, {64}));
}

TEST(Slimmable, AskingForTheLiveWidthDropsTheStagedNetwork)
{
    Pair pair;
    auto model = nam::get_dsp(pair.doc.to_json());
    model->Reset(48000.0, 64);
    slim(model).SetSlimmableSize(0.0);
    // Asking for full width before any process call drops the staged narrow network, so playback
    // stays at full width.
    slim(model).SetSlimmableSize(1.0);
    auto full = pair.full_general();
    const auto input = test_input(1, 200);
    EXPECT_EQ(run(*model, input, {64}), run(*full, input, {64}));

    // And back again, after the audio thread took a narrow network.
    slim(model).SetSlimmableSize(0.0);
    // The narrow network goes live during this run.
    run(*model, input, {64});
    slim(model).SetSlimmableSize(0.0); // already live: nothing staged
    slim(model).SetSlimmableSize(1.0);
    // Resets before the comparison with a fresh full WaveNet.
    model->Reset(48000.0, 64);
    EXPECT_EQ(run(*model, input, {64}), run(*pair.full_general(), input, {64}));
}

TEST(Slimmable, ResetAndPrewarmReachTheStagedNetwork)
{
    Pair pair;
    auto model = nam::get_dsp(pair.doc.to_json());
    slim(model).SetSlimmableSize(0.0); // staged before any Reset
    model->Reset(44100.0, 128);
    const auto input = test_input(1, 300);
    auto narrow = nam::get_dsp(placed_document(narrow_shape(pair.shape, {2})).to_json());
    narrow->Reset(44100.0, 128);
    EXPECT_EQ(run(*model, input, {128}), run(*narrow, input, {128}));
    // The block size given to Reset reaches the network staged before it.
    EXPECT_EQ(model->GetMaxBufferSize(), 128);
    // The model reports no prewarm samples, so the comparison starts at the first processed
    // sample.
    EXPECT_EQ(model->PrewarmSamples(), 0);
}

// ---- the audio thread never destroys a network ---------------------------------------------

namespace
{
// A condition model that counts where it is destroyed; every network the
// slimmable model builds owns one.
std::atomic<int> probes_destroyed{0};
// Counts only the probes destroyed on a thread that is inside process_block.
std::atomic<int> probes_destroyed_in_process{0};
// thread_local, so destruction on the configuring thread never counts as in-process.
thread_local bool inside_process = false;

// A one-in, one-out DSP that only counts its own destruction.
class Probe : public nam::DSP
{
public:
    explicit Probe(double rate) : DSP(1, 1, rate) {}
    ~Probe() override
    {
        ++probes_destroyed;
        if (inside_process)
            ++probes_destroyed_in_process;
    }
};

class ProbeConfig : public nam::ModelConfig
{
public:
    // Ignores the weights; each network built gets a new probe.
    std::unique_ptr<nam::DSP> create(std::vector<float>, double sampleRate) override
    {
        return std::make_unique<Probe>(sampleRate);
    }
};

// Registers the probe architecture with the loader during static initialization, so a document can
// name it as a condition model.
const nam::ConfigParserHelper register_probe("KorvaneTestProbe", [](const json&, double) {
    return std::unique_ptr<nam::ModelConfig>(std::make_unique<ProbeConfig>());
});

void process_block(nam::DSP& model, std::vector<float>& buffer)
{
    float* data = buffer.data();
    inside_process = true;
    // Processes in place, with the flag set only for the duration of the call.
    model.process(&data, &data, static_cast<int>(buffer.size()));
    inside_process = false;
}
} // namespace

TEST(Slimmable, ReplacedNetworksAreReleasedOffTheAudioThread)
{
    WaveNetShape shape = one_array(array(4, {1, 2}));
    fixtures::NamDocument probe;
    probe.architecture = "KorvaneTestProbe";
    shape.condition_dsp = probe;
    auto model = nam::get_dsp(placed_document(shape, {{2, 4}}).to_json());
    model->Reset(48000.0, 32);
    std::vector<float> buffer(32, 0.25f);

    // Zeroed after the load, so probes destroyed while building the model do not count.
    probes_destroyed = 0;
    probes_destroyed_in_process = 0;
    for (int round = 0; round < 6; ++round)
    {
        // Alternates between narrow and full width, so each round replaces the live network.
        slim(model).SetSlimmableSize(round % 2 == 0 ? 0.0 : 1.0);
        process_block(*model, buffer); // swaps, replacing the network before
        process_block(*model, buffer);
    }
    EXPECT_EQ(probes_destroyed_in_process.load(), 0);
    // At least four replaced networks must already be gone before the model itself is destroyed.
    EXPECT_GE(probes_destroyed.load(), 4) << "replaced networks are released by the configuring thread";
    // Destroying the model on the test thread must not count as in-process either.
    model.reset();
    EXPECT_EQ(probes_destroyed_in_process.load(), 0);
}

TEST(Slimmable, WidthChangesWhileTheAudioThreadPlays)
{
    Pair pair;
    auto model = nam::get_dsp(pair.doc.to_json());
    model->Reset(48000.0, 32);
    std::atomic<bool> done{false};
    bool finite = true;
    std::thread audio([&] {
        std::vector<float> buffer(32);
        // Plays at least ten blocks and keeps going until the width loop ends, so width changes
        // overlap playback.
        for (int blocks = 0; !done.load() || blocks < 10; ++blocks)
        {
            std::fill(buffer.begin(), buffer.end(), 0.3f);
            float* data = buffer.data();
            model->process(&data, &data, 32);
            for (const float v : buffer)
                finite = finite && std::isfinite(v);
        }
    });
    // i % 3 == 1 asks for full width and every other i for narrow; the last, i = 39, gives 0 and
    // so narrow.
    for (int i = 0; i < 40; ++i)
        slim(model).SetSlimmableSize(i % 3 == 1 ? 1.0 : 0.0);
    done = true;
    audio.join();
    // finite is read only after join, once the audio thread has written its last value.
    EXPECT_TRUE(finite);

    // The last width asked for (0.0) is the one playing.
    model->Reset(48000.0, 64);
    const auto input = test_input(1, 128);
    EXPECT_EQ(run(*model, input, {64}), run(*pair.narrow_general(), input, {64}));
}
