/*
 * Runs the preset bar: the PresetBar helpers work out step indices, the label text, the save-as
 * file and a recursive listing of preset folders, and PresetsComponent builds its popup menu from
 * those listings. While it builds the menu it fills presetList in menu order, so the step buttons
 * walk the presets in the same order the menu shows them. A 200 ms timer keeps the label in step
 * with the processor's loaded file and dirty flag. Menu and dialog callbacks hold SafePointers and
 * do nothing once the component is gone, and every failure is reported through one overlay placed
 * over the parent.
 */
#include "ui/shell/PresetsComponent.h"

#include <filesystem>

#include "engine/PluginProcessor.h"
#include "state/PresetManager.h"
#include "ui/look/Theme.h"
#include "ui/shell/DesktopHelper.h"

namespace PresetBar
{
// Wraps forward and starts at 0 when nothing is current. With count 3: 2 gives 0, and -1 gives 0.
// An empty list gives -1, which step ignores.
int nextIndex(int current, int count) noexcept
{
    if (count <= 0)
        return -1;
    return current < 0 ? 0 : (current + 1) % count;
}

// Wraps backward, so -1 or 0 gives count - 1. An index past the end is clamped: current 5 with
// count 3 gives jmin(4, 2) = 2.
int previousIndex(int current, int count) noexcept
{
    if (count <= 0)
        return -1;
    return current <= 0 ? count - 1 : juce::jmin(current - 1, count - 1);
}

// A missing or deleted file reads "No Preset Selected". Otherwise the dirty flag adds an asterisk,
// so a file named Lead reads "Lead*".
juce::String presetText(const juce::File& loadedPreset, bool dirty)
{
    if (!loadedPreset.existsAsFile())
        return "No Preset Selected";
    return loadedPreset.getFileNameWithoutExtension() + (dirty ? "*" : "");
}

bool canSave(const juce::File& loadedPreset)
{
    return loadedPreset.existsAsFile() && loadedPreset.hasWriteAccess();
}

// The empty file is returned as is, and the callers drop it. Any other extension is replaced, so
// "Lead.txt" becomes Lead with the preset extension.
juce::File saveAsTarget(const juce::File& chosen)
{
    if (chosen == juce::File() || chosen.hasFileExtension(PresetManager::fileExtension))
        return chosen;
    return chosen.withFileExtension(PresetManager::fileExtension);
}

namespace
{
// Resolves links and dot segments so that two routes to one folder compare equal. If canonical
// fails, for example on a missing path, the path is returned as given.
juce::String realPathOf(const juce::File& file)
{
    std::error_code error;
    const auto real = std::filesystem::canonical(file.getFullPathName().toStdString(), error);
    return error ? file.getFullPathName() : juce::String(real.string());
}

// Lists depth-first in the order findChildFiles returns, unsorted, and leaves out files without
// the preset extension. openFolders holds only the real paths on the current chain: each is added
// before its recursion and removed after. So a link back to an ancestor is skipped, but one folder
// reached through two separate links is listed twice. An empty folder is still added as an entry
// with no children.
void listInto(const juce::File& folder, int depth, juce::StringArray& openFolders, std::vector<FolderEntry>& out)
{
    for (const auto& child :
         folder.findChildFiles(juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::yes))
    {
        if (child.isDirectory())
        {
            // A link may lead back into a folder being listed; following it
            // would never end.
            const auto real = realPathOf(child);
            // The root's children sit at depth 1, so a subfolder is dropped once its depth would
            // exceed maxFolderDepth.
            if (depth + 1 > maxFolderDepth || openFolders.contains(real))
                continue;
            FolderEntry entry { child, true, {} };
            openFolders.add(real);
            listInto(child, depth + 1, openFolders, entry.children);
            openFolders.removeString(real);
            out.push_back(std::move(entry));
        }
        else if (child.hasFileExtension(PresetManager::fileExtension))
        {
            out.push_back({ child, false, {} });
        }
    }
}
} // namespace

// A path that is not a directory gives an empty list. The root's own real path is seeded so that a
// link back to the root is skipped.
std::vector<FolderEntry> listFolder(const juce::File& folder)
{
    std::vector<FolderEntry> entries;
    if (!folder.isDirectory())
        return entries;
    juce::StringArray openFolders { realPathOf(folder) };
    listInto(folder, 0, openFolders, entries);
    return entries;
}
} // namespace PresetBar

