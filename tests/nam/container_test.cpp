// The slimmable container: sub-model selection, the construction checks and
// their messages, what Reset and a switch do to which sub-model, and
// switching while another thread runs audio through the container.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/container_fixture.h"
#include "fixtures/convnet_fixture.h"
#include "fixtures/linear_fixture.h"
#include "fixtures/lstm_fixture.h"
#include "nam/container.h"
#include "nam/get_dsp.h"
#include "support/alloc_counter.h"
#include "support/model_runner.h"
#include "support/test_helpers.h"

using nlohmann::json;
using nam::container::ContainerModel;
using nam::container::Submodel;

using testsupport::messageOf;

namespace
{
// A sub-model that writes its id to every output sample and records what is
// done to it. Reset or prewarm while a process call runs on it counts as a
// collision. Optional hooks let a test hold it inside process or Reset.
class Probe : public nam::DSP
{
public:
    // Channel counts default to mono. EverySubmodelMustBeMono passes 2 inputs to trip the
    // container's check.
    explicit Probe(float id, double rate = -1.0, int in = 1, int out = 1) : nam::DSP(in, out, rate), id_(id) {}

    // busy is raised for the whole call, so a Reset or prewarm from another thread can see the
    // overlap. The input is ignored and only channel 0 is written.
    void process(float** /*input*/, float** output, int num_frames) override
    {
        busy = true;
        // The hook runs while busy is set, which lets a test hold the audio thread inside this
        // sub-model.
        if (onProcess)
            onProcess();
        for (int t = 0; t < num_frames; ++t)
        {
            output[0][t] = id_;
            // Give a concurrent Reset time to collide.
            if (t % 64 == 0)
                std::this_thread::yield();
        }
        // Counted only after every frame is written, so it counts finished blocks.
        ++processed;
        busy = false;
    }
    void Reset(double sampleRate, int maxBufferSize) override
    {
        // The collision check comes first, so a Reset that starts during a process call is counted
        // even if the hook then blocks.
        if (busy)
            ++collisions;
        // The hook runs before the counters change. A test blocked here still sees the old reset
        // count.
        if (onReset)
            onReset();
        ++resets;
        lastRate = sampleRate;
        lastSize = maxBufferSize;
        // Forwarding keeps the base class's own state in step with what the container asked for.
        nam::DSP::Reset(sampleRate, maxBufferSize);
    }
    void prewarm() override
    {
        if (busy)
            ++collisions;
        ++prewarms;
    }

    // These fields are atomics because the audio thread and the switching thread both touch them.
    // lastRate and lastSize are plain and only read from one thread.
    std::atomic<bool> busy{false};
    std::atomic<int> collisions{0};
    std::atomic<int> resets{0};
    std::atomic<int> prewarms{0};
    std::atomic<int> processed{0};
    double lastRate = 0.0;
    int lastSize = -1;
    // Hooks are set before any thread starts and are never changed while one runs.
    std::function<void()> onProcess;
    std::function<void()> onReset;

private:
    // Kept as float so it can be written straight out as the sample value.
    float id_;
};

struct Probes
{
    // Non-owning pointers. The container owns the probes through the Submodel unique_ptrs, so they
    // live exactly as long as the container.
    std::vector<Probe*> probes;
    std::unique_ptr<ContainerModel> container;
};

// A container of probes with ids 0, 1, ... and the given max values.
Probes probeContainer(const std::vector<double>& maxValues, double rate = -1.0)
{
    Probes result;
    std::vector<Submodel> submodels;
    for (std::size_t i = 0; i < maxValues.size(); ++i)
    {
        // Each id equals its index, so playedId reports which sub-model the container ran.
        auto probe = std::make_unique<Probe>(static_cast<float>(i));
        result.probes.push_back(probe.get());
        // If the constructor throws on a bad max-value list, the probes are destroyed with the
        // vector and nothing is returned.
        submodels.push_back({maxValues[i], std::move(probe)});
    }
    result.container = std::make_unique<ContainerModel>(std::move(submodels), rate);
    return result;
}

float playedId(nam::DSP& model, int frames = 8)
{
    // Outputs start at -1, so a call that wrote nothing cannot pass for id 0 or 1. Only the first
    // sample is returned.
    std::vector<float> in(static_cast<std::size_t>(frames), 0.0f), out(static_cast<std::size_t>(frames), -1.0f);
    float* i = in.data();
    float* o = out.data();
    model.process(&i, &o, frames);
    return out[0];
}

fixtures::NamDocument linearGain(float gain, std::optional<double> rate = 48000.0)
{
    fixtures::NamDocument doc;
    doc.architecture = "Linear";
    // A receptive field of 1 with no bias leaves one weight, so the model just scales by gain.
    doc.config = {{"receptive_field", 1}, {"bias", false}};
    doc.weights = {gain};
    // With nullopt the document carries no sample rate.
    doc.sample_rate = rate;
    return doc;
}
} // namespace

