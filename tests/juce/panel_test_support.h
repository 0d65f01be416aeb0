#pragma once
// Driving panels as a user does: mouse drags and wheel moves on sliders, a
// log of one parameter's gestures and changes, and a signal played through
// the processor with its queued work applied between blocks.

#include <cmath>
#include <string>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/PluginProcessor.h"
#include "juce/editor_test_support.h"

namespace paneltest
{
inline juce::MouseEvent mouseAt(juce::Component& component, juce::Point<float> position,
                                juce::Point<float> downPosition, juce::ModifierKeys mods, juce::Time time,
                                bool dragged)
{
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, mods, 0.0f, 0.0f, 0.0f,
                            0.0f, 0.0f, &component, &component, time, downPosition, time, 1, dragged);
}

// Presses the left button in the middle of the slider, moves by `by` and
// lets go.
inline void drag(juce::Slider& slider, juce::Point<float> by)
{
    const auto start = slider.getLocalBounds().toFloat().getCentre();
    const auto held = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
    const auto now = juce::Time::getCurrentTime();
    slider.mouseDown(mouseAt(slider, start, start, held, now, false));
    slider.mouseDrag(mouseAt(slider, start + by / 2.0f, start, held, now, true));
    slider.mouseDrag(mouseAt(slider, start + by, start, held, now, true));
    slider.mouseUp(mouseAt(slider, start + by, start, {}, now, true));
}

inline void wheel(juce::Slider& slider, float deltaY)
{
    static int tick = 0;
    juce::MouseWheelDetails details {};
    details.deltaY = deltaY;
    const auto centre = slider.getLocalBounds().toFloat().getCentre();
    // Each move needs its own time: the slider drops repeats.
    const auto time = juce::Time::getCurrentTime() + juce::RelativeTime::milliseconds(++tick);
    slider.mouseWheelMove(mouseAt(slider, centre, centre, {}, time, false), details);
}

// What the host hears of one parameter: gestures and value changes in order.
class GestureLog : private juce::AudioProcessorParameter::Listener
{
public:
    GestureLog(KorvaneAudioProcessor& processor, const juce::String& id)
        : parameter(processor.getValueTreeState().getParameter(id))
    {
        parameter->addListener(this);
    }
    ~GestureLog() override { parameter->removeListener(this); }

    // At least one change, every change between the one begin and the one end.
    bool isOneGesture() const
    {
        if (events.size() < 3 || events.front() != "begin" || events.back() != "end")
            return false;
        for (size_t i = 1; i + 1 < events.size(); ++i)
            if (events[i] != "value")
                return false;
        return true;
    }

    std::string describe() const
    {
        std::string text;
        for (const auto& e : events)
            text += e + " ";
        return text;
    }

    std::vector<std::string> events;

private:
    void parameterValueChanged(int, float) override { events.push_back("value"); }
    void parameterGestureChanged(int, bool starting) override { events.push_back(starting ? "begin" : "end"); }

    juce::RangedAudioParameter* parameter;
};

// Plays a 220 Hz tone through the processor, block by block.
class Player
{
public:
    explicit Player(KorvaneAudioProcessor& p) : processor(p) {}

    void play(int blocks, float leftDb, float rightDb)
    {
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        const float gains[] = { juce::Decibels::decibelsToGain(leftDb), juce::Decibels::decibelsToGain(rightDb) };
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i, ++sample)
            {
                const float s = std::sin(juce::MathConstants<float>::twoPi * 220.0f * static_cast<float>(sample)
                                         / 48000.0f);
                for (int c = 0; c < 2; ++c)
                    buffer.setSample(c, i, gains[c] * s);
            }
            processor.processBlock(buffer, midi);
            editortest::pump();
        }
    }

private:
    KorvaneAudioProcessor& processor;
    long sample = 0;
};
} // namespace paneltest
