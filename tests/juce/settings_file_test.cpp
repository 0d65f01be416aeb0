// Data folders, the settings file with its first-run values, the shared
// values, and several instances sharing one settings object.
#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "engine/PluginProcessor.h"
#include "settings_temp_home.h"
#include "state/GlobalEventBus.h"
#include "state/SecurityUtils.h"

namespace
{
using KeyValues = std::vector<std::pair<juce::String, juce::String>>;

// Builds the same path the processor is expected to use under the temporary HOME, so tests can
// check the file's location and read it without going through the processor.
juce::File settingsFileIn(const juce::File& home)
{
    return home.getChildFile(".config/Ostrel/Korvane/Settings/Korvane.settings");
}

// What is on disk, in file order, read without JUCE's properties classes.
KeyValues readFromDisk(const juce::File& file)
{
    KeyValues result;
    // juce::parseXML returns null for text that does not parse, so a missing or damaged file gives
    // an empty list. Only VALUE children are collected, in document order, which is what lets the
    // first-run test check key order.
    if (auto xml = juce::parseXML(file.loadFileAsString()))
    {
        // EXPECT rather than ASSERT, because gtest's ASSERT macros may only be used in functions
        // returning void.
        EXPECT_EQ(xml->getTagName(), "PROPERTIES");
        for (auto* e : xml->getChildWithTagNameIterator("VALUE"))
            result.emplace_back(e->getStringAttribute("name"), e->getStringAttribute("val"));
    }
    return result;
}

juce::String valueOnDisk(const juce::File& file, const juce::String& key)
{
    for (const auto& kv : readFromDisk(file))
        if (kv.first == key)
            return kv.second;
    // A sentinel that no stored value in these tests uses, so an absent key is told apart from a
    // key whose value is empty.
    return "<missing>";
}

void writeSettingsFile(const juce::File& file, const KeyValues& values)
{
    juce::XmlElement root("PROPERTIES");
    for (const auto& kv : values)
    {
        auto* e = root.createNewChildElement("VALUE");
        e->setAttribute("name", kv.first);
        e->setAttribute("val", kv.second);
    }
    // In a void helper a fatal gtest failure returns from this helper only; the calling test goes
    // on, and the later checks then fail on the missing file.
    ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(root.writeTo(file));
}

int permissionsOf(const juce::File& f)
{
    struct stat st {};
    // Returns -1 when stat fails, so a folder that was never made can never compare equal to 0700.
    if (::stat(f.getFullPathName().toRawUTF8(), &st) != 0)
        return -1;
    // Masking with 0777 keeps only the rwx bits for owner, group and others, dropping the
    // file-type bits; a directory with mode 040700 gives 0700.
    return static_cast<int>(st.st_mode & 0777);
}

// Delivers a juce::Value change now instead of through the message loop.
void setAndNotify(juce::Value& value, const juce::var& v)
{
    value = v;
    // With true, JUCE calls the value's listeners before returning, so the processor has already
    // reacted when the next line reads the file.
    value.getValueSource().sendChangeMessage(true);
}
} // namespace

TEST(DataFolders, AreComputedUnderTheVendorAndProductFolders)
{
    ScopedTempHome home;
    KorvaneAudioProcessor p;
    const auto h = home.folder();

    // The manuals folder is a fixed absolute path and does not move with HOME; every other folder
    // lies under the temporary home.
    EXPECT_EQ(p.getManualsFolder(), juce::File("/opt/Ostrel/Korvane/Manuals"));
    EXPECT_EQ(p.getModelsFolder(), h.getChildFile(".config/Ostrel/Korvane/Models"));
    EXPECT_EQ(p.getSettingsFolder(), h.getChildFile(".config/Ostrel/Korvane/Settings"));
    EXPECT_EQ(p.getDefaultUserLibraryFolder(), h.getChildFile("Documents/Ostrel/Korvane/User Library"));
    EXPECT_EQ(p.getFactoryLibraryFolder(), h.getChildFile("Documents/Ostrel/Korvane/Factory Library"));

    // Only the settings folder and the default user library are made.
    EXPECT_TRUE(p.getSettingsFolder().isDirectory());
    EXPECT_TRUE(p.getDefaultUserLibraryFolder().isDirectory());
    // The models and factory library folders are only computed here, not created.
    EXPECT_FALSE(p.getModelsFolder().exists());
    EXPECT_FALSE(p.getFactoryLibraryFolder().exists());
}

