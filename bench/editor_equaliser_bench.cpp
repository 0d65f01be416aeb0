// The equaliser page's 30 Hz work: one refresh of its display (a new analyser
// frame windowed and transformed, the display bins and the held spectrum, or
// nothing new), and painting the display and the whole page at the editor's
// scale 1.0 and 2.0 (argument: scale x 100). Four bands are active and the
// spectrum is that of a processed guitar-like signal, so every path and fill
// is drawn. At 30 Hz a frame has 33 ms; the page aims for the refresh under
// 2 ms and the paint under 10 ms at scale 2.0.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/PluginProcessor.h"
#include "ui/panels/ParametricEQEditorComponent.h"

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace
{
constexpr double rate = 48000.0;

struct PageSession
{
    KorvaneAudioProcessor processor;
    std::unique_ptr<ParametricEQEditorComponent> page;
    std::vector<float> frame; // a captured frame, before the display transforms it

    void set(const juce::String& id, float value)
    {
        auto* p = processor.getValueTreeState().getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }

    PageSession()
    {
        processor.setRateAndBufferSizeDetails(rate, 512);
        processor.prepareToPlay(rate, 512);
        set("eq_bypass", 0.0f);
        const float bands[][5] = {
            // type, freq, gain, q, bypass
            { 1, 80, 0, 0.7f, 0 }, { 4, 200, 4, 0.7f, 0 }, { 6, 800, -6, 2, 0 }, { 5, 5000, 3, 0.7f, 0 },
        };
        for (int b = 0; b < 4; ++b)
        {
            const auto prefix = "eq_band_" + juce::String(b);
            set(prefix + "_type", bands[b][0]);
            set(prefix + "_freq", bands[b][1]);
            set(prefix + "_gain", bands[b][2]);
            set(prefix + "_q", bands[b][3]);
            set(prefix + "_bypass", bands[b][4]);
        }

        // A decaying chord of harmonics over a little noise.
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        juce::Random random(7);
        for (int block = 0, n = 0; block < 40; ++block)
        {
            for (int i = 0; i < 512; ++i, ++n)
            {
                float x = 0.01f * (random.nextFloat() - 0.5f);
                for (int h = 1; h <= 12; ++h)
                    x += 0.2f / h * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 110.0 * h * n / rate);
                buffer.setSample(0, i, x);
                buffer.setSample(1, i, x);
            }
            processor.processBlock(buffer, midi);
        }
        for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
        {
        }
        auto& analyser = processor.getEqualiser();
        frame = analyser.analysisBuffer;

        page = std::make_unique<ParametricEQEditorComponent>(0, processor.getValueTreeState(), processor, 6,
                                                             TooltipCallback {});
        page->setBounds(0, 0, 1144, 680);
        page->selectBand(2);
        // Fill the held spectrum: a few frames, as after a moment of playing.
        for (int i = 0; i < 4; ++i)
            handOver();
    }

    void handOver()
    {
        auto& analyser = processor.getEqualiser();
        std::copy(frame.begin(), frame.end(), analyser.analysisBuffer.begin());
        analyser.frameReady.store(true);
        page->getDisplay().refresh();
    }
};

void BM_DisplayRefreshWithNewFrame(benchmark::State& state)
{
    PageSession session;
    for (auto _ : state)
        session.handOver(); // includes copying the 128 KB frame back in
}
BENCHMARK(BM_DisplayRefreshWithNewFrame)->Unit(benchmark::kMicrosecond);

void BM_DisplayRefreshNothingNew(benchmark::State& state)
{
    PageSession session;
    auto& display = session.page->getDisplay();
    for (auto _ : state)
        display.refresh();
}
BENCHMARK(BM_DisplayRefreshNothingNew)->Unit(benchmark::kMicrosecond);

void BM_DisplayRefreshAfterBandChange(benchmark::State& state)
{
    PageSession session;
    auto& display = session.page->getDisplay();
    float gain = 0.0f;
    for (auto _ : state)
    {
        gain = gain > 5.0f ? -5.0f : gain + 0.5f;
        session.set("eq_band_2_gain", gain);
        display.refresh();
    }
}
BENCHMARK(BM_DisplayRefreshAfterBandChange)->Unit(benchmark::kMicrosecond);

void paintAtScale(benchmark::State& state, juce::Component& component, bool wholeTree)
{
    const float scale = state.range(0) / 100.0f;
    juce::Image image(juce::Image::ARGB, (int) std::ceil(component.getWidth() * scale),
                      (int) std::ceil(component.getHeight() * scale), true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        g.fillAll(juce::Colour(0xff383838));
        g.addTransform(juce::AffineTransform::scale(scale));
        if (wholeTree)
            component.paintEntireComponent(g, true);
        else
            component.paint(g);
    }
    state.counters["pixels"] = (double) image.getWidth() * image.getHeight();
}

void BM_DisplayPaint(benchmark::State& state)
{
    PageSession session;
    paintAtScale(state, session.page->getDisplay(), false);
}
BENCHMARK(BM_DisplayPaint)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_PagePaint(benchmark::State& state)
{
    PageSession session;
    paintAtScale(state, *session.page, true);
}
BENCHMARK(BM_PagePaint)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
} // namespace
