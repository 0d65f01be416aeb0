#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include "state/FolderWalk.h"
#include "state/LibraryFiles.h"
#include "state/LibraryItem.h"

// Index of the factory and user libraries: every capture and impulse response
// found below the two library folders, with the user's favourites and tags.
// The object is also the thread that rescans the folders.
//
// Threads: queries and edits run on the message thread; a scan runs on this
// thread and only takes the lock to copy the old records and to swap in the
// new list. Listeners and the scan-finished hook are called on the message
// thread. Edits leave the writing of the database files to a writer thread
// of their own.
//
// A database file that is there but could not be opened or read (no free
// descriptor, no permission, a disk error) is not known to be damaged: its
// records are not known, so it is never written over. Browsing works from the
// scans and edits stay in memory; every scan tries the file again, and once it
// reads, its records join the list (favourites and tags set meanwhile kept)
// and it is written as usual. The user file waits in the same way, unread,
// while the user library folder is a stand-in (the settings could not be
// read). A missing file is a fresh start; one read whole that is no database
// is set aside beside itself, for the user to recover by hand, and counts as
// empty.
//
// Other processes (a host that runs each plug-in in a process of its own, a
// second host) read and write the same files. A save takes each file's lock
// and, when another process wrote the file since this one read or wrote it,
// reads it again and keeps what that process did, with only this process's own
// changes put over it: records its scans added or dropped, favourites set or
// cleared, tags added or removed. Every scan takes in such changes too. Links
// in the files' places are written through.
class LibraryDatabase : public juce::Thread
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void libraryScanStarted() {}
        virtual void libraryScanFinished() {}
        // A change of favourites or tags could not be written (see
        // takeUnsavedChange); it is tried again.
        virtual void librarySaveFailed() {}
    };

    struct FolderContents
    {
        juce::StringArray subFolders;
        std::vector<LibraryItem> files;
    };

    struct SearchFilters
    {
        juce::String text;
        juce::String gearType;
        juce::String tag;
    };

    LibraryDatabase();
    // Asks a running scan to stop, waits for it (a scan is never killed), then
    // writes what edits left unsaved and stops the writer thread.
    ~LibraryDatabase() override;

    // One database per user database file in the process, so that all plug-in
    // instances see and edit the same records. The first caller creates it
    // with the given folders and files and loads it (which starts a scan);
    // later callers get the same object. The last owner to let go of it
    // releases it (see release). A userFolder that only stands in for the
    // user's (userFolderKnown false) is scanned, but the user file is neither
    // read nor written until useUserLibraryFolder names the real one. One the
    // user never chose (userFolderChosen false: the default, standing in for
    // a setting lost with a damaged settings file) is scanned and the user
    // file read and written, but its scans drop no record of the user file:
    // they are the user's own library's, and come back whole once the user
    // chooses that folder again.
    static std::shared_ptr<LibraryDatabase> getShared(const juce::File& factoryFolder,
                                                      const juce::File& userFolder,
                                                      const juce::File& factoryDbFile,
                                                      const juce::File& userDbFile,
                                                      bool userFolderKnown = true,
                                                      bool userFolderChosen = true);

    // The user library folder, known only now (the settings were read at
    // last, or the user chose it): the next scan, started here, reads the
    // user file against it. `chosen` as for getShared.
    void useUserLibraryFolder(const juce::File& folder, bool chosen = true);

    // How long closing the plug-in waits for a running scan.
    static constexpr int closeTimeoutMs = 2000;

    // Asks a running scan to stop and waits for it at most `timeoutMs`, then
    // writes the files of the last edits, waiting for another process's lock
    // as long again and then writing without it; then deletes the database.
    // A scan or a write still running after that (a stalled drive) is neither
    // killed nor waited for: the object is left to it and never freed, and a
    // scan commits and saves nothing more.
    static void release(LibraryDatabase* database, int timeoutMs = closeTimeoutMs);

    //==========================================================================
    // Database files
    void loadDatabase();
    // Writes both files from the current list, on the calling thread. False
    // when a file was not written (another process held its lock, the write
    // failed): the writer thread then tries again until it lands.
    bool saveDatabase();
    // Has both files written on the writer thread and returns at once. The
    // requests of a burst of edits give one write, of the latest list.
    void requestSave();
    // The database files set aside since the last call (read whole but no
    // database), for the editor to tell the user once.
    juce::Array<juce::File> takeSetAsideFiles();
    // True once when a change could not be written, until a save lands or
    // this told it; listeners hear librarySaveFailed when it happens.
    bool takeUnsavedChange();
    // Waits at most timeoutMs (-1: without limit) until everything asked of
    // requestSave before the call has been written. False on a timeout or a
    // failed write; a save that did not land is tried again all the same.
    bool flushPendingSave(int timeoutMs);
    // How long closing the editor waits for the files of the last edits: a
    // frame. What is not written by then the writer writes, at the latest
    // when the database closes.
    static constexpr int saveTimeoutMs = 16;
    // How long the writer lets a burst of edits settle before it writes.
    static constexpr int saveSettleMs = LibraryFiles::settleMs;

    // Fills toneType, gearType, modeledBy and namModelDate from the capture's
    // "metadata" object. Reads the model file but builds only that object:
    // the rest of the document is checked for well-formedness without being
    // stored, so a broken file leaves the record as it was.
    static void extractNamMetadata(const juce::File& namFile, LibraryItem& item);

    // What the model information view shows of a capture, read the same way
    // (only the two members are built): the top-level "architecture" as text
    // and the "metadata" object (void when there is none or it is not an
    // object). False when the file is unreadable, over maxBytes, not UTF-8 or
    // not a JSON object. Any thread.
    static bool readCaptureSummary(const juce::File& namFile, juce::int64 maxBytes, juce::String& architecture,
                                   juce::var& metadata);

    //==========================================================================
    // Scanning
    // Starts a scan; a request made while one runs makes it run once more.
    void requestScan();
    void run() override;

    // Walks one library folder, appending a record per capture and impulse
    // response. The result says what could not be read, and whether the walk
    // ended early (asked to exit, out of descriptors): the list is then
    // incomplete.
    FolderWalk::Result scanAndMerge(const juce::File& folder, LibraryItemOrigin origin,
                                    std::map<juce::String, LibraryItem>& oldRecords,
                                    std::vector<LibraryItem>& newRecords);

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    // Called on the message thread after every finished scan, before the
    // listeners. getShared points it at the process-wide event bus when it
    // makes the database; nothing changes it after that.
    std::function<void()> onScanFinishedPublish;

    //==========================================================================
    // Queries (read lock, return copies)
    juce::StringArray getKnownTags() const;
    FolderContents getContentsForFolder(LibraryItemOrigin origin, const juce::String& folderPath) const;
    std::vector<LibraryItem> searchLibrary(const SearchFilters& filters) const;
    std::vector<LibraryItem> getFavorites() const;
    juce::StringArray getDistinctValues(const juce::String& propertyName) const;
    juce::StringArray getItemTags(const juce::String& relativePath, LibraryItemOrigin origin) const;

    // Edits (write lock, then requestSave). The tag edits return false, and
    // change nothing, for a tag they refuse: an empty one or one containing
    // "|", the separator of the database files. An edit of a record acts on
    // the first record of the same origin and relative path; the forms for
    // several records (a pack) pass over the list once and save once.
    bool addTagToItem(const juce::String& relativePath, LibraryItemOrigin origin, const juce::String& tag);
    bool addTagToItems(const std::vector<LibraryItem>& records, const juce::String& tag);
    void removeTagFromItem(const juce::String& relativePath, LibraryItemOrigin origin, const juce::String& tag);
    void removeTagFromItems(const std::vector<LibraryItem>& records, const juce::String& tag);
    void toggleFavorite(const juce::String& relativePath, LibraryItemOrigin origin);
    void toggleFavorites(const std::vector<LibraryItem>& records);
    bool createTag(const juce::String& tag);
    bool renameTag(const juce::String& oldTag, const juce::String& newTag);
    void deleteTag(const juce::String& tag);

    static bool isValidTag(const juce::String& tag);

    //==========================================================================
    // Portable paths of host states and presets: a file inside the factory or
    // user library becomes "FACTORY-" or "USER-" and its path relative to that
    // library with "/" separators; any other path stays absolute.
    juce::String normalisePath(const juce::String& path) const;
    // The inverse: a portable path back to a full path. A "FACTORY-" or
    // "USER-" path that would lead out of its library (absolute, "..") gives
    // the empty string.
    juce::String expandPortablePath(const juce::String& portablePath) const;

    //==========================================================================
    // Read under itemsLock's read lock, change under its write lock.
    juce::File factoryLibraryFolder;
    juce::File userLibraryFolder;
    juce::File factoryDatabaseFile;
    juce::File userDatabaseFile;
    std::vector<LibraryItem> items;
    juce::StringArray explicitTags;
    // Counts the changes of `items`: a scan that saw none while it ran
    // replaces the list without looking into it.
    std::uint64_t edits = 0;
    mutable juce::ReadWriteLock itemsLock;

    // Largest database file that is read; anything bigger is treated as
    // unreadable.
    static constexpr juce::int64 maxDatabaseFileBytes = LibraryFiles::maxFileBytes;
    // Largest model file whose metadata is read.
    static constexpr juce::int64 maxModelFileBytes = 256 * 1024 * 1024;

private:
    // Reads and writes the two files with the records, folders and lock above.
    friend class LibraryFiles;

    bool scanOnce();
    void postSaveFailed();
    void postScanStarted();
    void postScanFinished();
    juce::ListenerList<Listener> listeners;

    // Scan requests: a request while a scan runs sets rescanPending.
    std::mutex scanStateMutex;
    bool scanActive = false;
    bool rescanPending = false;

    // False while the user folder only stands in for the user's (the
    // settings could not be read): the user file is then neither read nor
    // written. False while it is one the user never chose: its scans then
    // drop no user record. Under itemsLock.
    bool userFolderKnown = true;
    bool userFolderChosen = true;

    // Folders the running scan works with, copied under the read lock at its start.
    juce::File scanFactoryFolder, scanUserFolder;
    bool scanUserFolderChosen = true;

    // Cleared by the destructor; posted notifications check it first.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    // Declared last: its writer thread, which reads the members above, ends first.
    LibraryFiles files { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LibraryDatabase)
};
