/*
 * Implements the render and compare commands, each returning an exit code. render reads an
 * optional state file before touching the plug-in. It then scans and creates the instance,
 * optionally forces mono, and applies the state wrapped as a hosted VST3 state. It prepares the
 * instance and may save its state back as plug-in bytes. It checks the latency, renders the seeded
 * test signal in blocks, writes the result and fails on non-finite or, if asked, silent output.
 * compare reads two files, requires equal shapes and finds the earliest frame differing beyond the
 * tolerance.
 */
#include "Render.h"

#include "AudioFiles.h"
#include "CommandLine.h"
#include "JuceHost.h"
#include "StateCodec.h"
#include "TestSignal.h"

#include <cstdio>

namespace
{
// Flushing after each line keeps the order of these lines with other output when standard output
// is a pipe.
void say(const juce::String& line)
{
    std::printf("%s\n", line.toRawUTF8());
    std::fflush(stdout);
}

// Example: two channels of three frames become one channel of six samples, in the order L0 R0 L1
// R1 L2 R2.
juce::AudioBuffer<float> interleaved(const juce::AudioBuffer<float>& buffer)
{
    const int channels = buffer.getNumChannels();
    juce::AudioBuffer<float> result(1, buffer.getNumSamples() * channels);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int ch = 0; ch < channels; ++ch)
            result.setSample(0, i * channels + ch, buffer.getSample(ch, i));
    return result;
}

bool writeBytes(const juce::File& file, const juce::MemoryBlock& bytes, juce::String& error)
{
    if (! file.getParentDirectory().createDirectory())
    {
        error = "cannot create folder " + file.getParentDirectory().getFullPathName();
        return false;
    }
    // Through a stream: File::replaceWithData deletes the file for an empty
    // block, and an empty state is a valid state.
    juce::TemporaryFile temp(file);
    bool written = false;
    {
        juce::FileOutputStream out(temp.getFile());
        written = out.openedOk() && out.write(bytes.getData(), bytes.getSize());
        out.flush();
        // The status is checked after flush, so an error that only appears while flushing still
        // fails the write.
        written = written && out.getStatus().wasOk();
    }
    if (! written || ! temp.overwriteTargetFileWithTemporary())
    {
        error = "cannot write " + file.getFullPathName();
        return false;
    }
    return true;
}
} // namespace

