// The editor window: how long it takes to open, to paint itself fully the
// first time (software renderer, into an image) at scale 1.0 and 2.0, and how
// much of the message thread an open, idle editor takes while audio runs.
//
// Targets: open under 250 ms; first full paint at 1.0 under 16 ms; an idle
// editor under 5 % of one core.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

#include "engine/PluginProcessor.h"
#include "ui/shell/PluginEditor.h"

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

void pump()
{
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}

std::unique_ptr<KorvaneAudioProcessor> makeProcessor(float scale)
{
    auto processor = std::make_unique<KorvaneAudioProcessor>();
    processor->setRateAndBufferSizeDetails(rate, block);
    processor->prepareToPlay(rate, block);
    processor->getSettings().setValue("scaleFactor", scale);
    pump();
    return processor;
}

std::unique_ptr<KorvaneAudioProcessorEditor> openEditor(KorvaneAudioProcessor& processor)
{
    return std::make_unique<KorvaneAudioProcessorEditor>(processor, processor.getValueTreeState());
}

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1.0e-9 * static_cast<double>(t.tv_nsec);
}

// A host's audio thread: blocks of a quiet sine in real time.
class AudioThread
{
public:
    explicit AudioThread(KorvaneAudioProcessor& p) : processor(p)
    {
        worker = std::thread([this] {
            juce::AudioBuffer<float> buffer(2, block);
            juce::MidiBuffer midi;
            double phase = 0.0;
            auto next = std::chrono::steady_clock::now();
            const auto period = std::chrono::microseconds(static_cast<long long>(1.0e6 * block / rate));
            while (running)
            {
                for (int i = 0; i < block; ++i, phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / rate)
                    for (int c = 0; c < 2; ++c)
                        buffer.setSample(c, i, 0.1f * static_cast<float>(std::sin(phase)));
                processor.processBlock(buffer, midi);
                next += period;
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~AudioThread()
    {
        running = false;
        worker.join();
    }

private:
    KorvaneAudioProcessor& processor;
    std::atomic<bool> running { true };
    std::thread worker;
};

// Runs the message loop for a while; returns the share of one core the
// message thread used.
double messageThreadLoad(double seconds)
{
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    const double cpuStart = threadCpuSeconds();
    // Blocks until the next message, as a host's event loop waits.
    while (std::chrono::steady_clock::now() < end)
        juce::dispatchNextMessageOnSystemQueue(false);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return (threadCpuSeconds() - cpuStart) / wall;
}
} // namespace

static void BM_EditorOpen(benchmark::State& state)
{
    auto processor = makeProcessor(1.0f);
    for (auto _ : state)
    {
        auto editor = openEditor(*processor);
        benchmark::DoNotOptimize(editor.get());
        state.PauseTiming();
        editor.reset();
        pump();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EditorOpen)->Unit(benchmark::kMillisecond)->Iterations(20);

// A new editor each round, painted whole once: its first paint.
static void BM_EditorFirstFullPaint(benchmark::State& state)
{
    const float scale = static_cast<float>(state.range(0)) / 10.0f;
    auto processor = makeProcessor(scale);
    double firstMs = -1.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto editor = openEditor(*processor);
        pump();
        juce::Image image(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true,
                          juce::SoftwareImageType());
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        juce::Graphics g(image);
        editor->paintEntireComponent(g, true);
        if (firstMs < 0.0)
            firstMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

        state.PauseTiming();
        editor.reset();
        pump();
        state.ResumeTiming();
    }
    // The first round paints with the process's glyph caches still empty
    // (at 1.0 it is the first paint of the run).
    state.counters["firstRoundMs"] = firstMs;
}
BENCHMARK(BM_EditorFirstFullPaint)->Arg(10)->Arg(20)->ArgName("scale_x10")->Unit(benchmark::kMillisecond)->Iterations(20);

// The message thread's load over a few seconds with audio running: without an
// editor, and with the editor open in a window on the display.
static void BM_IdleMessageThreadLoad(benchmark::State& state)
{
    const bool withEditor = state.range(0) != 0;
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        state.SkipWithError("needs a display: run under xvfb-run");
        return;
    }
    auto processor = makeProcessor(1.0f);
    std::unique_ptr<KorvaneAudioProcessorEditor> editor;
    if (withEditor)
    {
        editor = openEditor(*processor);
        editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible(true);
    }
    AudioThread audio(*processor);
    messageThreadLoad(0.5); // first paints and settling

    double load = 0.0;
    for (auto _ : state)
        load = messageThreadLoad(4.0);
    state.counters["msgThreadCorePercent"] = 100.0 * load;

    if (editor != nullptr)
        editor->removeFromDesktop();
    editor.reset();
    pump();
}
BENCHMARK(BM_IdleMessageThreadLoad)->Arg(0)->Arg(1)->ArgName("editor")->Iterations(1)->Unit(benchmark::kSecond);
