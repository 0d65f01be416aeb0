/*
 * Builds one channel's page of a slot: level knobs with meters, tone-band knobs, bypass switches,
 * a file browser and a column of advanced controls, each bound to a parameter of the plugin's
 * tree. Parameter changes may arrive on any thread, so parameterChanged only stores atomic flags
 * and sets pending bits. applyPendingChanges turns those bits into enabling and visibility passes
 * on the message thread; it runs from the async update, from the 10 Hz timer or when the page
 * starts showing. setLastFile decides whether the channel is treated as a NAM model or an IR, and
 * which captions and bands show. resized then places only what those passes left visible.
 */
#include "ui/panels/NamComponent.h"

#include "engine/PluginProcessor.h"
#include "state/PluginParameters.h"
#include "ui/look/Theme.h"
#include "ui/panels/SlotControlConfig.h"
#include "ui/shell/ShellLooks.h"

namespace
{
// Fill colours of the module and tone bypass switches for the off and on states, applied in
// setUpBypass.
const juce::Colour bypassButtonColour { 0xff444444 };
const juce::Colour bypassButtonOnColour { 0xff111111 };

// Texts the constructor hands to each control's tooltip; mouseEnter forwards them to the main
// view's tooltip bar.
constexpr const char* inputTooltip = "Input level before processing.";
constexpr const char* outputTooltip = "Output level after processing.";
constexpr const char* toneTooltip = "This is the gain control for the current filter band.";
constexpr const char* moduleBypassTooltip = "Bypass module.";
constexpr const char* toneBypassTooltip = "Bypass EQ filters. Filters are applied after NAM/IR processing.";
constexpr const char* advancedTooltip = "Toggle view of advanced controls.";
constexpr const char* mixTooltip = "Blend between dry and wet signal. Dry signal is not affected by input, output, "
                                   "phase and filter controls.";
constexpr const char* latencyTooltip =
    "This control ads a delay (in samples) to the dry signal in order to compensate NAM model latency and avoid "
    "comb filtering when mixing both signals. This delay is reported to the DAW so it can compensate. Also this "
    "control is hidden when not working with NAM.";
constexpr const char* delayTooltip = "This control ads a delay (in ms) to the signal after the dry/wet mix.";
constexpr const char* panTooltip = "Stereo pan position of processed output. This control is hidden if global "
                                   "channel mode is mono or if channels are linked.";
constexpr const char* lengthTooltip =
    "Scale IR file to adjust effect length. This process is a raw resampling the file, so changes in frequency are "
    "expected. This control is not intended for realtime use. Also it is hidden when not working with IR.";
constexpr const char* irModeTooltip = "Select IR processing mode: low latency or efficient. This parameter is always "
                                      "linked between L and R channels of the module. Also it is disabled when not "
                                      "working with IR.";
constexpr const char* phaseTooltip = "Invert the phase of processed output.";
constexpr const char* monoTooltip =
    "Forces current module to process mono in a stereo context. This control is hidden if global channel mode is mono.";
constexpr const char* linkTooltip =
    "Links and unlinks Left and Right channels. This control is hidden if global channel mode is mono.";

// Packs the five enabling flags into one word so setSlidersEnable can pass them across threads in
// a single atomic store: value 1 is bypassed, 2 eq bypassed, 4 stereo, 8 linked, 16 NAM. Example:
// bypassed and stereo only give 1 | 4 = 5, which applyPendingChanges unpacks with the same masks.
constexpr std::uint32_t packEnable(bool bypassed, bool eqBypassed, bool stereo, bool linked, bool isNam) noexcept
{
    return (bypassed ? 1u : 0u) | (eqBypassed ? 2u : 0u) | (stereo ? 4u : 0u) | (linked ? 8u : 0u)
           | (isNam ? 16u : 0u);
}

// Gives a caption label its text, centring and look in one step, without sending a change
// notification.
void setCaption(juce::Label& label, const juce::String& text, juce::LookAndFeel& look)
{
    label.setText(text, juce::dontSendNotification);
    label.setJustificationType(juce::Justification::centred);
    label.setLookAndFeel(&look);
}

// Shows or hides a control together with its label; enableBoth does the same for enabling.
void setBoth(juce::Component& a, juce::Component& b, bool visible)
{
    a.setVisible(visible);
    b.setVisible(visible);
}

void enableBoth(juce::Component& a, juce::Component& b, bool enabled)
{
    a.setEnabled(enabled);
    b.setEnabled(enabled);
}
} // namespace

