#pragma once
// Reads that fail as they do in a host: the process has no free descriptor,
// or the disk reports an error while a file is read.
#include <juce_core/juce_core.h>

#include <sys/resource.h>

namespace testsupport
{
// While it lives no file can be opened by this process (EMFILE): the soft
// limit of descriptors is lowered to the lowest free one.
class NoFreeDescriptors
{
public:
    NoFreeDescriptors();
    ~NoFreeDescriptors();

    bool valid() const { return ok; }

    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

private:
    rlimit saved {};
    bool ok = false;
};

// While it lives, reading the given file (through any descriptor open on it)
// gives its first `bytesBeforeError` bytes and then fails with EIO.
class ReadFault
{
public:
    ReadFault(const juce::File& file, juce::int64 bytesBeforeError);
    ~ReadFault();

    bool valid() const { return ok; }

    ReadFault(const ReadFault&) = delete;
    ReadFault& operator=(const ReadFault&) = delete;

private:
    bool ok = false;
};
} // namespace testsupport
