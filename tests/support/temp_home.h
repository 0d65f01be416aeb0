#pragma once
// Points HOME at a fresh empty folder while alive, and restores it after.
// Test and benchmark binaries use one for their whole run so they never touch
// the real user's settings, libraries or presets; single tests use one to
// start from a new machine's state.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace testsupport
{
class TempHome
{
public:
    explicit TempHome(const char* prefix = "korvane-home")
    {
        if (const char* old = std::getenv("HOME"))
            previous = old;
        std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
        ::setenv("HOME", path_.c_str(), 1);
        // JUCE would otherwise take its special folders from these.
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_DOCUMENTS_DIR");
    }

    ~TempHome()
    {
        if (previous.empty())
            ::unsetenv("HOME");
        else
            ::setenv("HOME", previous.c_str(), 1);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    bool valid() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

private:
    std::string previous;
    std::string path_;
};
} // namespace testsupport
