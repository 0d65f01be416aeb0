#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Loads the bundle through JUCE's VST3 hosting, as a JUCE-based DAW does.
// Everything here runs on the message thread.
class JuceHost
{
public:
    explicit JuceHost(juce::File bundleToLoad) : bundle(std::move(bundleToLoad)) {}

    // Scans the bundle; false with a message when it holds no plug-in.
    bool scan(juce::String& error);
    const juce::OwnedArray<juce::PluginDescription>& descriptions() const noexcept { return found; }

    // Creates an instance of the first description found.
    std::unique_ptr<juce::AudioPluginInstance> create(double sampleRate, int blockSize, juce::String& error);

    // Lets queued messages run (the hosting layer answers the plug-in's
    // restart requests on this thread) and gives the plug-in's own message
    // thread time to finish what an instance queued when it was created.
    static void settle(int milliseconds);

    // Delivers what the loop has ready (queued messages, X events and what
    // they queue in turn) until nothing is left; false when it is still busy
    // after timeoutMs. JUCE's X11 embedding queues messages that hold a plain
    // pointer to a hosted editor's window, so an editor may only go once this
    // has returned true, with no loop run in between.
    static bool settleUntilIdle(int timeoutMs);

private:
    juce::File bundle;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
};

// Processes numSamples of input through an instance in blocks of the given
// sizes (cycled), in place in a copy of the input; returns the output.
juce::AudioBuffer<float> processInBlocks(juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input,
                                         const std::vector<int>& blockSizes);