TEST(SettingsFile, FirstRunWritesTheTenKeysInOrder)
{
    ScopedTempHome home;
    const auto file = settingsFileIn(home.folder());
    {
        // The inner scope destroys the processor before the file is read, so the checks below also
        // cover what is left after the instance goes.
        KorvaneAudioProcessor p;
        // Saved at once, not only when the instance goes.
        ASSERT_TRUE(file.existsAsFile());
        EXPECT_EQ(p.getSettings().getFile(), file);
    }

    const auto onDisk = readFromDisk(file);
    const char* keys[] = { "scaleFactor",   "showTooltip",          "loadInOut",          "checkForUpdate",
                           "userLibraryPath", "showAdvancedControls", "libraryBrowserVisible", "calibrateInput",
                           "dbuInput",       "outputMode" };
    // Checked fatally first so the loop below never indexes past the end of a shorter list.
    ASSERT_EQ(onDisk.size(), 10u);
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(onDisk[i].first, keys[i]);

    auto number = [&](const char* key) { return valueOnDisk(file, key).getDoubleValue(); };
    EXPECT_DOUBLE_EQ(number("scaleFactor"), 0.6);
    EXPECT_EQ(valueOnDisk(file, "showTooltip").getIntValue(), 1);
    EXPECT_EQ(valueOnDisk(file, "loadInOut").getIntValue(), 1);
    EXPECT_EQ(valueOnDisk(file, "checkForUpdate").getIntValue(), 1);
    EXPECT_EQ(valueOnDisk(file, "userLibraryPath"),
              home.folder().getChildFile("Documents/Ostrel/Korvane/User Library").getFullPathName());
    EXPECT_EQ(valueOnDisk(file, "showAdvancedControls").getIntValue(), 0);
    EXPECT_EQ(valueOnDisk(file, "libraryBrowserVisible").getIntValue(), 0);
    // These two are compared as stored text, while the flags above are compared through
    // getIntValue.
    EXPECT_EQ(valueOnDisk(file, "calibrateInput"), "0");
    EXPECT_DOUBLE_EQ(number("dbuInput"), 12.0);
    EXPECT_EQ(valueOnDisk(file, "outputMode"), "1");
    // Neither the API key nor a factory library path is part of the first-run set.
    EXPECT_EQ(valueOnDisk(file, "t3k_apiKey"), "<missing>");
    EXPECT_EQ(valueOnDisk(file, "factoryLibraryPath"), "<missing>");
}

