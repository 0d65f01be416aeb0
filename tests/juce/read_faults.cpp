/*
 * Puts a test binary's own pread and pread64 in front of the C library's, so that tests can make a
 * read fail and can run out of file descriptors. ReadFault records the device and inode of a file
 * under a mutex and sets an atomic flag. While that flag is set, every pread checks whether its
 * descriptor refers to that file. If it does, the read is capped by the bytes still allowed, and
 * once none are left it fails with EIO. NoFreeDescriptors lowers the soft descriptor limit to the
 * lowest free descriptor number and puts the saved limit back when it is destroyed.
 */
#include "juce/read_faults.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
struct ArmedFault
{
    // The file is told by device and inode, not by path, so every descriptor open on it is caught.
    dev_t device = 0;
    ino_t inode = 0;
    // Bytes still allowed; it is zero or less once the file has given its share.
    juce::int64 bytesLeft = 0;
};

std::atomic<bool> armed { false };
std::mutex faultLock;
ArmedFault fault;

using ReadAt = ssize_t (*)(int, void*, size_t, off_t);

ReadAt nextReadAt(const char* name)
{
    // RTLD_NEXT finds the next definition after this binary, which is the C library's, so the
    // wrappers below do not call themselves.
    return reinterpret_cast<ReadAt>(::dlsym(RTLD_NEXT, name));
}

ssize_t readAt(ReadAt next, int fd, void* buffer, size_t count, off_t offset)
{
    // When the flag is not set, reads skip the lock and the fstat.
    if (armed.load())
    {
        const std::lock_guard<std::mutex> lock(faultLock);
        struct stat info {};
        // Checked again under the lock, because the destructor may have cleared the flag between
        // the first load and taking the lock.
        if (armed.load() && ::fstat(fd, &info) == 0 && info.st_dev == fault.device && info.st_ino == fault.inode)
        {
            if (fault.bytesLeft <= 0)
            {
                errno = EIO;
                return -1;
            }
            // Example: with 100 bytes left and a 4096-byte request, at most 100 bytes are read;
            // the next call finds nothing left and fails. Only a positive count is taken off, so
            // an error or end of file spends nothing.
            const auto n = next(fd, buffer, std::min(count, (size_t) fault.bytesLeft), offset);
            if (n > 0)
                fault.bytesLeft -= n;
            return n;
        }
    }
    return next(fd, buffer, count, offset);
}
} // namespace

// The test binary's own pread stands in front of the C library's.
extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset)
{
    // A static local, so the lookup runs once, even when several threads read at the same time.
    static const auto next = nextReadAt("pread");
    return readAt(next, fd, buffer, count, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset)
{
    static const auto next = nextReadAt("pread64");
    return readAt(next, fd, buffer, count, offset);
}

namespace testsupport
{
NoFreeDescriptors::NoFreeDescriptors()
{
    if (::getrlimit(RLIMIT_NOFILE, &saved) != 0)
        return;
    // open returns the lowest free descriptor. Example: with 0 to 5 in use it returns 6, the limit
    // becomes 6, and the next open fails with EMFILE.
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowestFree < 0)
        return;
    ::close(lowestFree);
    rlimit lowered = saved;
    lowered.rlim_cur = (rlim_t) lowestFree;
    // Only a lowered limit sets ok, so the destructor restores only what was changed.
    ok = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
}

NoFreeDescriptors::~NoFreeDescriptors()
{
    if (ok)
        ::setrlimit(RLIMIT_NOFILE, &saved);
}

ReadFault::ReadFault(const juce::File& file, juce::int64 bytesBeforeError)
{
    struct stat info {};
    if (::stat(file.getFullPathName().toRawUTF8(), &info) != 0)
        return;
    const std::lock_guard<std::mutex> lock(faultLock);
    // There is one record, so a second ReadFault replaces the first.
    fault = { info.st_dev, info.st_ino, bytesBeforeError };
    armed.store(true);
    ok = true;
}

ReadFault::~ReadFault()
{
    const std::lock_guard<std::mutex> lock(faultLock);
    // Taking the lock makes the destructor wait for a faulted read that is still running.
    armed.store(false);
}
} // namespace testsupport
