// Module pages on a processor of their own, fed with audio first so their
// graphs and readings show something: the noise gate page after five seconds
// of plucked notes, the tuner page with a 110 Hz input.
#include "SnapshotPages.h"

#include <cmath>

#include "engine/PluginProcessor.h"
#include "ui/look/Theme.h"
#include "ui/panels/NoiseGateComponent.h"
#include "ui/panels/TunerComponent.h"

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace snapshot
{
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 480;

void pump()
{
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}

// A processor prepared at 48 kHz with a page of the main view's page area.
template <typename PageType>
struct PanelPage : juce::Component
{
    PanelPage()
    {
        processor = std::make_unique<KorvaneAudioProcessor>();
        processor->setRateAndBufferSizeDetails(rate, blockSize);
        processor->prepareToPlay(rate, blockSize);
        pump();
        setSize(1144, 680);
    }

    ~PanelPage() override
    {
        page.reset();
        processor.reset();
    }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(Palette::panel);
    }

    void set(const juce::String& id, float value)
    {
        if (auto* p = processor->getValueTreeState().getParameter(id))
            p->setValueNotifyingHost(p->convertTo0to1(value));
    }

    // Runs `samples` samples of a signal through the processor.
    template <typename Signal>
    void play(int samples, Signal&& signal)
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        for (int done = 0; done < samples; done += blockSize)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample(c, i, signal(position + i));
            processor->processBlock(buffer, midi);
            position += blockSize;
            pump();
        }
    }

    void show(std::unique_ptr<PageType> newPage)
    {
        page = std::move(newPage);
        page->setBounds(getLocalBounds());
        addAndMakeVisible(*page);
    }

    std::unique_ptr<KorvaneAudioProcessor> processor;
    std::unique_ptr<PageType> page;
    int position = 0;
};

// Notes plucked every 1.2 s that ring out, with a little hiss between them.
float pluckedNotes(int sample)
{
    const double t = sample / rate;
    const double sinceNote = std::fmod(t, 1.2);
    const double hz = 110.0 * std::pow(2.0, std::floor(t / 1.2) * 5.0 / 12.0);
    const double envelope = 0.6 * std::exp(-sinceNote * 4.0);
    const double hiss = 0.0005 * std::sin(sample * 12.9898) * std::sin(sample * 78.233);
    return (float) (envelope * std::sin(2.0 * juce::MathConstants<double>::pi * hz * t) + hiss);
}

std::unique_ptr<juce::Component> gatePage()
{
    auto p = std::make_unique<PanelPage<NoiseGateComponent>>();
    p->set("gate_bypass", 0.0f);
    p->set("gate_threshold", -45.0f);
    p->set("gate_ratio", 4.0f);
    p->set("gate_knee", 12.0f);
    p->set("gate_dry", -60.0f);
    p->show(std::make_unique<NoiseGateComponent>(p->processor->getValueTreeState(), *p->processor,
                                                 [](const juce::String&) {}));
    // 150 ticks of the graph at 30 Hz: 1600 samples each.
    for (int tick = 0; tick < GateGraph::historyLength; ++tick)
    {
        p->play(1600, pluckedNotes);
        p->page->getCurve().tick();
    }
    return p;
}

std::unique_ptr<juce::Component> gatePageBypassed()
{
    auto p = std::make_unique<PanelPage<NoiseGateComponent>>();
    p->show(std::make_unique<NoiseGateComponent>(p->processor->getValueTreeState(), *p->processor,
                                                 [](const juce::String&) {}));
    return p;
}

std::unique_ptr<juce::Component> tunerPage(double hz, float reference)
{
    auto p = std::make_unique<PanelPage<TunerComponent>>();
    p->set("tuner_bypass", 0.0f);
    p->set("reference", reference);
    p->show(std::make_unique<TunerComponent>(*p->processor, p->processor->getValueTreeState(),
                                             [](const juce::String&) {}));
    const auto tone = [hz](int sample) {
        const double phase = 2.0 * juce::MathConstants<double>::pi * hz * sample / rate;
        return (float) (0.4 * std::sin(phase) + 0.15 * std::sin(2.0 * phase) + 0.08 * std::sin(3.0 * phase));
    };
    // A second of tone, with the main view's ten ticks a second.
    for (int tick = 0; tick < 10; ++tick)
    {
        p->play(4800, tone);
        p->page->updateFromProcessor();
    }
    p->page->refresh();
    return p;
}
} // namespace

std::vector<Page> panelPages()
{
    return {
        {"page-gate", "noise gate page after plucked notes: threshold -45, ratio 4, knee 12, dry -60", gatePage},
        {"page-gate-bypassed", "noise gate page at its defaults, bypassed", gatePageBypassed},
        {"page-tuner-110", "tuner page with a 110 Hz input", [] { return tunerPage(110.0, 440.0f); }},
        {"page-tuner-flat", "tuner page with 107 Hz (A2, 48 cents flat)", [] { return tunerPage(107.0, 440.0f); }},
        {"page-tuner-none", "tuner page without input", [] { return tunerPage(0.0, 440.0f); }},
    };
}
} // namespace snapshot
