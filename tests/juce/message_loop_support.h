#pragma once
// The message loop pumped by hand, this process's threads by name, and
// unique temporary folders: what every JUCE test needs.

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace testsupport
{
// Delivers whatever is already posted.
inline void deliverPosted()
{
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}

// Runs the message loop (timers included) until done() holds or the bound
// runs out; returns done(). The bound only keeps a broken build from hanging
// the run; no test measures time with it.
inline bool pumpUntil(const std::function<bool()>& done, int boundMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) boundMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    }
    return true;
}

// Runs the message loop for a while (the snapshot tool, letting pages draw;
// a test waits for the condition it asserts instead).
inline void pumpFor(int ms)
{
    pumpUntil([] { return false; }, ms);
}

// How many threads of this process carry the name (cut at 15 bytes, as
// Linux keeps it). A thread is counted once it has named itself.
inline int threadsNamed(const std::string& name)
{
    // Read as a stream: /proc files claim a size of 0.
    int count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error))
    {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        count += comm == name.substr(0, 15) ? 1 : 0;
    }
    return count;
}

// A folder of its own (a Uuid name: test processes run in parallel), removed
// with everything in it.
struct TempFolder
{
    TempFolder()
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("korvane-test-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }
    ~TempFolder() { folder.deleteRecursively(); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    juce::File operator/(const juce::String& relative) const { return folder.getChildFile(relative); }
    juce::File operator[](const juce::String& relative) const { return folder.getChildFile(relative); }

    // Every file below the folder, as paths relative to it, sorted.
    juce::StringArray allFiles() const
    {
        juce::StringArray paths;
        for (const auto& entry :
             juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::no))
            paths.add(entry.getFile().getRelativePathFrom(folder));
        paths.sort(false);
        return paths;
    }

    juce::File folder;
};
} // namespace testsupport
