#pragma once
// A folder nobody may write into while the guard lives, also when the tests
// run as root: root's permission override is taken out of this thread's
// effective capabilities (and put back afterwards), so the folder's mode
// bits apply to it like to any user.
#include <juce_core/juce_core.h>

#include <optional>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testsupport
{
// While it lives, root's permission override is out of this thread's
// effective capabilities (threads it starts meanwhile inherit that), so mode
// bits apply to it like to any user. Does nothing for another user.
class WithoutRootOverride
{
public:
    WithoutRootOverride() { ok = ::geteuid() != 0 || setOverride(false); }
    ~WithoutRootOverride()
    {
        if (dropped)
            setOverride(true);
    }

    bool valid() const { return ok; }

    WithoutRootOverride(const WithoutRootOverride&) = delete;
    WithoutRootOverride& operator=(const WithoutRootOverride&) = delete;

private:
    bool setOverride(bool on)
    {
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        __user_cap_data_struct data[2] {};
        if (::syscall(SYS_capget, &header, data) != 0)
            return false;
        for (const int cap : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH })
        {
            if (on)
                data[cap / 32].effective |= (1u << (cap % 32)) & data[cap / 32].permitted;
            else
                data[cap / 32].effective &= ~(1u << (cap % 32));
        }
        if (::syscall(SYS_capset, &header, data) != 0)
            return false;
        dropped = !on;
        return true;
    }

    bool ok = false;
    bool dropped = false;
};

// A folder nobody may write into while the guard lives, also when the tests
// run as root.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const juce::File& f) : folder(f)
    {
        ok = ::chmod(folder.getFullPathName().toRawUTF8(), 0555) == 0;
        if (ok)
            withoutOverride.emplace();
        ok = ok && withoutOverride->valid();
    }

    ~ReadOnlyFolder()
    {
        withoutOverride.reset();
        ::chmod(folder.getFullPathName().toRawUTF8(), 0755);
    }

    // False when the folder could not be made read-only for this thread.
    bool valid() const { return ok; }

    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

private:
    juce::File folder;
    std::optional<WithoutRootOverride> withoutOverride;
    bool ok = false;
};
} // namespace testsupport
