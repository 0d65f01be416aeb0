#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "Report.h"

#include <functional>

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

    // Runs the message loop until the condition holds or the time is up, so
    // a busy machine only makes a check slower. Returns the condition.
    static bool settleUntil(const std::function<bool()>& condition, int timeoutMs);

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

// An instance with its editor open in a window on the display, as a DAW
// shows it. The host's window gives the plug-in's view the host's run loop:
// from then on JUCE's VST3 wrapper runs the plug-in's message loop (that of
// every instance in the module) on this thread, served by this thread's
// message loop, instead of on a thread of its own. Everything runs on the
// message thread.
class EditorSession
{
public:
    EditorSession();
    ~EditorSession();

    // Creates and prepares an instance, opens its editor and waits until the
    // plug-in's view has attached and reported its size.
    bool open(JuceHost& host, double sampleRate, int blockSize, Report& report, const juce::String& name);

    // The two halves of open(), for a host that plays the instance before
    // its editor opens: false with a message when it could not.
    bool create(JuceHost& host, double sampleRate, int blockSize, juce::String& error);
    bool openEditor(juce::String& error);

    // Closes as a DAW does: window and editor go together, and only once the
    // loop has delivered what JUCE queued for them. JUCE's X11 embedding
    // posts a message holding a plain pointer to itself for every resize of
    // the plug-in's window; one still queued when the editor goes runs on
    // freed memory. False when the loop did not come to rest (the editor goes
    // all the same).
    bool close();

    // Closes, then releases and destroys the instance.
    bool release();

    juce::AudioPluginInstance* instance() const noexcept { return plugin.get(); }
    juce::AudioProcessorEditor* editor() const noexcept { return view.get(); }

    // How long close() waits for the loop to come to rest.
    static constexpr int idleTimeoutMs = 10000;

private:
    struct Window;

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> view;
    std::unique_ptr<Window> window;
};

// Processes numSamples of input through an instance in blocks of the given
// sizes (cycled), in place in a copy of the input, on an audio thread of its
// own; returns the output.
juce::AudioBuffer<float> processInBlocks(juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input,
                                         const std::vector<int>& blockSizes);
