/*
 * Draws a module page that shows the module's name and, for slot modules, the full path of the
 * last file it was told about, plus a preset bar that is only a rounded outline. setLastFile
 * records the file and repaints. clearFile empties the slot through the processor and leaves the
 * recorded file as it was.
 */
#include "ui/panels/PlaceholderPanels.h"

#include "engine/PluginProcessor.h"
#include "ui/look/Theme.h"
#include "ui/shell/MainViewRules.h"

PlaceholderPage::PlaceholderPage(int index, KorvaneAudioProcessor& owner) : moduleIndex(index), processor(owner)
{
    // Neither the page nor its children take mouse clicks, so they reach whatever lies beneath.
    setInterceptsMouseClicks(false, false);
}

void PlaceholderPage::setLastFile(const juce::File& file)
{
    currentFile = file;
    repaint();
}

void PlaceholderPage::clearFile()
{
    // Modules that are not slots have no model to clear, so for them this does nothing.
    if (MainView::isSlotModule(moduleIndex))
        processor.setModelForSlot(moduleIndex, {});
}

void PlaceholderPage::paint(juce::Graphics& g)
{
    auto area = getLocalBounds().reduced(40);
    g.setColour(Palette::inactive);
    g.setFont(getThemeFont(SectionTitle));
    // The name fills the top half of the inset area, aligned to its bottom, with 8 pixels left
    // free above the path.
    g.drawText(MainView::moduleName(moduleIndex), area.removeFromTop(area.getHeight() / 2).withTrimmedBottom(8),
               juce::Justification::centredBottom, true);

    if (MainView::isSlotModule(moduleIndex))
    {
        g.setFont(getThemeFont(Detail));
        const auto path = currentFile.getFullPathName();
        // The path may wrap onto two lines and is never squeezed narrower (minimum horizontal
        // scale 1.0).
        g.drawFittedText(path.isEmpty() ? juce::String("No file") : path, area.withTrimmedTop(8),
                         juce::Justification::centredTop, 2, 1.0f);
    }
}

void PlaceholderPresetBar::paint(juce::Graphics& g)
{
    g.setColour(Palette::outline);
    g.drawRoundedRectangle(getLocalBounds().toFloat().reduced(1.0f), 6.0f, 2.0f);
}
