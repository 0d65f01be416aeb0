#pragma once

// Binds controls to plug-in parameters, like JUCE's parameter attachments,
// except that a change arriving on another thread (host automation on the
// audio thread) only stores the value and raises a flag: JUCE's attachments
// post a message from there, which takes a lock and may allocate. One poller
// on the message thread picks the flags up 30 times a second; changes made
// on the message thread are shown at once. Every change a control makes is
// wrapped in a begin/end change gesture, so hosts record automation properly.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

class ParameterBindingPoller;

class ParameterBinding : private juce::AudioProcessorParameter::Listener
{
public:
    // Calls show with the parameter's (denormalised) value whenever it changes.
    ParameterBinding(juce::RangedAudioParameter& parameter, std::function<void(float)> show,
                     juce::UndoManager* undoManager = nullptr);
    ~ParameterBinding() override;

    // Shows the current value now.
    void sendInitialUpdate();

    void setValueAsCompleteGesture(float denormalisedValue);
    void beginGesture();
    void setValueAsPartOfGesture(float denormalisedValue);
    void endGesture();
    bool isInGesture() const noexcept { return gestureDepth > 0; }

    juce::RangedAudioParameter& getParameter() const noexcept { return parameter; }

    // Shows a value stored from another thread; message thread. True when
    // there was one.
    bool showPendingValue();

private:
    void parameterValueChanged(int, float newValue) override;
    void parameterGestureChanged(int, bool) override {}
    void show(float normalisedValue);

    juce::SharedResourcePointer<ParameterBindingPoller> poller;
    juce::RangedAudioParameter& parameter;
    juce::UndoManager* undoManager;
    std::function<void(float)> showValue;
    std::atomic<float> latestValue{0.0f};
    std::atomic<bool> pending{false};
    int gestureDepth = 0;

    JUCE_DECLARE_NON_COPYABLE(ParameterBinding)
};

class SliderBinding : private juce::Slider::Listener
{
public:
    SliderBinding(juce::RangedAudioParameter& parameter, juce::Slider& slider,
                  juce::UndoManager* undoManager = nullptr);
    SliderBinding(juce::AudioProcessorValueTreeState& state, const juce::String& parameterID, juce::Slider& slider);
    ~SliderBinding() override;

    void sendInitialUpdate() { binding.sendInitialUpdate(); }

private:
    void show(float value);
    void sliderValueChanged(juce::Slider*) override;
    void sliderDragStarted(juce::Slider*) override;
    void sliderDragEnded(juce::Slider*) override;

    juce::Slider& slider;
    ParameterBinding binding;
    bool ignoreCallbacks = false;
    bool dragging = false;
};

class ButtonBinding : private juce::Button::Listener
{
public:
    ButtonBinding(juce::RangedAudioParameter& parameter, juce::Button& button,
                  juce::UndoManager* undoManager = nullptr);
    ButtonBinding(juce::AudioProcessorValueTreeState& state, const juce::String& parameterID, juce::Button& button);
    ~ButtonBinding() override;

    void sendInitialUpdate() { binding.sendInitialUpdate(); }

private:
    void show(float value);
    void buttonClicked(juce::Button*) override;

    juce::Button& button;
    ParameterBinding binding;
    bool ignoreCallbacks = false;
};

class ComboBoxBinding : private juce::ComboBox::Listener
{
public:
    ComboBoxBinding(juce::RangedAudioParameter& parameter, juce::ComboBox& comboBox,
                    juce::UndoManager* undoManager = nullptr);
    ComboBoxBinding(juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                    juce::ComboBox& comboBox);
    ~ComboBoxBinding() override;

    void sendInitialUpdate() { binding.sendInitialUpdate(); }

private:
    void show(float value);
    void comboBoxChanged(juce::ComboBox*) override;

    juce::ComboBox& comboBox;
    juce::RangedAudioParameter& parameter;
    ParameterBinding binding;
    bool ignoreCallbacks = false;
};