// Builds every control, binds it to its parameter and registers for the parameters whose changes
// alter enabling or visibility. IDs are prefix + name + suffix: slot 3, channel 1 gives
// nam3_inputLevel_ch1. Link, mono mode and IR mode carry no channel suffix, so both channels of a
// slot share them.
NamComponent::NamComponent(int slotIndex, int channelIndex, int slotChannel, int meterSource,
                           juce::AudioProcessorValueTreeState& tree, KorvaneAudioProcessor& owner,
                           TooltipCallback tooltip)
    : slot(slotIndex),
      channel(channelIndex),
      slotChannelIndex(slotChannel),
      meterSourceIndex(meterSource),
      parameters(tree),
      processor(owner),
      tooltipCallback(std::move(tooltip)),
      prefix("nam" + juce::String(slotIndex)),
      suffix("_ch" + juce::String(channelIndex)),
      bypassId(prefix + "_bypass" + suffix),
      bypassEqId(prefix + "_bypassEq" + suffix),
      channelLinkId(prefix + "_channelLink"),
      monoModeId(prefix + "_monoMode"),
      modeId(prefix + "_mode")
{
    // Rotary knob with a text box below, bound to the parameter prefix + word + suffix.
    auto setUpKnob = [this](juce::Slider& knob, juce::Label& label, const juce::String& caption, const char* word,
                            std::unique_ptr<SliderBinding>& attachment) {
        knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
        knob.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 60, 15);
        knob.setLookAndFeel(&knobLook);
        setCaption(label, caption, labelLook);
        attachment = std::make_unique<SliderBinding>(parameters, prefix + word + suffix, knob);
    };
    // Horizontal advanced bar with its caption. Binding is left to attach, because the length bar
    // binds to its parameter differently.
    auto setUpBar = [this](juce::Slider& bar, juce::Label& label, const juce::String& caption) {
        bar.setSliderStyle(juce::Slider::LinearHorizontal);
        bar.setTextBoxStyle(juce::Slider::TextBoxLeft, false, 60, 15);
        bar.setLookAndFeel(&advancedLook);
        setCaption(label, caption, labelLook);
        label.setColour(juce::Label::textColourId, Palette::text);
    };
    auto attach = [this](juce::Slider& bar, const char* word, std::unique_ptr<SliderBinding>& attachment) {
        attachment = std::make_unique<SliderBinding>(parameters, prefix + word + suffix, bar);
    };
    auto setUpSwitch = [this](juce::TextButton& button, const juce::String& id,
                              std::unique_ptr<ButtonBinding>& attachment) {
        button.setClickingTogglesState(true);
        button.setLookAndFeel(&advancedLook);
        attachment = std::make_unique<ButtonBinding>(parameters, id, button);
    };
    // Bypass switches toggle on click and take their own colours and look for the off and on
    // states.
    auto setUpBypass = [this](juce::TextButton& button, const juce::String& id,
                              std::unique_ptr<ButtonBinding>& attachment) {
        button.setClickingTogglesState(true);
        button.setColour(juce::TextButton::buttonColourId, bypassButtonColour);
        button.setColour(juce::TextButton::buttonOnColourId, bypassButtonOnColour);
        button.setLookAndFeel(&bypassLook);
        attachment = std::make_unique<ButtonBinding>(parameters, id, button);
    };

    setUpKnob(inputKnob, inputLabel, "Input", "_inputLevel", inputBinding);
    setUpKnob(outputKnob, outputLabel, "Output", "_outputLevel", outputBinding);
    setUpBar(mixSlider, mixLabel, "Mix");
    attach(mixSlider, "_mix", mixBinding);
    setUpBar(latencySlider, latencyLabel, "Model Latency");
    attach(latencySlider, "_latency", latencyBinding);
    setUpBar(delaySlider, delayLabel, "Delay");
    attach(delaySlider, "_delay", delayBinding);
    // The look draws the pan bar from the centre by this ID.
    panSlider.setName("panSlider");
    panSlider.setComponentID("panSlider");
    setUpBar(panSlider, panLabel, "Pan");
    attach(panSlider, "_pan", panBinding);
    // Every new length restretches the impulse response: only on release.
    lengthSlider.setChangeNotificationOnlyOnRelease(true);
    setUpBar(lengthSlider, lengthLabel, "Length");
    // The length bar binds to the parameter object itself, and only if that parameter exists;
    // otherwise the bar stays unbound.
    if (auto* length = parameters.getParameter(prefix + "_lengthFactor" + suffix))
        lengthBinding = std::make_unique<SliderBinding>(*length, lengthSlider);

    // Null when the mode parameter is missing or is not a choice parameter. Every later use checks
    // for that, which leaves the IR mode button blank and its menu empty.
    modeParameter = dynamic_cast<juce::AudioParameterChoice*>(parameters.getParameter(modeId));
    irModeButton.setComponentID("popupMenu");
    irModeButton.setLookAndFeel(&irModeButtonLook);
    irModeButton.setButtonText(modeParameter != nullptr ? modeParameter->getCurrentChoiceName() : juce::String());
    irModeButton.onClick = [this] { showIrModeMenu(); };
    setCaption(irModeLabel, "IR Mode", labelLook);
    irModeLabel.setColour(juce::Label::textColourId, Palette::text);
    irModeMenu.setLookAndFeel(&irModeMenuLook);

    setUpSwitch(phaseButton, prefix + "_phase" + suffix, phaseBinding);
    setUpSwitch(monoButton, monoModeId, monoBinding);
    setUpSwitch(linkButton, channelLinkId, linkBinding);

    // Each tone knob binds to the ID that PluginParameters::toneBandId builds for this slot, band
    // and channel. Captions start from the initial band names until a file's configuration
    // replaces them.
    for (int band = 0; band < SlotPanel::numToneKnobs; ++band)
    {
        auto& knob = toneKnobs[(size_t) band];
        knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
        knob.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 60, 15);
        knob.setLookAndFeel(&knobLook);
        setCaption(toneLabels[(size_t) band], SlotPanel::initialBandCaption(band), labelLook);
        toneBindings[(size_t) band] = std::make_unique<SliderBinding>(
            parameters, PluginParameters::toneBandId(slot, band, channel), knob);
    }
    setUpBypass(toneBypassButton, bypassEqId, toneBypassBinding);
    setUpBypass(moduleBypassButton, bypassId, moduleBypassBinding);

    // Raw value of the bypass parameter, which feedMeters reads on each tick without waiting for
    // the listener flags.
    rawBypass = parameters.getRawParameterValue(bypassId);
    // Seeds the atomic flags from the current parameter values, since listeners only report
    // changes made later.
    bypassed = isOn(bypassId);
    eqBypassed = isOn(bypassEqId);
    stereo = isOn(channelModeId);
    linked = isOn(channelLinkId);
    monoMode = isOn(monoModeId);
    // Each of these six IDs feeds parameterChanged; the destructor removes the same six.
    for (const auto* id : { &modeId, &monoModeId, &channelLinkId, &channelModeId, &bypassEqId, &bypassId })
        parameters.addParameterListener(*id, this);

    // The browser reads and loads the slot channel through the processor, and its tooltips go to
    // the same callback as the page's own controls.
    SlotBrowser::Callbacks callbacks;
    callbacks.getPath = [&owner, slotChannel] { return slotPathToShow(owner, slotChannel); };
    callbacks.onLoad = [&owner, slotChannel](const juce::String& path) { owner.setModelForSlot(slotChannel, path); };
    callbacks.fileWildcard = slotFileWildcard;
    callbacks.onTooltip = [this](const juce::String& text) {
        if (tooltipCallback)
            tooltipCallback(text);
    };
    browser = createSlotBrowser(processor, std::move(callbacks));
    // Unbypasses the channel before a file picked from the tree loads.
    browser->onBeforeTreeLoad = [this] { bringBypassedChannelBack(); };
    addAndMakeVisible(*browser);

    advancedButton.setComponentID("advancedButton");
    advancedButton.setClickingTogglesState(true);
    advancedButton.setLookAndFeel(&advancedButtonLook);
    // The toggle state shares the processor's Value, so every page's advanced button shows the
    // same state; advValueListener reacts when another page changes it.
    advancedButton.getToggleStateValue().referTo(processor.getShowAdvancedControlsValue());
    advancedButton.onClick = [this] { onAdvancedButtonClicked(); };

    for (auto* c : std::initializer_list<juce::Component*> {
             &inputKnob, &inputLabel, &outputKnob, &outputLabel, &moduleBypassButton, &toneBypassButton,
             &advancedButton, &mixSlider, &mixLabel, &latencySlider, &latencyLabel, &delaySlider, &delayLabel,
             &panSlider, &panLabel, &lengthSlider, &lengthLabel, &irModeButton, &irModeLabel, &phaseButton,
             &monoButton, &linkButton })
        addAndMakeVisible(c);
    for (int band = 0; band < SlotPanel::numToneKnobs; ++band)
    {
        addAndMakeVisible(toneKnobs[(size_t) band]);
        addAndMakeVisible(toneLabels[(size_t) band]);
    }
    processor.getShowAdvancedControlsValue().addListener(&advValueListener);

    // Each control gets its text and routes its mouse enter and exit events, including those of
    // its children, to this page's mouseEnter and mouseExit.
    const std::pair<juce::SettableTooltipClient*, const char*> tooltips[] = {
        { &inputKnob, inputTooltip },       { &outputKnob, outputTooltip },
        { &moduleBypassButton, moduleBypassTooltip }, { &toneBypassButton, toneBypassTooltip },
        { &advancedButton, advancedTooltip }, { &mixSlider, mixTooltip },
        { &latencySlider, latencyTooltip }, { &delaySlider, delayTooltip },
        { &panSlider, panTooltip },         { &lengthSlider, lengthTooltip },
        { &irModeButton, irModeTooltip },   { &phaseButton, phaseTooltip },
        { &monoButton, monoTooltip },       { &linkButton, linkTooltip },
    };
    for (const auto& [client, text] : tooltips)
    {
        client->setTooltip(text);
        dynamic_cast<juce::Component*>(client)->addMouseListener(this, true);
    }
    for (auto& knob : toneKnobs)
    {
        knob.setTooltip(toneTooltip);
        knob.addMouseListener(this, true);
    }

    // All four meters take the palette's colours; updateMeterVisibility decides which of them
    // show, by stereo, link and channel.
    for (auto* meter : { &inputLeftMeter, &inputRightMeter, &outputLeftMeter, &outputRightMeter })
    {
        addAndMakeVisible(meter);
        meter->backgroundColour = Palette::panel;
        meter->levelColour = Palette::outline;
        meter->scaleColour = Palette::window;
        meter->lampLitColour = Palette::outline;
        meter->lampUnlitColour = Palette::panel;
    }

    // Everything in place before the first paint: the flags' enabling pass,
    // the advanced column, the meters and the current file.
    setSlidersEnable(bypassed, eqBypassed, stereo, linked, isNam);
    applyPendingChanges();
    updateMeterVisibility();
    // setLastFile sets isNam from the file and queues a further enabling pass, which the second
    // applyPendingChanges runs at once.
    setLastFile(browser->currentFile);
    applyPendingChanges();
    resized();
}

