// The LSTM model: weight layout, cell equations against a plain reference
// (exact and fast tanh), block-size independence, prewarm length and the
// errors of malformed files.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/lstm_fixture.h"
#include "lstm_reference.h"
#include "nam/activations.h"
#include "nam/get_dsp.h"
#include "nam/lstm.h"
#include "support/alloc_counter.h"
#include "support/model_runner.h"
#include "support/test_helpers.h"

using nlohmann::json;

using testsupport::messageOf;
using testsupport::noiseChannels;
using testsupport::expectNear;

namespace
{
// Built straight from the config, without the loader's prewarm, so that the
// model starts from the trained initial state.
std::unique_ptr<nam::DSP> build(const fixtures::NamDocument& doc, double rate = 48000.0)
{
    // Skipping the prewarm means the first processed frame starts from the h and c stored in the
    // weights, the same state a fresh lstmref::Reference starts from.
    return nam::lstm::parse_config_json(doc.config).create(doc.weights, rate);
}

// Restores the process-wide switch whatever a test does with it.
struct FastTanhGuard
{
    // The switch is captured when the guard is constructed, so the guard must be declared before
    // the test changes it.
    bool was = nam::activations::Activation::using_fast_tanh;
    ~FastTanhGuard()
    {
        if (was)
            nam::activations::Activation::enable_fast_tanh();
        else
            nam::activations::Activation::disable_fast_tanh();
    }
};

} // namespace

// With one layer of two units: gates 4·2·(1+2) = 24, biases 8, initial h 2, initial c 2 and head 2
// + 1 give 39.
TEST(LSTM, TheSmallestExampleTakes39WeightsAndIgnoresMore)
{
    const fixtures::LSTMShape shape{1, 1, 2, 1, 1};
    const auto doc = fixtures::lstm(shape, 7);
    ASSERT_EQ(doc.weights.size(), 39u);
    EXPECT_EQ(nam::lstm::LSTM::num_weights(1, 1, 1, 2), 39);

    auto model = nam::get_dsp_from_string(doc.dump());
    ASSERT_NE(dynamic_cast<nam::lstm::LSTM*>(model.get()), nullptr);

    auto longer = doc;
    longer.weights.push_back(123.0f);
    const auto x = testsupport::noise(300, 1);
    // The extra trailing weight is never read, so the two outputs must be bit-identical, not
    // merely close.
    EXPECT_EQ(testsupport::run_in_blocks(*build(longer), x, {64}), testsupport::run_in_blocks(*build(doc), x, {64}));

    auto shorter = doc;
    shorter.weights.pop_back();
    // One value short is refused at load, and the message quotes both counts.
    EXPECT_EQ(messageOf([&] { nam::get_dsp_from_string(shorter.dump()); }),
              "LSTM: the weight list holds 38 values, but this configuration needs 39");
}

TEST(LSTM, MatchesTheCellEquations)
{
    struct Case
    {
        fixtures::LSTMShape shape;
        const char* name;
    };
    // Covers several layers, a model input wider than the channels (the extra inputs stay 0), and
    // several in and out channels.
    const Case cases[] = {
        {{1, 1, 2, 1, 1}, "one layer, two units"},
        {{1, 1, 16, 1, 1}, "one layer, sixteen units"},
        {{2, 1, 8, 1, 1}, "two layers"},
        {{2, 1, 3, 1, 1}, "two layers, three units"},
        {{1, 3, 4, 2, 1}, "input wider than the channels"},
        {{2, 2, 5, 2, 3}, "two in, three out"},
    };
    // The guard restores the switch after both passes flip it.
    FastTanhGuard guard;
    for (const bool fast : {false, true})
    {
        if (fast)
            nam::activations::Activation::enable_fast_tanh();
        else
            nam::activations::Activation::disable_fast_tanh();
        for (const auto& c : cases)
        {
            const auto doc = fixtures::lstm(c.shape, 11);
            const auto x = noiseChannels(c.shape.in_channels, 3000, 5);
            auto model = build(doc);
            // Uneven block lengths check that the recurrent state carries across block boundaries.
            const auto actual = testsupport::run_in_blocks(*model, x, testsupport::random_cuts(3000, 300, 3));
            // A fresh reference for each case starts from the same initial state as the freshly
            // built model.
            lstmref::Reference reference(doc.to_json());
            expectNear(actual, reference.run(x, fast), 2e-5f, std::string(c.name) + (fast ? " (fast)" : " (exact)"));
        }
    }
}

