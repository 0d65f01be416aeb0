// The settings file from outside: damaged files are set aside whole and the
// readers' defaults apply (the editor says so once); files that cannot be read
// are left as they are and read again later, and until then the user's
// library database waits for the user's folder; numbers and values kept as
// elements are read safely, and files of earlier versions read as before.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "juce/editor_test_support.h"
#include "juce/library_test_support.h"
#include "juce/read_faults.h"
#include "juce/settings_temp_home.h"
#include "state/PathManager.h"
#include "state/SecurityUtils.h"
#include "state/SharedSettings.h"
#include "support/hostile_input.h"
#include "ui/shell/PreferencesComponent.h"

namespace
{
juce::File settingsFileIn(const juce::File& home)
{
    return home.getChildFile(".config/Ostrel/Korvane/Settings/Korvane.settings");
}

std::string binaryForm(bool compressed)
{
    juce::MemoryOutputStream values;
    values.writeInt(1);
    values.writeString("outputMode");
    values.writeString("0");
    juce::MemoryOutputStream file;
    file.write(compressed ? "CPRP" : "PROP", 4);
    if (compressed)
    {
        juce::GZIPCompressorOutputStream zipped(file, 9);
        zipped.write(values.getData(), values.getDataSize());
    }
    else
        file.write(values.getData(), values.getDataSize());
    return std::string(static_cast<const char*>(file.getData()), file.getDataSize());
}

struct Damaged
{
    const char* name;
    std::string bytes;
};

// Each once hung or crashed JUCE's reading of the file, or lost data.
std::vector<Damaged> damagedFiles()
{
    const std::string head = "<PROPERTIES><VALUE name=\"outputMode\" val=\"0\"/>";
    return {
        {"processing instruction before text in an element", "<PROPERTIES><?p?>x</PROPERTIES>"},
        {"recursive entity",
         "<!DOCTYPE P [<!ENTITY a \"&a;&a;\">]><PROPERTIES><VALUE name=\"k\" val=\"&a;\"/></PROPERTIES>"},
        {"DOCTYPE naming /dev/zero",
         "<!DOCTYPE P [<!ENTITY z SYSTEM \"/dev/zero\">]><PROPERTIES><VALUE name=\"k\" val=\"&z;\"/></PROPERTIES>"},
        {"20,000 levels of nesting", head + hostile::nestedXml(20000) + "</PROPERTIES>"},
        {"JUCE's binary form", binaryForm(false)},
        {"JUCE's compressed form", binaryForm(true)},
        {"not UTF-8", head + "<VALUE name=\"k\" val=\"\xff\"/></PROPERTIES>"},
        {"character reference at the end", head + "<VALUE name=\"k\" val=\"&#"},
        {"cut short", "<PROPERTIES><VALUE name=\"outputMode\" val=\"0\""},
        {"another document", "<LibraryDB/>"},
        {"empty", ""},
    };
}

std::string bytesOf(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return std::string(static_cast<const char*>(bytes.getData()), bytes.getSize());
}

int filesNamedLike(const juce::File& settingsFile)
{
    return settingsFile.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories,
                                                                    settingsFile.getFileName() + "*");
}

// A user's file, as this plug-in writes it.
const std::string usersFile = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n"
                              "  <VALUE name=\"userLibraryPath\" val=\"/media/amps/Library\"/>\r\n"
                              "  <VALUE name=\"outputMode\" val=\"0\"/>\r\n"
                              "  <VALUE name=\"dbuInput\" val=\"6.0\"/>\r\n"
                              "  <VALUE name=\"calibrateInput\" val=\"0\"/>\r\n"
                              "  <VALUE name=\"t3k_apiKey\" val=\"c2NyYW1ibGVk\"/>\r\n"
                              "</PROPERTIES>\r\n";

juce::File writeUsersFile(const juce::File& home, const std::string& text = usersFile)
{
    const auto file = settingsFileIn(home);
    EXPECT_TRUE(file.getParentDirectory().createDirectory().wasOk());
    EXPECT_TRUE(file.replaceWithData(text.data(), text.size()));
    return file;
}