// Listeners go first, so no parameter or Value change reaches a half-destroyed page; then the
// timer and any posted async update are stopped. Each control drops its look before the look
// objects are destroyed, as JUCE requires of a LookAndFeel still in use.
NamComponent::~NamComponent()
{
    for (const auto* id : { &channelLinkId, &channelModeId, &bypassEqId, &bypassId, &modeId, &monoModeId })
        parameters.removeParameterListener(*id, this);
    processor.getShowAdvancedControlsValue().removeListener(&advValueListener);
    stopTimer();
    cancelPendingUpdate();

    for (auto* c : std::initializer_list<juce::Component*> {
             &inputKnob, &inputLabel, &outputKnob, &outputLabel, &moduleBypassButton, &toneBypassButton,
             &advancedButton, &mixSlider, &mixLabel, &latencySlider, &latencyLabel, &delaySlider, &delayLabel,
             &panSlider, &panLabel, &lengthSlider, &lengthLabel, &irModeButton, &irModeLabel, &phaseButton,
             &monoButton, &linkButton })
        c->setLookAndFeel(nullptr);
    for (int band = 0; band < SlotPanel::numToneKnobs; ++band)
    {
        toneKnobs[(size_t) band].setLookAndFeel(nullptr);
        toneLabels[(size_t) band].setLookAndFeel(nullptr);
    }
    irModeMenu.setLookAndFeel(nullptr);
}

