#pragma once

// Removing library files from the browser. Files go to the desktop's trash
// when there is one (the freedesktop.org home trash), so a slip can be
// undone; otherwise they are deleted. Only what the user was shown goes:
// a pack loses the files it listed, and its folder only when nothing else is
// left in it. Nothing outside the library folder is ever touched.

#include <juce_core/juce_core.h>

namespace LibraryFileOps
{
// The home trash: $XDG_DATA_HOME/Trash, else ~/.local/share/Trash. It is
// used when it exists or when a desktop session is running (it is then
// created, as the desktop's file manager would).
juce::File homeTrashFolder();
bool desktopHasTrash(const juce::File& trashFolder);

// Moves one file, link or folder into the trash with its ".trashinfo"
// record; false when that could not be done (nothing is then changed).
bool moveToTrash(const juce::File& item, const juce::File& trashFolder);

struct Removal
{
    int removed = 0;                  // files that went
    juce::Array<juce::File> notRemoved; // files that could not go, or were refused
    int foldersRemoved = 0;
    bool ok() const noexcept { return notRemoved.isEmpty(); }
};

// Removes one file of the library: to the trash when it has one, else for
// good. A link goes as a link. Refuses anything but a regular file or a link
// strictly inside libraryFolder.
Removal removeFile(const juce::File& file, const juce::File& libraryFolder, const juce::File& trashFolder);

// Removes the listed files of a pack, each checked as removeFile checks it
// (a pack's files may lie in several folders), then each of their folders
// that is left empty. A listed file that is gone already counts as removed.
Removal removePackFiles(const juce::Array<juce::File>& listedFiles, const juce::File& libraryFolder,
                        const juce::File& trashFolder);
} // namespace LibraryFileOps