// The user database as an earlier run left it: a favourite with a tag.
const std::string usersDatabase =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<LibraryDB explicitTags=\"warm\">\n"
    "  <Item name=\"Amp\" relativePath=\"Pack/Amp.nam\" category=\"Pack\" origin=\"1\" type=\"0\" isFavorite=\"1\" "
    "fileCreationTime=\"1700000000000\" tags=\"warm\"/>\n"
    "</LibraryDB>\n";

// A user library in a folder of the user's choice: the settings name it, the
// user database holds the favourite of a capture in it.
struct CustomLibrary
{
    explicit CustomLibrary(const juce::File& home)
        : folder(home.getChildFile("Amps Library")),
          settingsFile(writeUsersFile(
              home, juce::String(usersFile).replace("/media/amps/Library", folder.getFullPathName()).toStdString())),
          userDb(settingsFile.getSiblingFile("UserLibraryDatabase.xml"))
    {
        librarytest::writeCapture(folder.getChildFile("Pack/Amp.nam"), {});
        EXPECT_TRUE(userDb.replaceWithData(usersDatabase.data(), usersDatabase.size()));
    }

    const juce::File folder, settingsFile, userDb;
};

// Waits for the scans the database was asked for.
void waitForScans(LibraryDatabase& db)
{
    ASSERT_TRUE(editortest::pumpUntil([&] { return !db.isThreadRunning(); }));
}

const LibraryItem* findRecord(LibraryDatabase& db, const juce::String& path)
{
    const juce::ScopedReadLock lock(db.itemsLock);
    return librarytest::findItem(db, LibraryItemOrigin::user, path);
}

void expectUsersFavourite(LibraryDatabase& db, const juce::File& library)
{
    const auto* amp = findRecord(db, "Pack/Amp.nam");
    ASSERT_NE(amp, nullptr);
    EXPECT_TRUE(amp->isFavorite);
    EXPECT_EQ(amp->tags.joinIntoString("|"), "warm");
    EXPECT_EQ(amp->file, library.getChildFile("Pack/Amp.nam"));
}

enum class Failure
{
    noFreeDescriptor,
    diskErrorAtOnce,
    diskErrorPartWay,
};

// Every read of the file fails in its own way while it lives.
class FailingReads
{
public:
    FailingReads(Failure failure, const juce::File& file)
    {
        if (failure == Failure::noFreeDescriptor)
        {
            // The sanitizers open a pipe when they first check an object's
            // type: without a descriptor they report a fault that is none.
            // Met once before, the settings' types need no check then.
            { const SettingsFile once(file); }
            descriptors.emplace();
        }
        else
            fault.emplace(file, failure == Failure::diskErrorAtOnce ? 0 : file.getSize() / 2);
    }

    bool valid() const { return descriptors ? descriptors->valid() : fault->valid(); }

private:
    std::optional<testsupport::NoFreeDescriptors> descriptors;
    std::optional<testsupport::ReadFault> fault;
};
} // namespace

TEST(SettingsUnreadable, IsSetAsideWholeAndTheDefaultsApply)
{
    for (const auto& damaged : damagedFiles())
    {
        SCOPED_TRACE(damaged.name);
        ScopedTempHome home;
        const auto file = settingsFileIn(home.folder());
        ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
        // (JUCE deletes a file it is asked to fill with nothing.)
        ASSERT_TRUE(damaged.bytes.empty() ? file.create().wasOk()
                                          : file.replaceWithData(damaged.bytes.data(), damaged.bytes.size()));

        juce::File aside;
        {
            KorvaneAudioProcessor p;
            // The readers' defaults, not the file's outputMode 0.
            EXPECT_EQ(static_cast<int>(p.getOutputModeValue().getValue()), 2);
            EXPECT_TRUE(static_cast<bool>(p.getCalibrateInputValue().getValue()));
            aside = p.getSettings().takeSetAsideFile();
            EXPECT_EQ(p.getSettings().takeSetAsideFile(), juce::File()); // told once

            p.getSettings().setValue("dbuInput", 6.0);
            EXPECT_TRUE(p.getSettings().save());
        }
        // Kept byte for byte beside the new file, which reads back.
        EXPECT_EQ(aside.getParentDirectory(), file.getParentDirectory());
        EXPECT_TRUE(aside.getFileName().startsWith("Korvane.settings"));
        // (Compared as text: JUCE's MemoryBlock comparison passes a null
        // pointer to memcmp when both blocks are empty.)
        juce::MemoryBlock kept;
        EXPECT_TRUE(aside.loadFileAsData(kept));
        EXPECT_EQ(std::string(static_cast<const char*>(kept.getData()), kept.getSize()), damaged.bytes);
        KorvaneAudioProcessor again;
        EXPECT_DOUBLE_EQ(static_cast<double>(again.getDbuInputValue().getValue()), 6.0);
        EXPECT_EQ(again.getSettings().takeSetAsideFile(), juce::File());
    }
}

