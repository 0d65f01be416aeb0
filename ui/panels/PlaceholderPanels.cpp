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

PlaceholderMasterLevelPanel::PlaceholderMasterLevelPanel(int panelKind, KorvaneAudioProcessor& owner)
    : kind(panelKind), processor(owner)
{
    caption.setText(kind == 0 ? "Input" : "Output", juce::dontSendNotification);
    caption.setJustificationType(juce::Justification::centred);
    caption.setColour(juce::Label::textColourId, Palette::text);
    caption.setFont(getThemeFont(ModuleLabel));
    addAndMakeVisible(caption);
    addAndMakeVisible(left);
    addChildComponent(right);

    channelMode = processor.getValueTreeState().getRawParameterValue("channelMode");
    stereo = channelMode != nullptr && channelMode->load() >= 0.5f;
    right.setVisible(stereo);
    startTimerHz(10);
}

PlaceholderMasterLevelPanel::~PlaceholderMasterLevelPanel()
{
    stopTimer();
}

void PlaceholderMasterLevelPanel::timerCallback()
{
    const bool nowStereo = channelMode != nullptr && channelMode->load(std::memory_order_relaxed) >= 0.5f;
    if (nowStereo != stereo)
    {
        stereo = nowStereo;
        right.setVisible(stereo);
        resized();
    }

    for (int channel = 0; channel < 2; ++channel)
    {
        auto& meter = channel == 0 ? left : right;
        const float level = kind == 0 ? processor.getInLevel(channel, 0) : processor.getOutLevel(channel, 0);
        if (level != meter.level)
        {
            meter.level = level;
            meter.repaint();
        }
    }
}

void PlaceholderMasterLevelPanel::resized()
{
    caption.setBounds(28, 16, 88, 26);
    left.setBounds(stereo ? 40 : 60, 64, 24, 200);
    right.setBounds(80, 64, 24, 200);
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
