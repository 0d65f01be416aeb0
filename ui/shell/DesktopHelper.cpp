#include "ui/shell/DesktopHelper.h"

#include "ui/library/CatalogueHttp.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace DesktopHelper
{
namespace
{
std::string findProgram(const juce::String& helper)
{
    const auto isExecutable = [](const std::string& path) { return ::access(path.c_str(), X_OK) == 0; };

    if (helper.containsChar('/'))
    {
        const auto path = helper.toStdString();
        return isExecutable(path) ? path : std::string();
    }

    const char* searchPath = std::getenv("PATH");
    juce::StringArray folders;
    folders.addTokens(juce::String::fromUTF8(searchPath != nullptr ? searchPath : "/usr/bin:/bin"), ":", {});
    for (const auto& folder : folders)
    {
        if (!folder.startsWithChar('/'))
            continue; // a relative PATH entry would depend on the host's working folder
        const auto path = (folder + "/" + helper).toStdString();
        if (isExecutable(path))
            return path;
    }
    return {};
}

// A folder's full path: absolute, so it can never read as an option.
bool isOpenableFolder(const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    return path.startsWithChar('/') && folder.isDirectory();
}
} // namespace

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
    return isWebLink(link) && launch("xdg-open", link);
}

bool openWebLink(const juce::URL& url)
{
    return openWebLink(url.toString(true));
}

bool openFolder(const juce::File& folder)
{
    return isOpenableFolder(folder) && launch("xdg-open", folder.getFullPathName());
}

bool revealFile(const juce::File& file)
{
    return file.exists() && openFolder(file.getParentDirectory());
}

bool launch(const juce::String& helper, const juce::String& argument)
{
    auto program = findProgram(helper);
    if (program.empty())
        return false;

    // Everything the child needs is made before fork: between fork and exec
    // only async-signal-safe calls are allowed in a threaded host.
    auto arg = argument.toStdString();
    char* const argv[] = { program.data(), arg.data(), nullptr };

    const pid_t child = ::fork();
    if (child < 0)
        return false;

    if (child == 0)
    {
        // The helper runs in its own session, as a grandchild that init
        // reaps, so the host never collects a zombie of ours.
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
        {
            ::execv(argv[0], argv);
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
} // namespace DesktopHelper