// A damaged settings file takes the user library's place with it: the default
// folder stands in, which the user never chose. Its scans keep every record
// of the user's own library, favourites and tags with them, and once the user
// chooses that folder again (Select folder, Re-scan) they are its records.
TEST(SettingsUnreadable, ADamagedFileCostsNoFavouriteOrTagOfTheUsersLibrary)
{
    ScopedTempHome home;
    const CustomLibrary library(home.folder());
    librarytest::writeCapture(PathManager::getDefaultUserLibraryFolder().getChildFile("Default.nam"), {});
    ASSERT_TRUE(library.settingsFile.replaceWithText("<PROPERTIES><VALUE name=\"outputMode\" val=\"0\""));

    KorvaneAudioProcessor p;
    auto& db = p.getLibraryDatabase();
    waitForScans(db);
    ASSERT_TRUE(db.flushPendingSave(-1));
    const auto* amp = findRecord(db, "Pack/Amp.nam");
    ASSERT_NE(amp, nullptr);
    EXPECT_TRUE(amp->isFavorite);
    EXPECT_EQ(amp->tags.joinIntoString("|"), "warm");
    EXPECT_NE(findRecord(db, "Default.nam"), nullptr);
    EXPECT_TRUE(bytesOf(library.userDb).find("tags=\"warm\"") != std::string::npos);

    PreferencesComponent page(p, p.getSettings());
    page.chooser.answer = [&](const AsyncChooser::Request&, AsyncChooser::Result result) { result(library.folder); };
    page.selectFolderButton.onClick();
    page.rescanButton.onClick();
    waitForScans(db);
    expectUsersFavourite(db, library.folder);
    EXPECT_EQ(findRecord(db, "Default.nam"), nullptr);
    ASSERT_TRUE(db.flushPendingSave(-1));
    EXPECT_TRUE(bytesOf(library.userDb).find("tags=\"warm\"") != std::string::npos);
    editortest::pumpUntil([&] { return page.rescanButton.isEnabled(); });
}

TEST(SettingsUnreadable, ASecondDamagedFileNeverReplacesTheFirstOneSetAside)
{
    ScopedTempHome home;
    const auto file = settingsFileIn(home.folder());
    ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
    juce::Array<juce::File> setAside;
    for (const char* text : {"first", "second"})
    {
        ASSERT_TRUE(file.replaceWithText(text));
        KorvaneAudioProcessor p;
        setAside.add(p.getSettings().takeSetAsideFile());
    }
    ASSERT_NE(setAside[0], setAside[1]);
    EXPECT_EQ(setAside[0].loadFileAsString(), "first");
    EXPECT_EQ(setAside[1].loadFileAsString(), "second");
}

TEST(SettingsUnreadable, TheEditorTellsOnceThatTheFileWasSetAside)
{
    ScopedTempHome home;
    const auto file = settingsFileIn(home.folder());
    ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(file.replaceWithText("<PROPERTIES><?p?>x</PROPERTIES>"));

    auto processor = editortest::makeProcessor();
    {
        auto editor = editortest::openEditor(*processor);
        auto& notice = editor->getSettingsNotice();
        EXPECT_TRUE(notice.isVisible());
        EXPECT_TRUE(notice.messageLabel.getText().contains("Korvane.settings.unreadable"));
        notice.firstButton.triggerClick();
        editortest::pump();
        EXPECT_FALSE(notice.isVisible());
    }
    auto editor = editortest::openEditor(*processor);
    EXPECT_FALSE(editor->getSettingsNotice().isVisible());
}