TEST(SettingsFile, FirstRunValuesAndMissingKeyDefaultsDiffer)
{
    ScopedTempHome home;
    {
        // Fresh machine: the stored first-run values.
        KorvaneAudioProcessor p;
        // A fresh home gives the first-run values: calibration off, 12 dBu, output mode 1, both
        // interface switches off.
        EXPECT_FALSE(static_cast<bool>(p.getCalibrateInputValue().getValue()));
        EXPECT_DOUBLE_EQ(static_cast<double>(p.getDbuInputValue().getValue()), 12.0);
        EXPECT_EQ(static_cast<int>(p.getOutputModeValue().getValue()), 1);
        EXPECT_FALSE(static_cast<bool>(p.getShowAdvancedControlsValue().getValue()));
        EXPECT_FALSE(static_cast<bool>(p.getLibraryBrowserVisibleValue().getValue()));
        EXPECT_EQ(p.getUserLibraryPathFromPropertiesFile(), p.getDefaultUserLibraryFolder().getFullPathName());
        EXPECT_EQ(p.getFactoryLibraryPathFromPropertiesFile(), "");
    }

    // A file holding only the user library: the processor's own defaults.
    const auto file = settingsFileIn(home.folder());
    // Any existing file means this is not a first run, so keys missing from it take the
    // processor's own defaults: calibration on and output mode 2, unlike the first-run 0 and 1;
    // dbuInput is 12 either way.
    writeSettingsFile(file, { { "userLibraryPath", "/somewhere/else" } });
    {
        KorvaneAudioProcessor p;
        EXPECT_TRUE(static_cast<bool>(p.getCalibrateInputValue().getValue()));
        EXPECT_DOUBLE_EQ(static_cast<double>(p.getDbuInputValue().getValue()), 12.0);
        EXPECT_EQ(static_cast<int>(p.getOutputModeValue().getValue()), 2);
        EXPECT_EQ(p.getUserLibraryPathFromPropertiesFile(), "/somewhere/else");
    }
    // Not a first run: nothing was added.
    EXPECT_EQ(readFromDisk(file).size(), 1u);
}

TEST(SettingsFile, UnreadableContentFallsBackToDefaults)
{
    ScopedTempHome home;
    const auto file = settingsFileIn(home.folder());
    ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
    // Truncated XML that does not parse; the expected result matches the missing-key defaults
    // (mode 2, calibration on), not the file's outputMode 0 and not the first-run values.
    ASSERT_TRUE(file.replaceWithText("<PROPERTIES><VALUE name=\"outputMode\" val=\"0\"")); // cut short

    KorvaneAudioProcessor p;
    EXPECT_EQ(static_cast<int>(p.getOutputModeValue().getValue()), 2);
    EXPECT_TRUE(static_cast<bool>(p.getCalibrateInputValue().getValue()));
}

TEST(SettingsFolder, IsOwnerOnlyAtEveryStart)
{
    ScopedTempHome home;
    const auto settingsFolder = home.folder().getChildFile(".config/Ostrel/Korvane/Settings");
    {
        KorvaneAudioProcessor p;
        // 0700 is read, write and search for the owner only.
        EXPECT_EQ(permissionsOf(settingsFolder), 0700);
        // Folders made for it are private too.
        EXPECT_EQ(permissionsOf(settingsFolder.getParentDirectory()), 0700);
        // With an empty home, .config/Ostrel/Korvane and .config/Ostrel are both made for the
        // settings folder, and each is made 0700.
        EXPECT_EQ(permissionsOf(settingsFolder.getParentDirectory().getParentDirectory()), 0700);
    }

    // Loosened by someone else: tightened again when the next instance starts.
    ASSERT_EQ(::chmod(settingsFolder.getFullPathName().toRawUTF8(), 0755), 0);
    {
        // The check is repeated on each instance's start, so a folder loosened between runs is
        // tightened again.
        KorvaneAudioProcessor p;
        EXPECT_EQ(permissionsOf(settingsFolder), 0700);
    }

    // Even while another instance keeps the shared settings open.
    {
        KorvaneAudioProcessor first;
        // Loosened while the first instance holds the shared settings; the second instance must
        // still tighten it even though it reuses the settings already open.
        ASSERT_EQ(::chmod(settingsFolder.getFullPathName().toRawUTF8(), 0777), 0);
        KorvaneAudioProcessor second;
        EXPECT_EQ(permissionsOf(settingsFolder), 0700);
    }
}

TEST(SettingsFolder, ExistingParentFoldersAreLeftAlone)
{
    ScopedTempHome home;
    const auto config = home.folder().getChildFile(".config");
    ASSERT_TRUE(config.createDirectory().wasOk());
    // .config exists beforehand with 0755; the check below shows that only folders the processor
    // creates get 0700.
    ASSERT_EQ(::chmod(config.getFullPathName().toRawUTF8(), 0755), 0);

    KorvaneAudioProcessor p;
    EXPECT_EQ(permissionsOf(config), 0755);
    EXPECT_EQ(permissionsOf(p.getSettingsFolder()), 0700);
}

