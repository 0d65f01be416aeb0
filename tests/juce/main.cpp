// Test entry point for everything that uses JUCE. HOME is pointed at a fresh
// temporary folder before any JUCE object asks for a special location, so the
// tests never read or write the real user's settings, libraries or presets.
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/korvane-test-home-XXXXXX";
    const char* home = ::mkdtemp(pattern);
    if (home == nullptr)
        return 2;
    ::setenv("HOME", home, 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_DOCUMENTS_DIR");

    ::testing::InitGoogleTest(&argc, argv);
    int rc = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        rc = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return rc;
}