// A library database that is no database is set aside as the settings file
// is, and the editor says where, once.
TEST(SettingsUnreadable, TheEditorTellsOnceThatADatabaseFileWasSetAside)
{
    ScopedTempHome home;
    const auto database = settingsFileIn(home.folder()).getSiblingFile("UserLibraryDatabase.xml");
    ASSERT_TRUE(database.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(database.replaceWithText("<LibraryDB><Item relativePath=\"a.nam\""));

    auto processor = editortest::makeProcessor();
    EXPECT_EQ(database.getSiblingFile("UserLibraryDatabase.xml.unreadable").loadFileAsString(),
              "<LibraryDB><Item relativePath=\"a.nam\"");
    {
        auto editor = editortest::openEditor(*processor);
        auto& notice = editor->getSettingsNotice();
        EXPECT_TRUE(notice.isVisible());
        EXPECT_TRUE(notice.messageLabel.getText().contains("\nUserLibraryDatabase.xml.unreadable\nin the folder\n"
                                                           + database.getParentDirectory().getFullPathName()));
        notice.firstButton.triggerClick();
        editortest::pump();
    }
    auto editor = editortest::openEditor(*processor);
    EXPECT_FALSE(editor->getSettingsNotice().isVisible());
}

TEST(SettingsNumbers, AreReadWithoutFaultAndFilesOfEarlierVersionsReadAsBefore)
{
    ScopedTempHome home;
    const auto file = settingsFileIn(home.folder());
    ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
    {
        // Written by JUCE's own properties file, as earlier versions did.
        juce::PropertiesFile::Options options;
        juce::PropertiesFile old(file, options);
        old.setValue("dbuInput", "1e9999999999");
        old.setValue("outputMode", "-2147483648");
        old.setValue("calibrateInput", "-2147483648");
        old.setValue("scaleFactor", "1.25");
        old.setValue("userLibraryPath", juce::String::fromUTF8("/media/Caf\xc3\xa9 & <Amps>"));
        old.setValue("note", "<markup a=\"1\"/>"); // stored as an element
        old.setValue("lines", "one\ntwo");
        ASSERT_TRUE(old.save());
    }
    ASSERT_TRUE(file.loadFileAsString().contains("<markup"));

    KorvaneAudioProcessor p;
    EXPECT_EQ(p.getSettings().takeSetAsideFile(), juce::File());
    // An exponent JUCE's reader overflows on is no number: the default.
    EXPECT_DOUBLE_EQ(static_cast<double>(p.getDbuInputValue().getValue()), 12.0);
    EXPECT_EQ(static_cast<int>(p.getOutputModeValue().getValue()), std::numeric_limits<int>::min());
    EXPECT_TRUE(static_cast<bool>(p.getCalibrateInputValue().getValue()));
    auto& settings = p.getSettings();
    EXPECT_DOUBLE_EQ(settings.getDoubleValue("scaleFactor"), 1.25);
    EXPECT_EQ(p.getUserLibraryPathFromPropertiesFile(), juce::String::fromUTF8("/media/Caf\xc3\xa9 & <Amps>"));
    EXPECT_EQ(settings.getValue("note"), "<markup a=\"1\"/>");
    EXPECT_EQ(settings.getValue("lines"), "one\ntwo");

    // Saved by us, read by JUCE's own class: the same values.
    ASSERT_TRUE(settings.save());
    juce::PropertiesFile::Options options;
    juce::PropertiesFile reread(file, options);
    EXPECT_EQ(reread.getValue("userLibraryPath"), juce::String::fromUTF8("/media/Caf\xc3\xa9 & <Amps>"));
    EXPECT_EQ(reread.getValue("lines"), "one\ntwo");
    EXPECT_DOUBLE_EQ(reread.getDoubleValue("scaleFactor"), 1.25);
    EXPECT_FALSE(reread.containsKey("dbuInput"));
}

TEST(SettingsReadFailure, TheFileIsLeftAsItIsAndTheNextStartReadsIt)
{
    const std::pair<const char*, Failure> failures[] = {
        {"no free descriptor", Failure::noFreeDescriptor},
        {"a disk error at the first read", Failure::diskErrorAtOnce},
        {"a disk error part way", Failure::diskErrorPartWay},
    };
    for (const auto& [name, failure] : failures)
    {
        SCOPED_TRACE(name);
        ScopedTempHome home;
        const auto file = writeUsersFile(home.folder());
        {
            // The start: the shared settings are opened while the file cannot be read.
            std::optional<juce::SharedResourcePointer<SharedSettings>> start;
            {
                FailingReads failing(failure, file);
                ASSERT_TRUE(failing.valid());
                start.emplace();
            }
            EXPECT_FALSE((*start)->createdOnFirstRun());

            KorvaneAudioProcessor p;
            // The readers' defaults, in memory.
            EXPECT_EQ(static_cast<int>(p.getOutputModeValue().getValue()), 2);
            EXPECT_EQ(p.getUserLibraryPathFromPropertiesFile(), "");
            // A switch that is saved at once stays in memory.
            p.getShowAdvancedControlsValue() = true;
            p.getShowAdvancedControlsValue().getValueSource().sendChangeMessage(true);
            EXPECT_TRUE(p.getSettings().getBoolValue("showAdvancedControls"));
            EXPECT_FALSE(p.getSettings().save());
        }
        EXPECT_EQ(bytesOf(file), usersFile);
        EXPECT_EQ(filesNamedLike(file), 1);

        KorvaneAudioProcessor next;
        EXPECT_EQ(next.getUserLibraryPathFromPropertiesFile(), "/media/amps/Library");
        EXPECT_EQ(static_cast<int>(next.getOutputModeValue().getValue()), 0);
        EXPECT_DOUBLE_EQ(static_cast<double>(next.getDbuInputValue().getValue()), 6.0);
        EXPECT_EQ(next.getSettings().takeReadFailure(), false);
        // No first run on the way: no first-run values, no default library.
        EXPECT_FALSE(next.getSettings().containsKey("scaleFactor"));
        EXPECT_FALSE(PathManager::getDefaultUserLibraryFolder().exists());
    }
}

TEST(SettingsReadFailure, ChangesMadeMeanwhileAreSavedOverTheFileOnceItReadsAgain)
{
    ScopedTempHome home;
    const auto file = writeUsersFile(home.folder());
    SettingsFile settings(file);
    ASSERT_EQ(settings.getValue("outputMode"), "0");
    {
        testsupport::ReadFault failing(file, file.getSize() / 2);
        ASSERT_TRUE(failing.valid());
        EXPECT_FALSE(settings.reload());
    }
    EXPECT_TRUE(settings.takeReadFailure());
    EXPECT_FALSE(settings.takeReadFailure()); // told once
    settings.setValue("scaleFactor", 0.8);
    settings.removeValue("t3k_apiKey");
    EXPECT_FALSE(settings.saveIfNeeded());
    EXPECT_EQ(bytesOf(file), usersFile);

    // Another process changes the file meanwhile; what it wrote and what
    // changed here both stay.
    const auto theirs = juce::String(usersFile).replace("val=\"6.0\"", "val=\"9\"");
    ASSERT_TRUE(file.replaceWithText(theirs));
    ASSERT_TRUE(settings.reload());
    EXPECT_FALSE(settings.takeReadFailure());
    EXPECT_DOUBLE_EQ(settings.getDoubleValue("scaleFactor"), 0.8);
    EXPECT_DOUBLE_EQ(settings.getDoubleValue("dbuInput"), 9.0);
    EXPECT_FALSE(settings.containsKey("t3k_apiKey"));
    EXPECT_EQ(settings.getValue("outputMode"), "0");

    ASSERT_TRUE(settings.saveIfNeeded());
    SettingsFile reread(file);
    EXPECT_EQ(reread.getAllProperties(), settings.getAllProperties());
}

TEST(SettingsReadFailure, WhatCannotBeReadInTheFilesPlaceMakesNoFirstRun)
{
    const auto kindOf = [](const juce::File& f) {
        struct stat info {};
        return ::lstat(f.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & S_IFMT) : 0;
    };
    struct Case
    {
        const char* name;
        std::function<bool(const juce::File&)> make;
        int kind;
    };
    const Case cases[] = {
        {"a folder", [](const juce::File& f) { return f.createDirectory().wasOk(); }, S_IFDIR},
        {"a link to a drive that is not mounted",
         [](const juce::File& f) { return juce::File("/media/korvane-not-mounted/Korvane.settings").createSymbolicLink(f, false); },
         S_IFLNK},
        {"a FIFO", [](const juce::File& f) { return hostile::makeFifo(f.getFullPathName().toStdString()); }, S_IFIFO},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScopedTempHome home;
        const auto file = settingsFileIn(home.folder());
        ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE(c.make(file));
        {
            KorvaneAudioProcessor p;
            EXPECT_EQ(p.getSettings().getAllProperties().size(), 0);
            EXPECT_EQ(static_cast<int>(p.getOutputModeValue().getValue()), 2);
            EXPECT_TRUE(p.getSettings().takeReadFailure());
            p.getSettings().setValue("scaleFactor", 1.5);
        }
        EXPECT_EQ(kindOf(file), c.kind);
        EXPECT_EQ(filesNamedLike(file), 1);
        EXPECT_FALSE(PathManager::getDefaultUserLibraryFolder().exists());
    }
}

TEST(SettingsReadFailure, TheEditorSaysTheFileWasLeftAsItIs)
{
    ScopedTempHome home;
    const auto file = writeUsersFile(home.folder());

    std::unique_ptr<KorvaneAudioProcessor> processor;
    {
        testsupport::ReadFault failing(file, 0);
        ASSERT_TRUE(failing.valid());
        processor = editortest::makeProcessor();
        auto editor = editortest::openEditor(*processor);
        auto& notice = editor->getSettingsNotice();
        EXPECT_TRUE(notice.isVisible());
        const auto text = notice.messageLabel.getText();
        EXPECT_TRUE(text.contains("The settings file\nKorvane.settings\n")) << text;
        EXPECT_TRUE(text.contains("could not be read")) << text;
        EXPECT_TRUE(text.contains("left as it is")) << text;
        EXPECT_FALSE(text.contains(".unreadable")) << text;
        notice.firstButton.triggerClick();
        editortest::pump();
        EXPECT_FALSE(notice.isVisible());
    }
    // Read when the window opens again: the user's values and no notice.
    auto editor = editortest::openEditor(*processor);
    EXPECT_FALSE(editor->getSettingsNotice().isVisible());
    EXPECT_EQ(processor->getUserLibraryPathFromPropertiesFile(), "/media/amps/Library");
    EXPECT_EQ(bytesOf(file), usersFile);
}

// While the file cannot be read, the preferences page shows the defaults that
// stand in for it. A Save there stores only what the user changed, so once
// the file reads again the user's key, calibration, output mode and the rest
// are still theirs, beside the new scale. Nothing is written over the file
// meanwhile.
TEST(SettingsReadFailure, ASaveWhileTheFileIsUnreadStoresOnlyWhatTheUserChanged)
{
    ScopedTempHome home;
    // Values unlike the page's stand-ins (tooltips on, no key, calibration
    // off, 0 dBu, Raw).
    const std::string users = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
                              "  <VALUE name=\"scaleFactor\" val=\"0.8\"/>\n"
                              "  <VALUE name=\"showTooltip\" val=\"0\"/>\n"
                              "  <VALUE name=\"userLibraryPath\" val=\"/media/amps/Library\"/>\n"
                              "  <VALUE name=\"calibrateInput\" val=\"1\"/>\n"
                              "  <VALUE name=\"dbuInput\" val=\"6.0\"/>\n"
                              "  <VALUE name=\"outputMode\" val=\"2\"/>\n"
                              "  <VALUE name=\"t3k_apiKey\" val=\"c2NyYW1ibGVk\"/>\n"
                              "</PROPERTIES>\n";
    const auto file = writeUsersFile(home.folder(), users);

    std::unique_ptr<KorvaneAudioProcessor> processor;
    {
        testsupport::ReadFault failing(file, 0);
        ASSERT_TRUE(failing.valid());
        processor = editortest::makeProcessor();
        auto editor = editortest::openEditor(*processor);
        ASSERT_FALSE(processor->getSettings().hasBeenRead());
        auto& page = editor->getPreferencesPage();
        ASSERT_EQ(page.apiKeyEditor.getText(), "");
        ASSERT_TRUE(page.rawToggle.getToggleState());
        page.scaleEditor.setText("150");
        page.saveButton.onClick();
        editortest::pump();
        EXPECT_EQ(bytesOf(file), users);
    }

    // Readable again: the window opens anew and reads it.
    auto editor = editortest::openEditor(*processor);
    auto& settings = processor->getSettings();
    ASSERT_TRUE(settings.hasBeenRead());
    ASSERT_TRUE(settings.saveIfNeeded());
    const SettingsFile onDisk(file);
    EXPECT_DOUBLE_EQ(onDisk.getDoubleValue("scaleFactor"), 1.5);
    EXPECT_EQ(onDisk.getValue("t3k_apiKey"), "c2NyYW1ibGVk");
    EXPECT_EQ(onDisk.getValue("calibrateInput"), "1");
    EXPECT_EQ(onDisk.getValue("outputMode"), "2");
    EXPECT_DOUBLE_EQ(onDisk.getDoubleValue("dbuInput"), 6.0);
    EXPECT_EQ(onDisk.getValue("showTooltip"), "0");
    EXPECT_EQ(onDisk.getValue("userLibraryPath"), "/media/amps/Library");
    EXPECT_EQ(static_cast<int>(processor->getOutputModeValue().getValue()), 2);
    EXPECT_EQ(editor->getPreferencesPage().apiKeyEditor.getText(), SecurityUtils::deobfuscate("c2NyYW1ibGVk"));
}

// Settings that could not be read name no user library: the default one is
// browsed, but the user database is neither read nor written, so the records
// of a library elsewhere keep their favourites and tags. Nothing is made in
// the default library's place.
TEST(SettingsReadFailure, TheUserLibraryDatabaseIsKeptUntilTheSettingsAreRead)
{
    const std::pair<const char*, bool> cases[] = {
        {"a default library with a capture of its own", true},
        {"no default library", false},
    };
    for (const auto& [name, defaultLibraryThere] : cases)
    {
        SCOPED_TRACE(name);
        ScopedTempHome home;
        const CustomLibrary library(home.folder());
        const auto defaultLibrary = PathManager::getDefaultUserLibraryFolder();
        if (defaultLibraryThere)
            librarytest::writeCapture(defaultLibrary.getChildFile("Pack/Other.nam"), {});
        {
            std::optional<juce::SharedResourcePointer<SharedSettings>> start;
            {
                FailingReads failing(Failure::noFreeDescriptor, library.settingsFile);
                ASSERT_TRUE(failing.valid());
                start.emplace();
            }
            KorvaneAudioProcessor p;
            auto& db = p.getLibraryDatabase();
            waitForScans(db);
            // Edits stay in memory.
            EXPECT_TRUE(db.createTag("meanwhile"));
            if (defaultLibraryThere)
            {
                ASSERT_NE(findRecord(db, "Pack/Other.nam"), nullptr);
                db.toggleFavorite("Pack/Other.nam", LibraryItemOrigin::user);
            }
            EXPECT_TRUE(db.flushPendingSave(-1));
            EXPECT_EQ(findRecord(db, "Pack/Amp.nam"), nullptr);
        }
        EXPECT_EQ(bytesOf(library.userDb), usersDatabase);
        EXPECT_EQ(defaultLibrary.exists(), defaultLibraryThere);

        KorvaneAudioProcessor next;
        waitForScans(next.getLibraryDatabase());
        expectUsersFavourite(next.getLibraryDatabase(), library.folder);
    }
}

// The editor reads the settings as it opens. The first read that succeeds
// brings the user's values to every instance and their audio and to the
// editor's preferences page, and the library database to the user's folder:
// it reads its file there and writes again, with what was set meanwhile.
TEST(SettingsReadFailure, ALaterReadBringsTheUsersValuesAndLibraryToEveryInstance)
{
    ScopedTempHome home;
    const CustomLibrary library(home.folder());
    librarytest::writeCapture(PathManager::getDefaultUserLibraryFolder().getChildFile("Pack/Other.nam"), {});
    std::optional<juce::SharedResourcePointer<SharedSettings>> start;
    {
        FailingReads failing(Failure::diskErrorAtOnce, library.settingsFile);
        ASSERT_TRUE(failing.valid());
        start.emplace();
    }
    auto first = editortest::makeProcessor();
    KorvaneAudioProcessor second;
    auto& db = first->getLibraryDatabase();
    waitForScans(db);
    EXPECT_TRUE(static_cast<bool>(first->getCalibrateInputValue().getValue()));
    EXPECT_NE(findRecord(db, "Pack/Other.nam"), nullptr);
    EXPECT_TRUE(db.createTag("meanwhile"));

    auto editor = editortest::openEditor(*first);
    for (auto* p : {first.get(), &second})
    {
        EXPECT_FALSE(static_cast<bool>(p->getCalibrateInputValue().getValue()));
        EXPECT_DOUBLE_EQ(static_cast<double>(p->getDbuInputValue().getValue()), 6.0);
        EXPECT_EQ(static_cast<int>(p->getOutputModeValue().getValue()), 0);
        const auto& audio = p->getCaptureSettings();
        EXPECT_FALSE(audio.calibrateInput.load());
        EXPECT_DOUBLE_EQ(audio.dbuInput.load(), 6.0);
        EXPECT_EQ(audio.outputMode.load(), 0);
    }
    // The editor's preferences page shows them too, so a Save keeps them.
    auto& page = editor->getPreferencesPage();
    EXPECT_EQ(page.getUserLibraryPath(), library.folder.getFullPathName());
    EXPECT_FALSE(page.calibrateToggle.getToggleState());
    EXPECT_EQ(page.dbuEditor.getText(), "6");
    EXPECT_TRUE(page.rawToggle.getToggleState());
    EXPECT_EQ(page.apiKeyEditor.getText(), SecurityUtils::deobfuscate("c2NyYW1ibGVk"));

    waitForScans(db);
    expectUsersFavourite(db, library.folder);
    EXPECT_EQ(findRecord(db, "Pack/Other.nam"), nullptr);
    EXPECT_TRUE(db.flushPendingSave(-1));
    const auto saved = juce::parseXML(library.userDb.loadFileAsString());
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->getStringAttribute("explicitTags"), "warm|meanwhile");
    ASSERT_EQ(saved->getNumChildElements(), 1);
    EXPECT_EQ(saved->getChildElement(0)->getStringAttribute("isFavorite"), "1");
    EXPECT_EQ(saved->getChildElement(0)->getStringAttribute("tags"), "warm");
}

