// The host's audio thread around the plug-in's first editor, as a DAW plays
// a project while the user opens Korvane: for each phase (closed, opening,
// open and still, with continuous or stepped parameters automated, closing)
// the slowest block and the blocks over the budget of real time (256 samples
// at 48 kHz: 5.33 ms), with the audio thread's minor page faults. It loads
// the built VST3 bundle through JUCE's hosting with the test host's
// real-time loop (tools/vst3host/RealtimePhases.h) and needs a display
// (xvfb-run). A process opens its first editor once: the phases run once,
// at the first benchmark, and each benchmark reports one of them.
#include "bench_run.h"

#include "EditorCheck.h"
#include "RealtimePhases.h"
#include "support/temp_home.h"

#include <cstdio>

namespace
{
const realtime::Run& theRun()
{
    static const realtime::Run run = [] {
        realtime::Run result;
        juce::String error;
        JuceHost host(juce::File(KORVANE_VST3_BUNDLE));
        // The host's own windows are made before the audio starts.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            error = "no display (run it under xvfb-run)";
        else if (host.scan(error))
            realtime::runAroundFirstEditor(host, result, error);
        if (error.isNotEmpty())
            std::fprintf(stderr, "host_bench: %s\n", error.toRawUTF8());
        return result;
    }();
    return run;
}

void BM_AudioAroundTheFirstEditor(benchmark::State& state)
{
    const auto& phases = theRun().phases;
    const auto index = (size_t) state.range(0);
    if (index >= phases.size())
    {
        state.SkipWithError("the instance or its editor could not be made");
        return;
    }
    const auto& phase = phases[index];
    for (auto _ : state)
        state.SetIterationTime(phase.worstMs / 1000.0);
    state.SetLabel(phase.name.toStdString());
    state.counters["worstBlockMs"] = phase.worstMs;
    state.counters["overBudget"] = (double) phase.overBudget;
    state.counters["blocks"] = (double) phase.blocks;
    state.counters["faults"] = (double) phase.faults;
}
BENCHMARK(BM_AudioAroundTheFirstEditor)
    ->DenseRange(0, realtime::numPhases - 1)
    ->ArgName("phase")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    testsupport::TempHome home("korvane-bench-home");
    if (! home.valid())
        return 2;

    prepareXlibForEditor();
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    return runBenchmarks(argc, argv);
}
