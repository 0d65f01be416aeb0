#pragma once

// Copying files into the user library's "Add" folder: a file or folder of the
// "Downloads" folder, or the file a slot channel holds, each with its picture
// and its catalogue information. One pack folder per catalogue entry or per
// imported file.
//
// Nothing the user already has is overwritten: a file name already taken in
// the pack (or a pack folder already taken by a whole folder) is refused and
// nothing is copied. Only regular files are read (a FIFO or device named like
// a capture never blocks the message thread), copies are written beside
// their target and renamed into place, so a cut-off copy leaves nothing, and
// linked folders are not followed into.

#include <juce_core/juce_core.h>

namespace LibraryImport
{
enum class Status
{
    added,
    noFile,     // the file is not there (or not a regular file)
    noLibrary,  // the user library folder is not there (and could not be made)
    exists,     // the name is taken; nothing was copied
    copyFailed, // the file (or the pack folder) could not be written
};

struct Outcome
{
    Status status = Status::noFile;
    juce::String packName;
    // The copy of the file (or, for a folder, the first loadable file directly
    // in its copy); may be the empty file.
    juce::File copy;
    // Files that landed in the library, also when a folder's copy failed part
    // of the way.
    int filesCopied = 0;
};

// The picture copied beside a file from "Downloads": "Folder Image" (in the
// "metadata" folder, then beside the file) before a picture named like the
// file, ".jpg", ".jpeg", ".png" in that order.
juce::File findDownloadPicture(const juce::File& file);

// The picture copied beside an imported file: the first of ".jpg", ".jpeg",
// ".png" named like the file, else the first "Folder Image"; the "metadata"
// folder is looked at before the file's own folder.
juce::File findImportPicture(const juce::File& file);

// A file of "Downloads" into "Add"/its pack name, with its picture (as
// "Folder Image") and "folder info.xml". Refused when the pack already holds
// a file of that name. The user library must exist.
Outcome addDownloadFile(const juce::File& file, const juce::File& userLibrary);

// A folder of "Downloads" with everything in it into "Add"/its name; copy is
// the first file directly in it whose extension is listed in the wildcard.
// Refused when "Add" already has something of that name; copyFailed when any
// file or folder of it could not be copied (what was copied stays).
Outcome addDownloadFolder(const juce::File& folder, const juce::File& userLibrary, const juce::String& wildcard);

// Any file into "Add"/its pack name with its picture, "folder info.xml" and
// its control configuration (the ".xml" named like it in "metadata"). Makes
// the user library and "Add" when missing. Refused when the pack already
// holds a file of that name.
Outcome importFile(const juce::File& file, const juce::File& userLibrary);

// The pack folder of a pack name inside "Add"; the empty file for a name that
// would not make a folder directly inside it ("", ".", "..", separators).
juce::File packFolderFor(const juce::File& addFolder, const juce::String& packName);

// Copies a regular file. With replace false the copy fails when `to` exists
// (checked atomically where the file system allows). Copying a file onto
// itself fails.
bool copyRegularFile(const juce::File& from, const juce::File& to, bool replace);

// Folders deeper than this inside a copied folder are left out.
constexpr int maxFolderDepth = 32;
} // namespace LibraryImport
