/*
 * Shows one master input or output level knob with its caption and one or two meters, switching
 * between mono and stereo layouts with the channel-mode parameter. A mode change may arrive on any
 * thread, so it passes through an atomic. The async update or the 10 Hz timer applies it on the
 * message thread. The timer also polls the processor's level for the chosen source and repaints a
 * meter only when its value changed. Hovering over the knob forwards its tooltip text to the
 * callback.
 */
#include "ui/panels/MasterLevelComponent.h"

#include "engine/PluginProcessor.h"
#include "ui/look/Theme.h"
#include "ui/panels/MasterLevelRules.h"

MasterLevelComponent::MasterLevelComponent(int panelKind, int meterSource, const juce::String& id,
                                           const juce::String& captionText, juce::AudioProcessorValueTreeState& tree,
                                           KorvaneAudioProcessor& owner, TooltipCallback tooltip)
    : kind(panelKind),
      meterSourceIndex(meterSource),
      parameterId(id),
      parameters(tree),
      processor(owner),
      tooltipCallback(std::move(tooltip))
{
    knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 60, 15);
    // The look draws this knob without ticks or numbers.
    knob.setComponentID("masterLevel");
    knob.setLookAndFeel(&knobLook);
    attachment = std::make_unique<SliderBinding>(parameters, parameterId, knob);
    addAndMakeVisible(knob);

    caption.setText(captionText, juce::dontSendNotification);
    caption.setJustificationType(juce::Justification::centred);
    caption.setColour(juce::Label::textColourId, Palette::text);
    caption.setFont(getThemeFont(ModuleLabel));
    addAndMakeVisible(caption);

    knob.setTooltip(MasterLevel::knobTooltip(captionText));
    // Listening to the knob's children as well lets mouseEnter and mouseExit see its text box too.
    knob.addMouseListener(this, true);

    addAndMakeVisible(leftMeter);
    // The right meter starts hidden and is shown only in stereo.
    addChildComponent(rightMeter);

    parameters.addParameterListener(channelModeId, this);
    if (auto* mode = parameters.getParameter(channelModeId))
        stereo = MasterLevel::isStereo(mode->getValue());
    rightMeter.setVisible(stereo);
    // The meters' bounds depend on stereo, so the layout is set once the mode has been read.
    resized();
    startTimerHz(10);
}

MasterLevelComponent::~MasterLevelComponent()
{
    // The listener is removed and any queued update cancelled so that no mode change reaches this
    // object while it is being destroyed.
    parameters.removeParameterListener(channelModeId, this);
    stopTimer();
    cancelPendingUpdate();
    knob.removeMouseListener(this);
    // Detaches knobLook so the knob keeps no pointer to it once this object goes.
    knob.setLookAndFeel(nullptr);
}

void MasterLevelComponent::parameterChanged(const juce::String& id, float newValue)
{
    if (id != channelModeId)
        return;
    // The value is the choice index: 1 (stereo) is also its normalised value.
    pendingStereo.store(MasterLevel::isStereo(newValue) ? 1 : 0, std::memory_order_release);
    // Off the message thread the value is only stored; the next timer tick, within 100 ms, applies
    // it.
    if (juce::MessageManager::existsAndIsCurrentThread())
        triggerAsyncUpdate();
}

void MasterLevelComponent::handleAsyncUpdate()
{
    applyPendingChanges();
}

void MasterLevelComponent::applyPendingChanges()
{
    // Swapping in -1 consumes the pending value, so the async update and the timer never apply the
    // same change twice.
    const int next = pendingStereo.exchange(-1, std::memory_order_acquire);
    if (next < 0)
        return;
    stereo = next == 1;
    rightMeter.setVisible(stereo);
    resized();
    repaint();
}

void MasterLevelComponent::timerCallback()
{
    applyPendingChanges();
    for (int c = 0; c < 2; ++c)
    {
        auto& meter = c == 0 ? leftMeter : rightMeter;
        // Kind 0 polls input levels and any other kind polls output levels. Both channels are read
        // even in mono.
        const float level =
            kind == 0 ? processor.getInLevel(c, meterSourceIndex) : processor.getOutLevel(c, meterSourceIndex);
        // The exact comparison skips repainting while the level holds still.
        if (level != meter.level)
        {
            meter.level = level;
            meter.repaint();
        }
    }
}

void MasterLevelComponent::resized()
{
    caption.setBounds(MasterLevel::captionBounds);
    knob.setBounds(MasterLevel::knobBounds);
    leftMeter.setBounds(MasterLevel::leftMeterBounds(stereo));
    rightMeter.setBounds(MasterLevel::rightMeterBounds);
}

void MasterLevelComponent::paint(juce::Graphics& g)
{
    g.setColour(Palette::inactive);
    g.drawRoundedRectangle(MasterLevel::outlineBounds(getWidth(), getHeight()), MasterLevel::outlineCornerRadius,
                           MasterLevel::outlineThickness);

    const juce::Font font(MasterLevel::scaleFontHeight);
    g.setFont(font);
    for (const auto& mark : MasterLevel::scaleMarks(leftMeter.getBounds(), font.getHeight()))
        g.drawText(juce::String(mark.value), mark.box, juce::Justification::centredRight, false);
}

void MasterLevelComponent::mouseEnter(const juce::MouseEvent& event)
{
    if (! tooltipCallback)
        return;
    // originalComponent may be the knob or one of its children; only tooltip clients report text.
    if (auto* client = dynamic_cast<juce::TooltipClient*>(event.originalComponent))
        tooltipCallback(client->getTooltip());
}

void MasterLevelComponent::mouseExit(const juce::MouseEvent&)
{
    // An empty string tells the callback the pointer has left.
    if (tooltipCallback)
        tooltipCallback({});
}
