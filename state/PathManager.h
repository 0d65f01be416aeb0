#pragma once

#include <juce_core/juce_core.h>

// Where Korvane keeps its data. Every folder is a special location followed by
// "Ostrel", "Korvane" and the folder's own name. Computing a folder creates
// nothing on disk.
namespace PathManager
{
juce::File getManualsFolder();            // common application data
juce::File getModelsFolder();             // user application data
juce::File getSettingsFolder();           // user application data
juce::File getDefaultUserLibraryFolder(); // user documents
juce::File getFactoryLibraryFolder();     // user documents

// "Korvane" inside a plug-in host, "Korvane-Standalone" inside an application.
juce::String getSettingsFileName();

// The settings file inside the given settings folder (name + ".settings").
juce::File getSettingsFile(const juce::File& settingsFolder);

// Creates the settings folder when missing and makes it owner-only (0700),
// so the settings file, JUCE's temporary file beside it while saving and the
// library database files are not readable by other users. Parent folders that
// had to be created are made owner-only as well. Returns false when the folder
// could not be made or restricted.
bool prepareSettingsFolder(const juce::File& settingsFolder);
} // namespace PathManager
