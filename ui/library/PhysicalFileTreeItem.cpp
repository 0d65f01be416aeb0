/*
 * Shows the "Downloads" folder as rows read from the disk on demand: each folder row opens into
 * its sub-folders, then its loadable files, and every row can be copied into the user library.
 * loadableFiles decides what counts as loadable for the folder rows' counts, for the children
 * added on opening and for the file a folder double-click loads. The static addToUserLibrary does
 * the copy through LibraryImport and reports through the panel's alert overlay, so a menu action
 * can run after its row is gone.
 */
#include "ui/library/PhysicalFileTreeItem.h"

#include <algorithm>

#include "state/LibraryDatabase.h"
#include "ui/library/BrowserRules.h"
#include "ui/library/FileManagerComponent.h"
#include "ui/library/LibraryImport.h"
#include "ui/look/Theme.h"

namespace
{
void sortByFullPath(juce::Array<juce::File>& files)
{
    // String::compare is case-sensitive, so "B.nam" sorts before "a.nam".
    std::sort(files.begin(), files.end(), [](const juce::File& a, const juce::File& b) {
        return a.getFullPathName().compare(b.getFullPathName()) < 0;
    });
}

int countLoadable(const juce::File& file, bool isFolder, const juce::String& wildcard)
{
    // Counts only files directly in the folder, and is taken once when the row is made, so the
    // shown number does not follow later changes on disk; a file row counts 0.
    return isFolder ? PhysicalFileTreeItem::loadableFiles(file, wildcard).size() : 0;
}
} // namespace

juce::Array<juce::File> PhysicalFileTreeItem::loadableFiles(const juce::File& folder, const juce::String& wildcard)
{
    juce::Array<juce::File> files;
    // Not recursive and files only; the extension test then keeps the loadable ones.
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles))
        if (BrowserRules::hasListedExtension(entry.getFile(), wildcard))
            files.add(entry.getFile());
    sortByFullPath(files);
    return files;
}

PhysicalFileTreeItem::PhysicalFileTreeItem(const juce::File& fileToShow, FileManagerComponent& ownerToUse)
    : fileCount(countLoadable(fileToShow, fileToShow.isDirectory(), ownerToUse.fileWildcard)),
      file(fileToShow),
      isFolder(fileToShow.isDirectory()),
      owner(ownerToUse)
{
}

juce::String PhysicalFileTreeItem::getRowText() const
{
    return isFolder ? BrowserRules::countedRowText(file.getFileName(), fileCount) : file.getFileName();
}

void PhysicalFileTreeItem::paintItem(juce::Graphics& g, int width, int height)
{
    if (width - 4 <= 0 || height <= 0)
        return;
    g.setColour(isSelected() ? Palette::accent : Palette::text);
    g.setFont(getThemeFont(TreeItem));
    g.drawText(getRowText(), 4, 0, width - 4, height, juce::Justification::centredLeft, true);
}

void PhysicalFileTreeItem::itemOpennessChanged(bool isNowOpen)
{
    // Rows are added on the first opening only; later openings reuse them.
    if (! isNowOpen || getNumSubItems() > 0 || ! isFolder)
        return;
    auto folders = file.findChildFiles(juce::File::findDirectories, false);
    sortByFullPath(folders);
    // Sub-folders come before files, each group in full-path order; "metadata" is matched ignoring
    // case.
    for (const auto& folder : folders)
        if (! folder.getFileName().equalsIgnoreCase("metadata"))
            addSubItem(new PhysicalFileTreeItem(folder, owner));
    for (const auto& loadable : loadableFiles(file, owner.fileWildcard))
        addSubItem(new PhysicalFileTreeItem(loadable, owner));
    owner.updateDynamicLayout();
}

void PhysicalFileTreeItem::itemClicked(const juce::MouseEvent& e)
{
    if (! e.mods.isRightButtonDown())
        return;
    const juce::String text("Add to User Library");
    owner.showMenu(createContextMenu(), nullptr,
                   juce::roundToInt(getThemeFont(MenuItem).getStringWidthFloat(text)) + 60);
}

juce::PopupMenu PhysicalFileTreeItem::createContextMenu()
{
    juce::PopupMenu menu;
    menu.addItem("Add to User Library",
                 [safe = juce::Component::SafePointer<FileManagerComponent>(&owner), f = file, folder = isFolder] {
                     if (safe != nullptr)
                         addToUserLibrary(*safe, f, folder);
                 });
    return menu;
}

void PhysicalFileTreeItem::itemDoubleClicked(const juce::MouseEvent&)
{
    juce::File toLoad = file;
    if (isFolder)
    {
        const auto files = loadableFiles(file, owner.fileWildcard);
        if (files.isEmpty())
            return;
        // A folder loads its first loadable file in full-path order; a folder with none loads
        // nothing and skips onBeforeTreeLoad.
        toLoad = files.getFirst();
    }
    owner.loadPathAsync(toLoad.getFullPathName());
    if (owner.onBeforeTreeLoad)
        owner.onBeforeTreeLoad();
}

void PhysicalFileTreeItem::addToUserLibrary()
{
    addToUserLibrary(owner, file, isFolder);
}

void PhysicalFileTreeItem::addToUserLibrary(FileManagerComponent& owner, const juce::File& file, bool isFolder)
{
    const auto userLibrary = owner.getUserLibraryFolder();
    // Without a user library folder nothing is copied and nothing is reported.
    if (! userLibrary.isDirectory())
        return;

    using LibraryImport::Status;
    const auto outcome = isFolder ? LibraryImport::addDownloadFolder(file, userLibrary, owner.fileWildcard)
                                  : LibraryImport::addDownloadFile(file, userLibrary);
    if (outcome.status == Status::exists)
    {
        // Nothing the user already has in the library is replaced.
        owner.alertOverlay.show("Exists",
                                isFolder ? "Pack '" + outcome.packName + "' already exists in the User Library."
                                         : "File already exists in '" + outcome.packName + "'",
                                "OK");
        return;
    }

    // What a failed folder copy did copy is in the library all the same.
    if (outcome.status == Status::added || outcome.filesCopied > 0)
        owner.getDatabase().requestScan();
    if (outcome.status != Status::added)
    {
        owner.alertOverlay.show("Error", "Could not copy file.", "OK");
        return;
    }
    // The copy is loaded only when the outcome names a file that exists; the success report is
    // shown either way.
    if (outcome.copy.existsAsFile())
        owner.loadPath(outcome.copy);
    owner.alertOverlay.show("Library Update",
                            "Successfully added to User Library.\n(Pack: " + outcome.packName + ")", "OK");
}
