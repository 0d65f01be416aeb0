#include "ui/library/CatalogueLinks.h"

#include "ui/library/CatalogueHttp.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace CatalogueLinks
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
} // namespace

bool isOpenable(const juce::String& link)
{
    return catalogue::parseWebAddress(link).has_value();
}

bool open(const juce::String& link)
{
    return openWith("xdg-open", link);
}

bool openWith(const juce::String& helper, const juce::String& link)
{
    if (!isOpenable(link))
        return false;

    auto program = findProgram(helper);
    if (program.empty())
        return false;

    // Everything the child needs is made before fork: between fork and exec
    // only async-signal-safe calls are allowed in a threaded host.
    auto argument = link.toStdString();
    char* const argv[] = { program.data(), argument.data(), nullptr };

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
} // namespace CatalogueLinks
