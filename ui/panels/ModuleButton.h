#pragma once

// A tile of the main view's module strip: selects its module's page, shows
// whether the module is bypassed and carries the module's bypass switch and,
// on slot tiles, a clear button. The main view feeds it its state.

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

#include "ui/panels/ModulePage.h"

// The module's on/off switch: toggled on means the module is active.
class BypassSwitch : public juce::Button
{
public:
    BypassSwitch();
    void paintButton(juce::Graphics&, bool isHighlighted, bool isDown) override;
};

class ModuleButton : public juce::TextButton
{
public:
    ModuleButton(const juce::String& name, const juce::String& bypassParameterId, int moduleIndex,
                 juce::AudioProcessorValueTreeState& parameters, std::function<void(int)> onSelect,
                 std::function<void(int)> onClear);
    ~ModuleButton() override;

    int getModuleIndex() const noexcept { return moduleIndex; }
    const juce::String& getBypassParameterId() const noexcept { return bypassParameterId; }
    bool isSlotTile() const noexcept { return moduleIndex >= 0 && moduleIndex < 10; }

    // Shows the file a slot channel holds: its name, "Missing file", or
    // nothing for an empty channel.
    void loadThumbnailFromFile(const juce::File& file);

    void paintButton(juce::Graphics&, bool isHighlighted, bool isDown) override;
    void resized() override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;

    // Set by the main view after construction.
    TooltipCallback tooltipCallback;

    // State written by the main view.
    bool selected = false;
    bool bypassed = false;
    float tunerCents = 0.0f;
    juce::String tunerNote { "C0" };
    juce::Path curve;

    juce::TextButton clearButton { "x" };
    BypassSwitch bypassSwitch;

private:
    void toggleBypass();

    const int moduleIndex;
    const juce::String bypassParameterId;
    juce::AudioProcessorValueTreeState& parameters;
    std::function<void(int)> onSelect;
    std::function<void(int)> onClear;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ModuleButton)
};
