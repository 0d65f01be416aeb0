#pragma once

// The preferences page as far as the editor needs it today: its title, the
// UI scale field the editor keeps up to date, Close, and the three callbacks
// the editor installs. The settings themselves are edited here later.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include "ui/shell/ShellLooks.h"

class KorvaneAudioProcessor;

class PreferencesComponent : public juce::Component
{
public:
    PreferencesComponent(KorvaneAudioProcessor& processor, juce::PropertiesFile& settings);
    ~PreferencesComponent() override;

    // Set by the editor.
    std::function<void(juce::String)> tooltipCallback;
    std::function<void()> closeCallback;
    std::function<void()> settingsSavedCallback;

    // The applied scale as a whole percentage, written without notification.
    void setScalePercentText(const juce::String& text);
    juce::String getScalePercentText() const { return scaleEditor.getText(); }

    juce::Button& getCloseButton() noexcept { return closeButton; }

    void paint(juce::Graphics&) override;
    void resized() override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;

private:
    KorvaneAudioProcessor& processor;
    ShellLooks::PageControlsLook look;
    juce::PropertiesFile& settings;
    juce::Label title;
    juce::Label scaleLabel;
    juce::TextEditor scaleEditor;
    juce::Label percentLabel;
    juce::TextButton closeButton { "Close" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PreferencesComponent)
};
