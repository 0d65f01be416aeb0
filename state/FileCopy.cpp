#include "state/FileCopy.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileCopy
{
bool moveIntoPlace(const juce::File& temporary, const juce::File& to, bool replace)
{
    const auto from = temporary.getFullPathName().toStdString();
    const auto target = to.getFullPathName().toStdString();
    if (replace)
        return ::rename(from.c_str(), target.c_str()) == 0;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: the check and the rename are two steps.
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0)
        return false;
    return ::rename(from.c_str(), target.c_str()) == 0;
}

namespace
{
juce::File temporaryBeside(const juce::File& to, const char* purpose)
{
    return to.getSiblingFile("." + to.getFileName() + purpose
                             + juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()));
}

int createTemporary(const juce::File& temporary)
{
    return ::open(temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0644);
}

// Closes a temporary file written in full (`ok`) and puts it at `to`; when
// anything failed it is removed instead.
bool closeIntoPlace(int out, const juce::File& temporary, const juce::File& to, bool replace, bool ok)
{
    if (::close(out) != 0)
        ok = false;
    if (ok)
        ok = moveIntoPlace(temporary, to, replace);
    if (! ok)
        ::unlink(temporary.getFullPathName().toRawUTF8());
    return ok;
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    for (std::size_t done = 0; done < size;)
    {
        const ssize_t put = ::write(fd, data + done, size - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}
} // namespace

bool replaceWithData(const juce::File& to, const void* data, std::size_t size)
{
    const auto temporary = temporaryBeside(to, ".save-");
    const int out = createTemporary(temporary);
    if (out < 0)
        return false;
    const bool written = writeAll(out, static_cast<const char*>(data), size) && ::fsync(out) == 0;
    if (! closeIntoPlace(out, temporary, to, true, written))
        return false;
    // The rename itself reaches the disk with its folder.
    const int folder = ::open(to.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
    {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

bool copyRegularFile(const juce::File& from, const juce::File& to, bool replace,
                     const std::function<bool()>& shouldStop)
{
    // O_NONBLOCK: a FIFO put in the file's place must not hang the caller.
    const int in = ::open(from.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (in < 0)
        return false;
    struct stat source {};
    if (::fstat(in, &source) != 0 || ! S_ISREG(source.st_mode))
    {
        ::close(in);
        return false;
    }
    struct stat existing {};
    if (::stat(to.getFullPathName().toRawUTF8(), &existing) == 0 && existing.st_dev == source.st_dev
        && existing.st_ino == source.st_ino)
    {
        ::close(in); // the same file: copying would truncate it
        return false;
    }

    const auto temporary = temporaryBeside(to, ".copy-");
    const int out = createTemporary(temporary);
    if (out < 0)
    {
        ::close(in);
        return false;
    }

    bool ok = true;
    std::vector<char> buffer(1 << 20);
    for (;;)
    {
        if (shouldStop != nullptr && shouldStop())
        {
            ok = false;
            break;
        }
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            ok = got == 0;
            break;
        }
        if (! writeAll(out, buffer.data(), static_cast<std::size_t>(got)))
        {
            ok = false;
            break;
        }
    }
    ::close(in);
    return closeIntoPlace(out, temporary, to, replace, ok);
}
} // namespace FileCopy
