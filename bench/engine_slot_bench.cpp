// Slot chain: the cost of one stereo block through a slot (tone stack, levels,
// mix, delay, pan) with a capture on one channel and an impulse response on
// the other, and the cost of loading an impulse response off the audio thread.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "engine/NamDsp.h"
#include "engine/PluginProcessor.h"
#include "fixtures/linear_fixture.h"
#include "state/PluginParameters.h"
#include "tests/juce/tree_processor.h"

namespace
{
struct Bench
{
    juce::ScopedJuceInitialiser_GUI juce;
    TreeProcessor processor;
    CaptureSettings settings;
    NamDsp slot {processor.tree, "nam0_", settings};
    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("korvane-slot-bench", "");

    Bench()
    {
        settings.calibrateInput = false;
        settings.outputMode = 1;
        folder.createDirectory();
    }
    ~Bench() { folder.deleteRecursively(); }

    void set(const juce::String& id, float value)
    {
        auto* p = processor.tree.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }

    juce::File writeImpulseResponse(int length)
    {
        auto file = folder.getChildFile("ir" + juce::String(length) + ".wav");
        juce::AudioBuffer<float> buffer(1, length);
        juce::Random random(1);
        for (int i = 0; i < length; ++i)
            buffer.setSample(0, i, (random.nextFloat() - 0.5f) * std::exp(-8.0f * (float) i / (float) length));
        juce::WavAudioFormat wav;
        auto stream = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 48000.0, 1, 24, {}, 0));
        stream.release();
        writer->writeFromAudioSampleBuffer(buffer, 0, length);
        return file;
    }

    juce::File writeCapture(int taps)
    {
        auto file = folder.getChildFile("capture.nam");
        fixtures::linear({taps, true, 1, 1}, 1).save(file.getFullPathName().toStdString());
        return file;
    }
};

// range(0): block length; range(1): `_mode` (0 Low Latency, 1 Efficient);
// range(2): impulse-response length in samples.
void BM_SlotProcessBlock(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    Bench bench;
    bench.set("channelMode", 1.0f);
    bench.set(PluginParameters::slotId(0, "_channelLink"), 0.0f);
    bench.set(PluginParameters::slotId(0, "_mode"), static_cast<float>(state.range(1)));
    for (int c = 0; c < 2; ++c)
    {
        bench.set(PluginParameters::slotChannelId(0, "_bypass", c), 0.0f);
        bench.set(PluginParameters::slotChannelId(0, "_bypassEq", c), 0.0f);
        bench.set(PluginParameters::slotChannelId(0, "_mix", c), 70.0f);
        bench.set(PluginParameters::slotChannelId(0, "_delay", c), 2.0f);
        bench.slot.setBypassed(c, false);
    }
    bench.slot.prepare({48000.0, static_cast<juce::uint32>(block), 2});
    bench.slot.loadFile(0, bench.writeCapture(32).getFullPathName(), false);
    bench.slot.loadFile(1, bench.writeImpulseResponse(static_cast<int>(state.range(2))).getFullPathName(), false);
    bench.slot.prepare({48000.0, static_cast<juce::uint32>(block), 2});

    juce::AudioBuffer<float> buffer(2, block);
    juce::Random random(2);
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample(c, i, random.nextFloat() - 0.5f);
        bench.slot.process(buffer, 48000.0);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_SlotProcessBlock)
    ->Args({128, 0, 4800})
    ->Args({512, 0, 4800})
    ->Args({512, 1, 4800})
    ->Args({512, 0, 48000})
    ->Args({512, 1, 48000})
    ->Unit(benchmark::kMicrosecond);

// range(0): impulse-response length in samples. Reading, two copies per
// channel and the hand-over to both engines (their build runs in JUCE's
// background thread and is not counted).
void BM_SlotLoadImpulseResponse(benchmark::State& state)
{
    Bench bench;
    bench.slot.prepare({48000.0, 512, 2});
    const auto file = bench.writeImpulseResponse(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.slot.loadIRFromFile(0, file, false));
}
BENCHMARK(BM_SlotLoadImpulseResponse)->Arg(4800)->Arg(48000)->Unit(benchmark::kMicrosecond);
} // namespace
