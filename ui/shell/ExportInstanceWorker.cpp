/*
 * Copies the files loaded in an instance's slots, with their metadata and companion files, into a
 * folder the user chose, on a worker thread. A snapshot of the slot files and library folders is
 * taken first on the caller's side; protectedFolders and destinationRefusal turn it into folders
 * the export must never write into. The worker copies each file into a subfolder of the
 * destination named after its source folder. It resolves every path through links and checks it
 * against both the protected folders and the destination, and it reports counts back on the
 * message thread unless cancelled.
 */
#include "ui/shell/ExportInstanceWorker.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <juce_events/juce_events.h>

#include "engine/PluginProcessor.h"
#include "state/FileCopy.h"
#include "state/LibraryDatabase.h"

namespace InstanceExport
{
namespace
{
// A plain prefix test would make "/a/library" count as inside "/a/lib"; the added slash keeps it
// out. An empty outer is never a container.
bool isInsideOrSame(const juce::String& inner, const juce::String& outer)
{
    if (outer.isEmpty())
        return false;
    if (inner == outer)
        return true;
    const auto prefix = outer.endsWithChar('/') ? outer : outer + "/";
    return inner.startsWith(prefix);
}
} // namespace

// Library folders may repeat here, e.g. when the database and processor name the same folder;
// isProtected does not mind duplicates.
Snapshot takeSnapshot(KorvaneAudioProcessor& processor)
{
    Snapshot snapshot;
    // What the slots really hold, not what a state or preset names.
    for (int i = 0; i < KorvaneAudioProcessor::numSlotChannels; ++i)
    {
        const auto path = processor.getCurrentPath(i);
        if (isExportableFile(path))
            snapshot.files.add(juce::File(path));
    }

    auto& database = processor.getLibraryDatabase();
    {
        // The database's two folder fields are read under its items lock, held only for these two
        // reads.
        const juce::ScopedReadLock rl(database.itemsLock);
        snapshot.libraryFolders.add(database.factoryLibraryFolder);
        snapshot.libraryFolders.add(database.userLibraryFolder);
    }
    snapshot.libraryFolders.add(processor.getFactoryLibraryFolder());
    snapshot.libraryFolders.add(processor.getDefaultUserLibraryFolder());
    const auto stored = processor.getUserLibraryPathFromPropertiesFile();
    if (juce::File::isAbsolutePath(stored))
        snapshot.libraryFolders.add(juce::File(stored));
    return snapshot;
}

bool hasSupportedExtension(const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    // Lower-cased first, so "AMP.NAM" counts.
    return extension == ".nam" || extension == ".wav" || extension == ".aif" || extension == ".aiff";
}

bool isExportableFile(const juce::String& path)
{
    // Must be absolute and start with '/', so a path that is not a full Unix path is refused
    // before any disk access.
    if (path.isEmpty() || !juce::File::isAbsolutePath(path) || !path.startsWithChar('/'))
        return false;
    const juce::File file(path);
    if (!hasSupportedExtension(file))
        return false;
    struct stat info {};
    // stat follows links: a link to a regular file passes, while folders, devices and dangling
    // links do not.
    return ::stat(path.toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isCompanion(const juce::File& candidate, const juce::File& model)
{
    if (candidate == model)
        return false;
    const auto extension = candidate.getFileExtension().toLowerCase();
    if (extension != ".xml" && extension != ".jpg" && extension != ".jpeg" && extension != ".png")
        return false;
    const auto name = candidate.getFileNameWithoutExtension();
    // e.g. for model "Amp.nam", "amp cover.png" and "Folder Info.xml" count; "Amp.wav" does not
    // (extension), and neither does the model itself.
    return name.containsIgnoreCase(model.getFileNameWithoutExtension()) || name.containsIgnoreCase("folder info")
           || name.containsIgnoreCase("folder image");
}

juce::String realPath(const juce::File& file)
{
    std::error_code error;
    // Links in the existing leading part are resolved and a missing tail is kept as written; on
    // any error the path is used unresolved.
    const auto real = std::filesystem::weakly_canonical(file.getFullPathName().toStdString(), error);
    return error ? file.getFullPathName() : juce::String(real.string());
}

juce::String destinationRefusal(const juce::File& destination, const juce::Array<juce::File>& protectedFolders)
{
    // A default juce::File has an empty path.
    if (destination == juce::File() || !destination.isDirectory())
        return "The destination is not a folder.";

    if (isProtected(destination, protectedFolders))
        return "Choose a folder outside the libraries and the folders of the loaded files.";
    return {};
}

bool isProtected(const juce::File& folder, const juce::Array<juce::File>& protectedFolders)
{
    const auto real = realPath(folder);
    // Both sides are resolved, so a link to a protected folder, or a folder reached through one,
    // is caught; empty entries are skipped.
    return std::any_of(protectedFolders.begin(), protectedFolders.end(), [&real](const juce::File& guarded) {
        return guarded != juce::File() && isInsideOrSame(real, realPath(guarded));
    });
}

juce::Array<juce::File> protectedFolders(const Snapshot& snapshot)
{
    auto folders = snapshot.libraryFolders;
    // The folders of the loaded files are protected too, so an export never lands beside its
    // sources.
    for (const auto& file : snapshot.files)
        folders.addIfNotAlreadyThere(file.getParentDirectory());
    return folders;
}
} // namespace InstanceExport

//==============================================================================
ExportInstanceWorker::ExportInstanceWorker(juce::Array<juce::File> filesToExport, juce::File destinationFolder,
                                           std::function<void(Result)> onResult,
                                           juce::Array<juce::File> foldersToKeepOut)
    : juce::Thread("ExportWorker"),
      files(std::move(filesToExport)),
      destination(std::move(destinationFolder)),
      protectedFolders(std::move(foldersToKeepOut)),
      resultCallback(std::move(onResult))
{
}

ExportInstanceWorker::~ExportInstanceWorker()
{
    // A negative timeout waits for run to return however long it takes, so the members it uses
    // outlive it.
    stopThread(-1);
}

void ExportInstanceWorker::cancel()
{
    // The callback is cleared under the lock after the flag is set, so run either copied it before
    // or finds it empty.
    cancelled->store(true);
    signalThreadShouldExit();
    const std::lock_guard<std::mutex> lock(callbackLock);
    resultCallback = nullptr;
}

bool ExportInstanceWorker::shouldStop() const
{
    return cancelled->load() || threadShouldExit();
}

void ExportInstanceWorker::run()
{
    const auto result = exportAll();
    // A stopped export reports nothing, not a partial count.
    if (shouldStop())
        return;

    std::function<void(Result)> callback;
    {
        const std::lock_guard<std::mutex> lock(callbackLock);
        callback = resultCallback;
    }
    if (!callback)
        return;
    // The posted call checks the flag again on the message thread, so a cancel after posting still
    // suppresses the callback.
    juce::MessageManager::callAsync([callback, result, flag = cancelled] {
        if (!flag->load())
            callback(result);
    });
}

ExportInstanceWorker::Result ExportInstanceWorker::exportAll()
{
    Result result;
    // Resolved once before any copy; makeFolderInside measures every folder it makes against it.
    destinationReal = InstanceExport::realPath(destination);
    // A destination that is gone gives zero exported and zero failed.
    if (!destination.isDirectory())
        return result;

    for (const auto& file : files)
    {
        if (shouldStop())
            break;
        // A file counts as exported even when some of its metadata or companions failed; those
        // failures add to failed as well.
        if (exportFile(file, result))
            ++result.exported;
        else
            ++result.failed;
    }
    return result;
}

bool ExportInstanceWorker::exportFile(const juce::File& file, Result& result)
{
    // Checked again here: the file may have changed since the snapshot.
    if (!InstanceExport::isExportableFile(file.getFullPathName()))
        return false;

    const auto sourceFolder = file.getParentDirectory();
    // e.g. "/lib/Amps/Amp.nam" goes to "<destination>/Amps/Amp.nam".
    const auto targetFolder = destination.getChildFile(sourceFolder.getFileName());
    // Never into the folder the file comes from (a link could lead there).
    if (InstanceExport::realPath(targetFolder) == InstanceExport::realPath(sourceFolder))
        return false;
    if (!makeFolderInside(targetFolder))
        return false;

    if (!copyRegularFile(file, targetFolder.getChildFile(file.getFileName())))
        return false;

    const auto metadataSource = sourceFolder.getChildFile("metadata");
    const auto metadataTarget = targetFolder.getChildFile("metadata");
    // The metadata folder is copied whole, from depth 0.
    if (metadataSource.isDirectory())
    {
        if (makeFolderInside(metadataTarget))
            copyFolder(metadataSource, metadataTarget, 0, result);
        else
            ++result.failed;
    }

    // Lists only this folder and does not follow links; each companion must still stat as a
    // regular file.
    for (const auto& candidate :
         sourceFolder.findChildFiles(juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
    {
        if (shouldStop())
            break;
        if (!InstanceExport::isCompanion(candidate, file))
            continue;
        struct stat info {};
        if (::stat(candidate.getFullPathName().toRawUTF8(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        // The metadata folder is made on first need; calling again on an existing folder only
        // repeats the checks.
        if (!makeFolderInside(metadataTarget) || !copyRegularFile(candidate, metadataTarget.getChildFile(candidate.getFileName())))
            ++result.failed;
    }
    return true;
}

bool ExportInstanceWorker::makeFolderInside(const juce::File& folder)
{
    // The destination may hold the libraries or the files' folders: a folder
    // named like one of them, or a link there, is never written into.
    if (InstanceExport::isProtected(folder, protectedFolders))
        return false;
    if (!folder.isDirectory() && !folder.createDirectory().wasOk())
        return false;
    // A folder already there may be a link to somewhere else entirely.
    const auto real = InstanceExport::realPath(folder);
    // e.g. with the destination at "/out", "/out/Amps" passes, but "/outside/x" fails on the
    // "/out/" prefix.
    return real.startsWith(destinationReal.endsWithChar('/') ? destinationReal : destinationReal + "/");
}

void ExportInstanceWorker::copyFolder(const juce::File& from, const juce::File& to, int depth, Result& result)
{
    for (const auto& child :
         from.findChildFiles(juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        if (shouldStop())
            return;
        struct stat link {};
        // lstat sees the entry itself, so S_ISDIR below is true only for real folders; linked
        // folders fall through to the stat check and are skipped there.
        if (::lstat(child.getFullPathName().toRawUTF8(), &link) != 0)
            continue;
        if (S_ISDIR(link.st_mode))
        {
            // Linked folders are not followed: they may lead back up.
            if (depth + 1 > InstanceExport::maxMetadataDepth)
                continue;
            const auto target = to.getChildFile(child.getFileName());
            if (makeFolderInside(target))
                copyFolder(child, target, depth + 1, result);
            else
                ++result.failed;
            continue;
        }
        struct stat info {};
        if (::stat(child.getFullPathName().toRawUTF8(), &info) != 0 || !S_ISREG(info.st_mode))
            continue; // devices, FIFOs, sockets, dangling or folder links
        if (!copyRegularFile(child, to.getChildFile(child.getFileName())))
            ++result.failed;
    }
}

bool ExportInstanceWorker::copyRegularFile(const juce::File& from, const juce::File& to)
{
    // The stop test lets a copy in progress end early once cancelled or asked to exit.
    return FileCopy::copyRegularFile(from, to, true, [this] { return shouldStop(); });
}