// A missing parameter counts as off; otherwise on means a normalised value above 0.5.
bool NamComponent::isOn(const juce::String& parameterId) const
{
    auto* parameter = parameters.getParameter(parameterId);
    return parameter != nullptr && parameter->getValue() > 0.5f;
}

// Snapshot of the six flags for other code; each flag is loaded separately.
SlotPanel::Flags NamComponent::getFlags() const noexcept
{
    return { bypassed.load(), eqBypassed.load(), stereo.load(), linked.load(), monoMode.load(), isNam.load() };
}

// Reads the show-advanced state that every page shares through the processor.
bool NamComponent::readSharedAdvancedValue()
{
    return static_cast<bool>(processor.getShowAdvancedControlsValue().getValue());
}

//==============================================================================
void NamComponent::setShowing(bool shouldShow)
{
    // Hiding stops the timer, so flags set by other threads wait in pending until the page shows
    // again. Showing applies them first, then reveals the file, reports load failures, fills the
    // meters and restarts the 10 Hz timer.
    showing = shouldShow;
    browser->setShowing(shouldShow);
    if (! shouldShow)
    {
        stopTimer();
        return;
    }
    applyPendingChanges();
    browser->revealCurrentFileInTree();
    showLoadFailure();
    feedMeters();
    startTimerHz(10);
}

juce::File NamComponent::getCurrentFile() const
{
    return browser->currentFile;
}

void NamComponent::clearFile()
{
    browser->clearFile();
}

