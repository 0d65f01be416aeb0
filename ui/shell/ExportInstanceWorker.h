#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include <juce_core/juce_core.h>

class KorvaneAudioProcessor;

// Rules of the instance export, kept apart from the thread so they can be
// checked on their own.
namespace InstanceExport
{
// The files the slots hold now and the folders an export must never write
// into, taken on the message thread before the worker starts.
struct Snapshot
{
    juce::Array<juce::File> files;          // exportable files, in slot-channel order
    juce::Array<juce::File> libraryFolders; // factory and user libraries
};

Snapshot takeSnapshot(KorvaneAudioProcessor& processor);

// ".nam", ".wav", ".aif" or ".aiff", in any case.
bool hasSupportedExtension(const juce::File& file);

// A file a slot may be exported from: an absolute path with a supported
// extension naming an existing regular file (a link is followed). Devices,
// FIFOs, folders and library prefixes are not.
bool isExportableFile(const juce::String& path);

// A side-car beside the model that goes into the export's "metadata" folder:
// an ".xml", ".jpg", ".jpeg" or ".png" file whose name contains the model's
// name, "folder info" or "folder image" (ignoring case), other than the model.
bool isCompanion(const juce::File& candidate, const juce::File& model);

// The path with every link resolved (as far as it exists).
juce::String realPath(const juce::File& file);

// Why the destination cannot take an export, or an empty text when it can:
// it must be an existing folder that is none of the protected folders and
// lies inside none of them, compared by real path. A folder that holds them
// is fine: the worker keeps every copy out of them.
juce::String destinationRefusal(const juce::File& destination, const juce::Array<juce::File>& protectedFolders);

// Whether the folder is one of the protected folders or lies inside one, by
// real path (as far as it exists).
bool isProtected(const juce::File& folder, const juce::Array<juce::File>& protectedFolders);

// The libraries and every folder that holds one of the files.
juce::Array<juce::File> protectedFolders(const Snapshot& snapshot);

// Deepest folder level copied from a "metadata" folder.
constexpr int maxMetadataDepth = 8;
} // namespace InstanceExport

// Copies the files of a snapshot, with their companions, into a destination
// folder: one folder per name of the folders that hold them, each with the
// files, a copy of the "metadata" folder beside them and the side-cars found
// beside each file. Runs on its own thread ("ExportWorker") and touches no
// component; the result reaches the message thread through one posted call.
class ExportInstanceWorker : public juce::Thread
{
public:
    struct Result
    {
        int exported = 0; // files of the slots copied
        int failed = 0;   // files (of the slots or companions) that could not be copied
    };

    // Nothing is ever written into the protected folders or below them.
    ExportInstanceWorker(juce::Array<juce::File> files, juce::File destination,
                         std::function<void(Result)> onResult, juce::Array<juce::File> protectedFolders = {});
    // Stops the thread at its next check and waits for it.
    ~ExportInstanceWorker() override;

    void run() override;

    // The export itself, on the calling thread.
    Result exportAll();

    // Message thread: no result is reported after this, not even one already
    // on its way.
    void cancel();
    bool isCancelled() const noexcept { return cancelled->load(); }

private:
    bool shouldStop() const;
    bool exportFile(const juce::File& file, Result& result);
    bool copyRegularFile(const juce::File& from, const juce::File& to);
    void copyFolder(const juce::File& from, const juce::File& to, int depth, Result& result);
    bool makeFolderInside(const juce::File& folder);

    const juce::Array<juce::File> files;
    const juce::File destination;
    const juce::Array<juce::File> protectedFolders;
    juce::String destinationReal;

    std::mutex callbackLock;
    std::function<void(Result)> resultCallback;
    // Shared with the posted result, which checks it once more on arrival.
    const std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ExportInstanceWorker)
};
