/*
 * Plays the hosted instance on its own thread, paced like an audio device, while the message
 * thread steps through the phases of plan and opens and closes the first editor. The two threads
 * share one atomic phase index. runAroundFirstEditor sets it through enter() and then waits on
 * blocksIn() until the worker has counted enough blocks. On every block the worker reads the
 * index, applies that phase's automation, processes the block and adds its time and page faults to
 * that phase's counters. The counters are read through figures() once stop() has joined the
 * worker.
 */
#include "RealtimePhases.h"

#include "TestSignal.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <sys/resource.h>

namespace realtime
{
namespace
{
// Selects which lanes automate() moves during a phase: no lanes, only continuous lanes, only
// stepped lanes, or both kinds.
enum class Automation { none, continuous, stepped, all };

// One entry of plan: the name used by indexOf and in the report, the automation the worker
// applies, and whether the phase's figures count (false only for the warm-up).
struct PhasePlan
{
    const char* name;
    Automation automation;
    bool checked;
};

// In this order; the editor opens in "opening" and closes in "closing". The
// warm-up automates everything once, so that the first touch of the
// automation's memory is not counted. The editor opens with the continuous
// parameters moving only: a fork then leaves the pages that only stepped
// changes write protected until "openStepped" writes them.
constexpr std::array<PhasePlan, numPhases> plan { {
    { "warmUp", Automation::all, false },
    { "closed", Automation::none, true },
    { "closedAutomated", Automation::all, true },
    { "opening", Automation::continuous, true },
    { "openStill", Automation::none, true },
    { "openContinuous", Automation::continuous, true },
    { "openStepped", Automation::stepped, true },
    { "closing", Automation::all, true },
} };

// Linear search over plan, used to turn phase names into counter indices. An unknown name asserts
// in debug builds and falls back to index 0, the warm-up.
int indexOf(const char* name)
{
    for (size_t i = 0; i < plan.size(); ++i)
        if (juce::String(plan[i].name) == name)
            return (int) i;
    jassertfalse;
    return 0;
}

// Blocks a phase plays at least (about a second), and those a stepped
// parameter keeps each value for (eight changes a second).
constexpr long long blocksPerPhase = 200;
// With 256-sample blocks at 48 kHz a block lasts about 5.33 ms, so 24 blocks are 128 ms and 200
// blocks are about 1.07 s.
constexpr long long blocksPerStep = 24;

// Reads the kernel's minor fault count for the calling thread only (RUSAGE_THREAD), so faults
// taken by the message thread while it opens the editor are not included. run() subtracts
// successive readings to charge each block's faults to its phase. The call's result is not
// checked, and usage starts zeroed.
long long minorFaultsOfThisThread() noexcept
{
    rusage usage {};
    ::getrusage(RUSAGE_THREAD, &usage);
    return (long long) usage.ru_minflt;
}

// A parameter the host automates: continuous ones move a little around
// where they stand, stepped ones (choices, toggles) walk through their steps.
struct Lane
{
    juce::AudioProcessorParameter* parameter;
    bool stepped;
    // The parameter's getNumSteps(), used as the modulus and as the divisor of the normalised
    // step; it is above 1 for every stepped lane.
    int steps;
    // The parameter's value when the thread was built; continuous lanes swing around it instead of
    // around 0.5.
    float centre;
};

// Owns the worker that plays blocks. Building it starts the worker, and destroying it stops and
// joins the worker. Every counter is per phase and is written only by the worker.
class AudioThread
{
public:
    explicit AudioThread(juce::AudioPluginInstance& p) : instance(p)
    {
        const auto* bypass = instance.getBypassParameter();
        for (auto* parameter : instance.getParameters())
            if (parameter != bypass && parameter->isAutomatable())
            {
                // A discrete parameter with only one step is not treated as stepped, so it is
                // swung like a continuous one.
                const bool stepped = parameter->isDiscrete() && parameter->getNumSteps() > 1;
                lanes.push_back({ parameter, stepped, parameter->getNumSteps(), parameter->getValue() });
            }
        // The thread is started last because run() reads lanes and instance from its first block
        // on.
        worker = std::thread([this] { run(); });
    }

    ~AudioThread() { stop(); }

    // Clearing running ends the loop after the current block and its sleep. The join then waits
    // for that, so the counters are final when it returns. A second call, as from the destructor,
    // does nothing because the thread is no longer joinable.
    void stop()
    {
        running = false;
        if (worker.joinable())
            worker.join();
    }

    // From the next block on.
    void enter(int phaseIndex) { phase.store(phaseIndex); }

    long long blocksIn(int phaseIndex) const { return counters[(size_t) phaseIndex].blocks.load(); }

    PhaseFigures figures(int phaseIndex) const
    {
        const auto& c = counters[(size_t) phaseIndex];
        PhaseFigures f;
        f.name = plan[(size_t) phaseIndex].name;
        f.checked = plan[(size_t) phaseIndex].checked;
        f.blocks = c.blocks.load();
        f.faults = c.faults.load();
        f.overBudget = c.overBudget.load();
        // Stored in whole microseconds, so 5333 becomes 5.333 ms.
        f.worstMs = (double) c.worstMicros.load() / 1000.0;
        return f;
    }

    long long nonFiniteSamples() const { return nonFinite.load(); }

    // Counts the lanes of one kind; runAroundFirstEditor reports both counts.
    int count(bool stepped) const
    {
        int n = 0;
        for (const auto& lane : lanes)
            n += lane.stepped == stepped ? 1 : 0;
        return n;
    }

private:
    struct Counters
    {
        // These are atomics because the message thread reads them while the worker writes them.
        // worstMicros uses a plain load, compare and store, which is correct only because the
        // worker is its single writer.
        std::atomic<long long> blocks { 0 }, faults { 0 }, overBudget { 0 }, worstMicros { 0 };
    };