// Records the file the slot channel now holds and sets up the page for it. An empty path, or a
// file no longer on disk, is treated as NAM with default captions.
void NamComponent::setLastFile(const juce::File& file)
{
    browser->currentFile = file;
    browser->reloadHeavyData();
    browser->revealCurrentFileInTree();
    browser->updateFileLabelAndImage();

    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
    {
        isNam = true;
        loadDefaultEqSlidersConfig();
        repaint();
        setSlidersEnable(bypassed, eqBypassed, stereo, linked, true);
        return;
    }

    // An extension for which isNamForExtension gives no answer keeps the previous mode.
    if (const auto mode = SlotPanel::isNamForExtension(file.getFileExtension()))
        isNam = *mode;
    setSlidersEnable(bypassed, eqBypassed, stereo, linked, isNam);

    // The engine read the file's control configuration when it loaded it.
    const auto& dsp = processor.getSlot(slot);
    // Captions and band visibility come from the file's own configuration when the engine took it
    // from the file, and from the defaults otherwise.
    if (SlotPanel::isConfigFromFile(dsp.getConfigSource(channel)))
        setControlLabels(SlotPanel::controlLabelsFor(dsp.getControlConfig(channel)));
    else
        loadDefaultEqSlidersConfig();
    repaint();
}

// A default-constructed ControlLabels gives the default captions and band visibility.
void NamComponent::loadDefaultEqSlidersConfig()
{
    setControlLabels(SlotPanel::ControlLabels {});
}

void NamComponent::setControlLabels(const SlotPanel::ControlLabels& labels)
{
    controlLabels = labels;
    applyControlLabels();
}

// Shows or hides each band knob with its label and sets every caption, then lays the page out
// again so the visible bands are packed together.
void NamComponent::applyControlLabels()
{
    for (int band = 0; band < SlotPanel::numToneKnobs; ++band)
    {
        setBoth(toneKnobs[(size_t) band], toneLabels[(size_t) band], controlLabels.bandVisible[(size_t) band]);
        toneLabels[(size_t) band].setText(controlLabels.bandCaption[(size_t) band], juce::sendNotification);
    }
    inputLabel.setText(controlLabels.inputCaption, juce::sendNotification);
    setBoth(inputKnob, inputLabel, controlLabels.inputVisible);
    outputLabel.setText(controlLabels.outputCaption, juce::sendNotification);
    setBoth(outputKnob, outputLabel, controlLabels.outputVisible);
    resized();
}

//==============================================================================
void NamComponent::setSlidersEnable(bool isBypassed, bool isEqBypassed, bool isStereo, bool isLinked, bool nam)
{
    // May run on any thread: the values travel packed in one atomic, and enablePending tells
    // applyPendingChanges to unpack them.
    pendingEnableValues.store(packEnable(isBypassed, isEqBypassed, isStereo, isLinked, nam), std::memory_order_relaxed);
    flag(enablePending);
}

void NamComponent::enablingPass(bool isBypassed, bool isEqBypassed, bool isStereo, bool isLinked, bool nam)
{
    // Works out which controls are enabled from the five flags and keeps the result for
    // updateAdvancedVisibility, which needs it for the link button.
    const auto e = SlotPanel::enabledControls(isBypassed, isEqBypassed, isStereo, isLinked, nam);
    lastEnabled = e;

    enableBoth(inputKnob, inputLabel, e.levels);
    enableBoth(outputKnob, outputLabel, e.levels);
    toneBypassButton.setEnabled(e.levels);
    for (int band = 0; band < SlotPanel::numToneKnobs; ++band)
        enableBoth(toneKnobs[(size_t) band], toneLabels[(size_t) band], e.toneKnobs);
    enableBoth(mixSlider, mixLabel, e.mixPhaseDelay);
    phaseButton.setEnabled(e.mixPhaseDelay);
    enableBoth(delaySlider, delayLabel, e.mixPhaseDelay);
    monoButton.setEnabled(e.monoAndLink);
    linkButton.setEnabled(e.monoAndLink);
    enableBoth(panSlider, panLabel, e.pan);
    enableBoth(latencySlider, latencyLabel, e.latency);
    enableBoth(lengthSlider, lengthLabel, e.lengthAndIrMode);
    enableBoth(irModeButton, irModeLabel, e.lengthAndIrMode);

    // The browser's folder image depends on the bypass state, so a folder image already on show is
    // redrawn.
    browser->slotBypassed = isBypassed;
    if (browser->isFolderImageShown())
        browser->updateFileLabelAndImage();

    // Ends with a visibility pass, so enabling and visibility agree after each flag change.
    advancedShown = readSharedAdvancedValue();
    updateAdvancedVisibility(advancedShown);
}

