#include "state/FileCopy.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/random.h>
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
    {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), target.c_str()) == 0;
}

namespace
{
// Drawn afresh for every name: the scanner, the database writer and the
// message thread make temporary files at once, and the kernel's generator is
// safe on every thread. Should it fail, a per-process count keeps the names
// apart.
std::uint64_t nameBits()
{
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == (ssize_t) sizeof bits)
        return bits;
    static std::atomic<std::uint64_t> count {0};
    return (static_cast<std::uint64_t>(::getpid()) << 40) ^ static_cast<std::uint64_t>(juce::Time::getHighResolutionTicks())
           ^ (++count * 0x9e3779b97f4a7c15ull);
}

// Creates a new file beside `to` under a name nothing else has; a name that
// turns out to be taken is drawn again.
int createTemporaryBeside(const juce::File& to, const char* purpose, juce::File& temporary)
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        temporary = to.getSiblingFile("." + to.getFileName() + purpose
                                      + juce::String::toHexString(static_cast<juce::int64>(nameBits())));
        const int fd = ::open(temporary.getFullPathName().toRawUTF8(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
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
    juce::File temporary;
    const int out = createTemporaryBeside(to, ".save-", temporary);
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

    juce::File temporary;
    const int out = createTemporaryBeside(to, ".copy-", temporary);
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
