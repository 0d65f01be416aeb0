#include "state/SharedFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "state/FileCopy.h"

namespace SharedFile
{
Identity Identity::of(const juce::File& file)
{
    Identity id;
    struct stat info {};
    if (file == juce::File() || ::stat(file.getFullPathName().toRawUTF8(), &info) != 0)
        return id;
    id.exists = true;
    id.device = info.st_dev;
    id.inode = info.st_ino;
    id.size = info.st_size;
    id.modified = info.st_mtim;
    id.changed = info.st_ctim;
    return id;
}

bool Identity::operator==(const Identity& other) const noexcept
{
    if (exists != other.exists)
        return false;
    return ! exists
           || (device == other.device && inode == other.inode && size == other.size
               && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec
               && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec);
}

juce::File followLinks(const juce::File& file)
{
    // As many hops as the kernel follows before it gives up (ELOOP).
    constexpr int maxHops = 40;
    auto path = file.getFullPathName().toStdString();
    for (int hop = 0; hop < maxHops; ++hop)
    {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || ! S_ISLNK(info.st_mode))
            return juce::File(juce::String::fromUTF8(path.c_str()));

        std::string target(PATH_MAX, '\0');
        const auto length = ::readlink(path.c_str(), target.data(), target.size());
        if (length <= 0 || (std::size_t) length >= target.size())
            return {};
        target.resize((std::size_t) length);
        // A relative link is relative to the folder that holds it.
        path = juce::File(juce::String::fromUTF8(path.c_str()))
                   .getParentDirectory()
                   .getChildFile(juce::String::fromUTF8(target.c_str()))
                   .getFullPathName()
                   .toStdString();
    }
    return {};
}

juce::File setAside(const juce::File& file)
{
    const auto damaged = followLinks(file);
    if (damaged == juce::File())
        return {};
    const auto name = damaged.getSiblingFile(damaged.getFileName() + ".unreadable");
    // Another process may set one aside at the same moment: the name is
    // taken only when nothing is there.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto target = name.getNonexistentSibling();
        if (FileCopy::moveIntoPlace(damaged, target, false))
            return target;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

namespace
{
// A lock file this user may not open: left by a run as another user (a host
// once started with sudo), or on a read-only mount.
bool isClosedToUs(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}
} // namespace

Lock::Lock(const juce::File& file, int timeoutMs)
{
    if (file == juce::File())
        return;
    const auto lockPath = file.getSiblingFile("." + file.getFileName() + ".lock").getFullPathName();
    descriptor = ::open(lockPath.toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // flock needs no write access: one this user may only read locks as well.
    if (descriptor < 0 && isClosedToUs(errno))
        descriptor = ::open(lockPath.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
    {
        // Not even that: saves go on without it, as on a file system without
        // locks. Each write is atomic, so the file stays whole either way.
        held = isClosedToUs(errno) || errno == ENOENT;
        return;
    }

    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) std::max(0, timeoutMs);
    for (;;)
    {
        if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0)
        {
            held = exclusive = true;
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
        {
            // Some network and user-space file systems have no locks: saving
            // there works as it did before there was one.
            held = errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP;
            return;
        }
        if (juce::Time::getMillisecondCounter() >= end)
        {
            busy = true;
            return;
        }
        juce::Thread::sleep(2);
    }
}

Lock::~Lock()
{
    // Closing the descriptor lets the lock go.
    if (descriptor >= 0)
        ::close(descriptor);
}

void removeLeftoverSaves(const juce::File& file)
{
    // A save writes its temporary file in one go and renames it at once; one
    // a minute old belongs to no save that still runs.
    constexpr time_t leftoverAgeSeconds = 60;
    const auto folder = file.getParentDirectory().getFullPathName().toStdString();
    const auto prefix = ("." + file.getFileName() + ".save-").toStdString();
    DIR* entries = ::opendir(folder.c_str());
    if (entries == nullptr)
        return;
    const auto now = ::time(nullptr);
    while (const auto* entry = ::readdir(entries))
    {
        const std::string name = entry->d_name;
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const auto path = folder + "/" + name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && now - info.st_mtime > leftoverAgeSeconds)
            ::unlink(path.c_str());
    }
    ::closedir(entries);
}
} // namespace SharedFile
