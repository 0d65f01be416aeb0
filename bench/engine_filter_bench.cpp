// Equaliser filters on the audio thread: one band of the global equaliser, and
// one slot channel whose tone stack runs six bands with no capture loaded (so
// the tone stack is most of the cost), at a usual and at high host rates.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/NamDsp.h"
#include "engine/ParametricEQ.h"
#include "state/PluginParameters.h"
#include "tests/juce/tree_processor.h"

namespace
{
std::vector<float> noiseBlock(int length)
{
    juce::Random random(3);
    std::vector<float> x((size_t) length);
    for (auto& s : x)
        s = random.nextFloat() - 0.5f;
    return x;
}

// range(0): host rate, range(1): block length.
void BM_EqualiserBandBlock(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    EQBand band;
    band.type = EQBand::peak;
    band.frequency = 30.0f;
    band.q = 2.0f;
    band.gain = 9.0f;
    band.update(rate);
    const auto input = noiseBlock(block);
    std::vector<float> buffer(input);
    for (auto _ : state)
    {
        std::copy(input.begin(), input.end(), buffer.begin());
        band.process(buffer.data(), block);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_EqualiserBandBlock)->Args({48000, 512})->Args({96000, 512})->Args({192000, 512});

// range(0): host rate, range(1): block length. Mono slot, six enabled bands
// (shelves and peaks at low corners), coefficients rebuilt every block as the
// chain does.
void BM_SlotToneStackBlock(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    TreeProcessor processor;
    CaptureSettings settings;
    NamDsp slot {processor.tree, "nam0_", settings};
    auto set = [&](const juce::String& id, float value) {
        auto* p = processor.tree.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    };
    set("channelMode", 0.0f);
    set(PluginParameters::slotChannelId(0, "_bypass", 0), 0.0f);
    set(PluginParameters::slotChannelId(0, "_bypassEq", 0), 0.0f);
    for (int b = 0; b < 6; ++b)
        set(PluginParameters::toneBandId(0, b, 0), 7.0f);
    const char* types[] = {"LowShelf", "Peak", "Peak", "Peak", "Peak", "HighShelf"};
    const float frequencies[] = {40.0f, 80.0f, 160.0f, 640.0f, 2500.0f, 8000.0f};
    const auto file = juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getNonexistentChildFile("korvane-filter-bench", ".xml");
    juce::String xml = "<EQConfig><Bands>";
    for (int b = 0; b < 6; ++b)
        xml << "<Band" << b << "><Enable>true</Enable><Frequency>" << frequencies[b] << "</Frequency><Q>0.7</Q>"
            << "<FilterType>" << types[b] << "</FilterType></Band" << b << ">";
    xml << "</Bands></EQConfig>";
    file.replaceWithText(xml);
    slot.loadEQConfigFromXML(0, file);
    file.deleteFile();
    slot.setBypassed(0, false);
    slot.prepare({rate, static_cast<juce::uint32>(block), 1});

    const auto input = noiseBlock(block);
    juce::AudioBuffer<float> buffer(1, block);
    for (auto _ : state)
    {
        buffer.copyFrom(0, 0, input.data(), block);
        slot.process(buffer, rate);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_SlotToneStackBlock)
    ->Args({48000, 512})
    ->Args({96000, 512})
    ->Args({192000, 512})
    ->Unit(benchmark::kMicrosecond);
} // namespace
