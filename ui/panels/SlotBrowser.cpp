/*
 * Decides which path a slot channel's page shows, creates the real browser for a slot channel, and
 * implements PlaceholderSlotBrowser, which shows only the current file's name. The placeholder
 * takes its starting file from getPath and refreshes its label through updateFileLabelAndImage. On
 * clearFile it resets its file and hands onLoad an empty path.
 */
#include "ui/panels/SlotBrowser.h"

#include "engine/PluginProcessor.h"
#include "ui/library/FileManagerComponent.h"
#include "ui/look/Theme.h"

const char* const slotFileWildcard = "*.nam;*.wav;*.aif;*.aiff";

namespace
{
// A blank or relative path gives a default File. For example, " /a/b.nam " is trimmed and kept,
// while "b.nam" becomes File().
juce::File fileOfPath(const juce::String& path)
{
    const auto trimmed = path.trim();
    return juce::File::isAbsolutePath(trimmed) ? juce::File(trimmed) : juce::File();
}
} // namespace

juce::String slotPathToShow(const juce::String& recordedPath, bool channelHoldsAFile)
{
    // A file that exists while the channel is empty is hidden, for example "/x/a.nam" on disk
    // after a failed load. A file that has gone, or an empty path, is returned as it was recorded.
    if (channelHoldsAFile || ! fileOfPath(recordedPath).existsAsFile())
        return recordedPath;
    return {};
}

juce::String slotPathToShow(KorvaneAudioProcessor& processor, int slotChannel)
{
    // The content type, not the loaded path: reading that waits for a load
    // running on the host's thread.
    const bool holds = processor.getSlot(slotChannel / 2).getContentType(slotChannel % 2) != NamDsp::contentNone;
    return slotPathToShow(processor.getPathForSlot(slotChannel), holds);
}

std::unique_ptr<SlotBrowser> createSlotBrowser(KorvaneAudioProcessor& processor, SlotBrowser::Callbacks callbacks)
{
    return std::make_unique<FileManagerComponent>(processor, std::move(callbacks.getPath), std::move(callbacks.onLoad),
                                                  callbacks.fileWildcard, std::move(callbacks.onTooltip));
}

PlaceholderSlotBrowser::PlaceholderSlotBrowser(Callbacks c) : callbacks(std::move(c))
{
    // getPath may be unset, and then the file stays the default (empty) one.
    if (callbacks.getPath)
        currentFile = fileOfPath(callbacks.getPath());

    fileLabel.setJustificationType(juce::Justification::centred);
    fileLabel.setFont(getThemeFont(PageTitle));
    fileLabel.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(fileLabel);
    updateFileLabelAndImage();
}

void PlaceholderSlotBrowser::updateFileLabelAndImage()
{
    juce::String text("(empty)");
    // There are three cases: no path shows "(empty)", an existing file shows its name without
    // extension, and a missing one shows "Missing file: " plus its name with extension.
    if (currentFile.getFullPathName().isNotEmpty())
        text = currentFile.existsAsFile() ? currentFile.getFileNameWithoutExtension()
                                          : "Missing file: " + currentFile.getFileName();
    fileLabel.setText(text, juce::dontSendNotification);
    // A bypassed slot's label is drawn at 40% of the text colour's alpha.
    fileLabel.setColour(juce::Label::textColourId, Palette::text.withMultipliedAlpha(slotBypassed ? 0.4f : 1.0f));
}

bool PlaceholderSlotBrowser::isFolderImageShown() const
{
    return true;
}

void PlaceholderSlotBrowser::clearFile()
{
    currentFile = juce::File();
    updateFileLabelAndImage();
    // The empty path tells the loader to empty the slot channel.
    if (callbacks.onLoad)
        callbacks.onLoad({});
}

void PlaceholderSlotBrowser::paint(juce::Graphics& g)
{
    g.setColour(Palette::outline);
    g.drawRoundedRectangle(getLocalBounds().toFloat().reduced(9.0f), 7.0f, 2.0f);
}

void PlaceholderSlotBrowser::resized()
{
    fileLabel.setBounds(getLocalBounds().reduced(24));
}
