#pragma once

// One of the two master level panels beside the pages: the master gain knob
// of the plug-in's input (kind 0) or output (kind 1), its caption, one meter
// in mono or two in stereo fed ten times a second, and a decibel scale.
//
// The channel-mode callback may come on any thread, a host's audio thread
// included, so it only stores an atomic flag; the message thread applies it
// at once when the change came from it, otherwise at the next timer tick.

#include "ui/shell/ParameterBindings.h"
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

#include "ui/look/Meters.h"
#include "ui/look/SliderLooks.h"
#include "ui/panels/ModulePage.h"

class KorvaneAudioProcessor;

class MasterLevelComponent : public juce::Component,
                             public juce::Timer,
                             private juce::AudioProcessorValueTreeState::Listener,
                             private juce::AsyncUpdater
{
public:
    MasterLevelComponent(int kind, int meterSourceIndex, const juce::String& parameterId, const juce::String& caption,
                         juce::AudioProcessorValueTreeState& parameters, KorvaneAudioProcessor& processor,
                         TooltipCallback tooltipCallback);
    ~MasterLevelComponent() override;

    const Gui::VerticalMeter& getMeter(int channel) const noexcept { return channel == 0 ? leftMeter : rightMeter; }
    juce::Slider& getKnob() noexcept { return knob; }
    const juce::Label& getCaption() const noexcept { return caption; }
    bool isStereo() const noexcept { return stereo; }

    // Applies a channel-mode change flagged by the callback.
    void applyPendingChanges();

    void paint(juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void parameterChanged(const juce::String& parameterId, float newValue) override;

private:
    void handleAsyncUpdate() override;

    // Declared first, so it goes after the knob that uses it.
    SlidersLnF knobLook;

    const int kind;
    const int meterSourceIndex;
    const juce::String parameterId;
    const juce::String channelModeId { "channelMode" };
    juce::AudioProcessorValueTreeState& parameters;
    KorvaneAudioProcessor& processor;
    TooltipCallback tooltipCallback;

    juce::Slider knob;
    juce::Label caption;
    Gui::VerticalMeter leftMeter, rightMeter;
    std::unique_ptr<SliderBinding> attachment;

    bool stereo = true;
    // -1 nothing pending, else 0 mono or 1 stereo; written on any thread.
    std::atomic<int> pendingStereo { -1 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MasterLevelComponent)
};
