#pragma once

// Files that several processes read and write: the settings file and the
// library database files. Hosts that run each plug-in in a process of its own,
// or two hosts open at once, save them at any moment. A save therefore takes
// an advisory lock, looks whether the file changed since this process last
// read or wrote it, and if so reads it again and puts only this process's own
// changes over it.

#include <sys/stat.h>

#include <juce_core/juce_core.h>

namespace SharedFile
{
// What tells one version of a file from the next: every save puts a new file
// in place, so its inode and times differ.
struct Identity
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified {};
    timespec changed {};

    // Of the file the path leads to (links followed); one that is not there
    // (or cannot be looked at) does not exist.
    static Identity of(const juce::File& file);

    bool operator==(const Identity& other) const noexcept;
    bool operator!=(const Identity& other) const noexcept { return ! (*this == other); }
};

// The file a path leads to once every symbolic link is followed (dotfiles kept
// in another folder): saves write there, so the link stays. The path itself
// when it is no link; a default File for a loop of links.
juce::File followLinks(const juce::File& file);

// Moves a file that read but is no file of ours (through a link, what it leads
// to) aside beside itself as its name with ".unreadable" added, never over one
// set aside before, for the user to recover by hand. Where it went, or a
// default File when it could not be moved.
juce::File setAside(const juce::File& file);

// An advisory lock (flock) on a hidden file beside `file`, named like it with
// a dot before and ".lock" after, held while the object lives. Every process
// and thread that saves the file takes it, so saves never interleave and a
// save's read of the file sees no half-done write. Waits at most timeoutMs
// (0: one try) for another holder.
class Lock
{
public:
    explicit Lock(const juce::File& file, int timeoutMs = 2000);
    ~Lock();

    // True when the save may go on: the lock is held, or there is none to
    // take (a file system without locks, a lock file this user may not open,
    // left by a run as another user). False when another holder kept it for
    // the whole wait (isBusy) or no descriptor was free.
    bool isHeld() const noexcept { return held; }
    // Another process (or thread) held it for the whole wait.
    bool isBusy() const noexcept { return busy; }
    // Held for real: no other save of the file runs meanwhile.
    bool excludesOthers() const noexcept { return exclusive; }

    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    int descriptor = -1;
    bool held = false, busy = false, exclusive = false;
};

// Removes the temporary files of saves of `file` that a killed process left
// beside it (".NAME.save-..."), once they are older than a live save ever
// takes. Call with the file's lock held for real: no other save runs then.
void removeLeftoverSaves(const juce::File& file);
} // namespace SharedFile
