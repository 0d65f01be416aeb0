#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

// The one settings object of the process. Every plug-in instance reaches it
// through a juce::SharedResourcePointer<SharedSettings>, so a value one
// instance writes (the API key, the user library path) is what every other
// instance reads and saves; no instance holds a stale copy that could write
// old values back over it.
//
// Made when the first instance starts and destroyed, saving pending changes,
// when the last one goes. Use it on the message thread; reads from other
// threads are safe (juce::PropertySet locks its values).
class SharedSettings
{
public:
    SharedSettings();
    ~SharedSettings();

    juce::PropertiesFile& getFile() noexcept { return *file; }

    // Re-reads the file from disk after writing this process's pending
    // changes, so a re-read never reverts a value that was set but not yet
    // saved.
    bool reload();

    // True when this object found no settings file and wrote the first-run
    // values.
    bool createdOnFirstRun() const noexcept { return firstRun; }

private:
    static juce::PropertiesFile::Options makeOptions();
    static void writeFirstRunValues(juce::PropertiesFile& settings, const juce::File& defaultUserLibrary);

    std::unique_ptr<juce::PropertiesFile> file;
    bool firstRun = false;

    JUCE_DECLARE_NON_COPYABLE(SharedSettings)
};