int runRender(const Options& options)
{
    // Longer renders are refused before numSamples is narrowed to int below.
    if (options.numSamples > std::numeric_limits<int>::max() / 2)
        return failWith("the render is too long");

    const auto rate = options.sampleRate;
    const auto block = options.blockSize;
    const int numSamples = (int) options.numSamples;
    juce::String error;

    // Read the state first: a missing file is the caller's mistake, not the plug-in's.
    juce::MemoryBlock state;
    if (options.stateFile && ! fileFrom(*options.stateFile).loadFileAsData(state))
        return failWith("cannot read the state file " + fileFrom(*options.stateFile).getFullPathName());

    JuceHost host(fileFrom(options.bundle));
    if (! host.scan(error))
        return failWith(error);

    auto instance = host.create(rate, block, error);
    if (instance == nullptr)
        return failWith(error);

    if (options.channels == 1)
    {
        juce::AudioProcessor::BusesLayout mono;
        mono.inputBuses.add(juce::AudioChannelSet::mono());
        mono.outputBuses.add(juce::AudioChannelSet::mono());
        // A refused layout fails with exit code 1, the same code used for faults in the plug-in's
        // output.
        if (! instance->setBusesLayout(mono))
            return failWith("the plug-in refused a mono layout", 1);
    }

    if (options.stateFile)
    {
        // Plug-in bytes are wrapped as the XML state the hosted VST3 expects; a file that already
        // holds such a state is passed as it is.
        const auto hosted = statecodec::toHostedState(state);
        instance->setStateInformation(hosted.getData(), (int) hosted.getSize());
        say("state: loaded " + juce::String((juce::int64) state.getSize()) + " bytes from "
            + fileFrom(*options.stateFile).getFullPathName());
    }

    // The state is applied before prepareToPlay. The settle then gives the instance settleMs
    // before anything reads it.
    instance->prepareToPlay(rate, block);
    JuceHost::settle(options.settleMs);

    if (options.saveStateFile)
    {
        juce::MemoryBlock hosted, own;
        instance->getStateInformation(hosted);
        // The hosted XML is unwrapped to the plug-in's own bytes, so a saved file can be read back
        // through the state file option.
        if (! statecodec::fromHostedState(hosted, own))
            return failWith("the hosted state holds no component state", 1);
        const auto file = fileFrom(*options.saveStateFile);
        if (! writeBytes(file, own, error))
            return failWith(error);
        say("state: saved " + juce::String((juce::int64) own.getSize()) + " bytes to " + file.getFullPathName());
    }

    const int latencyBefore = instance->getLatencySamples();
    say("latency: " + juce::String(latencyBefore) + " samples");
    if (options.expectLatency && latencyBefore != *options.expectLatency)
        return failWith("the reported latency is " + juce::String(latencyBefore) + " samples, expected "
                            + juce::String(*options.expectLatency),
                        1);

    const int channels = instance->getTotalNumOutputChannels();
    // The input gets as many channels as the instance outputs.
    const auto input = testsignal::make(channels, numSamples, rate, options.seed);
    if (options.inputOutFile && ! audiofiles::write(fileFrom(*options.inputOutFile), input, numSamples, rate, error))
        return failWith(error);

    const auto output = processInBlocks(*instance, input, { block });
    instance->releaseResources();

    const int latencyAfter = instance->getLatencySamples();
    // A latency change during rendering is only reported and does not fail the render.
    if (latencyAfter != latencyBefore)
        say("latency: " + juce::String(latencyAfter) + " samples after rendering");

    const auto outFile = fileFrom(options.outFile);
    if (! audiofiles::write(outFile, output, numSamples, rate, error))
        return failWith(error);

    const auto stats = testsignal::measure(output);
    say("output: " + juce::String(numSamples) + " frames x " + juce::String(channels) + " channels at "
        + juce::String(rate) + " Hz, block " + juce::String(block) + ", peak " + testsignal::toDecibelText(stats.peak)
        + ", rms " + testsignal::toDecibelText(stats.rms) + " -> " + outFile.getFullPathName());

    if (stats.nonFinite > 0)
        return failWith(juce::String(stats.nonFinite) + " output samples are not finite", 1);
    // 0.001 is −60 dBFS; non-finite samples are excluded from the peak and were already failed
    // above.
    if (options.expectAudible && stats.peak < 0.001f)
        return failWith("the output is silent (peak below -60 dBFS)", 1);
    return 0;
}

int runCompare(const Options& options)
{
    juce::AudioBuffer<float> a, b;
    double rateA = 0.0, rateB = 0.0;
    juce::String error;
    if (! audiofiles::read(fileFrom(options.fileA), a, rateA, error) || ! audiofiles::read(fileFrom(options.fileB), b, rateB, error))
        return failWith(error);

    // A raw file carries neither channel count nor rate: compare interleaved samples.
    if (rateA == 0.0 || rateB == 0.0)
    {
        a = interleaved(a);
        b = interleaved(b);
        rateA = rateB = 0.0;
    }

    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples() || rateA != rateB)
    {
        say("compare: shapes differ: " + juce::String(a.getNumSamples()) + " x " + juce::String(a.getNumChannels()) + " at "
            + juce::String(rateA) + " Hz against " + juce::String(b.getNumSamples()) + " x " + juce::String(b.getNumChannels())
            + " at " + juce::String(rateB) + " Hz");
        return 1;
    }

    double worst = 0.0;
    int first = -1;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const float x = a.getSample(ch, i), y = b.getSample(ch, i);
            // Two NaNs count as equal, and equal infinities pass through ==.
            const bool same = (std::isnan(x) && std::isnan(y)) || x == y;
            // If either value is non-finite and the two differ, the distance is infinite, which
            // exceeds any tolerance.
            const double d = same ? 0.0 : std::isfinite(x) && std::isfinite(y) ? std::abs((double) x - (double) y)
                                                                                : std::numeric_limits<double>::infinity();
            // worst also takes differences within the tolerance, so "same" can report a nonzero
            // largest difference.
            worst = std::max(worst, d);
            // first keeps the earliest frame over all channels. A difference at frame 10 of
            // channel 1 replaces one at frame 500 of channel 0.
            if (d > options.tolerance && (first < 0 || i < first))
                first = i;
        }

    if (first >= 0)
    {
        say("compare: differ from frame " + juce::String(first) + ", largest difference " + juce::String(worst));
        return 1;
    }
    say("compare: same (" + juce::String(a.getNumSamples()) + " frames x " + juce::String(a.getNumChannels())
        + " channels, largest difference " + juce::String(worst) + ")");
    return 0;
}