    // Continuous lanes are set on every block, and stepped lanes only on every blocksPerStep-th
    // block, so a stepped value holds for 24 blocks.
    void automate(Automation automation, long long block)
    {
        const bool continuous = automation == Automation::continuous || automation == Automation::all;
        const bool stepped = automation == Automation::stepped || automation == Automation::all;
        for (size_t i = 0; i < lanes.size(); ++i)
        {
            const auto& lane = lanes[i];
            if (! lane.stepped && continuous)
            {
                // The lane index offsets the phase of each lane's swing. Example: lane 0 centred
                // at 0.5 gives 0.5 at block 0 and about 0.52 at block 31 (0.02·sin 1.55). The
                // result is clamped to [0, 1].
                const double swing = 0.02 * std::sin(0.05 * (double) block + (double) i);
                lane.parameter->setValue((float) juce::jlimit(0.0, 1.0, lane.centre + swing));
            }
            else if (lane.stepped && stepped && block % blocksPerStep == 0)
            {
                // Example with 3 steps, lane index 1: block 48 gives (2 + 1) % 3 = 0, so the value
                // is 0.0; block 72 gives (3 + 1) % 3 = 1, so the value is 0.5.
                const auto step = (block / blocksPerStep + (long long) i) % lane.steps;
                lane.parameter->setValue((float) step / (float) (lane.steps - 1));
            }
        }
    }

    void run()
    {
        const int channels = std::max(instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
        // One second of test signal from seed 11, looped block by block.
        const auto signal = testsignal::make(channels, (int) sampleRate, sampleRate, 11);
        juce::AudioBuffer<float> buffer(channels, blockSize);
        juce::MidiBuffer midi;
        // Storage is reserved up front. The buffer is cleared after each block, so events the
        // plug-in writes into it do not reach the next block.
        midi.ensureSize(1024);
        int position = 0;
        // 256 samples at 48 kHz give 5333 µs per block after truncation.
        const auto period = std::chrono::microseconds((long long) (1.0e6 * blockSize / sampleRate));
        auto next = std::chrono::steady_clock::now();
        long long block = 0;
        // The baseline is taken before the loop, so the first block's faults are charged to
        // whichever phase is current, which is the warm-up.
        auto faultsBefore = minorFaultsOfThisThread();
        while (running)
        {
            const int p = phase.load();
            auto& c = counters[(size_t) p];
            const auto start = std::chrono::steady_clock::now();

            automate(plan[(size_t) p].automation, block);
            for (int ch = 0; ch < channels; ++ch)
                buffer.copyFrom(ch, 0, signal, ch, position, blockSize);
            // With 48000 samples the position wraps modulo 47744, so position + blockSize never
            // passes the end of the signal.
            position = (position + blockSize) % (signal.getNumSamples() - blockSize);
            instance.processBlock(buffer, midi);
            midi.clear();

            // The timed span covers automation, copying the input and processBlock; measuring the
            // output and reading faults fall outside it.
            const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
            nonFinite += testsignal::measure(buffer).nonFinite;
            const auto faultsNow = minorFaultsOfThisThread();
            c.faults += faultsNow - faultsBefore;
            faultsBefore = faultsNow;
            if (micros > c.worstMicros.load())
                c.worstMicros.store(micros);
            if ((double) micros > budgetMs * 1000.0)
                ++c.overBudget;
            ++c.blocks;
            ++block;

            // Paced by the clock; after a late block the next ones do not hurry.
            next = std::max(next + period, std::chrono::steady_clock::now());
            std::this_thread::sleep_until(next);
        }
    }

    juce::AudioPluginInstance& instance;
    std::vector<Lane> lanes;
    std::array<Counters, plan.size()> counters;
    std::atomic<int> phase { 0 };
    std::atomic<bool> running { true };
    std::atomic<long long> nonFinite { 0 };
    std::thread worker;
};
} // namespace

// The phase order matters. "opening" is entered before openEditor, so blocks played while the
// editor is being built are charged to it, and that phase lasts only as long as openEditor takes.
// If the editor fails, the later phases keep zero blocks but are still reported.
bool runAroundFirstEditor(JuceHost& host, Run& run, juce::String& error)
{
    EditorSession session;
    if (! session.create(host, sampleRate, blockSize, error))
        return false;

    bool opened = false;
    {
        AudioThread audio(*session.instance());
        run.continuousParameters = audio.count(false);
        run.steppedParameters = audio.count(true);

        const auto play = [&](const char* name) {
            const int index = indexOf(name);
            audio.enter(index);
            // settleUntil's result is ignored, so a phase that runs out of time is reported with
            // fewer blocks.
            JuceHost::settleUntil([&] { return audio.blocksIn(index) >= blocksPerPhase; }, 30000);
        };

        play("warmUp");
        play("closed");
        play("closedAutomated");

        audio.enter(indexOf("opening"));
        opened = session.openEditor(error);
        if (opened)
        {
            play("openStill");
            play("openContinuous");
            play("openStepped");
            // "closing" is entered before close() so that blocks played while the editor is torn
            // down land in it.
            audio.enter(indexOf("closing"));
            session.close();
            JuceHost::settleUntil([&] { return audio.blocksIn(indexOf("closing")) >= blocksPerPhase; }, 30000);
        }
        // Stopped before the figures are read, so every counter is final.
        audio.stop();

        for (size_t i = 0; i < plan.size(); ++i)
            run.phases.push_back(audio.figures((int) i));
        run.nonFiniteSamples = audio.nonFiniteSamples();
    }
    // This runs after the scope closes, so the worker has been joined before the instance is
    // released.
    session.release();
    return opened;
}
} // namespace realtime
