#include "state/SharedSettings.h"

#include "state/PathManager.h"

SharedSettings::SharedSettings()
{
    const auto settingsFolder = PathManager::getSettingsFolder();
    PathManager::prepareSettingsFolder(settingsFolder);

    const auto settingsFile = PathManager::getSettingsFile(settingsFolder);
    firstRun = !settingsFile.existsAsFile();
    file = std::make_unique<juce::PropertiesFile>(settingsFile, makeOptions());

    if (firstRun)
    {
        writeFirstRunValues(*file, PathManager::getDefaultUserLibraryFolder());
        file->save();
    }
}

SharedSettings::~SharedSettings() = default;

bool SharedSettings::reload()
{
    file->saveIfNeeded();
    return file->reload();
}

juce::PropertiesFile::Options SharedSettings::makeOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = PathManager::getSettingsFileName();
    options.filenameSuffix = ".settings";
    return options;
}

// First run: these values in this order, then the default user library.
void SharedSettings::writeFirstRunValues(juce::PropertiesFile& settings, const juce::File& defaultUserLibrary)
{
    settings.setValue("scaleFactor", 0.6);
    settings.setValue("showTooltip", 1.0);
    settings.setValue("loadInOut", 1.0);
    settings.setValue("checkForUpdate", 1.0);
    settings.setValue("userLibraryPath", defaultUserLibrary.getFullPathName());
    settings.setValue("showAdvancedControls", 0.0);
    settings.setValue("libraryBrowserVisible", 0.0);
    settings.setValue("calibrateInput", false);
    settings.setValue("dbuInput", 12.0);
    settings.setValue("outputMode", 1);

    if (!defaultUserLibrary.isDirectory())
        defaultUserLibrary.createDirectory();
}
