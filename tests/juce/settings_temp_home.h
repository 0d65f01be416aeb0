#pragma once

// Points HOME at a fresh empty folder for one test, so the plug-in's data
// folders and settings file start as on a new machine. No processor may be
// alive across the switch: the process's shared settings object keeps the
// file it opened until the last instance is gone.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <juce_core/juce_core.h>

class ScopedTempHome
{
public:
    ScopedTempHome()
    {
        if (const char* old = std::getenv("HOME"))
            previous = old;
        char pattern[] = "/tmp/korvane-settings-home-XXXXXX";
        if (const char* made = ::mkdtemp(pattern))
            path = made;
        ::setenv("HOME", path.c_str(), 1);
    }

    ~ScopedTempHome()
    {
        if (previous.empty())
            ::unsetenv("HOME");
        else
            ::setenv("HOME", previous.c_str(), 1);
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }

    juce::File folder() const { return juce::File(path); }

    ScopedTempHome(const ScopedTempHome&) = delete;
    ScopedTempHome& operator=(const ScopedTempHome&) = delete;

private:
    std::string previous;
    std::string path;
};
