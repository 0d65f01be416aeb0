#pragma once

// The threads that look for missing slot files in a folder the user picked:
// one file by name ("Search"), or every missing name of the instance at once
// ("Search All").
//
// The walks follow symbolic links, as the user expects of a folder search,
// but enter no folder twice (so a link cycle ends), go no deeper than
// maxDepth and look at the stop request before every entry. Only regular
// files count. Results reach the message thread by posting; each carries the
// worker's cancellation flag, never the worker itself, and is dropped once
// that flag is set.

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace MissingFileSearch
{
// Folders deeper than this below the searched folder are not entered.
constexpr int maxDepth = 64;

// How long closing a panel waits for its searches to stop.
constexpr int stopTimeoutMs = 2000;

// Walks folder depth first in the order the system lists its entries (hidden
// ones included), following links but never into a folder already walked.
// onFile gets every regular file's path and name; returning true ends the
// walk. shouldStop is asked before every entry. Returns true when onFile
// ended the walk.
bool walk(const juce::File& folder, const std::function<bool()>& shouldStop,
          const std::function<bool(const std::string& path, const std::string& name)>& onFile);
} // namespace MissingFileSearch

// Common to both workers: the cancellation flag that posted results carry,
// and a stop that waits a bounded time.
class SearchWorkerBase : public juce::Thread
{
public:
    explicit SearchWorkerBase(const juce::String& name);

    // Sets the flag and asks the thread to exit (message thread).
    void cancel();
    bool isCancelled() const noexcept { return cancelled->load(); }

    // Cancels and waits at most timeoutMs; true when the thread has ended.
    bool stop(int timeoutMs);

protected:
    bool shouldStop() const { return cancelled->load() || threadShouldExit(); }

    const std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

// Deletes a worker once its thread has ended. A thread that does not end in
// time (a folder on a stalled drive) is left to finish on its own: its worker
// is cancelled, posts nothing, and is not freed.
struct SearchWorkerDeleter
{
    void operator()(SearchWorkerBase* worker) const;
};

// "Search": the first file named targetName (ignoring case).
class RecursiveSearchWorker : public SearchWorkerBase
{
public:
    RecursiveSearchWorker(const juce::File& root, const juce::String& targetName);

    // Gets the found file, or the empty file, on the message thread.
    std::function<void(juce::File)> onResult;

    void run() override;
    bool search(const juce::File& folder);

    const juce::File root;
    const juce::String targetName;
    juce::File foundFile;
};

// "Search All": the files under root whose names (exact) are among
// missingNames, the one met last winning.
class GlobalSearchWorker : public SearchWorkerBase
{
public:
    using Index = std::map<juce::String, juce::File>;

    GlobalSearchWorker(const juce::File& root, const juce::StringArray& missingNames);

    // Gets the index on the message thread.
    std::function<void(Index)> onResult;

    void run() override;
    void scan(const juce::File& folder);

    const juce::File root;
    Index index;

private:
    std::set<std::string> wanted;
};

using RecursiveSearchWorkerPtr = std::unique_ptr<RecursiveSearchWorker, SearchWorkerDeleter>;
using GlobalSearchWorkerPtr = std::unique_ptr<GlobalSearchWorker, SearchWorkerDeleter>;
