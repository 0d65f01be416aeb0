#pragma once

#include <juce_events/juce_events.h>

#include <memory>

#include "state/SharedFile.h"

// The settings file: JUCE's PropertiesFile layout (root "PROPERTIES", one
// "VALUE" per key with "name" and "val"), so files written by earlier
// versions read as before, but read through XmlReader and written through
// XmlWriter. JUCE's own reading would follow a DOCTYPE, loop for ever on some
// markup, take binary and compressed forms and parse every value again when it
// saves; every instance reads this file when it starts.
//
// A file that was read but is no settings file (not well-formed, too large,
// too deep, not UTF-8, another document) is set aside beside it (never
// deleted) and the readers' defaults apply; takeSetAsideFile tells the first
// editor to ask. A file that could not be opened or read (no free descriptor,
// no permission, a disk error) is not known to be damaged: it stays where it
// is and nothing is written over it. Changes made meanwhile are kept here and
// written after a later read of the file succeeds, over what that read finds.
//
// Other processes (a host that runs each plug-in in a process of its own, a
// second host) write the same file. A save takes the file's lock, reads the
// file again when another process wrote it since, and writes what it holds
// with only this process's own changes (keys set or removed since its last
// read or write) put over it. A link in the file's place is written through.
// Numbers of the keys the plug-in reads as numbers are stored as text JUCE's
// number readers take safely.
//
// Listeners (juce::ChangeListener, on the message thread) hear of every change
// of the values held: set here, or read from the file.
class SettingsFile : public juce::PropertySet, public juce::ChangeBroadcaster, private juce::Timer
{
public:
    explicit SettingsFile(const juce::File& file);
    ~SettingsFile() override;

    // Largest settings file that is read; ours are a few hundred bytes.
    static constexpr std::size_t maxFileBytes = 1024 * 1024;

    const juce::File& getFile() const noexcept { return file; }

    // Reads the file again; values it holds replace those held here, others
    // stay. A missing file reads as empty. False when the file was not read:
    // it has then been set aside, or left as it is when it could not be read.
    bool reload();

    // Writes every value now (atomically). Saves also happen 3 s after a change
    // and when the object goes. Never waits for another process's lock: while
    // one holds it (and after a write that failed) the values are kept and
    // written by a later try, on a timer; the last save, when the object goes,
    // waits for the lock a bounded time and then writes without it. False
    // when nothing was written now.
    bool save();
    bool saveIfNeeded();
    bool needsToBeSaved() const;
    // The last save found the lock held by another process: the values wait
    // for a later try, which writes them.
    bool isWaitingForLock() const;

    // Where an unreadable settings file was moved, once; afterwards (and when
    // none was) a default File.
    juce::File takeSetAsideFile();

    // True once when the file in place could not be read and was left as it
    // is; again only after a read succeeded and a later one failed.
    bool takeReadFailure();

    // False while every read of the file in place failed (it could not be
    // opened or read): the values held are then the readers' defaults and
    // what this process set, not the user's. A missing file, one read and
    // one found damaged count as read.
    bool hasBeenRead() const;

protected:
    void propertyChanged() override;

private:
    enum class FileRead
    {
        absent,
        unreadable,
        damaged,
        read
    };
    // The values the file holds now, and which version of it that was.
    FileRead readFileValues(juce::StringPairArray& into, SharedFile::Identity& identity) const;
    // Takes the file's values, keeping over them what this process changed
    // since it last read or wrote the file.
    void mergeOver(const juce::StringPairArray& fileValues);

    bool write(int lockWaitMs, bool atClose);
    void timerCallback() override;
    void setAside();
    void leaveAsItIs();
    void resumeWriting();

    const juce::File file;
    bool needsWriting = false;
    bool waitingForLock = false;
    // The file in place could not be read (or, damaged, could not be moved
    // aside): nothing is written over it until a read of it succeeds.
    bool leftAsItIs = false;
    bool readFailureToTell = false;
    bool readOnce = false;
    // The values as this process last read or wrote them, and that version
    // of the file: what is held beyond them is this process's own change.
    juce::StringPairArray onDisk { false };
    SharedFile::Identity seen;
    juce::File setAsideFile;

    JUCE_DECLARE_NON_COPYABLE(SettingsFile)
};

// The one settings object of the process. Every plug-in instance reaches it
// through a juce::SharedResourcePointer<SharedSettings>, so a value one
// instance writes (the API key, the user library path) is what every other
// instance reads and saves; no instance holds a stale copy that could write
// old values back over it.
//
// Made when the first instance starts and destroyed, saving pending changes,
// when the last one goes. Use it on the message thread; reads from other
// threads are safe (juce::PropertySet locks its values).
class SharedSettings
{
public:
    SharedSettings();
    ~SharedSettings();

    SettingsFile& getFile() noexcept { return *file; }

    // Re-reads the file from disk after writing this process's pending
    // changes, so a re-read never reverts a value that was set but not yet
    // saved.
    bool reload();

    // True when this object found no settings file and wrote the first-run
    // values.
    bool createdOnFirstRun() const noexcept { return firstRun; }

private:
    static void writeFirstRunValues(SettingsFile& settings, const juce::File& defaultUserLibrary);

    std::unique_ptr<SettingsFile> file;
    bool firstRun = false;

    JUCE_DECLARE_NON_COPYABLE(SharedSettings)
};
