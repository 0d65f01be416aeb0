#pragma once

// The global equaliser's page: the response and spectrum display with one
// draggable point per band, the selected band's editor docked at the bottom,
// the "EQ" switch, "Clear" and the hidden "Copy XML". It owns no audio state:
// every control acts on the equaliser's parameters.

#include "ui/shell/ParameterBindings.h"
#include <functional>
#include <memory>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/look/ButtonLooks.h"
#include "ui/panels/BandEditorComponent.h"
#include "ui/panels/EQBandPointComponent.h"
#include "ui/panels/EQCurveDisplayComponent.h"
#include "ui/panels/ModulePage.h"

class KorvaneAudioProcessor;

class ParametricEQEditorComponent : public ModulePage
{
public:
    ParametricEQEditorComponent(int index, juce::AudioProcessorValueTreeState& tree, KorvaneAudioProcessor& processor,
                                int numBands, TooltipCallback tooltipCallback);
    ~ParametricEQEditorComponent() override;

    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void paint(juce::Graphics&) override {}
    void resized() override;

    // The main view shows and hides the page; the display refreshes only
    // while it is on screen.
    void setShowing(bool showing) override;
    // The response for the module tile, up to date.
    juce::Path getNormalisedResponseCurve() override;

    // Builds the band points and band editors again, nothing selected.
    void createControls();
    // The bands as an equaliser control configuration ("EQConfig" XML text).
    juce::String generateEQConfigXMLString() const;
    // Every band parameter back to its default; the equaliser's bypass and the
    // selection stay.
    void clearBands();
    // Selects band b (its point highlighted, its editor shown), or none with -1.
    void selectBand(int b);
    int getSelectedBand() const noexcept { return selectedBand; }

    EQCurveDisplayComponent& getDisplay() noexcept { return *display; }
    int getNumBands() const noexcept { return numBands; }
    EQBandPointComponent& getBandPoint(int b) noexcept { return *bandPoints[(size_t) b]; }
    BandEditorComponent& getBandEditor(int b) noexcept { return *bandEditors[(size_t) b]; }
    juce::TextButton& getEqSwitch() noexcept { return eqSwitch; }
    juce::TextButton& getClearButton() noexcept { return clearButton; }
    juce::TextButton& getCopyButton() noexcept { return copyButton; }

private:
    void visibilityChanged() override;
    // Applies what changed off the message thread while the page shows.
    void syncControls();
    juce::Rectangle<float> getDisplayArea() const;

    const int index;
    juce::AudioProcessorValueTreeState& tree;
    KorvaneAudioProcessor& processor;
    const int numBands;
    TooltipCallback tooltipCallback;

    BypassButtonLnF switchLook;
    fileManagerButtonsLnF buttonLook;
    juce::TextButton clearButton { "Clear" };
    juce::TextButton copyButton { "Copy XML" };
    juce::TextButton eqSwitch { "EQ" };
    std::unique_ptr<ButtonBinding> eqBinding;
    std::vector<std::unique_ptr<EQBandPointComponent>> bandPoints;
    std::vector<std::unique_ptr<BandEditorComponent>> bandEditors;
    int selectedBand = -1;
    std::unique_ptr<EQCurveDisplayComponent> display;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ParametricEQEditorComponent)
};
