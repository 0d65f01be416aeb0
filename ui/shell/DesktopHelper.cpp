#include "ui/shell/DesktopHelper.h"

#include "ui/library/CatalogueHttp.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

// util-linux's setsid, a fixed path as the program itself is not: it forks
// once more, the fork starts a session of its own and execs the program,
// and setsid exits at once.
const char* findSetsid()
{
    for (const char* path : { "/usr/bin/setsid", "/bin/setsid" })
        if (::access(path, X_OK) == 0)
            return path;
    return nullptr;
}

// posix_spawn's settings with their clean-up, however launch returns.
struct SpawnSettings
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool made = false;

    SpawnSettings()
    {
        if (::posix_spawn_file_actions_init(&actions) != 0)
            return;
        if (::posix_spawnattr_init(&attributes) != 0)
        {
            ::posix_spawn_file_actions_destroy(&actions);
            return;
        }
        made = true;
    }
    ~SpawnSettings()
    {
        if (made)
        {
            ::posix_spawnattr_destroy(&attributes);
            ::posix_spawn_file_actions_destroy(&actions);
        }
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;
};
} // namespace

bool launch(const juce::String& program, const juce::StringArray& arguments)
{
    auto path = findProgram(program);
    const char* setsid = findSetsid();
    if (path.empty() || setsid == nullptr)
        return false;

    std::vector<std::string> strings { setsid, "--fork", "--", path };
    for (const auto& argument : arguments)
        strings.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    // Never a fork of the host: a fork write-protects every page of the
    // process, and the host's audio threads would then fault on each page
    // they write. posix_spawn runs setsid on the host's memory until it
    // execs; setsid's own fork copies only setsid. The program gets stdin
    // on /dev/null, none of the host's other descriptors, and the default
    // signal mask and handlers, whatever the host's thread had.
    SpawnSettings settings;
    if (!settings.made)
        return false;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (::posix_spawn_file_actions_addopen(&settings.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0
        || ::posix_spawn_file_actions_addclosefrom_np(&settings.actions, STDERR_FILENO + 1) != 0
        || ::posix_spawnattr_setsigmask(&settings.attributes, &none) != 0
        || ::posix_spawnattr_setsigdefault(&settings.attributes, &all) != 0
        || ::posix_spawnattr_setflags(&settings.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0)
        return false;

    pid_t child = 0;
    if (::posix_spawn(&child, setsid, &settings.actions, &settings.attributes, argv.data(), environ) != 0)
        return false;

    // setsid exits as soon as it has forked: reaped here, it leaves no
    // zombie, and the program is the child of init (or a subreaper).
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