TEST(LSTM, OneUnitFollowsTheClosedForm)
{
    // Gate rows: input, forget, cell candidate, output; each row takes the
    // input column, then the hidden column.
    const float wi = 0.7f, wf = -0.4f, wg = 1.3f, wo = 0.9f;
    fixtures::NamDocument doc;
    doc.architecture = "LSTM";
    doc.config = {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 1}};
    // With initial h 0, the hidden column weights 0.3, -0.2, 0.5 and 0.1 multiply zero on the
    // first frame and drop out.
    doc.weights = {wi, 0.3f, wf, -0.2f, wg, 0.5f, wo, 0.1f, // gate matrix
                   0, 0, 0, 0,                              // biases
                   0,                                       // initial h
                   0,                                       // initial c
                   1, 0};                                   // head
    const float x = 0.6f;
    const auto sigma = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
    // With zero biases and zero initial c, c = σ(wi·x)·tanh(wg·x), because the forget term
    // multiplies 0, so wf has no effect. h = σ(wo·x)·tanh(c), and the head weight 1 with bias 0
    // outputs h unchanged.
    const double expected = sigma(wo * x) * std::tanh(sigma(wi * x) * std::tanh(wg * x));

    FastTanhGuard guard;
    nam::activations::Activation::disable_fast_tanh();
    const auto y = testsupport::run_in_blocks(*build(doc), std::vector<float>{x}, {1});
    EXPECT_NEAR(y[0], expected, 1e-6);
}

TEST(LSTM, AllWeightsZeroButTheHeadBiasGiveTheHeadBias)
{
    const fixtures::LSTMShape shape{2, 1, 4, 1, 1};
    auto doc = fixtures::lstm(shape, 1);
    // With zero weights every gate is 0, so i = f = o = 0.5 and g = 0. c stays at its zero start,
    // h = 0.5·tanh(0) = 0, and the head outputs only its bias, the last weight.
    std::fill(doc.weights.begin(), doc.weights.end(), 0.0f);
    doc.weights.back() = 0.375f;
    const auto y = testsupport::run_in_blocks(*build(doc), testsupport::noise(500, 2), {37});
    EXPECT_EQ(y, std::vector<float>(500, 0.375f));
}

TEST(LSTM, FastTanhSwitchActsOnAnExistingModelFromItsNextFrame)
{
    FastTanhGuard guard;
    // The model is built and first run with exact tanh; the reference keeps its state across its
    // two run calls, just as the model does.
    nam::activations::Activation::disable_fast_tanh();
    const auto doc = fixtures::lstm({1, 1, 6, 1, 1}, 4);
    auto model = build(doc);
    lstmref::Reference reference(doc.to_json());

    const auto x = noiseChannels(1, 400, 8);
    const std::vector<std::vector<float>> first{{x[0].begin(), x[0].begin() + 200}};
    const std::vector<std::vector<float>> second{{x[0].begin() + 200, x[0].end()}};

    expectNear(testsupport::run_in_blocks(*model, first, {64}), reference.run(first, false), 2e-5f, "before");
    // The switch flips between two blocks of an existing model, with no rebuild.
    nam::activations::Activation::enable_fast_tanh();
    const auto after = testsupport::run_in_blocks(*model, second, {64});
    expectNear(after, reference.run(second, true), 2e-5f, "after");

    // The two gate formulas really differ on this signal.
    lstmref::Reference exact(doc.to_json());
    // A second exact reference replays the first half so its state matches, then it must differ
    // from the model's fast output at sample 10; otherwise the after check would prove nothing.
    exact.run(first, false);
    EXPECT_GT(std::fabs(exact.run(second, false)[0][10] - after[0][10]), 1e-6f);
}

TEST(LSTM, NoLayersPassTheInputThrough)
{
    fixtures::NamDocument doc;
    doc.architecture = "LSTM";
    doc.config = {{"num_layers", 0}, {"input_size", 1}, {"hidden_size", 3}, {"out_channels", 2}};
    // Three hidden units and two outputs give a head of 2·3 weights plus 2 biases, eight values in
    // all.
    doc.weights = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 1.0f}; // head: read, not used
    auto model = nam::get_dsp_from_string(doc.dump());
    const auto x = testsupport::noise(100, 3);
    const auto y = testsupport::run_in_blocks(*model, std::vector<std::vector<float>>{x}, {16});
    // The first channel is copied; the second output has no input channel to copy and stays zero.
    EXPECT_EQ(y[0], x);
    EXPECT_EQ(y[1], std::vector<float>(100, 0.0f));
}

TEST(LSTM, PrewarmIsHalfASecondAtLeastOneSample)
{
    const auto doc = fixtures::lstm({1, 1, 2, 1, 1}, 1);
    // Half the rate in samples with a floor of one: 44101 gives 22050, not 22051, and unknown
    // (-1), zero or tiny rates give 1.
    const std::pair<double, int> table[] = {{44100.0, 22050}, {48000.0, 24000}, {-1.0, 1}, {0.0, 1},
                                            {1.0, 1},         {3.0, 1},         {44101.0, 22050}};
    for (const auto& [rate, samples] : table)
        EXPECT_EQ(build(doc, rate)->PrewarmSamples(), samples) << rate;

    auto noRate = doc;
    noRate.sample_rate.reset();
    // A document without a sample rate also prewarms a single sample.
    EXPECT_EQ(nam::get_dsp_from_string(noRate.dump())->PrewarmSamples(), 1);
}