TEST(Container, SizeChoosesTheFirstSubmodelWhoseMaxValueIsAbove)
{
    auto [probes, container] = probeContainer({0.5, 1.0});
    // Worked rows: 0.49 < 0.5 picks 0. 0.5 is not below 0.5 but is below 1.0, so it picks 1. Sizes
    // at or above every max value (1.0, 7.0) and NaN, which fails every comparison, fall back to
    // the last sub-model. Negative sizes pick 0.
    const std::pair<double, std::size_t> table[] = {
        {0.0, 0}, {0.49, 0}, {-3.0, 0}, {0.5, 1}, {1.0, 1}, {7.0, 1}, {std::nan(""), 1}, {0.2, 0},
    };
    for (const auto& [size, index] : table)
    {
        container->SetSlimmableSize(size);
        EXPECT_EQ(container->GetActiveIndex(), index) << size;
        // The audio is checked too, so the reported index and the sub-model actually played must
        // agree.
        EXPECT_EQ(playedId(*container), static_cast<float>(index)) << size;
    }
}

TEST(Container, ANewContainerPlaysItsLastSubmodel)
{
    auto [probes, container] = probeContainer({0.5, 1.0});
    EXPECT_EQ(container->GetActiveIndex(), 1u);
    // The size maps to the sub-model already active, so no Reset happens.
    container->SetSlimmableSize(1.0);
    EXPECT_EQ(container->GetActiveIndex(), 1u);
    EXPECT_EQ(probes[0]->resets + probes[1]->resets, 0); // nothing to do, nothing reset

    auto above = probeContainer({1.5, 2.0});
    // 1.0 is below 1.5, so index 0 is chosen. Leaving the initial last sub-model resets the newly
    // chosen one exactly once.
    above.container->SetSlimmableSize(1.0);
    EXPECT_EQ(above.container->GetActiveIndex(), 0u);
    EXPECT_EQ(above.probes[0]->resets, 1);
}

TEST(Container, ConstructionChecksTheSubmodels)
{
    const std::pair<std::vector<double>, const char*> table[] = {
        {{}, "ContainerModel: no submodels provided"},
        {{0.5, 0.5}, "ContainerModel: submodels must be sorted by ascending max_value"},
        {{1.0, 0.5}, "ContainerModel: submodels must be sorted by ascending max_value"},
        {{0.2, 0.8, 0.5, 2.0}, "ContainerModel: submodels must be sorted by ascending max_value"},
        {{0.5, 0.9}, "ContainerModel: last submodel max_value must be >= 1.0"},
        {{1.0}, "(no exception)"},
        {{0.25, 0.5, 1.0}, "(no exception)"},
    };
    for (const auto& [maxValues, message] : table)
        EXPECT_EQ(messageOf([&] { probeContainer(maxValues); }), message) << maxValues.size() << " submodels";
}

