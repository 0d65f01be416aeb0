/*
 * Runs the heap check by loading the module through the VST3 SDK interfaces, creating the plug-in,
 * optionally restoring its state, then setting up and activating processing. It then drives a
 * ProcessHarness over a generated test signal in cycled block sizes while the harness counts heap
 * calls. The helpers feed that loop: blockSizes gives the sizes, lanesFor and parameterTitled pick
 * what to automate, echoes counts changes returned for automated ids, and describe turns the heap
 * tally into text. Counting starts before setProcessing(true) and stops after
 * setProcessing(false), so both calls fall inside the measured span. The Report's pass and fail
 * counts decide the exit code.
 */
#include "HeapCheck.h"

#include "CommandLine.h"
#include "Report.h"
#include "TestSignal.h"
#include "Vst3Support.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

using namespace vst3;

namespace
{
bool ok(tresult r) { return r == kResultOk || r == kResultTrue; }

// Block sizes a host sends, from one sample to the most it announced.
std::vector<int> blockSizes(int maxBlock)
{
    std::vector<int> sizes;
    // Each candidate is clamped into 1..maxBlock, and duplicates stay. With maxBlock 512 this
    // gives 512, 1, 64, 7, 259, 511, 128. With maxBlock 32 it gives 32, 1, 32, 7, 19, 31, 32.
    for (int n : { maxBlock, 1, 64, 7, maxBlock / 2 + 3, maxBlock - 1, 128 })
        sizes.push_back(juce::jlimit(1, maxBlock, n));
    return sizes;
}

// Automation lanes: every continuous parameter moves a little around where it
// stands, so the material keeps playing while each block brings changes.
struct Lane
{
    Vst::ParamID id;
    // The normalized value read from the controller when the lane is built; every automated point
    // swings around it.
    Vst::ParamValue centre;
};

std::vector<Lane> lanesFor(Plugin& plugin)
{
    std::vector<Lane> lanes;
    for (const auto& p : plugin.parameters())
    {
        const auto skipped = Vst::ParameterInfo::kIsBypass | Vst::ParameterInfo::kIsReadOnly
                           | Vst::ParameterInfo::kIsProgramChange;
        // Only automatable parameters with no steps get a lane, and bypass, read-only and
        // program-change parameters are skipped even when automatable.
        if ((p.flags & skipped) == 0 && (p.flags & Vst::ParameterInfo::kCanAutomate) != 0 && p.stepCount == 0)
            lanes.push_back({ p.id, plugin.controller()->getParamNormalized(p.id) });
    }
    return lanes;
}

// The title must match exactly and the first match wins; nullopt means the halfway change is never
// sent.
std::optional<Vst::ParameterInfo> parameterTitled(Plugin& plugin, const juce::String& title)
{
    for (const auto& p : plugin.parameters())
        if (toString(p.title) == title)
            return p;
    return std::nullopt;
}

// Changes the plug-in sent back for parameters the host automates.
int echoes(ProcessHarness& harness, const std::vector<Lane>& lanes)
{
    auto& changes = harness.changesFromPlugin();
    int count = 0;
    // Each returned change counts once for every lane with the same id; changes for parameters the
    // host does not automate are not counted.
    for (int32 i = 0; i < changes.getParameterCount(); ++i)
        for (const auto& lane : lanes)
            count += changes.getParameterData(i)->getParameterId() == lane.id ? 1 : 0;
    return count;
}

juce::String describe(const ProcessHarness::HeapCalls& heap)
{
    // With no heap call, only the number of counted calls is worth reporting.
    if (heap.calls == 0)
        return "no heap call in " + juce::String(heap.countedCalls) + " calls";
    return juce::String((juce::int64) heap.allocations) + " allocation(s) and " + juce::String((juce::int64) heap.releases)
           + " release(s) in " + juce::String(heap.calls) + " of " + juce::String(heap.countedCalls)
           + " calls, the first in call " + juce::String(heap.firstCall);
}
} // namespace

