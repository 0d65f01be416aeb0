#pragma once

// Binds a slider that reports its value only when released
// (setChangeNotificationOnlyOnRelease) to a parameter. Such a slider sends
// its new value after the drag has ended, later, from the message loop;
// JUCE's slider attachment has closed the change gesture by then, so a host
// would record the change outside any gesture. This attachment hands the
// parameter the value the drag ended at before it closes the gesture.
// Otherwise it behaves as JUCE's: range, value texts, double-click default,
// and the slider follows the parameter.

#include <juce_audio_processors/juce_audio_processors.h>

class ReleaseSliderAttachment : private juce::Slider::Listener
{
public:
    ReleaseSliderAttachment(juce::RangedAudioParameter& parameter, juce::Slider& slider,
                            juce::UndoManager* undoManager = nullptr);
    ~ReleaseSliderAttachment() override;

private:
    void setSliderValue(float newValue);
    void sliderValueChanged(juce::Slider*) override;
    void sliderDragStarted(juce::Slider*) override;
    void sliderDragEnded(juce::Slider*) override;

    juce::Slider& slider;
    juce::ParameterAttachment attachment;
    bool ignoreCallbacks = false;

    JUCE_DECLARE_NON_COPYABLE(ReleaseSliderAttachment)
};