TEST(SettingsValues, KeptAsElementsReadAsOneLineOfText)
{
    const std::string longValue(70, 'v');
    struct Case
    {
        const char* name;
        std::string value;
        std::string text;
    };
    const Case cases[] = {
        // The 68-byte file that crashed every instance at start.
        {"an element after text, with a child", "<X>t<Y><Z/></Y></X>", "<X>t<Y><Z/></Y></X>"},
        {"an element after text, with long attributes",
         "<X>t<Y a=\"" + longValue + "\" b=\"" + longValue + "\"/></X>",
         "<X>t<Y a=\"" + longValue + "\" b=\"" + longValue + "\"/></X>"},
        {"text before the element", "first<X/>", "first"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScopedTempHome home;
        const auto file = settingsFileIn(home.folder());
        ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE(file.replaceWithText("<PROPERTIES><VALUE name=\"a\">" + c.value + "</VALUE></PROPERTIES>"));

        SettingsFile settings(file);
        EXPECT_EQ(settings.takeSetAsideFile(), juce::File());
        EXPECT_EQ(settings.getValue("a").toStdString(), c.text);
        ASSERT_TRUE(settings.save());
        SettingsFile reread(file);
        EXPECT_EQ(reread.getValue("a").toStdString(), c.text);
    }
}