int runHeap(const Options& options)
{
    const auto rate = options.sampleRate;
    const int maxBlock = options.blockSize;
    const int channels = options.channels;
    juce::String error;

    juce::MemoryBlock state;
    // The state file is read before the module loads, so an unreadable file fails without touching
    // the plug-in.
    if (options.stateFile && ! fileFrom(*options.stateFile).loadFileAsData(state))
        return failWith("cannot read the state file " + fileFrom(*options.stateFile).getFullPathName());

    // Static, so the host object outlives this function and everything the module might still hold
    // from it.
    static HostApplication host;
    ComponentHandler handler;
    auto module = Module::load(fileFrom(options.bundle), error);
    if (module == nullptr)
        return failWith(error);
    TUID classId {};
    if (! findAudioEffectClass(module->factory(), classId))
        return failWith("the module has no audio effect class");

    Report report;
    report.section("heap");
    {
        auto plugin = Plugin::create(module->factory(), classId, &host, &handler, error);
        if (plugin == nullptr)
            return failWith(error);

        // As a DAW opens a project: the component's state, then the controller's.
        if (options.stateFile)
        {
            // A state the component refuses is reported as a failure, but the controller still
            // gets the same bytes and the run goes on.
            report.expect(ok(plugin->setState(state)), "state", juce::String((juce::int64) state.getSize()) + " bytes");
            plugin->setControllerComponentState(state);
        }

        auto& processor = plugin->processor();
        // Only a mono run changes the bus arrangement; any other channel count keeps the plug-in's
        // default buses.
        if (channels == 1)
        {
            auto in = Vst::SpeakerArr::kMono, out = Vst::SpeakerArr::kMono;
            if (! report.expect(processor.setBusArrangements(&in, 1, &out, 1) == kResultTrue, "mono"))
                return 1;
        }
        auto setup = makeSetup(rate, maxBlock);
        // setupProcessing must come before setActive(true); either failing ends the run with exit
        // code 1 and no summary printed.
        if (! report.expect(ok(processor.setupProcessing(setup)) && ok(plugin->component().setActive(true)), "start",
                            juce::String(rate) + " Hz, blocks up to " + juce::String(maxBlock)))
            return 1;

        const auto lanes = lanesFor(*plugin);
        const auto quality = parameterTitled(*plugin, "Quality");
        report.info("automation", juce::String((int) lanes.size()) + " continuous parameters"
                                      + (quality ? ", \"Quality\" changed halfway" : ""));

        ProcessHarness harness(processor, channels, channels, maxBlock, rate);
        const int numSamples = (int) options.numSamples;
        const auto signal = testsignal::make(channels, numSamples, rate, options.seed);
        juce::AudioBuffer<float> output(channels, numSamples);
        ParameterChanges changes;
        // Room for one entry per lane plus the Quality change is made before heap counting starts.
        changes.reserve(lanes.size() + 1);
        const auto sizes = blockSizes(maxBlock);
        bool finite = true, processed = false;
        int blocks = 0, flushes = 0, echoed = 0;

        // From the first call on: setProcessing, then blocks, then flushes of
        // parameter changes between them, as a DAW calls the audio thread.
        harness.countHeapCalls(true);
        // processed is later combined with each result, so one failed call keeps it false to the
        // end.
        processed = ok(harness.setProcessing(true));
        for (int done = 0; done < numSamples; ++blocks)
        {
            // Sizes cycle by block index and the last block is trimmed to what is left. With
            // maxBlock 512 and 1000 samples the blocks are 512, 1, 64, 7, 259, then 157.
            const int n = std::min(sizes[(size_t) blocks % sizes.size()], numSamples - done);
            for (int ch = 0; ch < channels; ++ch)
                std::memcpy(harness.input(ch), signal.getReadPointer(ch, done), sizeof(float) * (size_t) n);

            // The first quarter plays without automation.
            changes.clear();
            // Automation starts with the first block that begins at or after the quarter mark.
            const bool automated = done >= numSamples / 4;
            if (automated)
                for (size_t i = 0; i < lanes.size(); ++i)
                    for (const int offset : { 0, n - 1 })
                    {
                        // Each lane gets two points per block, at the first and last sample; with
                        // n of 1 both land on offset 0. The swing stays within ±0.02 and the lane
                        // index shifts its phase. For block 10, lane 0, offset 0 it is
                        // 0.02·sin(0.5) ≈ 0.0096, and the sum is clamped to 0..1.
                        const double swing = 0.02 * std::sin(0.05 * (double) (blocks + offset) + (double) i);
                        changes.add(lanes[i].id, offset, juce::jlimit(0.0, 1.0, lanes[i].centre + swing));
                    }
            // Only the block that spans the halfway sample gets this change, which sends the
            // mirror of the current value, so 0.25 becomes 0.75.
            if (quality && done < numSamples / 2 && done + n >= numSamples / 2)
                changes.add(quality->id, 0, 1.0 - plugin->controller()->getParamNormalized(quality->id));

            // The call comes before processed in the && so a block still runs after an earlier
            // failure.
            processed = ok(harness.run(n, false, automated ? &changes : nullptr)) && processed;
            echoed += echoes(harness, lanes);
            finite = finite && harness.outputFinite(n);
            for (int ch = 0; ch < channels; ++ch)
                output.copyFrom(ch, done, harness.output(ch), n);
            done += n;

            // blocks still holds this block's index here, so flushes happen on every sixteenth
            // block once automation has begun, and each reuses this block's changes with no audio.
            if (automated && blocks % 16 == 0)
            {
                processed = ok(harness.flush(&changes)) && processed;
                echoed += echoes(harness, lanes);
                ++flushes;
            }
        }
        processed = ok(harness.setProcessing(false)) && processed;
        harness.countHeapCalls(false);

        // The check passes only when not one counted call touched the heap.
        report.expect(harness.heapCalls().calls == 0, "audioThread",
                      describe(harness.heapCalls()) + " (setProcessing on and off, " + juce::String(blocks) + " blocks, "
                          + juce::String(flushes) + " flushes)");
        report.expect(processed, "process", processed ? "every call succeeded" : "a call failed");
        report.expect(echoed == 0, "noEcho", juce::String(echoed) + " of the host's changes sent back to it");
        const auto stats = testsignal::measure(output);
        report.expect(finite && stats.nonFinite == 0, "finite", "peak " + testsignal::toDecibelText(stats.peak));
        // 0.001 is a peak of -60 dBFS.
        if (options.expectAudible)
            report.expect(stats.peak >= 0.001f, "audible", "peak " + testsignal::toDecibelText(stats.peak));

        // The plug-in reports its latency from its own message thread once
        // the captures are in: wait for it, bounded.
        if (options.expectLatency)
        {
            // Polls every 5 ms for up to 10 s, then checks once more whether or not the value
            // arrived.
            const auto deadline = juce::Time::getMillisecondCounter() + 10000;
            while ((int) processor.getLatencySamples() != *options.expectLatency
                   && juce::Time::getMillisecondCounter() < deadline)
                juce::Thread::sleep(5);
            report.expect((int) processor.getLatencySamples() == *options.expectLatency, "latency",
                          juce::String((int) processor.getLatencySamples()) + " samples, expected "
                              + juce::String(*options.expectLatency));
        }

        // Deactivation comes before the plug-in leaves scope.
        plugin->component().setActive(false);
    }
    // The plug-in and harness were destroyed at the closing brace, so the module is unloaded only
    // after they are gone.
    module.reset();
    report.printSummary();
    // The exit code is 0 only when nothing failed and at least one check passed.
    return report.failed() == 0 && report.passed() > 0 ? 0 : 1;
}
