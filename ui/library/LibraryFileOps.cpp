/*
 * Removes library files by moving them into a freedesktop-style home trash (a files folder plus an
 * info folder of ".trashinfo" records) when one is available, and unlinks them otherwise.
 * removeFile and removePackFiles both go through removeListed, which refuses anything not strictly
 * inside the library folder and anything but a regular file or a link. For packs it then also
 * removes each parent folder left completely empty. moveToTrash first claims a free name by
 * creating its record exclusively, then renames the item; if the rename fails the record is
 * deleted.
 */
#include "ui/library/LibraryFileOps.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LibraryFileOps
{
namespace
{
// The path as a trash record writes it: every byte outside the unreserved
// set and "/" as %XX.
juce::String escapedPath(const juce::String& path)
{
    juce::String out;
    const auto* utf8 = path.toRawUTF8();
    // Walks the UTF-8 bytes, so a multi-byte character becomes several escapes: "é" (bytes C3 A9)
    // gives "%C3%A9", and a space gives "%20".
    for (const auto* p = reinterpret_cast<const unsigned char*>(utf8); *p != 0; ++p)
    {
        const auto c = *p;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~' || c == '/')
            out << static_cast<char>(c);
        else
            out << "%" << juce::String::toHexString(static_cast<int>(c)).paddedLeft('0', 2).toUpperCase();
    }
    return out;
}

// Creates the record file only when no file of that name exists, so two
// trashings of equal names never share one record.
bool createExclusively(const juce::File& file, const juce::String& text)
{
    // O_EXCL makes open fail with errno EEXIST when the name is taken; that errno is what
    // moveToTrash tests.
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const auto* data = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();
    // A short write counts as a failure, and the partial record is removed.
    const bool written = ::write(fd, data, size) == static_cast<ssize_t>(size);
    ::close(fd);
    if (! written)
        file.deleteFile();
    return written;
}

// True for anything at the path, a dangling link included.
bool existsAtAll(const juce::File& file)
{
    struct stat info;
    // lstat does not follow links, so a link whose target is gone still counts.
    return ::lstat(file.getFullPathName().toRawUTF8(), &info) == 0;
}

bool isStrictlyInside(const juce::File& file, const juce::File& folder)
{
    // An empty library path refuses everything; isAChildOf also refuses the library folder itself.
    return folder.getFullPathName().isNotEmpty() && file.isAChildOf(folder);
}

bool removeOne(const juce::File& item, const juce::File& trashFolder, bool useTrash)
{
    if (useTrash && moveToTrash(item, trashFolder))
        return true;
    // No trash, or it could not take the item (another file system): the
    // user confirmed a permanent deletion.
    return ::unlink(item.getFullPathName().toRawUTF8()) == 0;
}
} // namespace

juce::File homeTrashFolder()
{
    // Only an absolute XDG_DATA_HOME is used; an empty or relative value falls back to the home
    // folder.
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome != nullptr && *dataHome == '/')
        return juce::File(juce::String::fromUTF8(dataHome)).getChildFile("Trash");
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".local/share/Trash");
}

bool desktopHasTrash(const juce::File& trashFolder)
{
    if (trashFolder.isDirectory())
        return true;
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    // A missing trash is created only when XDG_CURRENT_DESKTOP is set and not empty.
    return desktop != nullptr && *desktop != 0 && trashFolder.createDirectory().wasOk();
}

bool moveToTrash(const juce::File& item, const juce::File& trashFolder)
{
    if (! existsAtAll(item) || trashFolder.getFullPathName().isEmpty())
        return false;
    const auto files = trashFolder.getChildFile("files");
    const auto info = trashFolder.getChildFile("info");
    if (! files.createDirectory().wasOk() || ! info.createDirectory().wasOk())
        return false;

    const auto record = "[Trash Info]\nPath=" + escapedPath(item.getFullPathName()) + "\nDeletionDate="
                        + juce::Time::getCurrentTime().formatted("%Y-%m-%dT%H:%M:%S") + "\n";
    const auto stem = item.getFileNameWithoutExtension();
    const auto extension = item.getFileExtension();
    // Names run "amp.nam", then "amp.2.nam", "amp.3.nam" and so on up to 9999; after that the move
    // gives up.
    for (int attempt = 1; attempt < 10000; ++attempt)
    {
        const auto name = attempt == 1 ? item.getFileName() : stem + "." + juce::String(attempt) + extension;
        const auto target = files.getChildFile(name);
        const auto infoFile = info.getChildFile(name + ".trashinfo");
        if (existsAtAll(target))
            continue;
        if (! createExclusively(infoFile, record))
        {
            // EEXIST means the record name is held by another trashing, so the next number is
            // tried; any other error ends the attempt.
            if (errno == EEXIST)
                continue;
            return false;
        }
        // rename moves a link as a link and never copies.
        if (std::rename(item.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
            return true;
        // The rename failed, for example across file systems: the record goes too, so nothing is
        // changed and removeOne falls back to unlinking.
        infoFile.deleteFile();
        return false;
    }
    return false;
}

namespace
{
Removal removeListed(const juce::Array<juce::File>& listedFiles, const juce::File& libraryFolder,
                     const juce::File& trashFolder, bool withEmptiedFolders)
{
    Removal result;
    // Whether to use the trash is decided once for the whole list.
    const bool useTrash = desktopHasTrash(trashFolder);
    juce::Array<juce::File> folders;
    for (const auto& file : listedFiles)
    {
        if (! isStrictlyInside(file, libraryFolder))
        {
            result.notRemoved.add(file);
            continue;
        }
        // The parent is noted before the lstat check, so a file that is already gone still lets
        // its folder be considered.
        folders.addIfNotAlreadyThere(file.getParentDirectory());
        struct stat info {};
        // A vanished file is not added to notRemoved, so ok() still holds.
        if (::lstat(file.getFullPathName().toRawUTF8(), &info) != 0)
            continue; // gone already
        // Directories and other file types go to notRemoved.
        if ((S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) && removeOne(file, trashFolder, useTrash))
            ++result.removed;
        else
            result.notRemoved.add(file);
    }

    if (! withEmptiedFolders)
        return result;

    // A folder goes only when nothing at all is left in it, hidden files
    // included, and never the library itself.
    for (const auto& folder : folders)
    {
        // A link to a folder is never followed or removed, and the "*" pattern also counts hidden
        // entries.
        if (! isStrictlyInside(folder, libraryFolder) || ! folder.isDirectory() || folder.isSymbolicLink()
            || folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*") != 0)
            continue;
        // rmdir only succeeds on an empty directory, which backs up the count check above.
        if ((useTrash && moveToTrash(folder, trashFolder)) || ::rmdir(folder.getFullPathName().toRawUTF8()) == 0)
            ++result.foldersRemoved;
    }
    return result;
}
} // namespace

Removal removeFile(const juce::File& file, const juce::File& libraryFolder, const juce::File& trashFolder)
{
    return removeListed({ file }, libraryFolder, trashFolder, false);
}

Removal removePackFiles(const juce::Array<juce::File>& listedFiles, const juce::File& libraryFolder,
                        const juce::File& trashFolder)
{
    return removeListed(listedFiles, libraryFolder, trashFolder, true);
}
} // namespace LibraryFileOps
