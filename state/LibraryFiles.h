#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include <juce_core/juce_core.h>

#include "state/LibraryItem.h"
#include "state/SharedFile.h"

class LibraryDatabase;

// Hashes a text by its UTF-8 bytes, many at a time.
struct Utf8Hash
{
    std::size_t operator()(const juce::String& text) const
    {
        return std::hash<std::string_view> {}(std::string_view(text.toRawUTF8(), text.getNumBytesAsUTF8()));
    }
};

// The two database files of a LibraryDatabase: the factory file (records of
// the factory library) and the user file (every other record, and the tags
// that exist without a record). Reads them, takes in what other processes
// wrote since (a three-way merge against what this process last read or
// wrote), and writes them, on the calling thread or on a writer thread of its
// own that gathers a burst of edits into one write.
//
// A database file that is there but could not be opened or read is never
// written over; nor is the user file while the database's user folder only
// stands in for the user's. Both wait unread until a later read succeeds.
class LibraryFiles
{
public:
    explicit LibraryFiles(LibraryDatabase& database);
    // Stops the writer thread, which first writes what is still asked for.
    ~LibraryFiles();

    // Largest database file that is read; anything bigger is treated as
    // unreadable.
    static constexpr juce::int64 maxFileBytes = 256 * 1024 * 1024;
    // How long the writer lets a burst of edits settle before it writes.
    static constexpr int settleMs = 100;

    // Forgets what the files held: both count as unread (the database's list
    // was just emptied to be loaded anew).
    void forget();
    // Reads each file not read yet, or written by another process since this
    // one read or wrote it, and merges it into the database's list.
    void readChanged();

    // Writes both files from the database's list, on the calling thread,
    // waiting for another process's lock at most writerLockWaitMs. False when
    // a file that should have been written was not (its lock held by another,
    // a write that failed): the save then stays asked for, and the writer
    // tries again until it lands.
    bool save();
    // Has both files written on the writer thread and returns at once.
    void requestSave();
    // Waits at most timeoutMs (-1: without limit) until everything asked of
    // requestSave before the call has been written. False on a timeout, and
    // at once when a write failed (the writer tries again later).
    bool flush(int timeoutMs);
    // The last save, at close: the writer waits for another process's lock at
    // most timeoutMs and then writes without it. False when the writer was
    // still at work after that (a stalled disk); it is then left to it.
    bool finish(int timeoutMs);
    // Stops the writer thread after its last save, waiting as long as it takes.
    void stopWriter();

    // The files set aside since the last call (read whole but no database).
    juce::Array<juce::File> takeSetAsideFiles();
    // True once when a change could not be written (not merely delayed by
    // another process's lock), until a save lands or this told it.
    bool takeUnsavedChange();

    // How long a save off the message thread waits for another process's
    // lock before it leaves the write to a later try.
    static constexpr int writerLockWaitMs = 100;
    // When the writer tries again: after another process held the lock, and
    // after a write that failed.
    static constexpr int lockRetryMs = 250;
    static constexpr int failedRetryMs = 3000;

    // What a database file held when this process last read or wrote it.
    struct Baseline;

private:
    struct Contents;
    static constexpr int factoryFile = 0, userFile = 1;
    static bool belongsTo(int file, const LibraryItem& record);

    // Worst first: a failed write outweighs a lock held by another.
    enum class Outcome
    {
        written,
        busy,
        failed
    };
    Outcome write(int lockWaitMs, bool atClose);
    // With saveStateMutex held.
    void startWriter();

    // What a database file holds. False when a file is there that could not
    // be read. A missing file adds nothing; a damaged or foreign one is set
    // aside beside itself (as ".unreadable") and adds nothing, or counts as
    // unreadable when it cannot be moved.
    static bool readFile(const juce::File& dbFile, Contents& into, const juce::File& factoryFolder,
                         const juce::File& userFolder);
    // readChanged for one file, with saveMutex held. False when the file may
    // not be written now (unread, or the user folder is a stand-in).
    bool readIfChanged(int file);
    void writerLoop();

    LibraryDatabase& database;

    // Keeps two saves (scanner and writer thread) from interleaving and
    // makes the later snapshot the one left on disk; also held while the
    // files are read. Guards everything below up to the save state.
    std::mutex saveMutex;
    // Files in place that have not been read: never written. Both are, from
    // the time a load starts until its read.
    bool unread[2] = { false, false };
    // What each file held when this process last read or wrote it (none
    // before), and that version of the file.
    std::unique_ptr<Baseline> baselines[2];
    SharedFile::Identity seen[2];

    std::mutex setAsideMutex;
    juce::Array<juce::File> setAsideFiles;

    // Save requests are numbered; a save writes every request made before it
    // took its snapshot.
    std::mutex saveStateMutex;
    std::condition_variable saveStateChanged;
    std::uint64_t savesRequested = 0, savesWritten = 0;
    // Writes are numbered as they start; the last one that failed.
    std::uint64_t attempts = 0, lastFailedAttempt = 0;
    int flushWaiters = 0;
    bool writerStopping = false, writerEnded = false;
    // A failure not told yet; one told, until a save lands.
    bool failureToTell = false, failureTold = false;
    int closeLockWaitMs = 2000;
    std::thread writer;

    JUCE_DECLARE_NON_COPYABLE(LibraryFiles)
};
