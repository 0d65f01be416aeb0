// The settings file, read as every instance reads it when it starts: either
// read, or set aside whole (a file just written never fails to be read). The
// numbers the plug-in reads come out of JUCE's readers without fault, and what
// was read, saved again, reads back the same.
#include "FuzzSupport.h"
#include "state/SharedSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto file = fuzz::writeScratch("Korvane.settings", data, size);
    const auto copy = fuzz::scratchFile("copy.settings");
    copy.deleteFile();

    SettingsFile settings(file);
    const auto aside = settings.takeSetAsideFile();
    KORVANE_FUZZ_CHECK(aside == juce::File() || (aside.getSize() == (juce::int64) size && !file.exists()));
    KORVANE_FUZZ_CHECK(!settings.takeReadFailure());
    aside.deleteFile();

    for (const char* key : { "scaleFactor", "dbuInput" })
        settings.getDoubleValue(key);
    for (const char* key : { "outputMode", "showTooltip", "loadInOut", "checkForUpdate", "showAdvancedControls",
                             "libraryBrowserVisible", "calibrateInput" })
    {
        settings.getIntValue(key);
        settings.getBoolValue(key);
    }

    const auto& values = settings.getAllProperties();
    {
        SettingsFile written(copy);
        for (int i = 0; i < values.size(); ++i)
            written.setValue(values.getAllKeys()[i], values.getAllValues()[i]);
        KORVANE_FUZZ_CHECK(written.save());
    }
    SettingsFile reread(copy);
    KORVANE_FUZZ_CHECK(reread.takeSetAsideFile() == juce::File());
    KORVANE_FUZZ_CHECK(reread.getAllProperties() == values);
    return 0;
}
