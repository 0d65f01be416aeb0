// The whole audio loop at 48 kHz, block 128, channel mode Stereo: all five
// slots unlinked with an 8-channel A2-shape WaveNet capture on each channel
// (ten models, through the normal loader so the fast path is taken when it
// exists), with the gate, the global equaliser and the tuner on. Real-time
// factor = audio seconds per second of one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "engine/PluginProcessor.h"
#include "fixtures/a2_fixture.h"
#include "state/PluginParameters.h"

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 128;

void pump()
{
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}

struct Session
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    juce::File folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("korvane-processor-bench", "");
    std::unique_ptr<KorvaneAudioProcessor> processor;

    void set(const juce::String& id, float value)
    {
        auto* p = processor->getValueTreeState().getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }

    // Lets the fades of the changes above end and their queued work apply.
    void settle()
    {
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        for (int i = 0; i < 400; ++i)
        {
            buffer.clear();
            processor->processBlock(buffer, midi);
            pump();
        }
    }

    explicit Session(bool withCaptures)
    {
        folder.createDirectory();
        processor = std::make_unique<KorvaneAudioProcessor>();
        processor->setRateAndBufferSizeDetails(rate, block);
        processor->prepareToPlay(rate, block);
        pump();

        set("channelMode", 1.0f);
        set("gate_bypass", 0.0f);
        set("eq_bypass", 0.0f);
        set("tuner_bypass", 0.0f);
        for (int b = 0; b < 6; ++b)
            set(PluginParameters::eqBandId(b, "_bypass"), 0.0f);
        for (int k = 0; k < KorvaneAudioProcessor::numSlots; ++k)
            set(PluginParameters::slotId(k, "_channelLink"), 0.0f);
        settle();
        for (int k = 0; k < KorvaneAudioProcessor::numSlots && withCaptures; ++k)
        {
            for (int c = 0; c < 2; ++c)
            {
                const int index = k * 2 + c;
                const auto file = folder.getChildFile("a2-" + juce::String(index) + ".nam");
                fixtures::a2_wavenet(8, (std::uint64_t) index + 1).save(file.getFullPathName().toStdString());
                processor->setPathForSlot(index, file.getFullPathName());
                set(PluginParameters::slotChannelId(k, "_bypass", c), 0.0f);
            }
        }
        pump();
    }

    ~Session()
    {
        processor.reset();
        folder.deleteRecursively();
    }
};

// Argument 1: ten captures; 0: the same chain with empty slots (the loop's own cost).
void BM_ProcessorBlockTenA2Captures(benchmark::State& state)
{
    const bool withCaptures = state.range(0) != 0;
    Session session(withCaptures);
    auto& processor = *session.processor;
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    long long position = 0;
    auto fill = [&] {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample(c, i, 0.3f * std::sin(0.029f * (float) (position + i)));
        position += block;
    };
    // Models installed, fades and the first equaliser rebuild done.
    for (int i = 0; i < 2000; ++i)
    {
        fill();
        processor.processBlock(buffer, midi);
        pump();
    }
    for (int k = 0; k < KorvaneAudioProcessor::numSlots; ++k)
        for (int c = 0; c < 2; ++c)
            if (withCaptures && processor.getSlot(k).getContentType(c) != NamDsp::contentCapture)
            {
                std::fprintf(stderr, "slot %d/%d: type %d path '%s'\n", k, c, processor.getSlot(k).getContentType(c),
                             processor.getSlot(k).getLoadedPath(c).toRawUTF8());
                state.SkipWithError("a capture did not load");
            }

    for (auto _ : state)
    {
        fill();
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["realtime_x"] = benchmark::Counter((double) state.iterations() * block / rate,
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProcessorBlockTenA2Captures)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
} // namespace
