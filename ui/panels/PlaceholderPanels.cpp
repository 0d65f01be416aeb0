#include "ui/panels/PlaceholderPanels.h"

#include "engine/PluginProcessor.h"
#include "ui/look/Theme.h"
#include "ui/shell/MainViewRules.h"

PlaceholderPage::PlaceholderPage(int index, KorvaneAudioProcessor& owner) : moduleIndex(index), processor(owner)
{
    setInterceptsMouseClicks(false, false);
}

void PlaceholderPage::setLastFile(const juce::File& file)
{
    currentFile = file;
    repaint();
}

void PlaceholderPage::clearFile()
{
    if (MainView::isSlotModule(moduleIndex))
        processor.setModelForSlot(moduleIndex, {});
}

void PlaceholderPage::paint(juce::Graphics& g)
{
    auto area = getLocalBounds().reduced(40);
    g.setColour(Palette::inactive);
    g.setFont(getThemeFont(SectionTitle));
    g.drawText(MainView::moduleName(moduleIndex), area.removeFromTop(area.getHeight() / 2).withTrimmedBottom(8),
               juce::Justification::centredBottom, true);

    if (MainView::isSlotModule(moduleIndex))
    {
        g.setFont(getThemeFont(Detail));
        const auto path = currentFile.getFullPathName();
        g.drawFittedText(path.isEmpty() ? juce::String("No file") : path, area.withTrimmedTop(8),
                         juce::Justification::centredTop, 2, 1.0f);
    }
}

PlaceholderMasterLevelPanel::PlaceholderMasterLevelPanel(int kind)
{
    caption.setText(kind == 0 ? "Input" : "Output", juce::dontSendNotification);
    caption.setJustificationType(juce::Justification::centred);
    caption.setColour(juce::Label::textColourId, Palette::text);
    caption.setFont(getThemeFont(ModuleLabel));
    caption.setBounds(28, 16, 88, 26);
    addAndMakeVisible(caption);
}

void PlaceholderMasterLevelPanel::paint(juce::Graphics& g)
{
    auto r = getLocalBounds().toFloat().reduced(2.0f);
    r.setSize(juce::jmax(0.0f, r.getWidth()), juce::jmax(0.0f, r.getHeight()));
    g.setColour(Palette::inactive);
    g.drawRoundedRectangle(r, 7.0f, 2.0f);
}

void PlaceholderPresetBar::paint(juce::Graphics& g)
{
    g.setColour(Palette::outline);
    g.drawRoundedRectangle(getLocalBounds().toFloat().reduced(1.0f), 6.0f, 2.0f);
}
