#pragma once
// A folder nobody may write into while the guard lives, also when the tests
// run as root: root's permission override is taken out of this thread's
// effective capabilities (and put back afterwards), so the folder's mode
// bits apply to it like to any user.
#include <juce_core/juce_core.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testsupport
{
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const juce::File& f) : folder(f)
    {
        ok = ::chmod(folder.getFullPathName().toRawUTF8(), 0555) == 0;
        if (ok && ::geteuid() == 0)
            ok = setOverride(false);
    }

    ~ReadOnlyFolder()
    {
        if (dropped)
            setOverride(true);
        ::chmod(folder.getFullPathName().toRawUTF8(), 0755);
    }

    // False when the folder could not be made read-only for this thread.
    bool valid() const { return ok; }

    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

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

    juce::File folder;
    bool ok = false;
    bool dropped = false;
};
} // namespace testsupport