//==============================================================================
PresetsComponent::PresetsComponent(KorvaneAudioProcessor& p, juce::AudioProcessorValueTreeState& apvts)
    : processor(p), parameters(apvts), openFolder(DesktopHelper::openFolder)
{
    menuLook.setColour(juce::PopupMenu::backgroundColourId, juce::Colours::transparentBlack);

    // Both step buttons index presetList as the last menu build left it.
    nextButton.onClick = [this] { step(PresetBar::nextIndex(currentIndex, presetList.size())); };
    prevButton.onClick = [this] { step(PresetBar::previousIndex(currentIndex, presetList.size())); };
    presetButton.onClick = [safe = juce::Component::SafePointer<PresetsComponent>(this)] {
        if (safe != nullptr)
            safe->showPresetMenu();
    };

    for (auto* button : { &nextButton, &prevButton, &presetButton })
    {
        addAndMakeVisible(*button);
        button->setLookAndFeel(&buttonsLook);
    }
    nextButton.setComponentID("nextButton");
    prevButton.setComponentID("prevButton");
    presetButton.setComponentID("popupMenu");

    addChildComponent(failureOverlay);

    // Builds a menu and throws it away only to fill presetList, so the step buttons work before
    // the menu is ever opened.
    presetList.clear();
    currentIndex = -1;
    {
        juce::PopupMenu discarded;
        createPresetMenu(discarded, {}, true);
    }

    // The step buttons overlap the preset button's ends.
    nextButton.toFront(false);
    prevButton.toFront(false);
    updatePresetText();
    // Polls the processor for its loaded file and dirty flag. updatePresetText only sets the text
    // when it differs, so an unchanged tick causes no redraw.
    startTimer(200);
}

PresetsComponent::~PresetsComponent()
{
    // The buttons must stop pointing at buttonsLook before it is destroyed with this component.
    for (auto* button : { &nextButton, &prevButton, &presetButton })
        button->setLookAndFeel(nullptr);
    stopTimer();
    // showFailure may have moved the overlay into the parent. It is removed so the parent keeps no
    // pointer to a destroyed child.
    if (auto* host = failureOverlay.getParentComponent())
        host->removeChildComponent(&failureOverlay);
}

// Lays the three buttons out with 7 px overlaps. With h = 30 and w = 300, prev spans 0–30, the
// preset button starts at 23 with width 210 (right edge 233), and next starts at 226.
void PresetsComponent::resized()
{
    const int h = getHeight();
    const int w = getWidth();
    prevButton.setBounds(0, 0, h, h);
    presetButton.setBounds(h - 7, 0, w - 3 * h, h);
    nextButton.setBounds(presetButton.getRight() - 7, 0, h, h);
    // Shown at once rather than blank until the next timer tick.
    updatePresetText();
    // The overlay is only sized here while it is still this component's child; once it sits in the
    // parent, showFailure sizes it.
    if (failureOverlay.getParentComponent() == this)
        failureOverlay.setBounds(getLocalBounds());
}

void PresetsComponent::timerCallback()
{
    updatePresetText();
}

void PresetsComponent::updatePresetText()
{
    const auto text = PresetBar::presetText(processor.getLoadedPresetFile(), processor.isDirty());
    if (presetButton.getButtonText() != text)
        presetButton.setButtonText(text);
}

