/*
 * Loads a bundle through JUCE's VST3PluginFormat and gives message-loop helpers that wait for a
 * time, for a condition, or until the loop has nothing ready. EditorSession owns an instance, its
 * editor and a host window; open is create followed by openEditor. close waits for the loop to
 * rest and then drops the window before the editor, and release closes first before releasing and
 * dropping the instance. processInBlocks plays a buffer through an instance in place on a
 * ProcessThread. settleUntilIdle depends on the declared internal dispatch function of JUCE's
 * Linux message loop.
 */
#include "JuceHost.h"

#include "ProcessThread.h"

namespace juce
{
// One pass of JUCE's Linux message loop (juce_linux_Messaging.cpp): false when
// no message and no file descriptor was ready. JUCE gives no public way to run
// the loop until it is idle.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

bool JuceHost::scan(juce::String& error)
{
    // Cleared first, so a failed scan leaves no descriptions and a later create reports that
    // nothing was scanned.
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
    // JUCE can return no instance with an empty message, so a message of our own is filled in.
    if (instance == nullptr && error.isEmpty())
        error = "JUCE's VST3 hosting could not create the plug-in";
    return instance;
}

void JuceHost::settle(int milliseconds)
{
    // Zero or a negative time runs no loop at all.
    if (milliseconds > 0)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

bool JuceHost::settleUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // A condition that already holds returns true without running the loop. Otherwise the loop
    // runs in 20 ms passes, so a wait can end up to about one pass past the timeout.
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        settle(20);
    }
    return true;
}

bool JuceHost::settleUntilIdle(int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // The timeout is checked only after a message has been delivered, so one long message can
    // carry the wait past it.
    while (juce::dispatchNextMessageOnSystemQueue(true))
        if (juce::Time::getMillisecondCounter() > end)
            return false;
    return true;
}

//==============================================================================
// A host's window around the plug-in's editor.
struct EditorSession::Window : juce::DocumentWindow
{
    explicit Window(juce::AudioProcessorEditor& editor)
        : juce::DocumentWindow("Korvane", juce::Colours::black, 0, true)
    {
        setUsingNativeTitleBar(true);
        // The window does not own the editor; the session's view does, which is why close drops
        // the window first.
        setContentNonOwned(&editor, true);
        setVisible(true);
    }
    // Left empty so the window can only go through the session's close().
    void closeButtonPressed() override {}
};

EditorSession::EditorSession() = default;

EditorSession::~EditorSession()
{
    // Tears down in the same order as release(), so the window, editor and instance go in order
    // even when the caller never released.
    release();
}

bool EditorSession::open(JuceHost& host, double sampleRate, int blockSize, Report& report, const juce::String& name)
{
    juce::String error;
    // A failed create and a failed editor are reported under separate names, and the editor is
    // tried only once the instance exists.
    if (! report.expect(create(host, sampleRate, blockSize, error), name + ".instance", error))
        return false;
    return report.expect(openEditor(error), name + ".editor", error.isEmpty() ? "the plug-in gives an editor" : error);
}

bool EditorSession::create(JuceHost& host, double sampleRate, int blockSize, juce::String& error)
{
    plugin = host.create(sampleRate, blockSize, error);
    if (plugin == nullptr)
        return false;
    // Prepared before the editor exists, then given 200 ms for what the new instance queued.
    plugin->prepareToPlay(sampleRate, blockSize);
    JuceHost::settle(200);
    return true;
}

bool EditorSession::openEditor(juce::String& error)
{
    view.reset(plugin->createEditorIfNeeded());
    if (view == nullptr)
    {
        error = "the plug-in gives no editor";
        return false;
    }
    // The wait's result is not used, so after the timeout openEditor still returns true.
    window = std::make_unique<Window>(*view);
    // The plug-in's view attaches to the window and reports its size (the
    // host's editor starts at 10 x 10).
    JuceHost::settleUntil([this] { return view->getWidth() > 10 && view->getHeight() > 10; }, 10000);
    JuceHost::settle(200);
    return true;
}

bool EditorSession::close()
{
    // With no editor open there is nothing to wait for, and the session counts as idle.
    const bool idle = view == nullptr || JuceHost::settleUntilIdle(idleTimeoutMs);
    window = nullptr;
    view = nullptr;
    return idle;
}

bool EditorSession::release()
{
    const bool idle = close();
    // Without an instance, release only closes.
    if (plugin != nullptr)
    {
        plugin->releaseResources();
        JuceHost::settle(100);
        plugin = nullptr;
    }
    return idle;
}

//==============================================================================
juce::AudioBuffer<float> processInBlocks(juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input,
                                         const std::vector<int>& blockSizes)
{
    // Uses the larger of the input and output channel counts; input channels beyond it are
    // dropped, and missing ones start as silence.
    const int numChannels = std::max(instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    const int total = input.getNumSamples();
    juce::AudioBuffer<float> output(numChannels, total);
    output.clear();
    for (int ch = 0; ch < std::min(numChannels, input.getNumChannels()); ++ch)
        output.copyFrom(ch, 0, input, ch, 0, total);

    ProcessThread audioThread;
    audioThread.call([&] {
        juce::MidiBuffer midi;
        size_t next = 0;
        for (int start = 0; start < total;)
        {
            // Sizes cycle and the last block is trimmed, so 1000 samples in blocks of 512 play as
            // 512 then 488.
            const int n = std::min(blockSizes[next++ % blockSizes.size()], total - start);
            juce::AudioBuffer<float> block(output.getArrayOfWritePointers(), numChannels, start, n);
            instance.processBlock(block, midi);
            // Cleared after each block so nothing the plug-in wrote into the MIDI buffer reaches
            // the next block.
            midi.clear();
            start += n;
        }
    });
    return output;
}
