#include "ui/panels/ModuleButton.h"

#include "ui/look/Theme.h"

BypassSwitch::BypassSwitch() : juce::Button("BypassSwitch")
{
    setClickingTogglesState(false);
}

void BypassSwitch::paintButton(juce::Graphics& g, bool, bool)
{
    auto r = getLocalBounds().toFloat().reduced(1.0f);
    r.setSize(juce::jmax(0.0f, r.getWidth()), juce::jmax(0.0f, r.getHeight()));
    g.setColour(Palette::panel);
    g.fillRoundedRectangle(r, 7.0f);
    g.setColour(Palette::inactive);
    g.drawRoundedRectangle(r, 7.0f, 1.0f);

    const float diameter = r.getWidth() - 4.0f;
    if (diameter <= 0.0f)
        return;
    const bool on = getToggleState();
    const float y = on ? r.getY() + 2.0f : r.getBottom() - diameter - 2.0f;
    g.setColour(on ? Palette::accent : Palette::outline);
    g.fillEllipse(r.getX() + 2.0f, y, diameter, diameter);
}

ModuleButton::ModuleButton(const juce::String& name, const juce::String& bypassId, int index,
                           juce::AudioProcessorValueTreeState& tree, std::function<void(int)> select,
                           std::function<void(int)> clear)
    : juce::TextButton(name),
      moduleIndex(index),
      bypassParameterId(bypassId),
      parameters(tree),
      onSelect(std::move(select)),
      onClear(std::move(clear))
{
    setToggleState(false, juce::dontSendNotification);
    // Hovering the switch or the clear button reaches the tile too.
    clearButton.addMouseListener(this, true);
    bypassSwitch.addMouseListener(this, true);

    clearButton.setTooltip("Clear model");
    clearButton.setAlwaysOnTop(true);
    addChildComponent(clearButton);
    bypassSwitch.setAlwaysOnTop(true);
    addAndMakeVisible(bypassSwitch);

    onClick = [this] {
        if (onSelect)
            onSelect(moduleIndex);
    };
    clearButton.onClick = [this] {
        if (onClear)
            onClear(moduleIndex);
    };
    bypassSwitch.onClick = [this] { toggleBypass(); };
}

ModuleButton::~ModuleButton()
{
    clearButton.removeMouseListener(this);
    bypassSwitch.removeMouseListener(this);
}

void ModuleButton::toggleBypass()
{
    auto* parameter = parameters.getParameter(bypassParameterId);
    if (parameter == nullptr)
        return;
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(parameter->getValue() > 0.5f ? 0.0f : 1.0f);
    parameter->endChangeGesture();
}

void ModuleButton::loadThumbnailFromFile(const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        setButtonText({});
    else if (! file.exists())
        setButtonText("Missing file");
    else
        setButtonText(file.getFileNameWithoutExtension());
    repaint();
}

void ModuleButton::resized()
{
    const auto bounds = getLocalBounds();
    const int stripWidth = juce::jmin(bounds.getWidth(), 24);
    const int topHeight = bounds.getHeight() / 2;
    const int bottomHeight = bounds.getHeight() - topHeight;
    const int stripX = bounds.getRight() - stripWidth;
    const int offsetX = (stripWidth - 16) / 2;

    if (isSlotTile())
        clearButton.setBounds(stripX + offsetX, bounds.getY() + (topHeight - 32) / 2, 16, 32);
    bypassSwitch.setBounds(stripX + offsetX, bounds.getY() + topHeight + (bottomHeight - 32) / 2, 16, 32);
}

void ModuleButton::paintButton(juce::Graphics& g, bool, bool)
{
    bypassSwitch.setToggleState(! bypassed, juce::dontSendNotification);

    const auto bounds = getLocalBounds().toFloat();
    g.setColour(selected ? Palette::accent : Palette::outline);
    g.fillRoundedRectangle(bounds, 6.0f);

    auto inner = bounds.withTrimmedLeft(2.0f).withTrimmedTop(2.0f).withTrimmedBottom(2.0f).withTrimmedRight(24.0f);
    inner.setSize(juce::jmax(0.0f, inner.getWidth()), juce::jmax(0.0f, inner.getHeight()));
    g.setColour(Palette::panel);
    g.fillRoundedRectangle(inner, 4.0f);

    if (isSlotTile())
    {
        g.setColour(Palette::inactive);
        const float middle = bounds.getCentreY();
        g.drawLine(bounds.getWidth() - 21.0f, middle, bounds.getWidth() - 3.0f, middle, 2.0f);
    }

    g.reduceClipRegion(inner.toNearestInt());
    g.setColour(Palette::inactive);
    g.setFont(getThemeFont(ModuleLabel));
    g.drawFittedText(getButtonText(), inner.toNearestInt(), juce::Justification::centred, 1, 1.0f);
}

void ModuleButton::mouseEnter(const juce::MouseEvent& event)
{
    if (event.eventComponent == this)
        juce::TextButton::mouseEnter(event);
    if (! tooltipCallback)
        return;
    if (auto* client = dynamic_cast<juce::TooltipClient*>(event.originalComponent))
        tooltipCallback(client->getTooltip());
}

void ModuleButton::mouseExit(const juce::MouseEvent& event)
{
    if (event.eventComponent == this)
        juce::TextButton::mouseExit(event);
    if (tooltipCallback)
        tooltipCallback({});
}