TEST(Container, SampleRatesMustAgreeWhereBothAreKnown)
{
    // Max values 1.0, 2.0, ... always pass the ordering and last-value checks, so only the rate
    // check can fail here.
    const auto load = [](std::optional<double> containerRate, std::vector<std::optional<double>> rates) {
        std::vector<fixtures::ContainerEntry> entries;
        double maxValue = 1.0;
        for (const auto& rate : rates)
            entries.push_back({maxValue++, linearGain(1.0f, rate)});
        auto doc = fixtures::container(entries);
        doc.sample_rate = containerRate;
        return messageOf([&] { nam::get_dsp_from_string(doc.dump()); });
    };
    // A container with no rate skips the check, even though the sub-models disagree.
    EXPECT_EQ(load(std::nullopt, {44100.0, 48000.0}), "(no exception)");
    // A sub-model without a rate is skipped while the others are still compared.
    EXPECT_EQ(load(44100.0, {std::nullopt, 44100.0}), "(no exception)");
    EXPECT_EQ(load(44100.0, {44100.0, 48000.0}),
              "ContainerModel: submodel sample rate mismatch (expected 44100, got 48000)");
    // The rate is printed without a needless ".0" but keeps a real fraction.
    EXPECT_EQ(load(96000.0, {22050.5}), "ContainerModel: submodel sample rate mismatch (expected 96000, got 22050.5)");
}

TEST(Container, EverySubmodelMustBeMono)
{
    fixtures::LSTMShape stereo{1, 1, 2, 1, 2};
    auto doc = fixtures::container({{0.5, linearGain(1.0f)}, {1.0, fixtures::lstm(stereo, 1)}});
    // Index 1 is the second entry. The counts are given as inputs then outputs.
    EXPECT_EQ(messageOf([&] { nam::get_dsp_from_string(doc.dump()); }),
              "ContainerModel: every submodel must have 1 input and 1 output channel, but submodel 1 has 1 and 2");

    std::vector<Submodel> submodels;
    // Built directly rather than loaded, so the constructor's own check fires for index 0 with 2
    // inputs and 1 output.
    submodels.push_back({1.0, std::make_unique<Probe>(0.0f, -1.0, 2, 1)});
    EXPECT_EQ(messageOf([&] { ContainerModel(std::move(submodels), -1.0); }),
              "ContainerModel: every submodel must have 1 input and 1 output channel, but submodel 0 has 2 and 1");
}

TEST(Container, MalformedConfigsFail)
{
    const json good = fixtures::container({{0.5, linearGain(0.5f)}, {1.0, linearGain(2.0f)}}).to_json();
    // Each row damages its own copy of the one good document, so the damage never accumulates.
    const auto damaged = [&](const std::function<void(json&)>& damage) {
        json doc = good;
        damage(doc);
        return doc;
    };
    // A null config, an object in place of the array, or a missing key all give the same container
    // message. The other rows surface errors from the JSON library or from loading the inner
    // models. The last row shows the ordering check still runs after every inner model has loaded.
    const std::pair<json, const char*> table[] = {
        {damaged([](json& d) { d["config"]["submodels"] = json::array(); }),
         "SlimmableContainer: 'submodels' must be a non-empty array"},
        {damaged([](json& d) { d["config"].erase("submodels"); }),
         "SlimmableContainer: 'submodels' must be a non-empty array"},
        {damaged([](json& d) { d["config"] = nullptr; }), "SlimmableContainer: 'submodels' must be a non-empty array"},
        {damaged([](json& d) { d["config"]["submodels"] = json::object(); }),
         "SlimmableContainer: 'submodels' must be a non-empty array"},
        {damaged([](json& d) { d["config"] = "x"; }), "cannot use operator[] with a string argument with string"},
        {damaged([](json& d) { d["config"]["submodels"][0] = 3; }), "cannot use at() with number"},
        {damaged([](json& d) { d["config"]["submodels"][0].erase("max_value"); }), "key 'max_value' not found"},
        {damaged([](json& d) { d["config"]["submodels"][0]["max_value"] = "0.5"; }),
         "type must be number, but is string"},
        {damaged([](json& d) { d["config"]["submodels"][1].erase("model"); }), "key 'model' not found"},
        {damaged([](json& d) { d["config"]["submodels"][1]["model"]["architecture"] = "Foo"; }),
         "No config parser registered for architecture: Foo"},
        {damaged([](json& d) { d["config"]["submodels"][1]["model"]["weights"] = {1.0, 2.0}; }),
         "Params vector does not match expected size based on architecture parameters"},
        {damaged([](json& d) { d["config"]["submodels"][0]["model"]["version"] = "0.9.9"; }),
         "Model config is an unsupported version 0.9.9."},
        {damaged([](json& d) { d["config"]["submodels"][1]["max_value"] = 0.25; }),
         "ContainerModel: submodels must be sorted by ascending max_value"},
    };
    for (const auto& [doc, message] : table)
    {
        const std::string what = messageOf([&] { nam::get_dsp(doc); });
        // Only a substring is required, since library messages carry prefixes that the table
        // omits.
        EXPECT_NE(what.find(message), std::string::npos) << "expected \"" << message << "\", got \"" << what << '"';
    }
}

