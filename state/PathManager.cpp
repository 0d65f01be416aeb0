/*
 * Computes the application's data folders as fixed three-level paths under platform special
 * locations, and prepares the settings folder on disk. Only prepareSettingsFolder touches the file
 * system. It notes which folders are missing and creates the settings folder. It then restricts
 * the settings folder and each ancestor it had to make to owner-only access with POSIX chmod.
 */
#include "state/PathManager.h"

#include <juce_events/juce_events.h>

#include <sys/stat.h>

namespace
{
juce::File korvaneFolder(juce::File::SpecialLocationType location, const char* leaf)
{
    return juce::File::getSpecialLocation(location).getChildFile("Ostrel").getChildFile("Korvane").getChildFile(leaf);
}

bool makeOwnerOnly(const juce::File& folder)
{
    // S_IRWXU alone is mode 0700, which gives read, write and search to the owner and nothing to
    // group or others. The result is true only when chmod returns 0.
    return ::chmod(folder.getFullPathName().toRawUTF8(), S_IRWXU) == 0;
}
} // namespace

namespace PathManager
{
juce::File getManualsFolder()
{
    return korvaneFolder(juce::File::commonApplicationDataDirectory, "Manuals");
}

juce::File getModelsFolder()
{
    return korvaneFolder(juce::File::userApplicationDataDirectory, "Models");
}

juce::File getSettingsFolder()
{
    return korvaneFolder(juce::File::userApplicationDataDirectory, "Settings");
}

juce::File getDefaultUserLibraryFolder()
{
    return korvaneFolder(juce::File::userDocumentsDirectory, "User Library");
}

juce::File getFactoryLibraryFolder()
{
    return korvaneFolder(juce::File::userDocumentsDirectory, "Factory Library");
}

juce::String getSettingsFileName()
{
    juce::String name("Korvane");
    if (juce::JUCEApplicationBase::isStandaloneApp())
        name << "-Standalone";
    return name;
}

juce::File getSettingsFile(const juce::File& settingsFolder)
{
    return settingsFolder.getChildFile(getSettingsFileName() + ".settings");
}

bool prepareSettingsFolder(const juce::File& settingsFolder)
{
    if (settingsFolder == juce::File())
        return false;

    // Remember which ancestors are new so only folders of our own making are
    // restricted; an existing vendor or config folder is left as it is.
    juce::Array<juce::File> created;
    // Stops at the first folder that exists or at the root, whose parent is itself, so created
    // lists only missing folders, deepest first.
    for (auto f = settingsFolder; !f.exists() && f != f.getParentDirectory(); f = f.getParentDirectory())
        created.add(f);

    if (!settingsFolder.isDirectory() && settingsFolder.createDirectory().failed())
        return false;

    bool ok = makeOwnerOnly(settingsFolder);
    for (const auto& f : created)
        if (f != settingsFolder && f.isDirectory())
            ok = makeOwnerOnly(f) && ok;
    return ok;
}
} // namespace PathManager
