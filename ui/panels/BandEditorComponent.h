#pragma once

// The editor of one global-equaliser band, docked at the bottom of the
// equaliser page while its band is selected: band switch, type menu and the
// frequency, gain and Q knobs.

#include "ui/shell/ParameterBindings.h"
#include <atomic>
#include <functional>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/look/ButtonLooks.h"
#include "ui/look/SliderLooks.h"

class BandEditorComponent : public juce::Component, private juce::AudioProcessorValueTreeState::Listener
{
public:
    BandEditorComponent(int index, int band, juce::AudioProcessorValueTreeState& tree);
    ~BandEditorComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // Called by the close button; the page sets it.
    std::function<void()> onClose;

    // The type menu's result: an item ID (choice index + 1) or 0 when dismissed.
    void applyTypeMenuResult(int result);
    // Applies a type change that arrived off the message thread.
    void syncWithParameters();

    juce::TextButton& getTypeButton() noexcept { return typeButton; }
    juce::TextButton& getBandSwitch() noexcept { return bandSwitch; }
    juce::Slider& getKnob(int k) noexcept { return *knobs[(size_t) k]; }
    juce::Label& getCaption(int k) noexcept { return *captions[(size_t) k]; }

private:
    void parameterChanged(const juce::String& parameterID, float newValue) override;
    void showTypeMenu();
    void refreshTypeText();

    SlidersLnF knobLook;
    SliderLabelLnF captionLook;
    BypassButtonLnF switchLook;
    presetButtonsLnF typeButtonLook;
    menuLnF menuLook;

    juce::AudioProcessorValueTreeState& tree;
    const int band;
    const juce::String typeId;
    juce::AudioParameterChoice* typeParameter = nullptr;

    juce::TextButton typeButton;
    juce::PopupMenu typeMenu;
    std::array<std::unique_ptr<juce::Slider>, 3> knobs;
    std::array<std::unique_ptr<juce::Label>, 3> captions;
    juce::TextButton bandSwitch { "BAND" };
    juce::TextButton closeButton { "X" };
    std::array<std::unique_ptr<SliderBinding>, 3> knobBindings;
    std::unique_ptr<ButtonBinding> switchBinding;

    std::atomic<bool> typeChanged { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BandEditorComponent)
};
