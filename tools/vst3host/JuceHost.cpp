#include "JuceHost.h"

namespace juce
{
// One pass of JUCE's Linux message loop (juce_linux_Messaging.cpp): false when
// no message and no file descriptor was ready. JUCE gives no public way to run
// the loop until it is idle.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

bool JuceHost::scan(juce::String& error)
{
    found.clear();
    if (! bundle.exists())
    {
        error = "no such bundle: " + bundle.getFullPathName();
        return false;
    }

    format.findAllTypesForFile(found, bundle.getFullPathName());
    if (found.isEmpty())
    {
        error = "JUCE's VST3 hosting found no plug-in in " + bundle.getFullPathName();
        return false;
    }
    return true;
}

std::unique_ptr<juce::AudioPluginInstance> JuceHost::create(double sampleRate, int blockSize, juce::String& error)
{
    if (found.isEmpty())
    {
        error = "nothing scanned";
        return nullptr;
    }

    auto instance = format.createInstanceFromDescription(*found[0], sampleRate, blockSize, error);
    if (instance == nullptr && error.isEmpty())
        error = "JUCE's VST3 hosting could not create the plug-in";
    return instance;
}

void JuceHost::settle(int milliseconds)
{
    if (milliseconds > 0)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

bool JuceHost::settleUntilIdle(int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (juce::dispatchNextMessageOnSystemQueue(true))
        if (juce::Time::getMillisecondCounter() > end)
            return false;
    return true;
}

juce::AudioBuffer<float> processInBlocks(juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input,
                                         const std::vector<int>& blockSizes)
{
    const int numChannels = std::max(instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    const int total = input.getNumSamples();
    juce::AudioBuffer<float> output(numChannels, total);
    output.clear();
    for (int ch = 0; ch < std::min(numChannels, input.getNumChannels()); ++ch)
        output.copyFrom(ch, 0, input, ch, 0, total);

    juce::MidiBuffer midi;
    size_t next = 0;
    for (int start = 0; start < total;)
    {
        const int n = std::min(blockSizes[next++ % blockSizes.size()], total - start);
        juce::AudioBuffer<float> block(output.getArrayOfWritePointers(), numChannels, start, n);
        instance.processBlock(block, midi);
        midi.clear();
        start += n;
    }
    return output;
}