TEST(Container, PlaysTheActiveSubmodelBlockLengthIndependently)
{
    fixtures::ConvNetShape narrow;
    narrow.channels = 2;
    fixtures::ConvNetShape wide;
    wide.channels = 8;
    wide.batchnorm = true;
    // The two sub-models differ in width and batchnorm, so playing the wrong one changes the
    // output.
    const auto doc = fixtures::container({{0.5, fixtures::convnet(narrow, 1)}, {1.0, fixtures::convnet(wide, 2)}});
    const auto x = testsupport::noise(9000, 4);

    for (const double size : {0.0, 1.0})
    {
        // The matching sub-model is loaded alone and run in 4096-frame blocks as the reference.
        const auto& inner = size < 0.5 ? fixtures::convnet(narrow, 1) : fixtures::convnet(wide, 2);
        auto alone = nam::get_dsp_from_string(inner.dump());
        const auto expected = testsupport::run_in_blocks(*alone, x, {4096});

        const std::vector<std::vector<int>> cuts = {{1}, {7}, {64}, {4096}, testsupport::random_cuts(9000, 4096, 8)};
        for (const auto& c : cuts)
        {
            // A fresh container for each cut pattern, so state left by one run cannot leak into
            // the next.
            auto container = nam::get_dsp_from_string(doc.dump());
            // Size 0.0 picks the narrow model (max 0.5), and 1.0 picks the wide one.
            dynamic_cast<nam::SlimmableModel&>(*container).SetSlimmableSize(size);
            const auto actual = testsupport::run_in_blocks(*container, x, c);
            ASSERT_EQ(actual.size(), expected.size());
            for (std::size_t t = 0; t < actual.size(); ++t)
                ASSERT_NEAR(actual[t], expected[t], 1e-5f) << "size " << size << " first cut " << c[0] << " frame " << t;
        }
    }
}

TEST(Container, PrewarmIsDelegatedToTheActiveSubmodel)
{
    auto [probes, container] = probeContainer({0.5, 1.0});
    // The container asks for no prewarm samples of its own and passes the call to its active
    // sub-model only, which is the last one at first.
    EXPECT_EQ(container->PrewarmSamples(), 0);
    container->prewarm();
    EXPECT_EQ(probes[1]->prewarms, 1);
    EXPECT_EQ(probes[0]->prewarms, 0);

    // Loading prewarms each sub-model, then the container's active one; the
    // container itself keeps no block size until its first Reset.
    auto doc = fixtures::container({{0.5, fixtures::lstm({1, 1, 2, 1, 1}, 1)}, {1.0, fixtures::lstm({1, 1, 3, 1, 1}, 2)}});
    auto model = nam::get_dsp_from_string(doc.dump());
    auto& loaded = dynamic_cast<ContainerModel&>(*model);
    EXPECT_EQ(loaded.PrewarmSamples(), 0);
    // The loaded container reports block size 0 while each sub-model already has 4096.
    EXPECT_EQ(loaded.GetMaxBufferSize(), 0);
    EXPECT_EQ(loaded.GetSubmodel(0).GetMaxBufferSize(), 4096);
    EXPECT_EQ(loaded.GetSubmodel(1).GetMaxBufferSize(), 4096);
}

