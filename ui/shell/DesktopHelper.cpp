#include "ui/shell/DesktopHelper.h"

#include <cerrno>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace DesktopHelper
{
namespace
{
// Runs the program with one argument, detached: the intermediate child exits
// at once, so the handler never stays behind as a zombie of the host.
bool launchDetached(const char* program, const juce::String& argument)
{
    const std::string arg = argument.toStdString();
    // Everything the children use is made before fork: after it only
    // async-signal-safe calls follow.
    char* const argv[] = { const_cast<char*>(program), const_cast<char*>(arg.c_str()), nullptr };

    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
        {
            ::execvp(program, argv);
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }

    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
} // namespace

bool isWebLink(const juce::URL& url)
{
    const auto scheme = url.getScheme().toLowerCase();
    return (scheme == "http" || scheme == "https") && url.getDomain().isNotEmpty();
}

bool openWebLink(const juce::URL& url)
{
    if (! isWebLink(url))
        return false;
    return launchDetached("xdg-open", url.toString(true));
}
} // namespace DesktopHelper
