#pragma once

// The page of one slot channel: its library browser across the top, the
// advanced column at the top right, and along the bottom the input knob, up
// to six tone knobs, the output knob, the module and tone-stack bypass
// switches and four level meters. Every control is bound to its parameter by
// an attachment; the page enables, shows and hides its controls from the
// channel's state and feeds its meters ten times a second while it shows.
//
// Parameter callbacks may come on any thread, a host's audio thread
// included, so they only store atomic flags; the message thread applies them
// at once when the change came from it, and otherwise at the page's next
// timer tick or when the page is shown again.

#include "ui/shell/ParameterBindings.h"
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "ui/look/ButtonLooks.h"
#include "ui/look/Meters.h"
#include "ui/look/SliderLooks.h"
#include "ui/panels/ModulePage.h"
#include "ui/panels/SlotBrowser.h"
#include "ui/panels/SlotPanelRules.h"

class KorvaneAudioProcessor;

class NamComponent : public ModulePage,
                     public juce::Timer,
                     private juce::AudioProcessorValueTreeState::Listener,
                     private juce::AsyncUpdater
{
public:
    NamComponent(int slot, int channel, int slotChannelIndex, int meterSourceIndex,
                 juce::AudioProcessorValueTreeState& parameters, KorvaneAudioProcessor& processor,
                 TooltipCallback tooltipCallback);
    ~NamComponent() override;

    //==========================================================================
    // What the main view asks of a page.

    // Runs the meter feed only while shown; showing also brings the page up
    // to date, opens the browser's tree at the current file and reports a
    // file the channel refused meanwhile (from a preset or a host's project).
    void setShowing(bool showing) override;
    // The slot channel now holds this file (a missing or empty one puts the
    // page back to its empty state): the browser shows it, and the page
    // switches between capture and impulse-response controls.
    void setLastFile(const juce::File& file) override;
    juce::File getCurrentFile() const override;
    // Empties the slot channel through the browser.
    void clearFile() override;

    //==========================================================================
    // Enabling and visibility.

    // Enables the controls for these values; any thread (the message thread
    // applies it).
    void setSlidersEnable(bool bypassed, bool eqBypassed, bool stereo, bool linked, bool isNam);
    // Shows or hides the advanced column's controls, then lays out again.
    void updateAdvancedVisibility(bool show);
    // Shows the meters that fit the channel mode and the link.
    void updateMeterVisibility();
    // Applies whatever the parameter callbacks have flagged since the last time.
    void applyPendingChanges();

    //==========================================================================
    // Captions and visibility of the knobs.

    // Sets them and lays the page out again.
    void setControlLabels(const SlotPanel::ControlLabels& labels);
    const SlotPanel::ControlLabels& getControlLabels() const noexcept { return controlLabels; }
    void loadDefaultEqSlidersConfig();

    //==========================================================================
    // The IR mode menu as its button shows it, and what its result does:
    // item r > 0 sets choice r - 1 inside a change gesture; 0 (dismissed)
    // changes nothing.
    juce::PopupMenu createIrModeMenu();
    void applyIrModeChoice(int result);

    // The flags as the page holds them now.
    SlotPanel::Flags getFlags() const noexcept;
    // Whether the advanced column is shown (the shared setting, once heard).
    bool isAdvancedShown() const noexcept { return advancedShown.load(); }
    bool isShowingPage() const noexcept { return showing; }
    int getSlotChannelIndex() const noexcept { return slotChannelIndex; }
    SlotBrowser& getBrowser() noexcept { return *browser; }

    void paint(juce::Graphics&) override;
    void resized() override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void timerCallback() override;
    void parameterChanged(const juce::String& parameterId, float newValue) override;

private:
    // The shared show-advanced-controls value changed (in any panel of this
    // instance); called on the message thread.
    class AdvValueListener : public juce::Value::Listener
    {
    public:
        explicit AdvValueListener(NamComponent& owner) : panel(owner) {}
        void valueChanged(juce::Value& value) override;

    private:
        NamComponent& panel;
    };

    enum PendingBits : std::uint32_t
    {
        linkPending = 1u << 0,
        channelModePending = 1u << 1,
        monoModePending = 1u << 2,
        bypassPending = 1u << 3,
        eqBypassPending = 1u << 4,
        irModePending = 1u << 5,
        enablePending = 1u << 6,
    };

    void handleAsyncUpdate() override;
    void flag(std::uint32_t bits) noexcept;
    void enablingPass(bool bypassed, bool eqBypassed, bool stereo, bool linked, bool isNam);
    void applyControlLabels();
    void showIrModeMenu();
    void onAdvancedButtonClicked();
    void bringBypassedChannelBack();
    // Tells the browser about a file the channel refused since the last time.
    void showLoadFailure();
    void feedMeters();
    bool readSharedAdvancedValue();
    bool isOn(const juce::String& parameterId) const;

public:
    //==========================================================================
    // The controls, public for tests and tools; only the page changes them.

    // One instance of each look the controls use; declared first, so they go last.
    SlidersLnF knobLook;
    BypassButtonLnF bypassLook;
    SliderLabelLnF labelLook;
    SlidersLnF_adv advancedLook;
    presetButtonsLnF irModeButtonLook;
    fileManagerButtonsLnF advancedButtonLook;
    menuLnF irModeMenuLook;

    juce::Slider inputKnob, outputKnob;
    juce::Label inputLabel, outputLabel;
    std::array<juce::Slider, SlotPanel::numToneKnobs> toneKnobs;
    std::array<juce::Label, SlotPanel::numToneKnobs> toneLabels;
    juce::TextButton moduleBypassButton { "NAM" }, toneBypassButton { "EQ" };
    juce::TextButton advancedButton { "A" };

    juce::Slider mixSlider, latencySlider, delaySlider, panSlider, lengthSlider;
    juce::Label mixLabel, latencyLabel, delayLabel, panLabel, lengthLabel;
    juce::TextButton irModeButton;
    juce::Label irModeLabel;
    juce::TextButton phaseButton { juce::CharPointer_UTF8("\xc3\x98") }, monoButton { "Mono" }, linkButton { "Link" };

    Gui::VerticalMeter inputLeftMeter, inputRightMeter, outputLeftMeter, outputRightMeter;

private:
    const int slot, channel, slotChannelIndex, meterSourceIndex;
    juce::AudioProcessorValueTreeState& parameters;
    KorvaneAudioProcessor& processor;
    TooltipCallback tooltipCallback;

    // "nam3" and "_ch1"; the identifiers the page follows, made once so the
    // callbacks compare without allocating.
    const juce::String prefix, suffix;
    const juce::String bypassId, bypassEqId, channelLinkId, monoModeId, modeId;
    const juce::String channelModeId { "channelMode" };

    juce::AudioParameterChoice* modeParameter = nullptr;
    std::atomic<float>* rawBypass = nullptr;

    // Alert windows and overlays without a look of their own draw with the
    // plug-in's alert look while any slot page exists.
    DefaultAlertLook alertLook;

    std::unique_ptr<SliderBinding> inputBinding, outputBinding;
    std::array<std::unique_ptr<SliderBinding>, SlotPanel::numToneKnobs> toneBindings;
    std::unique_ptr<SliderBinding> mixBinding, latencyBinding, delayBinding, panBinding;
    // The length bar reports only when released.
    std::unique_ptr<SliderBinding> lengthBinding;
    std::unique_ptr<ButtonBinding> phaseBinding, monoBinding, linkBinding, toneBypassBinding,
        moduleBypassBinding;

    std::unique_ptr<SlotBrowser> browser;
    juce::PopupMenu irModeMenu;
    AdvValueListener advValueListener { *this };

    SlotPanel::ControlLabels controlLabels;

    // Written by the parameter callbacks on any thread.
    std::atomic<bool> bypassed { false }, eqBypassed { false }, stereo { false }, linked { false },
        monoMode { false };
    // Message thread only, atomic so any thread may read them.
    std::atomic<bool> isNam { true }, advancedShown { false };
    std::atomic<std::uint32_t> pending { 0 };
    // The five values of the last setSlidersEnable call, one bit each.
    std::atomic<std::uint32_t> pendingEnableValues { 0 };

    SlotPanel::Enabled lastEnabled;
    bool showing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NamComponent)
};
