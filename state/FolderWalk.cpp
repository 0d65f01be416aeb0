/*
 * Walks a folder tree depth-first with opendir, readdir and stat, carrying the caller's callback,
 * the Result being filled and the (device, inode) pairs of the folders on the current path in one
 * Walker. Every system call first asks the test fault, so a test can make any stat, opendir or
 * readdir fail with a chosen errno. Errors fall into three kinds: running out of descriptors or
 * memory ends the whole walk, an entry truly gone (not even a link left) is skipped, and any other
 * failure records the entry's relative path as unreadable while the walk goes on.
 * isBelowUnreadable then tells which recorded paths cover a given one.
 */
#include "state/FolderWalk.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

namespace FolderWalk
{
namespace
{
// Stored with release and loaded with acquire, so a fault set on one thread is seen by a walk
// running on another.
std::atomic<Fault> fault { nullptr };

// Gives 0 when no fault is set, letting the real call run; any other value is used as that step's
// errno.
int injected(Step step, const std::string& path)
{
    const auto f = fault.load(std::memory_order_acquire);
    return f != nullptr ? f(step, path.c_str()) : 0;
}

// Gives 0 or the errno of the failed stat; stat follows links, so a link to a folder is walked as
// that folder.
int statusOf(const std::string& path, struct stat& info)
{
    if (const int e = injected(Step::status, path))
        return e;
    return ::stat(path.c_str(), &info) == 0 ? 0 : errno;
}

// error is set on every path: 0 with a DIR, otherwise the errno.
DIR* openFolder(const std::string& path, int& error)
{
    if ((error = injected(Step::openFolder, path)) != 0)
        return nullptr;
    DIR* dir = ::opendir(path.c_str());
    error = dir == nullptr ? errno : 0;
    return dir;
}

// The next entry; nullptr at the end (error 0) or on a failure.
dirent* readFolder(DIR* dir, const std::string& path, int& error)
{
    if ((error = injected(Step::readFolder, path)) != 0)
        return nullptr;
    // readdir gives nullptr both at the end and on a failure; only a cleared errno tells them
    // apart.
    errno = 0;
    dirent* entry = ::readdir(dir);
    error = entry == nullptr ? errno : 0;
    return entry;
}

// These errors say nothing about the entry itself, so the walk is ended instead of marking a path
// unreadable.
bool isOutOfResources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

// ENOENT from stat may come from a link whose target is absent: the link is
// still there, and what it leads to may come back.
bool isGone(int error, const std::string& path)
{
    // lstat does not follow links: a link whose target is absent still succeeds there, so it
    // counts as unreadable, not gone.
    if (error != ENOENT)
        return false;
    struct stat info {};
    return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

struct Walker
{
    const std::function<bool(const juce::File&, const juce::String&)>& onFile;
    Result& result;
    // Exactly the folders on the current path, root first; pushed before a recursion and popped
    // after it.
    std::vector<std::pair<dev_t, ino_t>> ancestors;

    // False when the walk must end (stopped, or out of resources).
    bool walkFolder(DIR* dir, const std::string& folderPath, const juce::String& relativeFolder)
    {
        // For "a/b" the prefix is "a/b/"; at the root it is empty, so children read "x" and not
        // "/x".
        const auto prefix = relativeFolder.isEmpty() ? juce::String() : relativeFolder + "/";
        for (;;)
        {
            int error = 0;
            auto* entry = readFolder(dir, folderPath, error);
            if (entry == nullptr)
            {
                if (error == 0)
                    return true;
                if (isOutOfResources(error))
                    return fail();
                // A read failure part way records the folder itself ("" for the root); files
                // already given to onFile stay given.
                result.unreadable.add(relativeFolder);
                return true;
            }

            const std::string name(entry->d_name);
            if (name == "." || name == "..")
                continue;

            const auto path = folderPath + "/" + name;
            const auto relativePath = prefix + juce::String::fromUTF8(name.c_str());

            struct stat info {};
            if (const int e = statusOf(path, info); e != 0)
            {
                if (isOutOfResources(e))
                    return fail();
                if (! isGone(e, path))
                    result.unreadable.add(relativePath);
                continue;
            }

            if (S_ISDIR(info.st_mode))
            {
                const std::pair<dev_t, ino_t> id { info.st_dev, info.st_ino };
                // Only ancestors are checked, so one folder reached through links from two
                // separate branches is walked once per branch.
                if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end())
                    continue; // a link back to a folder being walked

                int openError = 0;
                DIR* sub = openFolder(path, openError);
                if (sub == nullptr)
                {
                    if (isOutOfResources(openError))
                        return fail();
                    if (! isGone(openError, path))
                        result.unreadable.add(relativePath);
                    continue;
                }
                ancestors.push_back(id);
                const bool go = walkFolder(sub, path, relativePath);
                ancestors.pop_back();
                ::closedir(sub);
                // A stop or lack of resources deeper down ends every level above it too.
                if (! go)
                    return false;
            }
            else if (S_ISREG(info.st_mode))
            {
                if (! onFile(juce::File(juce::String::fromUTF8(path.c_str())), relativePath))
                {
                    result.stopped = true;
                    return false;
                }
            }
        }
    }

    bool fail()
    {
        result.outOfResources = true;
        return false;
    }
};
} // namespace

Result walk(const juce::File& root, const std::function<bool(const juce::File&, const juce::String&)>& onFile)
{
    Result result;
    const auto rootPath = root.getFullPathName().toStdString();

    struct stat info {};
    // ENOTDIR means some component of the root's path is not a folder, so the root counts as
    // missing.
    if (const int e = statusOf(rootPath, info); e != 0)
    {
        if (isOutOfResources(e))
            result.outOfResources = true;
        else if (e == ENOENT || e == ENOTDIR)
            result.rootMissing = true;
        else
            result.rootUnreadable = true;
        return result;
    }
    if (! S_ISDIR(info.st_mode))
    {
        // A regular file or other non-folder at the root counts as missing, not unreadable.
        result.rootMissing = true;
        return result;
    }

    int error = 0;
    DIR* dir = openFolder(rootPath, error);
    if (dir == nullptr)
    {
        if (isOutOfResources(error))
            result.outOfResources = true;
        else if (error == ENOENT)
            result.rootMissing = true;
        else
            result.rootUnreadable = true;
        return result;
    }

    // Seeded with the root's id so a link back to the root is never entered.
    Walker walker { onFile, result, { { info.st_dev, info.st_ino } } };
    // The return value is not needed: stopped and outOfResources are already set in result.
    walker.walkFolder(dir, rootPath, {});
    ::closedir(dir);
    return result;
}

bool isBelowUnreadable(const juce::StringArray& unreadable, const juce::String& relativePath)
{
    for (const auto& entry : unreadable)
    {
        // "" is the root read part way, which covers every path.
        if (entry.isEmpty())
            return true;
        // The match must end at a component boundary: "a/b" covers "a/b" and "a/b/c" but not
        // "a/bc".
        if (relativePath.startsWith(entry)
            && (relativePath.length() == entry.length() || relativePath[entry.length()] == '/'))
            return true;
    }
    return false;
}

void setFaultForTesting(Fault f)
{
    fault.store(f, std::memory_order_release);
}
} // namespace FolderWalk
