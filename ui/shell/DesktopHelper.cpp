#include "ui/shell/DesktopHelper.h"

#include "ui/library/CatalogueHttp.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace DesktopHelper
{
namespace
{
std::string findProgram(const juce::String& program)
{
    const auto isExecutable = [](const std::string& path) { return ::access(path.c_str(), X_OK) == 0; };

    if (program.isEmpty())
        return {};
    if (program.containsChar('/'))
    {
        const auto path = program.toStdString();
        return isExecutable(path) ? path : std::string();
    }

    const char* searchPath = std::getenv("PATH");
    juce::StringArray folders;
    folders.addTokens(juce::String::fromUTF8(searchPath != nullptr ? searchPath : "/usr/bin:/bin"), ":", {});
    for (const auto& folder : folders)
    {
        if (!folder.startsWithChar('/'))
            continue; // a relative entry would depend on the host's working folder
        const auto path = (folder + "/" + program).toStdString();
        if (isExecutable(path))
            return path;
    }
    return {};
}

// Between fork and exec only async-signal-safe calls: close_range, or close
// in a loop where the kernel lacks it.
void closeInheritedDescriptors() noexcept
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) == 0)
        return;
#endif
    long limit = ::sysconf(_SC_OPEN_MAX);
    if (limit < 0 || limit > 65536)
        limit = 65536;
    for (int fd = 3; fd < (int) limit; ++fd)
        ::close(fd);
}
} // namespace

bool launch(const juce::String& program, const juce::StringArray& arguments)
{
    auto path = findProgram(program);
    if (path.empty())
        return false;

    // Everything the child needs is made before fork.
    std::vector<std::string> strings;
    strings.push_back(path);
    for (const auto& argument : arguments)
        strings.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0)
        return false;

    if (child == 0)
    {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
        {
            const int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0)
            {
                ::dup2(null, 0);
                if (null != 0)
                    ::close(null);
            }
            closeInheritedDescriptors();
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }

    int status = 0;
    pid_t waited;
    do
        waited = ::waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR);

    if (waited < 0)
        return errno == ECHILD; // the host reaped it first
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool isWebLink(const juce::String& link)
{
    return catalogue::parseWebAddress(link).has_value();
}

bool isWebLink(const juce::URL& url)
{
    return isWebLink(url.toString(true));
}

bool openWebLink(const juce::String& link)
{
    return isWebLink(link) && launch("xdg-open", {link});
}

bool openWebLink(const juce::URL& url)
{
    return openWebLink(url.toString(true));
}

bool openFolder(const juce::File& folder)
{
    return openFolderWith("xdg-open", folder);
}

bool openFolderWith(const juce::String& helper, const juce::File& folder)
{
    // An absolute path starts with "/", so the helper never reads it as an option.
    const auto path = folder.getFullPathName();
    if (!juce::File::isAbsolutePath(path) || !path.startsWithChar('/') || !folder.isDirectory())
        return false;
    return launch(helper, {path});
}

bool revealFile(const juce::File& file)
{
    return file.exists() && openFolder(file.getParentDirectory());
}
} // namespace DesktopHelper