void NamComponent::updateAdvancedVisibility(bool show)
{
    advancedShown = show;
    const bool mono = monoMode.load();
    // The advanced column's visibility follows the shared toggle plus stereo, link, mono mode and
    // NAM versus IR.
    const auto v = SlotPanel::advancedVisibility(show, stereo, linked, mono, isNam);

    phaseButton.setVisible(v.phase);
    setBoth(mixSlider, mixLabel, v.mix);
    setBoth(delaySlider, delayLabel, v.delay);
    linkButton.setVisible(v.link);
    // Link enabling also depends on whether advanced controls show and on mono mode. It is
    // recomputed here from the last enabling pass, and this overrides what enablingPass set.
    linkButton.setEnabled(SlotPanel::linkEnabled(lastEnabled, show, mono));
    monoButton.setVisible(v.mono);
    setBoth(panSlider, panLabel, v.pan);
    setBoth(latencySlider, latencyLabel, v.latency);
    setBoth(irModeButton, irModeLabel, v.irMode);
    setBoth(lengthSlider, lengthLabel, v.length);

    // Layout reads the visibility just set, so resized has to come after it.
    resized();
    repaint();
}

void NamComponent::updateMeterVisibility()
{
    // Meters follow stereo, link and which channel this page shows.
    const auto m = SlotPanel::meterVisibility(stereo, linked, channel);
    inputLeftMeter.setVisible(m.inputLeft);
    inputRightMeter.setVisible(m.inputRight);
    outputLeftMeter.setVisible(m.outputLeft);
    outputRightMeter.setVisible(m.outputRight);
}

//==============================================================================
void NamComponent::parameterChanged(const juce::String& id, float value)
{
    // May run on any thread, so it only stores the new on/off value in its atomic flag and marks
    // the matching pending bit. The IR mode change stores nothing, because the button text is read
    // from the parameter itself.
    const bool on = value > 0.5f;
    if (id == channelLinkId)
    {
        linked = on;
        flag(linkPending);
    }
    else if (id == channelModeId)
    {
        stereo = on;
        flag(channelModePending);
    }
    else if (id == monoModeId)
    {
        monoMode = on;
        flag(monoModePending);
    }
    else if (id == bypassEqId)
    {
        eqBypassed = on;
        flag(eqBypassPending);
    }
    else if (id == bypassId)
    {
        bypassed = on;
        flag(bypassPending);
    }
    else if (id == modeId)
    {
        flag(irModePending);
    }
}

void NamComponent::flag(std::uint32_t bits) noexcept
{
    pending.fetch_or(bits, std::memory_order_release);
    // From the message thread the change shows at once; from any other
    // thread nothing is posted (a host's audio thread must not): the timer or
    // the next showing picks the flags up.
    if (juce::MessageManager::existsAndIsCurrentThread())
        triggerAsyncUpdate();
}

void NamComponent::handleAsyncUpdate()
{
    applyPendingChanges();
}

void NamComponent::applyPendingChanges()
{
    // Takes and clears all bits at once; a bit set after this exchange waits for the next call
    // instead of being lost.
    const auto bits = pending.exchange(0, std::memory_order_acquire);
    if (bits == 0)
        return;

    if ((bits & (linkPending | channelModePending | monoModePending)) != 0)
        updateMeterVisibility();

    // A queued setSlidersEnable pass runs first; a parameter change then runs another pass from
    // the current atomics, and that pass wins. Example: setLastFile queues NAM true while the
    // bypass bit is also set, and the second pass repeats it with the same isNam and the new
    // bypass value.
    if ((bits & enablePending) != 0)
    {
        const auto v = pendingEnableValues.load(std::memory_order_relaxed);
        enablingPass((v & 1u) != 0, (v & 2u) != 0, (v & 4u) != 0, (v & 8u) != 0, (v & 16u) != 0);
    }
    if ((bits & (linkPending | channelModePending | bypassPending | eqBypassPending)) != 0)
        enablingPass(bypassed, eqBypassed, stereo, linked, isNam);
    else if ((bits & monoModePending) != 0)
        updateAdvancedVisibility(advancedShown);

    if ((bits & irModePending) != 0 && modeParameter != nullptr)
        irModeButton.setButtonText(modeParameter->getCurrentChoiceName());
}

// Called when any page changes the shared advanced Value, which keeps this page in step.
void NamComponent::AdvValueListener::valueChanged(juce::Value& value)
{
    panel.advancedShown = static_cast<bool>(value.getValue());
    panel.updateAdvancedVisibility(panel.advancedShown);
}

