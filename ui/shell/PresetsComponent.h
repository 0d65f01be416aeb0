#pragma once

#include <functional>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/look/ButtonLooks.h"
#include "ui/look/Overlays.h"
#include "ui/shell/AsyncChooser.h"

class KorvaneAudioProcessor;

// Rules of the preset bar, kept apart from the component so they can be
// checked without drawing.
namespace PresetBar
{
// Stepping through a list of n presets from the current position (-1: none).
int nextIndex(int current, int count) noexcept;
int previousIndex(int current, int count) noexcept;

// The preset button's text: the loaded preset's name with "*" while the state
// differs from it, or "No Preset Selected".
juce::String presetText(const juce::File& loadedPreset, bool dirty);

// "Save" is offered only for a loaded preset file that can be written.
bool canSave(const juce::File& loadedPreset);

// "Save as..." stores a chosen name with the preset extension, replacing any other.
juce::File saveAsTarget(const juce::File& chosen);

// Deepest folder level the preset menu lists below a presets folder.
constexpr int maxFolderDepth = 8;

// One entry of a presets folder: a sub-folder with its own entries, or a
// preset file.
struct FolderEntry
{
    juce::File file;
    bool isFolder = false;
    std::vector<FolderEntry> children;
};

// The folders and preset files inside a folder, in listing order, following
// symbolic links. A link back to a folder being listed (a cycle) is left out,
// and so is anything below maxFolderDepth levels; other files are ignored.
std::vector<FolderEntry> listFolder(const juce::File& folder);
} // namespace PresetBar

// The preset bar at the top of the main view: the loaded preset's name, steps
// to the previous and next preset file, and a menu that saves, opens, copies,
// pastes and clears presets and lists the factory and user presets. Every
// preset operation is the processor's; the bar calls them and shows their
// failures in an overlay over its parent.
class PresetsComponent : public juce::Component, public juce::Timer
{
public:
    PresetsComponent(KorvaneAudioProcessor& processor, juce::AudioProcessorValueTreeState& parameters);
    ~PresetsComponent() override;

    void paint(juce::Graphics&) override {}
    void resized() override;
    void timerCallback() override;

    // Fills a menu: the root menu (isRoot; the folder is then ignored) or the
    // menu of a presets folder, adding its preset files to the preset list.
    void createPresetMenu(juce::PopupMenu& menu, const juce::File& folder, bool isRoot);

    void updatePresetText();

    // The menu the preset button showed last; its entries act as clicking them does.
    const juce::PopupMenu& getShownMenu() const noexcept { return shownMenu; }

    const juce::Array<juce::File>& getPresetList() const noexcept { return presetList; }
    int getCurrentIndex() const noexcept { return currentIndex; }

    // The overlay in which failures are shown; it lives in the bar's parent
    // while shown (in the bar itself when there is none).
    AlertOverlay& getFailureOverlay() noexcept { return failureOverlay; }

private:
    presetButtonsLnF buttonsLook;
    menuLnF menuLook;

    KorvaneAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& parameters;

public:
    juce::TextButton nextButton { ">" };
    juce::TextButton prevButton { "<" };
    juce::TextButton presetButton { "Select Preset" };

    // The "Open..." and "Save as..." dialogs.
    AsyncChooser chooser;

    // How "Open User presets folder" opens the folder; tests use a stand-in.
    std::function<bool(const juce::File&)> openFolder;

private:
    void showPresetMenu();
    void addFolderEntries(juce::PopupMenu& menu, const std::vector<PresetBar::FolderEntry>& entries);
    void step(int newIndex);
    void loadFromMenu(const juce::File& file, int index);
    void openUserPresetsFolder();
    void saveCurrent();
    void openSaveDialog();
    void openLoadDialog();
    void paste();
    void clearAll();
    void showFailure(const juce::String& title, const juce::String& message);

    juce::Array<juce::File> presetList;
    int currentIndex = -1;
    juce::PopupMenu shownMenu;

    AlertOverlay failureOverlay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PresetsComponent)
};
