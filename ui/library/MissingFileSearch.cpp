/*
 * Searches a chosen folder for missing files on worker threads and hands the results back to the
 * message thread. walk checks the start folder, seeds the set of entered folders with it and runs
 * the recursive Walk::folder. The two workers differ only in the onFile callback they pass: one
 * stops at the first name that matches ignoring case, the other collects every exact match. Each
 * posts its result with a copy of the shared cancelled flag, which the posted lambda reads before
 * it calls onResult.
 */
#include "ui/library/MissingFileSearch.h"

#include <cstring>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

namespace MissingFileSearch
{
namespace
{
// Holds references to the caller's two callbacks, so a Walk lives only for one call of walk.
struct Walk
{
    const std::function<bool()>& shouldStop;
    const std::function<bool(const std::string&, const std::string&)>& onFile;
    // Every folder entered, by device and inode: a link back up, or two
    // links to one folder, are walked once.
    std::set<std::pair<dev_t, ino_t>> entered;
    bool found = false;

    // Returns false once the walk is over (found or stopped).
    bool folder(const std::string& path, int depth)
    {
        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr)
            return true; // unreadable: passed over

        bool goOn = true;
        while (goOn)
        {
            if (shouldStop())
            {
                goOn = false;
                break;
            }
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr)
                break;
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;

            // The slash test keeps a root path such as "/" from gaining a double slash.
            const auto child = path.back() == '/' ? path + name : path + "/" + name;
            struct stat info {};
            // stat rather than lstat, so a link is judged by what it points to.
            if (::stat(child.c_str(), &info) != 0)
                continue; // dangling link, or gone meanwhile

            if (S_ISDIR(info.st_mode))
            {
                // Depth counts from 0 at the searched folder, so a folder at depth 64 is still
                // entered but none of its sub-folders are. The depth test runs first, so a folder
                // skipped for depth is not recorded as entered.
                if (depth + 1 > maxDepth || ! entered.insert({ info.st_dev, info.st_ino }).second)
                    continue;
                // A false from the sub-folder (found or stopped) ends this loop too, and so every
                // level back up.
                goOn = folder(child, depth + 1);
            }
            else if (S_ISREG(info.st_mode) && onFile(child, name))
            {
                found = true;
                goOn = false;
            }
        }
        ::closedir(dir);
        // True when the listing ran out; false when the stop request or onFile ended it.
        return goOn;
    }
};
} // namespace

bool walk(const juce::File& folder, const std::function<bool()>& shouldStop,
          const std::function<bool(const std::string&, const std::string&)>& onFile)
{
    auto path = folder.getFullPathName().toStdString();
    struct stat info {};
    // An empty path, a missing path or a plain file returns false without walking anything.
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || ! S_ISDIR(info.st_mode))
        return false;
    Walk w { shouldStop, onFile, {}, false };
    // The searched folder itself counts as entered, so a link inside it that points back to it is
    // skipped.
    w.entered.insert({ info.st_dev, info.st_ino });
    w.folder(path, 0);
    return w.found;
}
} // namespace MissingFileSearch

//==============================================================================
SearchWorkerBase::SearchWorkerBase(const juce::String& name) : juce::Thread(name) {}

void SearchWorkerBase::cancel()
{
    cancelled->store(true);
    signalThreadShouldExit();
}

bool SearchWorkerBase::stop(int timeoutMs)
{
    cancel();
    return waitForThreadToExit(timeoutMs);
}

void SearchWorkerDeleter::operator()(SearchWorkerBase* worker) const
{
    if (worker == nullptr)
        return;
    if (worker->stop(MissingFileSearch::stopTimeoutMs))
        delete worker;
    // Otherwise the thread still uses the worker; it ends on its own, cancelled.
}

//==============================================================================
RecursiveSearchWorker::RecursiveSearchWorker(const juce::File& folder, const juce::String& name)
    : SearchWorkerBase("SearchWorker"), root(folder), targetName(name)
{
}

bool RecursiveSearchWorker::search(const juce::File& folder)
{
    if (shouldStop())
        return false;
    return MissingFileSearch::walk(
        folder, [this] { return shouldStop(); },
        [this](const std::string& path, const std::string& name) {
            // Case is ignored here, unlike in GlobalSearchWorker, whose set compares names
            // exactly.
            if (! juce::String::fromUTF8(name.c_str()).equalsIgnoreCase(targetName))
                return false;
            foundFile = juce::File(juce::String::fromUTF8(path.c_str()));
            return true;
        });
}

void RecursiveSearchWorker::run()
{
    // Cleared first, so a search that finds nothing posts the empty file.
    foundFile = juce::File();
    search(root);
    if (shouldStop())
        return;
    // The lambda copies the flag's shared pointer and the callback, not this, so it stays valid if
    // the worker is deleted before it runs; a cancel in the meantime drops the result.
    juce::MessageManager::callAsync([token = cancelled, file = foundFile, deliver = onResult] {
        if (! token->load() && deliver)
            deliver(file);
    });
}

//==============================================================================
GlobalSearchWorker::GlobalSearchWorker(const juce::File& folder, const juce::StringArray& missingNames)
    : SearchWorkerBase("GlobalSearchWorker"), root(folder)
{
    // Empty names are left out of the wanted set.
    for (const auto& name : missingNames)
        if (name.isNotEmpty())
            wanted.insert(name.toStdString());
}

void GlobalSearchWorker::scan(const juce::File& folder)
{
    // With no wanted names nothing is walked, and run posts an empty index.
    if (shouldStop() || wanted.empty())
        return;
    MissingFileSearch::walk(
        folder, [this] { return shouldStop(); },
        [this](const std::string& path, const std::string& name) {
            if (wanted.count(name) != 0)
                index[juce::String::fromUTF8(name.c_str())] = juce::File(juce::String::fromUTF8(path.c_str()));
            // Always false, so the whole tree is listed and a later match overwrites an earlier
            // one of the same name.
            return false;
        });
}

void GlobalSearchWorker::run()
{
    index.clear();
    scan(root);
    if (shouldStop())
        return;
    juce::MessageManager::callAsync([token = cancelled, found = index, deliver = onResult] {
        if (! token->load() && deliver)
            deliver(found);
    });
}