TEST(Container, ResetReachesTheActiveSubmodelAndSwitchesReuseItsSettings)
{
    auto [probes, container] = probeContainer({0.5, 1.0}, 44100.0);

    // Before any Reset a switch uses the expected rate and no block size.
    container->SetSlimmableSize(0.0);
    EXPECT_EQ(probes[0]->resets, 1);
    EXPECT_EQ(probes[0]->lastRate, 44100.0);
    // Block size 0 is passed because the container has none yet.
    EXPECT_EQ(probes[0]->lastSize, 0);

    container->Reset(48000.0, 512);
    // Reset reaches only the active probe 0 and records the new rate and size on the container.
    EXPECT_EQ(probes[0]->resets, 2);
    EXPECT_EQ(probes[1]->resets, 0);
    EXPECT_EQ(container->GetMaxBufferSize(), 512);
    EXPECT_EQ(container->GetExternalSampleRate(), 48000.0);

    container->SetSlimmableSize(1.0);
    // The newly chosen sub-model is reset with the settings stored by the last container Reset:
    // 48000 and 512.
    EXPECT_EQ(probes[1]->resets, 1);
    EXPECT_EQ(probes[1]->lastRate, 48000.0);
    EXPECT_EQ(probes[1]->lastSize, 512);
    EXPECT_EQ(probes[0]->resets, 2); // the one left is not touched

    // The container's own SetMaxBufferSize reaches no sub-model.
    container->SetMaxBufferSize(64);
    // The total stays at 2 + 1 = 3.
    EXPECT_EQ(probes[0]->resets + probes[1]->resets, 3);
}

TEST(Container, ProcessAllocatesNothing)
{
    auto doc = fixtures::container({{0.5, fixtures::lstm({1, 1, 4, 1, 1}, 1)}, {1.0, fixtures::convnet({}, 2)}});
    auto model = nam::get_dsp_from_string(doc.dump());
    model->Reset(48000.0, 128);
    std::vector<float> in(128, 0.1f), out(128);
    float* i = in.data();
    float* o = out.data();
    // Counting starts after Reset, so allocations made while preparing the models are excluded.
    // Only the 50 process calls are measured.
    testsupport::AllocationCounter allocations;
    for (int n = 0; n < 50; ++n)
        model->process(&i, &o, 128);
    EXPECT_EQ(allocations.count(), 0u);
}

// ---- switching while audio runs --------------------------------------------------

TEST(ContainerSwitching, AudioKeepsRunningWhileASwitchPreparesTheNextSubmodel)
{
    auto [probes, container] = probeContainer({0.5, 1.0});
    std::atomic<bool> inReset{false}, release{false};
    // Probe 0's Reset blocks until released, which freezes the switch midway.
    probes[0]->onReset = [&] {
        inReset = true;
        while (!release)
            std::this_thread::yield();
    };

    std::thread switcher([&, c = container.get()] { c->SetSlimmableSize(0.0); });
    while (!inReset)
        std::this_thread::yield();
    // The switch holds its lock inside the new sub-model's Reset; the audio
    // thread is not held up and plays the old sub-model meanwhile.
    EXPECT_EQ(playedId(*container), 1.0f);
    EXPECT_EQ(playedId(*container), 1.0f);
    release = true;
    switcher.join();
    // Once the Reset finishes, the next block plays the new sub-model.
    EXPECT_EQ(playedId(*container), 0.0f);
}

