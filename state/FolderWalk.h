#pragma once

// The scanner's walk of a library folder. It tells a file that is gone from
// one that could not be read: a folder on a share that did not answer, a pack
// being synced, a link to a drive not mounted, a process out of descriptors.
// What could not be read is reported, so the records below it are kept with
// their favourites and tags instead of being dropped as if deleted.

#include <functional>
#include <vector>

#include <juce_core/juce_core.h>

namespace FolderWalk
{
struct Result
{
    // The walk ended early: the caller asked it to stop.
    bool stopped = false;
    // No descriptor or memory was left (EMFILE, ENFILE, ENOMEM): nothing it
    // found can be trusted to be the whole folder.
    bool outOfResources = false;
    // Nothing is at the root's place (ENOENT), it is no folder, or it is a
    // link whose target is absent: an unplugged drive, a library not made yet.
    bool rootMissing = false;
    // The root is there but could not be opened or looked at.
    bool rootUnreadable = false;
    // Paths relative to the root, with "/" between components, of entries that
    // could not be read (entirely or part way): records at or below them are
    // not known to be gone. "" stands for the root itself, read part way.
    juce::StringArray unreadable;

    // True when the walk saw every entry below the root (some may have been
    // unreadable).
    bool isUsable() const noexcept { return ! stopped && ! outOfResources && ! rootUnreadable; }
};

// Walks every entry below root, recursively, in the order the file system
// gives, following links but never into a folder already on the current path.
// Folders themselves are not reported. onFile(file, relativePath) is called
// for every regular file; returning false stops the walk.
Result walk(const juce::File& root, const std::function<bool(const juce::File&, const juce::String&)>& onFile);

// True when relativePath is an unreadable entry of `result` or lies below one.
bool isBelowUnreadable(const juce::StringArray& unreadable, const juce::String& relativePath);

// For tests: a fault put in front of the walk's system calls. Called with the
// step and the full path; a non-zero result makes that step fail with it as
// errno. Passing nullptr removes it.
enum class Step
{
    status,     // stat of an entry (and of the root)
    openFolder, // opendir
    readFolder, // readdir, before each entry
};
using Fault = int (*)(Step step, const char* path);
void setFaultForTesting(Fault fault);
} // namespace FolderWalk