TEST(SharedSettings, InstancesInOneProcessSeeEachOthersSaves)
{
    ScopedTempHome home;
    const auto file = settingsFileIn(home.folder());
    // Only the scrambled form is written to settings, so the file is compared against this string.
    const auto key = SecurityUtils::obfuscate("t3k-secret-key");
    {
        auto a = std::make_unique<KorvaneAudioProcessor>();
        auto b = std::make_unique<KorvaneAudioProcessor>();
        // Both instances return the same object, so a value set through one is seen at once
        // through the other.
        EXPECT_EQ(&a->getSettings(), &b->getSettings());

        // A stores the key and saves.
        a->getSettings().setValue("t3k_apiKey", key);
        a->getSettings().saveIfNeeded();
        EXPECT_EQ(b->getSettings().getValue("t3k_apiKey"), key);

        // B then saves its own change: A's key must survive on disk.
        b->getSettings().setValue("userLibraryPath", "/media/library");
        b->getSettings().saveIfNeeded();
        // B's save writes the whole shared set, so the key stored through A is still on disk.
        EXPECT_EQ(valueOnDisk(file, "t3k_apiKey"), key);
        EXPECT_EQ(valueOnDisk(file, "userLibraryPath"), "/media/library");

        // A change not saved yet survives another instance's re-read from disk.
        a->getSettings().setValue("scaleFactor", 1.25);
        // Reloading from disk must keep A's unsaved scaleFactor rather than overwrite it with the
        // file's value.
        EXPECT_TRUE(b->reloadSettingsFile());
        EXPECT_DOUBLE_EQ(a->getSettings().getDoubleValue("scaleFactor"), 1.25);

        // The instance that goes first takes nothing with it.
        a.reset();
        // Destroying A leaves the shared settings and B's saved path in place.
        EXPECT_EQ(b->getUserLibraryPathFromPropertiesFile(), "/media/library");
        // Left unsaved on purpose: the checks after the scope show it is written when the last
        // instance is destroyed.
        b->getSettings().setValue("dbuInput", 18.0);
    }
    // The last one out writes what is pending.
    EXPECT_EQ(valueOnDisk(file, "t3k_apiKey"), key);
    EXPECT_EQ(valueOnDisk(file, "userLibraryPath"), "/media/library");
    EXPECT_DOUBLE_EQ(valueOnDisk(file, "scaleFactor").getDoubleValue(), 1.25);
    EXPECT_DOUBLE_EQ(valueOnDisk(file, "dbuInput").getDoubleValue(), 18.0);
}

TEST(SharedSettings, InterfaceSwitchesAreWrittenAndSavedAtOnce)
{
    ScopedTempHome home;
    const auto file = settingsFileIn(home.folder());
    KorvaneAudioProcessor p;

    // These two interface switches are the only values the processor writes back, and it saves
    // them at once.
    setAndNotify(p.getLibraryBrowserVisibleValue(), true);
    EXPECT_EQ(valueOnDisk(file, "libraryBrowserVisible"), "1");

    setAndNotify(p.getShowAdvancedControlsValue(), true);
    EXPECT_EQ(valueOnDisk(file, "showAdvancedControls"), "1");
    setAndNotify(p.getShowAdvancedControlsValue(), false);
    EXPECT_EQ(valueOnDisk(file, "showAdvancedControls"), "0");

    // Other values are not written back by the processor.
    setAndNotify(p.getOutputModeValue(), 0);
    // Still the first-run "1": the processor does not write the output mode back from its Value.
    EXPECT_EQ(valueOnDisk(file, "outputMode"), "1");
    juce::Value unrelated(true);
    // A Value the processor does not own reaches valueChanged but writes nothing to either switch.
    p.valueChanged(unrelated);
    EXPECT_EQ(valueOnDisk(file, "showAdvancedControls"), "0");
    EXPECT_EQ(valueOnDisk(file, "libraryBrowserVisible"), "1");

    // A panel's control bound to the shared value writes through it.
    juce::Value panelSwitch;
    // referTo makes both Values share one source, so a change through the panel's Value reaches
    // the processor's listener.
    panelSwitch.referTo(p.getLibraryBrowserVisibleValue());
    setAndNotify(panelSwitch, false);
    EXPECT_EQ(valueOnDisk(file, "libraryBrowserVisible"), "0");
}