TEST(LSTM, LoadingPrewarmsFromTheTrainedState)
{
    // At 8000 Hz the prewarm is 4000 samples, run as one block of 4096.
    auto doc = fixtures::lstm({2, 1, 5, 1, 1}, 21);
    doc.sample_rate = 8000.0;
    auto model = nam::get_dsp_from_string(doc.dump());

    FastTanhGuard guard;
    // The reference must use the tanh mode in force when the model was loaded, read here before
    // anything changes it.
    const bool fast = nam::activations::Activation::using_fast_tanh;
    lstmref::Reference reference(doc.to_json());
    // Feeding the reference the same zero block brings its state to where the loaded model's
    // prewarm left it.
    reference.run(std::vector<std::vector<float>>{std::vector<float>(4096, 0.0f)}, fast);
    const auto x = noiseChannels(1, 200, 9);
    expectNear(testsupport::run_in_blocks(*model, x, {50}), reference.run(x, fast), 2e-5f, "after prewarm");
}

TEST(LSTM, OutputDoesNotDependOnTheBlockLength)
{
    const auto doc = fixtures::lstm({2, 1, 12, 1, 1}, 5);
    const auto x = testsupport::noise(10000, 6);
    // One 4096-sample block is the baseline; cuts of 1, 7, 64 and random lengths must reproduce it
    // bit for bit.
    const auto reference = testsupport::run_in_blocks(*build(doc), x, {4096});
    const std::vector<std::vector<int>> cuts = {{1}, {7}, {64}, testsupport::random_cuts(10000, 500, 2)};
    for (const auto& c : cuts)
        EXPECT_EQ(testsupport::run_in_blocks(*build(doc), x, c), reference) << "first cut " << c[0];
}

TEST(LSTM, ProcessAllocatesNothing)
{
    auto model = nam::get_dsp_from_string(fixtures::lstm({2, 2, 16, 2, 2}, 3).dump());
    // Reset sizes the model for 256-frame blocks before counting starts, so only the process calls
    // are counted.
    model->Reset(48000.0, 256);
    std::vector<float> a(256, 0.1f), b(256, -0.1f), c(256), d(256);
    float* in[] = {a.data(), b.data()};
    float* out[] = {c.data(), d.data()};
    // Counts every allocation made while it is alive, which covers the ten process calls.
    testsupport::AllocationCounter allocations;
    for (int i = 0; i < 10; ++i)
        model->process(in, out, 256);
    EXPECT_EQ(allocations.count(), 0u);
}

TEST(LSTM, MalformedConfigsFail)
{
    const auto good = fixtures::lstm({1, 1, 2, 1, 1}, 1).to_json();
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
    json wideInput = with("in_channels", 2);
    json shortList = good;
    // Twenty values, fewer than the 39 this shape needs.
    shortList["weights"] = std::vector<float>(20, 0.1f);
    json configArray = good;
    configArray["config"] = json::array();
    const auto withRate = [&](double rate) {
        json doc = good;
        doc["sample_rate"] = rate;
        return doc;
    };

    // Each message is matched as a substring, so the sample-rate rows can leave off the value the
    // error prints after it.
    const std::pair<json, const char*> table[] = {
        {without("num_layers"), "key 'num_layers' not found"},
        {without("input_size"), "key 'input_size' not found"},
        {without("hidden_size"), "key 'hidden_size' not found"},
        {wideInput, "LSTM: in_channels (2) must not exceed input_size (1)"},
        {shortList, "LSTM: the weight list holds 20 values, but this configuration needs 39"},
        {with("hidden_size", 0), "\"hidden_size\" must be between 1 and 1024, but is 0"},
        {with("input_size", 0), "\"input_size\" must be between 1 and 1024, but is 0"},
        {with("num_layers", -1), "\"num_layers\" must be between 0 and 1024, but is -1"},
        {with("num_layers", "1"), "type must be number, but is string"},
        {with("hidden_size", 1.5), "\"hidden_size\" must be an integer, but is 1.5"},
        {with("in_channels", 0), "Channel counts must be positive"},
        {with("out_channels", 0), "Channel counts must be positive"},
        {with("out_channels", 4096), "\"out_channels\" must be between 1 and 1024, but is 4096"},
        // Half a second of prewarm at the declared rate: a damaged rate
        // would stall the load for minutes.
        {withRate(1e10), "\"sample_rate\" must be between 1000 and 768000 Hz (or -1 when unknown), but is "},
        {withRate(4.8e7), "\"sample_rate\" must be between 1000 and 768000 Hz"},
        {configArray, "cannot use at() with array"},
    };
    for (const auto& [doc, message] : table)
    {
        // messageOf captures the thrown text so it can be searched for the expected message.
        const std::string what = messageOf([&] { nam::get_dsp(doc); });
        EXPECT_NE(what.find(message), std::string::npos) << "expected \"" << message << "\", got \"" << what << '"';
    }

    // The constructor keeps the base's channel check for direct callers.
    std::vector<float> weights(39, 0.0f);
    // The 39 zero weights fit the shape, so only the zero channel count can raise the error.
    EXPECT_EQ(messageOf([&] { nam::lstm::LSTM(0, 1, 1, 1, 2, weights, 48000.0); }), "Channel counts must be positive");
}