void NamComponent::onAdvancedButtonClicked()
{
    // Stores the choice in the user settings under showAdvancedControls and saves it, so the state
    // lasts beyond the session.
    advancedShown = advancedButton.getToggleState();
    auto& settings = processor.getSettings();
    settings.setValue("showAdvancedControls", advancedShown.load());
    settings.saveIfNeeded();
    updateAdvancedVisibility(advancedShown);
}

//==============================================================================
juce::PopupMenu NamComponent::createIrModeMenu()
{
    // Item IDs are the choice index + 1, since 0 is what the menu reports when it is dismissed;
    // the current choice is ticked.
    irModeMenu.clear();
    if (modeParameter != nullptr)
    {
        const auto& choices = modeParameter->choices;
        for (int i = 0; i < choices.size(); ++i)
            irModeMenu.addItem(i + 1, choices[i], true, i == modeParameter->getIndex());
    }
    return irModeMenu;
}

void NamComponent::showIrModeMenu()
{
    // Shown inside the page, so it takes the editor's scale like every other menu.
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent(&irModeButton)
                             .withParentComponent(this)
                             .withMinimumWidth(irModeButton.getWidth() + 40)
                             .withStandardItemHeight(ShellLooks::menuItemHeight());
    // The menu is asynchronous; the safe pointer drops the result if the page is destroyed before
    // the menu closes.
    juce::Component::SafePointer<NamComponent> safeThis(this);
    createIrModeMenu().showMenuAsync(options, [safeThis](int result) {
        if (safeThis != nullptr)
            safeThis->applyIrModeChoice(result);
    });
}

void NamComponent::applyIrModeChoice(int result)
{
    // Rejects a dismissed menu (0) or an ID beyond the choices. ID 2 sets choice index 1, wrapped
    // in a gesture so the host records it as one edit.
    if (result <= 0 || modeParameter == nullptr || result > modeParameter->choices.size())
        return;
    modeParameter->beginChangeGesture();
    *modeParameter = result - 1;
    modeParameter->endChangeGesture();
}

void NamComponent::bringBypassedChannelBack()
{
    // A file loaded from the tree is meant to be heard at once.
    auto* parameter = parameters.getParameter(bypassId);
    // Nothing to do when the channel is not bypassed or the parameter is missing.
    if (parameter == nullptr || parameter->getValue() <= 0.5f)
        return;
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(0.0f);
    parameter->endChangeGesture();
}

//==============================================================================
void NamComponent::timerCallback()
{
    // Each 100 ms tick while the page shows picks up flags set off the message thread, load
    // failures and meter levels.
    applyPendingChanges();
    showLoadFailure();
    feedMeters();
}

void NamComponent::showLoadFailure()
{
    // The file name after the last path separator, for display.
    const auto fileName = [](const KorvaneAudioProcessor::LoadFailureNotice& notice) {
        return notice.path.fromLastOccurrenceOf(juce::File::getSeparatorString(), false, false);
    };
    // A file a project or a preset named that left the channel empty is said
    // for as long as the channel stays so, in every editor.
    if (const auto standing = processor.getStandingLoadFailure(slotChannelIndex))
        browser->setStandingLoadFailure(fileName(*standing), standing->reason);
    else
        browser->setStandingLoadFailure({}, {});

    // A pick's refusal is said once, by the page of its channel while it
    // shows on screen. An editor a host builds and drops unseen leaves it
    // waiting.
    if (! isShowing() || getPeer() == nullptr)
        return;
    // takeLoadFailure hands the notice over once, so it is only taken here when the page is really
    // on screen.
    if (const auto notice = processor.takeLoadFailure(slotChannelIndex))
        browser->showLoadFailure(fileName(*notice), notice->reason);
}

void NamComponent::feedMeters()
{
    // Reads bypass straight from the raw value, not from the flags, which may still be pending.
    const bool isBypassed = rawBypass != nullptr && rawBypass->load(std::memory_order_relaxed) > 0.5f;
    SlotPanel::MeterLevels levels;
    if (! isBypassed)
        levels = { processor.getInLevel(0, meterSourceIndex), processor.getInLevel(1, meterSourceIndex),
                   processor.getOutLevel(0, meterSourceIndex), processor.getOutLevel(1, meterSourceIndex) };
    // With bypass on, the levels stay at MeterLevels' defaults, and meterLevels has the final say
    // on what is shown.
    levels = SlotPanel::meterLevels(isBypassed, levels);

    const std::pair<Gui::VerticalMeter*, float> feeds[] = { { &inputLeftMeter, levels.inputLeft },
                                                            { &inputRightMeter, levels.inputRight },
                                                            { &outputLeftMeter, levels.outputLeft },
                                                            { &outputRightMeter, levels.outputRight } };
    // Only a meter whose level changed is repainted, which keeps each tick cheap.
    for (const auto& [meter, level] : feeds)
        if (meter->level != level)
        {
            meter->level = level;
            meter->repaint();
        }
}

