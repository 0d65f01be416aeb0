#pragma once
// A processor with an open editor, the message loop pumped by hand, and
// synthetic mouse events for hover tests.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/PluginProcessor.h"
#include "juce/slot_test_support.h"
#include "ui/panels/ModuleButton.h"
#include "ui/shell/PluginEditor.h"
#include "ui/shell/RootComponent.h"

namespace editortest
{
// Delivers what has been posted so far.
inline void pump()
{
    slottest::pumpMessages();
}

inline bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    return testsupport::pumpUntil(condition, timeoutMs);
}

inline std::unique_ptr<KorvaneAudioProcessor> makeProcessor(int channels = 2)
{
    auto processor = std::make_unique<KorvaneAudioProcessor>();
    if (channels == 1)
    {
        auto layout = processor->getBusesLayout();
        layout.inputBuses.getReference(0) = juce::AudioChannelSet::mono();
        layout.outputBuses.getReference(0) = juce::AudioChannelSet::mono();
        EXPECT_TRUE(processor->setBusesLayout(layout));
    }
    processor->setRateAndBufferSizeDetails(48000.0, 512);
    processor->prepareToPlay(48000.0, 512);
    pump();
    return processor;
}

inline std::unique_ptr<KorvaneAudioProcessorEditor> openEditor(KorvaneAudioProcessor& processor)
{
    return std::make_unique<KorvaneAudioProcessorEditor>(processor, processor.getValueTreeState());
}

// Puts a component in a window of its own on the display (Xvfb in the
// tests) and shows it, as a host shows an editor: on screen, not merely built.
inline void showOnScreen(juce::Component& component)
{
    component.addToDesktop(0);
    component.setVisible(true);
}

// Lets what a host builds and keeps unseen run for a while (its timers
// included) before it goes.
inline void runUnseenFor(int ms)
{
    testsupport::pumpFor(ms);
}

inline void setParameter(KorvaneAudioProcessor& processor, const juce::String& id, float plainValue)
{
    slottest::setPlain(processor.getValueTreeState(), id, plainValue);
}

inline float plainValue(KorvaneAudioProcessor& processor, const juce::String& id)
{
    auto* parameter = processor.getValueTreeState().getParameter(id);
    return parameter->convertFrom0to1(parameter->getValue());
}

// Sets a parameter from a thread other than the message thread, as a host's
// automation does, and waits for that thread.
inline void setParameterFromAnotherThread(KorvaneAudioProcessor& processor, const juce::String& id, float plain)
{
    std::thread automation([&] {
        auto* parameter = processor.getValueTreeState().getParameter(id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(plain));
    });
    automation.join();
}

// A mouse event as JUCE sends it to a listener of `target` for `under`.
inline juce::MouseEvent mouseEventFor(juce::Component& target, juce::Component& under)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &target, &under, now, {}, now, 0, false);
}

// The user's hand on the pointer, as the editor's display would tell of it:
// no test may press a button on the Xvfb that parallel tests share. The
// buttons start up, and the editor is given the time to see them so, as a
// user's first drag comes well after the window opened.
class PointerHand
{
public:
    explicit PointerHand(KorvaneAudioProcessorEditor& editor, bool heldFromBefore = false)
        : held(std::make_shared<bool>(heldFromBefore))
    {
        editor.pointerButtonDown = [held = held] { return std::optional<bool>(*held); };
        if (! heldFromBefore)
        {
            EXPECT_TRUE(pumpUntil([&] { return editor.hasSeenPointerButtonsUp(); }));
        }
    }

    void press() { *held = true; }
    void release() { *held = false; }
    bool isHeld() const { return *held; }

    // What `resizes` does happens with the button held, as a drag's steps do.
    void drag(const std::function<void()>& resizes)
    {
        press();
        resizes();
        release();
    }

private:
    std::shared_ptr<bool> held;
};

inline void storeScale(KorvaneAudioProcessor& processor, const juce::var& value)
{
    processor.getSettings().setValue("scaleFactor", value);
}

// JUCE's list of displays holds one display of the given user area while
// this lives, as a desktop of that size would; the list as it was comes back
// afterwards. Xvfb sends no display changes that could refresh it meanwhile.
class ScopedDisplay
{
public:
    explicit ScopedDisplay(juce::Rectangle<int> userArea)
        : displays(const_cast<juce::Displays&>(juce::Desktop::getInstance().getDisplays())),
          saved(displays.displays)
    {
        juce::Displays::Display display;
        display.totalArea = userArea.withPosition(0, 0).getUnion(userArea);
        display.userArea = userArea;
        display.isMain = true;
        display.scale = 1.0;
        display.dpi = 96.0;
        displays.displays = { display };
    }
    ~ScopedDisplay() { displays.displays = saved; }

    ScopedDisplay(const ScopedDisplay&) = delete;
    ScopedDisplay& operator=(const ScopedDisplay&) = delete;

private:
    juce::Displays& displays;
    juce::Array<juce::Displays::Display> saved;
};

// A prepared processor with its editor open; the editor closes first.
class OpenEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = makeProcessor();
        editor = openEditor(*processor);
    }
    void TearDown() override
    {
        editor.reset();
        pump();
        processor.reset();
    }

    RootComponent& view() { return editor->getMainView(); }
    ModuleButton& tile(int module) { return *view().getTile(module); }

    std::unique_ptr<KorvaneAudioProcessor> processor;
    std::unique_ptr<KorvaneAudioProcessorEditor> editor;
};
} // namespace editortest