//==============================================================================
void PresetsComponent::createPresetMenu(juce::PopupMenu& menu, const juce::File& folder, bool isRoot)
{
    // A non-root call only lists its folder. The root call adds the commands, then the Factory and
    // User submenus. Every call appends to presetList, so callers clear it before a root build.
    if (!isRoot)
    {
        addFolderEntries(menu, PresetBar::listFolder(folder));
        return;
    }

    const juce::Component::SafePointer<PresetsComponent> safe(this);
    // Wraps a member function so that a menu item chosen after this component is deleted does
    // nothing.
    const auto act = [safe](void (PresetsComponent::*operation)()) {
        return [safe, operation] {
            if (safe != nullptr)
                (safe.getComponent()->*operation)();
        };
    };

    menu.addItem("Open User presets folder", act(&PresetsComponent::openUserPresetsFolder));
    // Save is greyed out when the loaded file is missing or read-only.
    menu.addItem("Save", PresetBar::canSave(processor.getLoadedPresetFile()), false,
                 act(&PresetsComponent::saveCurrent));
    menu.addItem("Save as...", act(&PresetsComponent::openSaveDialog));
    menu.addItem("Open...", act(&PresetsComponent::openLoadDialog));
    menu.addItem("Copy", [safe] {
        if (safe != nullptr)
            safe->processor.copyPreset();
    });
    menu.addItem("Paste", act(&PresetsComponent::paste));
    menu.addSeparator();
    menu.addItem("Clear all", act(&PresetsComponent::clearAll));
    menu.addSeparator();

    // Factory presets are listed first, so they take lower presetList indices than user presets.
    const auto factoryFolder = processor.getFactoryPresetsFolder();
    if (factoryFolder.isDirectory())
    {
        juce::PopupMenu factory;
        createPresetMenu(factory, factoryFolder, false);
        menu.addSubMenu("Factory", factory);
    }
    const auto userFolder = processor.getUserPresetsFolder();
    if (userFolder.isDirectory())
    {
        juce::PopupMenu user;
        createPresetMenu(user, userFolder, false);
        menu.addSubMenu("User", user);
    }
}

void PresetsComponent::addFolderEntries(juce::PopupMenu& menu, const std::vector<PresetBar::FolderEntry>& entries)
{
    const juce::Component::SafePointer<PresetsComponent> safe(this);
    for (const auto& entry : entries)
    {
        if (entry.isFolder)
        {
            juce::PopupMenu sub;
            addFolderEntries(sub, entry.children);
            menu.addSubMenu(entry.file.getFileName(), sub, true);
            continue;
        }
        // The captured index is the file's position in presetList, so loading from the menu leaves
        // currentIndex where the step buttons expect it.
        const int index = presetList.size();
        presetList.add(entry.file);
        menu.addItem(entry.file.getFileNameWithoutExtension(), [safe, file = entry.file, index] {
            if (safe != nullptr)
                safe->loadFromMenu(file, index);
        });
    }
}

void PresetsComponent::showPresetMenu()
{
    presetList.clear();
    // Each opening resets the position, so after the menu is shown, next starts at the first
    // preset.
    currentIndex = -1;

    juce::PopupMenu menu;
    menu.setLookAndFeel(&menuLook);
    createPresetMenu(menu, {}, true);

    shownMenu = menu;
    // The item height is 1.35 font heights, truncated: a 16 px font gives 21.
    const auto itemHeight = static_cast<int>(getThemeFont(MenuItem).getHeight() * 1.35f);
    menu.showMenuAsync(juce::PopupMenu::Options()
                           .withTargetComponent(&presetButton)
                           .withParentComponent(getParentComponent())
                           .withMinimumWidth(280)
                           .withStandardItemHeight(itemHeight));
}

//==============================================================================
void PresetsComponent::step(int newIndex)
{
    // Also catches the -1 returned for an empty list.
    if (newIndex < 0 || newIndex >= presetList.size())
        return;
    // The position is set before loading, so after a failed load the next step moves past the
    // unreadable file.
    currentIndex = newIndex;
    const auto file = presetList[newIndex];
    if (!processor.loadPresetFromFile(file))
    {
        showFailure("Preset not loaded", "'" + file.getFileName() + "' is not a Korvane preset this version can read.");
        return;
    }
    presetButton.setButtonText(file.getFileNameWithoutExtension());
}