TEST(ContainerSwitching, ASwitchWaitsForTheAudioThreadToLeaveTheSubmodelItResets)
{
    auto [probes, container] = probeContainer({0.5, 1.0});
    std::atomic<bool> inProcess{false}, release{false};
    // Holds the audio thread inside probe 1 until released.
    probes[1]->onProcess = [&] {
        inProcess = true;
        while (!release)
            std::this_thread::yield();
    };

    std::thread audio([&, c = container.get()] { playedId(*c); });
    while (!inProcess)
        std::this_thread::yield();

    // Away from sub-model 1 and straight back: the way back must reset
    // sub-model 1, which the audio thread is still inside.
    std::atomic<bool> switched{false};
    std::thread switcher([&, c = container.get()] {
        c->SetSlimmableSize(0.0);
        c->SetSlimmableSize(1.0);
        switched = true;
    });
    // A switch that waits stays unfinished through this pause. This only shows it had not finished
    // within 20 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(switched);
    release = true;
    audio.join();
    switcher.join();
    EXPECT_TRUE(switched);
    // Probe 1's single Reset came after the audio thread left it.
    EXPECT_EQ(probes[1]->collisions, 0);
    EXPECT_EQ(probes[1]->resets, 1);
    EXPECT_EQ(container->GetActiveIndex(), 1u);
}

TEST(ContainerSwitching, HammeredSwitchesNeverResetASubmodelInUse)
{
    auto [probes, container] = probeContainer({0.3, 0.6, 1.0});
    std::atomic<bool> done{false};
    std::atomic<long> blocks{0}, mixed{0};

    std::thread audio([&, c = container.get()] {
        std::vector<float> in(256, 0.0f), out(256);
        float* i = in.data();
        float* o = out.data();
        while (!done)
        {
            c->process(&i, &o, 256);
            // A block mixing ids would show that the sub-model changed in the middle of a process
            // call.
            for (const float v : out)
                if (v != out[0])
                {
                    ++mixed;
                    break;
                }
            ++blocks;
        }
    });

    // Switch for as long as it takes the audio thread to run 2000 blocks.
    const double sizes[] = {0.0, 1.0, 0.5, 0.0, 0.9, 0.1, 1.0, 0.7};
    // Switching starts only after the audio thread has run a block, so the two actually overlap.
    while (blocks == 0)
        std::this_thread::yield();
    // Runs until both 2000 blocks and 4000 switches are done, with a hard cap so a stalled audio
    // thread cannot loop forever.
    for (long n = 0; (blocks < 2000 || n < 4000) && n < 10000000; ++n)
        container->SetSlimmableSize(sizes[n % 8]);
    done = true;
    audio.join();

    int collisions = 0, resets = 0;
    for (const auto* p : probes)
    {
        collisions += p->collisions;
        resets += p->resets;
    }
    EXPECT_EQ(collisions, 0);
    EXPECT_EQ(mixed, 0); // every block runs on one sub-model
    EXPECT_GT(resets, 1000);
    EXPECT_GT(blocks, 0);
}

TEST(ContainerSwitching, RealModelsSurviveSwitchesDuringAudio)
{
    fixtures::ConvNetShape convnet;
    convnet.batchnorm = true;
    auto doc = fixtures::container({{0.4, fixtures::lstm({1, 1, 8, 1, 1}, 1)},
                                    {0.8, fixtures::convnet(convnet, 2)},
                                    {1.0, fixtures::lstm({2, 1, 4, 1, 1}, 3)}});
    auto model = nam::get_dsp_from_string(doc.dump());
    // Reset happens before the audio thread starts, so the active sub-model has the 128-frame
    // block size.
    model->Reset(48000.0, 128);
    auto& slimmable = dynamic_cast<nam::SlimmableModel&>(*model);

    std::atomic<bool> done{false};
    std::atomic<long> bad{0};
    std::thread audio([&] {
        // One noise block is reused for every call.
        auto x = testsupport::noise(128, 1);
        std::vector<float> out(128);
        float* i = x.data();
        float* o = out.data();
        while (!done)
        {
            model->process(&i, &o, 128);
            for (const float v : out)
                if (!std::isfinite(v) || std::fabs(v) > 100.0f)
                    ++bad;
        }
    });
    for (int n = 0; n < 300; ++n)
        slimmable.SetSlimmableSize((n % 3) * 0.45);
    done = true;
    audio.join();
    EXPECT_EQ(bad, 0);
}
