#pragma once

#include "ui/library/Tone3000Client.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <vector>

// The download runs of one library browser panel: one model or a whole entry
// into the user library's "Downloads", or an entry into "Add", one file after
// another (the entry's picture first), with the folder information beside
// them.
//
// A run never replaces a file it did not write for the same catalogue entry.
// The entry's folder is the sanitised title, or "title (2)", "title (3)"...
// when a folder of that name holds something else (the user's own files,
// another entry); a model whose name is taken by a file that is not its own,
// or by another model of the run, gets a free name the same way. What was
// written for which entry and model is kept in the folder's "metadata" /
// ".catalogue.xml", so a later run of the same entry replaces its own files.
// A run that writes no model removes what it created.
//
// The panel owns one beside its client and wires it up like this: a flow
// that returns true shows the progress overlay, whose Cancel calls cancel();
// onProgress sets the overlay's message (and its bar when a fraction is
// given); onFinished hides the overlay and, unless the run was cancelled,
// has the library rescanned, loads fileToLoad when it exists and, after an
// add, shows reportTitle and reportMessage with a single "OK".
//
// Message thread only. Results of a cancelled or earlier run never reach a
// later one, nor a destroyed object.
class CatalogueDownloads
{
public:
    enum class Mode
    {
        download,    // "Downloads", then load
        addToLibrary // "Add", load and report
    };

    struct Progress
    {
        juce::String message;
        // 0..1 with the bar shown; below 0 when the bar is left as it is.
        double fraction = -1.0;
    };

    struct Outcome
    {
        Mode mode = Mode::download;
        bool cancelled = false;
        juce::File entryFolder;
        // The first queued model that was written in this run, in queue
        // order; the empty file when none was.
        juce::File fileToLoad;
        int modelsQueued = 0;
        int modelsWritten = 0;
        bool pictureQueued = false;
        bool pictureWritten = false;
        // The add run's report for the alert, empty for downloads.
        juce::String reportTitle;
        juce::String reportMessage;

        int filesWritten() const noexcept { return modelsWritten + (pictureWritten ? 1 : 0); }
        bool succeeded() const noexcept { return !cancelled && modelsQueued > 0 && modelsWritten == modelsQueued; }
    };

    // userLibraryFolder gives the user library at the start of each run.
    CatalogueDownloads(Tone3000Client& client, std::function<juce::File()> userLibraryFolder);
    ~CatalogueDownloads();

    // Each returns true when a run started (show the overlay then), false
    // when one is already in progress, the model list is empty or there is
    // no user library folder.
    bool downloadAndLoad(const ModelItem& model, const ToneItem& tone);
    // All models sorted by name (plain text order), the first one loaded.
    bool downloadPackAndLoad(const ToneItem& tone, const std::vector<ModelItem>& models);
    // All models in the order given, into "Add".
    bool addOnlineItemToLibrary(const ToneItem& tone, const std::vector<ModelItem>& models);

    // The overlay's Cancel: removes every job of the client (a search or
    // model list in flight too), reports "Download canceled" and ends the run
    // at once with a cancelled outcome. Files already written stay.
    void cancel();

    bool isRunning() const noexcept { return running; }

    // Writes entryFolder / "metadata" / "folder info.xml", replacing it.
    static bool saveToneMetadataToXml(const juce::File& entryFolder, const ToneItem& tone);

    // The entry's folder under the user library: "Downloads" or "Add", then
    // the sanitised title, or the first free name after it (see above). The
    // empty file when none would lie inside that folder.
    static juce::File entryFolderFor(const juce::File& userLibrary, Mode mode, const ToneItem& tone);

    // Where the record of an entry folder is kept, relative to the folder.
    static constexpr const char* recordPath = "metadata/.catalogue.xml";

    std::function<void(const Progress&)> onProgress;
    std::function<void(const Outcome&)> onFinished;

private:
    bool start(Mode mode, const ToneItem& tone, std::vector<ModelItem> models, const juce::String& message);
    void pictureFinished(bool success, const juce::File& file);
    void processNextDownloadInQueue();
    void modelFinished(bool success, const juce::File& file, const juce::String& key);
    void finishRun();
    void finish(bool cancelled);
    void removeWhatTheRunCreated();

    struct EntryRecord;

    Tone3000Client& client;
    std::function<juce::File()> userLibraryFolder;

    bool running = false;
    int runNumber = 0;
    Mode mode = Mode::download;
    std::vector<ModelItem> downloadQueue;
    int downloadIndex = 0;
    juce::File downloadTargetFolder;
    int totalDownloadCount = 1;
    int completedDownloadCount = 0;
    Outcome outcome;
    std::unique_ptr<EntryRecord> record;
    juce::StringArray namesTaken; // model files named in this run
    bool createdFolder = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE(CatalogueDownloads)
    JUCE_DECLARE_NON_COPYABLE(CatalogueDownloads)
};