TEST(SharedSettings, EventBusNoticeMakesEveryInstanceReload)
{
    ScopedTempHome home;
    KorvaneAudioProcessor a;
    auto b = std::make_unique<KorvaneAudioProcessor>();

    // What the preferences page does on Save.
    auto& settings = a.getSettings();
    settings.setValue("calibrateInput", true);
    settings.setValue("dbuInput", 3.5);
    settings.setValue("outputMode", juce::var(0));
    settings.setValue("showAdvancedControls", true);
    settings.setValue("libraryBrowserVisible", true);
    settings.setValue("t3k_apiKey", SecurityUtils::obfuscate("key-from-preferences"));
    settings.saveIfNeeded();
    // The preferences change and save are made through A only; publishing makes every live
    // instance reload, which the loop checks for B as well.
    GlobalEventBus::getInstance().publish();

    for (auto* p : { &a, b.get() })
    {
        EXPECT_TRUE(static_cast<bool>(p->getCalibrateInputValue().getValue()));
        EXPECT_DOUBLE_EQ(static_cast<double>(p->getDbuInputValue().getValue()), 3.5);
        EXPECT_EQ(static_cast<int>(p->getOutputModeValue().getValue()), 0);
        EXPECT_TRUE(static_cast<bool>(p->getShowAdvancedControlsValue().getValue()));
        EXPECT_TRUE(static_cast<bool>(p->getLibraryBrowserVisibleValue().getValue()));
        // getApiKey returns the unscrambled key, not the stored Base64 text.
        EXPECT_EQ(p->getApiKey(), "key-from-preferences");
    }

    // A stored key that does not unscramble reads as no key.
    settings.setValue("t3k_apiKey", "not a scrambled key!");
    // A destroyed instance is no longer reached.
    b.reset();
    // B is gone, so only A reloads; the stored text does not unscramble and reads as an empty key.
    GlobalEventBus::getInstance().publish();
    EXPECT_EQ(a.getApiKey(), "");
}

TEST(SharedSettings, ApiKeyStaysOutOfTheHostState)
{
    ScopedTempHome home;
    KorvaneAudioProcessor p;
    p.getSettings().setValue("t3k_apiKey", SecurityUtils::obfuscate("very-secret-api-key"));
    GlobalEventBus::getInstance().publish();
    ASSERT_EQ(p.getApiKey(), "very-secret-api-key");

    juce::MemoryBlock state;
    // The host state must hold the key in neither its plain nor its scrambled form.
    p.getStateInformation(state);
    const auto text = state.toString();
    EXPECT_FALSE(text.contains("very-secret-api-key"));
    EXPECT_FALSE(text.contains(SecurityUtils::obfuscate("very-secret-api-key")));
}

TEST(SharedSettings, PrepareToPlayRereadsTheLibraryBrowserSwitch)
{
    ScopedTempHome home;
    KorvaneAudioProcessor a;
    KorvaneAudioProcessor b;

    // Another instance's panel showed its browser and saved.
    setAndNotify(b.getLibraryBrowserVisibleValue(), true);
    // B's save does not update A's Value; A still shows false until it reads the file again.
    EXPECT_FALSE(static_cast<bool>(a.getLibraryBrowserVisibleValue().getValue()));

    // prepareToPlay rereads the library browser switch from the shared settings.
    a.prepareToPlay(48000.0, 512);
    EXPECT_TRUE(static_cast<bool>(a.getLibraryBrowserVisibleValue().getValue()));
    // Paired with prepareToPlay before the processor is destroyed.
    a.releaseResources();
}