void PresetsComponent::loadFromMenu(const juce::File& file, int index)
{
    if (!processor.loadPresetFromFile(file))
    {
        showFailure("Preset not loaded", "'" + file.getFileName() + "' is not a Korvane preset this version can read.");
        return;
    }
    presetButton.setButtonText(file.getFileNameWithoutExtension());
    // Unlike step, the position is only taken once the load succeeds.
    currentIndex = index;
}

void PresetsComponent::openUserPresetsFolder()
{
    const auto folder = processor.getUserPresetsFolder();
    // A missing folder is ignored without a message. An unset openFolder counts as a failure.
    if (!folder.isDirectory())
        return;
    if (!openFolder || !openFolder(folder))
        showFailure("Folder not opened", "The presets folder could not be opened:\n" + folder.getFullPathName());
}

void PresetsComponent::saveCurrent()
{
    // The file is read before saving so the message can name it.
    const auto file = processor.getLoadedPresetFile();
    if (!processor.saveCurrentPreset())
        showFailure("Preset not saved", "'" + file.getFileName() + "' could not be written. Nothing was changed.");
}

void PresetsComponent::openSaveDialog()
{
    const juce::Component::SafePointer<PresetsComponent> safe(this);
    chooser.launch({ "Save Preset", processor.getUserPresetsFolder(),
                     juce::String("*") + PresetManager::fileExtension,
                     juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles },
                   [safe](const juce::File& chosen) {
                       // A cancelled dialog yields an empty file, which is ignored.
                       if (safe == nullptr || chosen == juce::File())
                           return;
                       const auto file = PresetBar::saveAsTarget(chosen);
                       if (!safe->processor.savePresetToFile(file))
                       {
                           safe->showFailure("Preset not saved",
                                             "'" + file.getFileName() + "' could not be written. Nothing was changed.");
                           return;
                       }
                       safe->presetButton.setButtonText(file.getFileNameWithoutExtension());
                       // The saved file is not in presetList until the menu is rebuilt, so the
                       // position is cleared.
                       safe->currentIndex = -1;
                   });
}

void PresetsComponent::openLoadDialog()
{
    const juce::Component::SafePointer<PresetsComponent> safe(this);
    chooser.launch({ "Load Preset", processor.getUserPresetsFolder(),
                     juce::String("*") + PresetManager::fileExtension,
                     juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles },
                   [safe](const juce::File& chosen) {
                       if (safe == nullptr || chosen == juce::File())
                           return;
                       if (!safe->processor.loadPresetFromFile(chosen))
                       {
                           safe->showFailure("Preset not loaded", "'" + chosen.getFileName()
                                                                      + "' is not a Korvane preset this version can read.");
                           return;
                       }
                       safe->presetButton.setButtonText(chosen.getFileNameWithoutExtension());
                       // A file opened through the dialog has no place in presetList, so the
                       // position is cleared.
                       safe->currentIndex = -1;
                   });
}

void PresetsComponent::paste()
{
    if (!processor.pastePreset())
        showFailure("Nothing pasted", "The clipboard holds no Korvane preset.");
}

void PresetsComponent::clearAll()
{
    // After a reset no preset is current. The label is refreshed at once rather than on the next
    // tick.
    processor.resetToDefaultState();
    currentIndex = -1;
    updatePresetText();
}

void PresetsComponent::showFailure(const juce::String& title, const juce::String& message)
{
    // Over the whole main view, not squeezed into the bar.
    auto* host = getParentComponent() != nullptr ? getParentComponent() : static_cast<juce::Component*>(this);
    // The overlay moves to the parent on the first failure and stays there until the destructor
    // removes it. With no parent, it is shown inside the bar.
    if (failureOverlay.getParentComponent() != host)
        host->addChildComponent(failureOverlay);
    failureOverlay.setBounds(host->getLocalBounds());
    failureOverlay.show(title, message, "OK");
}
