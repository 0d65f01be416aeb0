#pragma once

// The library browser at the top of a slot channel's page, as the page sees
// it. The page builds one through createSlotBrowser with the slot channel's
// loader, its current path and the tooltip callback, then tells it about
// every file the channel gets. The browser loads nothing itself: it hands a
// path to `onLoad`, which queues it for the slot channel.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

#include "ui/panels/ModulePage.h"

class KorvaneAudioProcessor;

class SlotBrowser : public juce::Component
{
public:
    struct Callbacks
    {
        // The slot channel's current path (empty: nothing).
        std::function<juce::String()> getPath;
        // Queues a path for the slot channel; "" empties it.
        std::function<void(const juce::String&)> onLoad;
        // Patterns of the files a slot channel can load.
        juce::String fileWildcard;
        // The main view's tooltip bar.
        TooltipCallback onTooltip;
    };

    ~SlotBrowser() override = default;

    // Rereads everything that depends on `currentFile` from disk.
    virtual void reloadHeavyData() {}
    // Opens the tree at `currentFile`.
    virtual void revealCurrentFileInTree() {}
    // Shows `currentFile`'s name and picture (dimmed while `slotBypassed`).
    virtual void updateFileLabelAndImage() {}
    // Whether the file's picture is on show (only then does a bypass change
    // need a new picture).
    virtual bool isFolderImageShown() const { return false; }
    // Empties the slot channel and the browser's view of it.
    virtual void clearFile() = 0;
    // Whether the browser's page is the one in view (the page says so before
    // it reveals the current file).
    virtual void setShowing(bool /*pageIsShowing*/) {}
    // Tells the user that a file handed to the slot channel was not loaded,
    // and why (a few plain words).
    virtual void showLoadFailure(const juce::String& /*fileName*/, const juce::String& /*reason*/) {}
    // The same for a failure that stands (a file a project or a preset named
    // left the channel empty): said until it is set again with an empty
    // name, other reports showing over it for their while.
    virtual void setStandingLoadFailure(const juce::String& /*fileName*/, const juce::String& /*reason*/) {}

    // Written by the page: the channel's file and whether it is bypassed.
    juce::File currentFile;
    bool slotBypassed = false;

    // Set by the page: called when a file is handed to the slot from the
    // tree (double-click, pack action, download), before the load.
    std::function<void()> onBeforeTreeLoad;
};

// The file patterns a slot channel loads.
extern const char* const slotFileWildcard;

// The path a slot channel's page and tile name: the one recorded for the
// channel, unless it names a file that is there while the channel holds none
// (a preset or a project named a file the channel could not load): then
// none. A recorded file that has gone stays, so that it can be found again.
juce::String slotPathToShow(const juce::String& recordedPath, bool channelHoldsAFile);
// The same for a slot channel (0 to 9) of the processor.
juce::String slotPathToShow(KorvaneAudioProcessor& processor, int slotChannel);

// The browser of one slot channel; its `currentFile` starts as the file of
// `callbacks.getPath()`.
std::unique_ptr<SlotBrowser> createSlotBrowser(KorvaneAudioProcessor& processor, SlotBrowser::Callbacks callbacks);

// Until the library browser is built: the current file's name on the page,
// and clearing through the loader.
class PlaceholderSlotBrowser : public SlotBrowser
{
public:
    explicit PlaceholderSlotBrowser(Callbacks callbacks);

    void updateFileLabelAndImage() override;
    // The file's name stands where its picture will.
    bool isFolderImageShown() const override;
    void clearFile() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    const juce::Label& getFileLabel() const noexcept { return fileLabel; }

private:
    Callbacks callbacks;
    juce::Label fileLabel;
};