//==============================================================================
void NamComponent::paint(juce::Graphics& g)
{
    // The advanced area's background is drawn only while the advanced column shows.
    g.setColour(Palette::window);
    g.fillRoundedRectangle(SlotPanel::mainArea.toFloat(), SlotPanel::areaCornerRadius);
    if (advancedShown)
        g.fillRoundedRectangle(SlotPanel::advancedArea.toFloat(), SlotPanel::areaCornerRadius);
}

void NamComponent::resized()
{
    // Layout waits for the browser, which the constructor creates partway through.
    if (browser == nullptr)
        return;

    // The browser's bounds depend on whether the advanced column shows.
    browser->setBounds(SlotPanel::browserBounds(advancedShown));

    inputLeftMeter.setBounds(SlotPanel::inputLeftMeterBounds);
    inputRightMeter.setBounds(SlotPanel::inputRightMeterBounds);
    inputLabel.setBounds(SlotPanel::inputLabelBounds);
    inputKnob.setBounds(SlotPanel::inputKnobBounds);
    outputLabel.setBounds(SlotPanel::outputLabelBounds);
    outputKnob.setBounds(SlotPanel::outputKnobBounds);
    outputLeftMeter.setBounds(SlotPanel::outputLeftMeterBounds);
    outputRightMeter.setBounds(SlotPanel::outputRightMeterBounds);
    moduleBypassButton.setBounds(SlotPanel::moduleBypassBounds);
    toneBypassButton.setBounds(SlotPanel::toneBypassBounds);
    advancedButton.setBounds(SlotPanel::advancedButtonBounds);

    // Visible bands are packed left to right by position. Example: with bands 0 and 2 visible,
    // band 0 takes position 0 and band 2 takes position 1, both laid out for 2 knobs.
    int visibleKnobs = 0;
    for (const bool visible : controlLabels.bandVisible)
        visibleKnobs += visible ? 1 : 0;
    int position = 0;
    for (int band = 0; band < SlotPanel::numToneKnobs; ++band)
    {
        if (! controlLabels.bandVisible[(size_t) band])
            continue;
        toneKnobs[(size_t) band].setBounds(SlotPanel::toneKnobBounds(position, visibleKnobs));
        toneLabels[(size_t) band].setBounds(SlotPanel::toneLabelBounds(position, visibleKnobs));
        ++position;
    }
    // With no band visible the tone bypass has nothing to act on, so it hides.
    toneBypassButton.setVisible(visibleKnobs > 0);

    // The advanced column is laid out from what is actually visible, so hidden controls leave no
    // gaps.
    SlotPanel::AdvancedVisibility v;
    v.mix = mixSlider.isVisible();
    v.phase = phaseButton.isVisible();
    v.delay = delaySlider.isVisible();
    v.latency = latencySlider.isVisible();
    v.irMode = irModeButton.isVisible();
    v.length = lengthSlider.isVisible();
    v.mono = monoButton.isVisible();
    v.link = linkButton.isVisible();
    v.pan = panSlider.isVisible();
    const auto column = SlotPanel::advancedColumn(v);

    using Item = SlotPanel::AdvancedItem;
    // Hidden controls are skipped and keep their previous bounds.
    auto place = [&column](Item item, juce::Component& control, juce::Component* label) {
        const auto& placed = column[(size_t) item];
        if (! control.isVisible())
            return;
        control.setBounds(placed.control);
        if (label != nullptr)
            label->setBounds(placed.label);
    };
    place(Item::mix, mixSlider, &mixLabel);
    place(Item::phase, phaseButton, nullptr);
    place(Item::delay, delaySlider, &delayLabel);
    place(Item::latency, latencySlider, &latencyLabel);
    place(Item::irMode, irModeButton, &irModeLabel);
    place(Item::length, lengthSlider, &lengthLabel);
    place(Item::mono, monoButton, nullptr);
    place(Item::link, linkButton, nullptr);
    place(Item::pan, panSlider, &panLabel);
}

//==============================================================================
void NamComponent::mouseEnter(const juce::MouseEvent& event)
{
    // Children's enter events arrive here too; the tooltip comes from whichever component the
    // pointer entered, if it is a tooltip client.
    if (! tooltipCallback)
        return;
    if (auto* client = dynamic_cast<juce::TooltipClient*>(event.originalComponent))
        tooltipCallback(client->getTooltip());
}

void NamComponent::mouseExit(const juce::MouseEvent&)
{
    // Leaving any control clears the tooltip bar.
    if (tooltipCallback)
        tooltipCallback({});
}
