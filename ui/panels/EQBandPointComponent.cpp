/*
 * Draws one band as a dot and writes that band's parameters from the mouse. The constructor looks
 * up frequency, gain, Q and bypass by ID. It listens to frequency, gain and bypass, because only
 * those move or restyle the dot. A right click toggles bypass and a left click selects or
 * deselects through onSelect. A drag maps the pointer with EqualiserGraph::dragTarget and writes
 * frequency and gain inside one gesture pair, held open from the first useful move until mouseUp
 * or destruction. The wheel sets Q, and updatePosition places the dot with
 * EqualiserGraph::pointBounds inside the area that getDisplayArea returns.
 */
#include "ui/panels/EQBandPointComponent.h"

#include "ui/look/Theme.h"
#include "ui/panels/EqualiserGraph.h"

EQBandPointComponent::EQBandPointComponent(int b, juce::AudioProcessorValueTreeState& t,
                                           std::function<juce::Rectangle<float>()> displayArea,
                                           std::function<void(int)> select)
    : band(b),
      tree(t),
      prefix("eq_band_" + juce::String(b)),
      frequencyId(prefix + "_freq"),
      gainId(prefix + "_gain"),
      qId(prefix + "_q"),
      bypassId(prefix + "_bypass"),
      getDisplayArea(std::move(displayArea)),
      onSelect(std::move(select))
{
    // getParameter can return null for an unknown ID; the methods that use these check for null
    // first, and endDrag runs only after both were non-null.
    frequency = tree.getParameter(frequencyId);
    gain = tree.getParameter(gainId);
    q = tree.getParameter(qId);
    bypass = tree.getParameter(bypassId);

    // The dot takes clicks itself; its children, if any, do not.
    setInterceptsMouseClicks(true, false);
    setTooltip("Band " + juce::String(band + 1) + " Point (Drag: Freq/Gain | Scroll: Q | Right-Click: Bypass)");
    for (const auto* id : { &frequencyId, &gainId, &bypassId })
        tree.addParameterListener(*id, this);
}

EQBandPointComponent::~EQBandPointComponent()
{
    // Closes a gesture left open if the dot is destroyed in the middle of a drag.
    endDrag();
    for (const auto* id : { &frequencyId, &gainId, &bypassId })
        tree.removeParameterListener(*id, this);
}

//==============================================================================
void EQBandPointComponent::parameterChanged(const juce::String& parameterID, float)
{
    // Host automation arrives on any thread: there only flags, taken by the
    // page's refresh. Changes made here (a drag, the band editor) act at once.
    const bool placing = parameterID == frequencyId || parameterID == gainId;
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        if (placing)
            updatePosition();
        else
            repaint();
        return;
    }
    (placing ? needsPlacing : needsRepaint).store(true);
}

void EQBandPointComponent::syncWithParameters()
{
    if (needsPlacing.exchange(false))
        updatePosition();
    if (needsRepaint.exchange(false))
        repaint();
}

void EQBandPointComponent::updatePosition()
{
    if (frequency == nullptr || gain == nullptr || !getDisplayArea)
        return;
    // Normalised values are converted to real units before placing the dot.
    const float f = frequency->convertFrom0to1(frequency->getValue());
    const float g = gain->convertFrom0to1(gain->getValue());
    // When pointBounds gives no rectangle, the dot keeps its current bounds.
    if (const auto bounds = EqualiserGraph::pointBounds(getDisplayArea(), f, g))
        setBounds(*bounds);
}

bool EQBandPointComponent::isBandBypassed() const
{
    // Bypass counts as on above a normalised value of 0.5.
    return bypass != nullptr && bypass->getValue() > 0.5f;
}

//==============================================================================
void EQBandPointComponent::setWithGesture(juce::RangedAudioParameter* parameter, float normalised)
{
    if (parameter == nullptr)
        return;
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(normalised);
    parameter->endChangeGesture();
}

void EQBandPointComponent::mouseDown(const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        if (bypass != nullptr)
            setWithGesture(bypass, isBandBypassed() ? 0.0f : 1.0f);
        return;
    }

    const bool wasSelected = selected;
    // Sends -1 to deselect an already selected band, or the band's own number to select it; the
    // local flag is then flipped.
    if (onSelect)
        onSelect(wasSelected ? -1 : band);
    selected = !wasSelected;
    repaint();
}

void EQBandPointComponent::mouseDrag(const juce::MouseEvent& e)
{
    // Every drag event selects this band, even when no target is found.
    if (onSelect)
        onSelect(band);
    if (!getDisplayArea || frequency == nullptr || gain == nullptr)
        return;

    // e.position is relative to the dot, so adding the dot's position gives the pointer in the
    // parent's coordinates.
    const auto pointer = getPosition().toFloat() + e.position;
    const auto target = EqualiserGraph::dragTarget(pointer, getDisplayArea());
    // With no target, nothing is written and no gesture begins.
    if (!target)
        return;

    // One gesture per drag, so the host records it as one automation pass.
    if (!dragging)
    {
        dragging = true;
        frequency->beginChangeGesture();
        gain->beginChangeGesture();
    }
    frequency->setValueNotifyingHost(frequency->convertTo0to1(target->frequency));
    gain->setValueNotifyingHost(gain->convertTo0to1(target->gain));
}

void EQBandPointComponent::mouseUp(const juce::MouseEvent&)
{
    endDrag();
}

void EQBandPointComponent::endDrag()
{
    // Also makes a second call harmless, such as the destructor's after mouseUp.
    if (!dragging)
        return;
    dragging = false;
    frequency->endChangeGesture();
    gain->endChangeGesture();
}

void EQBandPointComponent::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (q == nullptr)
        return;
    // qAfterWheel takes the normalised Q and the wheel's vertical delta and returns the new
    // normalised value.
    setWithGesture(q, EqualiserGraph::qAfterWheel(q->getValue(), wheel.deltaY));
}

//==============================================================================
void EQBandPointComponent::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto accent = Palette::accent;
    // A bypassed band is grey, with an accent ring only when selected; an active band is accent
    // when selected and darkened accent otherwise.
    if (isBandBypassed())
    {
        g.setColour(Palette::inactive);
        g.fillEllipse(bounds);
        if (selected)
        {
            g.setColour(accent);
            g.drawEllipse(bounds.reduced(2.0f), 2.0f);
        }
    }
    else
    {
        g.setColour(selected ? accent : accent.darker(1.5f));
        g.fillEllipse(bounds);
    }
    g.setColour(Palette::panel);
    // The Bold face gives a copy, so the shared theme fonts are not resized to 12.
    g.setFont(getThemeBoldFont(Detail).withHeight(12.0f));
    // The label is the 1-based band number.
    g.drawText(juce::String(band + 1), getLocalBounds(), juce::Justification::centred, false);
}
