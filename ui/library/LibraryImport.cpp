/*
 * Copies a download file, a download folder or any imported file into the user library's "Add"
 * folder, one pack folder per pack name or per folder name, and reports the result in an Outcome.
 * addDownloadFile and importFile both go through copyIntoPack, which refuses a destination name
 * that is already taken. Only after that copy succeeds do they add the picture and "folder
 * info.xml" to the pack's "metadata" folder. addDownloadFolder makes the pack folder itself with
 * mkdir, so an existing one is refused, then copies the tree with copyFolderContents. Every single
 * file copy goes through copyRegularFile, which hands on to FileCopy.
 */
#include "ui/library/LibraryImport.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "state/ExternalInput.h"
#include "state/FileCopy.h"
#include "ui/library/BrowserRules.h"

namespace LibraryImport
{
namespace
{
// Both picture searches loop over this array in order, so a ".jpg" beats a ".png" of the same
// name.
const char* const pictureExtensions[] = { ".jpg", ".jpeg", ".png" };

// Returns the first candidate that ExternalInput::isRegularFile accepts, else the empty file;
// callers compare with juce::File() to tell "none found".
juce::File firstRegular(std::initializer_list<juce::File> candidates)
{
    for (const auto& candidate : candidates)
        if (ExternalInput::isRegularFile(candidate))
            return candidate;
    return {};
}

// True when the folder is already there or could be created.
bool makeFolder(const juce::File& folder)
{
    return folder.isDirectory() || folder.createDirectory().wasOk();
}

// Recursive step: filesCopied accumulates across every level and keeps counting after a failure,
// because a failure only clears ok and the loop goes on with the next child.
bool copyFolderContents(const juce::File& from, const juce::File& to, int depth, int& filesCopied)
{
    bool ok = true;
    for (const auto& child :
         from.findChildFiles(juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        struct stat link {};
        // lstat does not follow links, so a link to a folder is not S_ISDIR here and falls to the
        // regular-file test below; an entry whose lstat fails is skipped without counting as a
        // failure.
        if (::lstat(child.getFullPathName().toRawUTF8(), &link) != 0)
            continue;
        if (S_ISDIR(link.st_mode))
        {
            // Linked folders are not followed: they may lead back up, or into
            // the copy itself.
            if (depth + 1 > maxFolderDepth)
                continue;
            // With depth 0 for the top folder, subfolders down to 32 levels are copied, and a
            // folder at level 33 is skipped without clearing ok.
            const auto target = to.getChildFile(child.getFileName());
            // The recursive call comes before "&& ok" so it still runs after an earlier sibling
            // failed.
            if (makeFolder(target))
                ok = copyFolderContents(child, target, depth + 1, filesCopied) && ok;
            else
                ok = false;
            continue;
        }
        if (! ExternalInput::isRegularFile(child))
            continue; // devices, FIFOs, sockets, dangling or folder links
        // With replace false, a name already in the target counts as a failure.
        if (copyRegularFile(child, to.getChildFile(child.getFileName()), false))
            ++filesCopied;
        else
            ok = false;
    }
    return ok;
}

// The picture and the folder information of a file, into packFolder/"metadata".
void copyCompanions(const juce::File& picture, const juce::File& file, const juce::File& packFolder)
{
    // When "metadata" cannot be made the companions are dropped silently; the main copy has
    // already succeeded and stays "added".
    const auto metadata = packFolder.getChildFile("metadata");
    if (! makeFolder(metadata))
        return;
    if (picture != juce::File())
        copyRegularFile(picture, metadata.getChildFile("Folder Image" + picture.getFileExtension()), true);
    // "folder info.xml" is taken from the "metadata" folder next to the source file.
    const auto info = file.getSiblingFile("metadata").getChildFile("folder info.xml");
    if (ExternalInput::isRegularFile(info))
        copyRegularFile(info, metadata.getChildFile("folder info.xml"), true);
}

// The copy of a file into Add/pack, refused when the name is taken.
Outcome copyIntoPack(const juce::File& file, const juce::File& addFolder)
{
    Outcome outcome;
    outcome.packName = BrowserRules::determinePackName(file);
    const auto packFolder = packFolderFor(addFolder, outcome.packName);
    // Every early return below reports copyFailed unless the status is changed first.
    outcome.status = Status::copyFailed;
    if (packFolder == juce::File() || ! makeFolder(packFolder))
        return outcome;

    const auto destination = packFolder.getChildFile(file.getFileName());
    struct stat existing {};
    // lstat counts any entry, even a dangling link, as taking the name.
    if (::lstat(destination.getFullPathName().toRawUTF8(), &existing) == 0)
    {
        outcome.status = Status::exists;
        return outcome;
    }
    if (! copyRegularFile(file, destination, false))
    {
        // The copy refuses an existing target, so a target that is present after a failed copy is
        // reported as taken rather than as a write failure.
        outcome.status = destination.exists() ? Status::exists : Status::copyFailed;
        return outcome;
    }
    outcome.status = Status::added;
    outcome.copy = destination;
    outcome.filesCopied = 1;
    return outcome;
}
} // namespace

//==============================================================================
juce::File findDownloadPicture(const juce::File& file)
{
    const auto folder = file.getParentDirectory();
    const auto metadata = folder.getChildFile("metadata");
    // The extension loop is outer, so "Folder Image.jpg" beside the file beats "metadata/Folder
    // Image.png".
    for (const auto* extension : pictureExtensions)
        if (auto found = firstRegular({ metadata.getChildFile(juce::String("Folder Image") + extension),
                                        folder.getChildFile(juce::String("Folder Image") + extension) });
            found != juce::File())
            return found;
    // Only reached with no "Folder Image"; withFileExtension swaps the extension, so "a.wav" looks
    // for "a.jpg" beside it.
    const auto stem = file.getFileNameWithoutExtension();
    for (const auto* extension : pictureExtensions)
        if (auto found = firstRegular({ metadata.getChildFile(stem + extension), file.withFileExtension(extension) });
            found != juce::File())
            return found;
    return {};
}

juce::File findImportPicture(const juce::File& file)
{
    const auto folder = file.getParentDirectory();
    const auto metadata = folder.getChildFile("metadata");
    const auto stem = file.getFileNameWithoutExtension();
    // One pass fills both slots, and each slot keeps its first hit.
    juce::File folderPicture, filePicture;
    for (const auto* extension : pictureExtensions)
    {
        if (folderPicture == juce::File())
            folderPicture = firstRegular({ metadata.getChildFile(juce::String("Folder Image") + extension),
                                           folder.getChildFile(juce::String("Folder Image") + extension) });
        if (filePicture == juce::File())
            filePicture = firstRegular({ metadata.getChildFile(stem + extension), folder.getChildFile(stem + extension) });
    }
    // Here the file-named picture wins, the reverse of findDownloadPicture.
    return filePicture != juce::File() ? filePicture : folderPicture;
}

juce::File packFolderFor(const juce::File& addFolder, const juce::String& packName)
{
    if (packName.isEmpty() || packName == "." || packName == ".." || packName.containsChar('/'))
        return {};
    const auto folder = addFolder.getChildFile(packName);
    // A name that getChildFile resolves to anywhere but a direct child of addFolder yields the
    // empty file.
    return folder.getParentDirectory() == addFolder ? folder : juce::File();
}

Outcome addDownloadFile(const juce::File& file, const juce::File& userLibrary)
{
    Outcome outcome;
    outcome.packName = BrowserRules::determinePackName(file);
    // Unlike importFile, the user library is not created here.
    if (! userLibrary.isDirectory())
    {
        outcome.status = Status::noLibrary;
        return outcome;
    }
    // Status stays at its default, noFile.
    if (! ExternalInput::isRegularFile(file))
        return outcome;
    const auto addFolder = userLibrary.getChildFile("Add");
    if (! makeFolder(addFolder))
    {
        outcome.status = Status::copyFailed;
        return outcome;
    }
    // copyIntoPack replaces the whole outcome, and it sets packName again from the same file.
    outcome = copyIntoPack(file, addFolder);
    if (outcome.status == Status::added)
        copyCompanions(findDownloadPicture(file), file, outcome.copy.getParentDirectory());
    return outcome;
}

Outcome addDownloadFolder(const juce::File& folder, const juce::File& userLibrary, const juce::String& wildcard)
{
    Outcome outcome;
    // The pack is named after the folder itself, not after determinePackName.
    outcome.packName = folder.getFileName();
    if (! userLibrary.isDirectory())
    {
        outcome.status = Status::noLibrary;
        return outcome;
    }
    if (! folder.isDirectory())
        return outcome;
    const auto addFolder = userLibrary.getChildFile("Add");
    const auto target = packFolderFor(addFolder, outcome.packName);
    outcome.status = Status::copyFailed;
    if (! makeFolder(addFolder) || target == juce::File())
        return outcome;
    // The folder itself is made here and nowhere else: one that is there
    // already belongs to the user.
    if (::mkdir(target.getFullPathName().toRawUTF8(), 0755) != 0)
    {
        // Only EEXIST is reported as taken; any other mkdir error stays copyFailed.
        if (errno == EEXIST)
            outcome.status = Status::exists;
        return outcome;
    }
    // On a partial failure the status stays copyFailed, the copied files stay, and filesCopied
    // counts them.
    if (! copyFolderContents(folder, target, 0, outcome.filesCopied))
        return outcome;
    outcome.status = Status::added;

    // Only files directly in the copy are looked at, in the iterator's order; copy stays empty
    // when none matches the wildcard.
    for (const auto& entry : juce::RangedDirectoryIterator(target, false, "*", juce::File::findFiles))
        if (BrowserRules::hasListedExtension(entry.getFile(), wildcard))
        {
            outcome.copy = entry.getFile();
            break;
        }
    return outcome;
}

Outcome importFile(const juce::File& file, const juce::File& userLibrary)
{
    Outcome outcome;
    outcome.packName = BrowserRules::determinePackName(file);
    if (! ExternalInput::isRegularFile(file))
        return outcome;
    const auto addFolder = userLibrary.getChildFile("Add");
    // Unlike addDownloadFile, the user library itself is created when missing.
    if (! makeFolder(userLibrary) || ! makeFolder(addFolder))
    {
        outcome.status = Status::copyFailed;
        return outcome;
    }
    outcome = copyIntoPack(file, addFolder);
    if (outcome.status != Status::added)
        return outcome;

    const auto packFolder = outcome.copy.getParentDirectory();
    copyCompanions(findImportPicture(file), file, packFolder);
    // A control configuration beside the file names its knobs; it keeps its
    // own name, so the copy keeps its knobs.
    const auto configuration = file.getSiblingFile("metadata").getChildFile(file.getFileNameWithoutExtension() + ".xml");
    // With replace false an existing configuration in the pack is kept, and a failed copy is
    // ignored.
    if (ExternalInput::isRegularFile(configuration))
        copyRegularFile(configuration, packFolder.getChildFile("metadata").getChildFile(configuration.getFileName()),
                        false);
    return outcome;
}

bool copyRegularFile(const juce::File& from, const juce::File& to, bool replace)
{
    return FileCopy::copyRegularFile(from, to, replace);
}
} // namespace LibraryImport
