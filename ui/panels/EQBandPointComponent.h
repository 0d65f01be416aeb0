#pragma once

// One band of the global equaliser as a numbered dot over the response
// display: dragging sets frequency and gain, the wheel sets Q, a right click
// switches the band's bypass and a left click selects or deselects the band.

#include <atomic>
#include <functional>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

class EQBandPointComponent : public juce::Component,
                             public juce::SettableTooltipClient,
                             private juce::AudioProcessorValueTreeState::Listener
{
public:
    EQBandPointComponent(int band, juce::AudioProcessorValueTreeState& tree,
                         std::function<juce::Rectangle<float>()> getDisplayArea, std::function<void(int)> onSelect);
    ~EQBandPointComponent() override;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint(juce::Graphics& g) override;
    void resized() override {}

    // Places the point from the band's frequency and gain.
    void updatePosition();
    // Applies parameter changes that arrived off the message thread.
    void syncWithParameters();

    int getBand() const noexcept { return band; }
    bool isBandBypassed() const;

    bool selected = false;

private:
    void parameterChanged(const juce::String& parameterID, float newValue) override;
    void setWithGesture(juce::RangedAudioParameter* parameter, float normalised);
    void endDrag();

    const int band;
    juce::AudioProcessorValueTreeState& tree;
    const juce::String prefix, frequencyId, gainId, qId, bypassId;
    juce::RangedAudioParameter* frequency = nullptr;
    juce::RangedAudioParameter* gain = nullptr;
    juce::RangedAudioParameter* q = nullptr;
    juce::RangedAudioParameter* bypass = nullptr;
    std::function<juce::Rectangle<float>()> getDisplayArea;
    std::function<void(int)> onSelect;

    bool dragging = false;
    std::atomic<bool> needsPlacing { false };
    std::atomic<bool> needsRepaint { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EQBandPointComponent)
};
