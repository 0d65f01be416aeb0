#include "ui/shell/PreferencesComponent.h"

#include "ui/look/Theme.h"
#include "ui/shell/EditorScaling.h"

namespace
{
const char* const scaleTooltip = "Sets the UI size percentage. ";
}

PreferencesComponent::PreferencesComponent(KorvaneAudioProcessor& owner, juce::PropertiesFile& file)
    : processor(owner), settings(file)
{
    look.setColour(juce::TextEditor::textColourId, Palette::text);
    look.setColour(juce::TextEditor::highlightColourId, Palette::accent);
    look.setColour(juce::TextEditor::highlightedTextColourId, Palette::panel);
    look.setColour(juce::CaretComponent::caretColourId, Palette::text);

    title.setText("Preferences", juce::dontSendNotification);
    title.setJustificationType(juce::Justification::centred);
    title.setFont(getThemeFont(PageTitle));
    title.setColour(juce::Label::textColourId, Palette::text);
    addAndMakeVisible(title);

    for (auto* label : { &scaleLabel, &percentLabel })
    {
        label->setJustificationType(juce::Justification::centredLeft);
        label->setFont(getThemeFont(Body));
        label->setColour(juce::Label::textColourId, Palette::text);
        label->setTooltip(scaleTooltip);
        addAndMakeVisible(*label);
    }
    scaleLabel.setText("UI Scale factor:", juce::dontSendNotification);
    percentLabel.setText("%", juce::dontSendNotification);

    scaleEditor.setLookAndFeel(&look);
    scaleEditor.setReadOnly(true);
    scaleEditor.setInputRestrictions(3, "0123456789");
    scaleEditor.setJustification(juce::Justification::centredLeft);
    scaleEditor.setFont(getThemeFont(Body));
    scaleEditor.setColour(juce::TextEditor::textColourId, Palette::text);
    scaleEditor.setColour(juce::TextEditor::backgroundColourId, Palette::window);
    scaleEditor.setTooltip(scaleTooltip);
    scaleEditor.setText(juce::String(EditorScaling::scalePercent(static_cast<float>(settings.getDoubleValue("scaleFactor", 0.6)))),
                        juce::dontSendNotification);
    addAndMakeVisible(scaleEditor);

    closeButton.setLookAndFeel(&look);
    closeButton.onClick = [this] {
        if (closeCallback)
            closeCallback();
    };
    addAndMakeVisible(closeButton);

    addMouseListener(this, true);
}

PreferencesComponent::~PreferencesComponent()
{
    removeMouseListener(this);
    scaleEditor.setLookAndFeel(nullptr);
    closeButton.setLookAndFeel(nullptr);
}

void PreferencesComponent::setScalePercentText(const juce::String& text)
{
    scaleEditor.setText(text, juce::dontSendNotification);
}

void PreferencesComponent::paint(juce::Graphics& g)
{
    g.fillAll(Palette::window);
}

void PreferencesComponent::resized()
{
    title.setBounds(20, 20, 1460, 40);
    scaleLabel.setBounds(140, 160, 140, 40);
    scaleEditor.setBounds(295, 160, 60, 40);
    percentLabel.setBounds(355, 160, 30, 40);
    closeButton.setBounds(758, 902, 80, 40);
}

void PreferencesComponent::mouseEnter(const juce::MouseEvent& event)
{
    if (! tooltipCallback)
        return;
    if (auto* client = dynamic_cast<juce::TooltipClient*>(event.originalComponent))
    {
        const auto tip = client->getTooltip();
        if (tip.isNotEmpty())
            tooltipCallback(tip);
    }
}

void PreferencesComponent::mouseExit(const juce::MouseEvent&)
{
    if (tooltipCallback)
        tooltipCallback({});
}
