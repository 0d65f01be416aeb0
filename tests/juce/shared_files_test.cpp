// The settings file and the library database written by several processes at
// once (a host that runs each plug-in in a process of its own, two hosts), and
// kept where the user keeps them (a link to another folder).
#include "library_test_support.h"

#include <string>

#include "juce/peer_process.h"
#include "state/SharedSettings.h"

namespace
{
using namespace librarytest;
using testsupport::PeerProcess;
using testsupport::path;
using testsupport::tabbed;

// The values of the keys in the file as written, "(none)" for a missing one.
juce::String valuesOnDisk(const juce::File& file, const juce::StringArray& keys)
{
    juce::StringArray values;
    const auto xml = juce::parseXML(file.loadFileAsString());
    for (const auto& key : keys)
    {
        const auto* element = xml != nullptr ? xml->getChildByAttribute("name", key) : nullptr;
        values.add(key + "=" + (element != nullptr ? element->getStringAttribute("val") : juce::String("(none)")));
    }
    return values.joinIntoString(" ");
}

juce::String valuesIn(PeerProcess& peer, const juce::StringArray& keys)
{
    juce::StringArray values;
    for (const auto& key : keys)
        values.add(key + "=" + juce::String(peer.ask(tabbed({ "get", key.toStdString() }))));
    return values.joinIntoString(" ");
}

// The user records of a database file as the peers describe them.
juce::String userRecordsOnDisk(const juce::File& dbFile)
{
    juce::StringArray lines;
    if (const auto xml = juce::parseXML(dbFile.loadFileAsString()))
        for (auto* item : xml->getChildWithTagNameIterator("Item"))
            lines.add(item->getStringAttribute("relativePath") + ":" + item->getStringAttribute("isFavorite", "0")
                      + ":" + item->getStringAttribute("tags"));
    lines.sort(false);
    return lines.joinIntoString(";");
}
} // namespace

// Each process changes other keys and saves in turn: nothing one saved is
// reverted by the other, and after their next read both hold every change.
TEST(TwoProcesses, KeepEachOthersSettings)
{
    TempFolder temp;
    const auto file = temp / "Korvane.settings";
    ASSERT_TRUE(file.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                     "  <VALUE name=\"t3k_apiKey\" val=\"old key\"/>\n"
                                     "  <VALUE name=\"scaleFactor\" val=\"1.0\"/>\n"
                                     "  <VALUE name=\"loadInOut\" val=\"1\"/>\n"
                                     "  <VALUE name=\"dbuInput\" val=\"12.0\"/>\n"
                                     "</PROPERTIES>\n"));

    PeerProcess first, second;
    ASSERT_TRUE(first.valid() && second.valid());
    ASSERT_EQ(first.ask(tabbed({ "settings", path(file) })), "ok");
    ASSERT_EQ(second.ask(tabbed({ "settings", path(file) })), "ok"); // both started before either saves

    const struct
    {
        PeerProcess& peer;
        std::string command;
    } steps[] = {
        { first, tabbed({ "set", "t3k_apiKey", "new key" }) },
        { first, "save" },
        { second, tabbed({ "set", "scaleFactor", "2" }) },
        { second, "save" },
        { first, tabbed({ "set", "calibrateInput", "1" }) },
        { first, tabbed({ "remove", "loadInOut" }) },
        { first, tabbed({ "set", "dbuInput", "6" }) },
        { first, "save" },
        { second, tabbed({ "set", "outputMode", "2" }) },
        { second, tabbed({ "set", "dbuInput", "9" }) }, // the same key: the later save wins
        { second, "save" },
        { first, "reload" },
        { second, "reload" },
    };
    for (const auto& step : steps)
        ASSERT_EQ(step.peer.ask(step.command), "ok") << step.command;

    const juce::StringArray keys { "t3k_apiKey", "scaleFactor", "calibrateInput", "loadInOut", "dbuInput",
                                   "outputMode" };
    const juce::String expected =
        "t3k_apiKey=new key scaleFactor=2 calibrateInput=1 loadInOut=(none) dbuInput=9 outputMode=2";
    EXPECT_EQ(valuesOnDisk(file, keys), expected);
    EXPECT_EQ(valuesIn(first, keys), expected);
    EXPECT_EQ(valuesIn(second, keys), expected);
}

// The same for favourites and tags: each process marks and tags other files,
// one removes a tag the other added, and both write in turn.
TEST(TwoProcesses, KeepEachOthersFavouritesAndTags)
{
    TempFolder temp;
    LibraryLayout layout(temp.folder);
    for (const auto* name : { "Pack/Lead.nam", "Pack/Rhythm.nam", "Top.nam" })
        writeCapture(layout.user.getChildFile(name), {});

    PeerProcess first, second;
    ASSERT_TRUE(first.valid() && second.valid());
    ASSERT_EQ(first.ask(tabbed({ "database", path(temp.folder) })), "ok");
    ASSERT_EQ(second.ask(tabbed({ "database", path(temp.folder) })), "ok");

    const struct
    {
        PeerProcess& peer;
        std::string command;
    } steps[] = {
        { first, tabbed({ "favourite", "Pack/Lead.nam" }) },
        { first, "flush" },
        { second, tabbed({ "tag", "Pack/Rhythm.nam", "warm" }) },
        { second, "flush" },
        { first, tabbed({ "tag", "Top.nam", "live" }) },
        { first, "flush" },
        { second, tabbed({ "favourite", "Top.nam" }) },
        { second, tabbed({ "untag", "Pack/Rhythm.nam", "warm" }) },
        { second, tabbed({ "tag", "Pack/Lead.nam", "bright" }) },
        { second, "flush" },
        { first, tabbed({ "tag", "Pack/Rhythm.nam", "tight" }) },
        { first, "flush" },
        { first, "scan" },
        { second, "scan" },
    };
    for (const auto& step : steps)
        ASSERT_EQ(step.peer.ask(step.command), "ok") << step.command;

    const juce::String expected = "Pack/Lead.nam:1:bright;Pack/Rhythm.nam:0:tight;Top.nam:1:live";
    EXPECT_EQ(userRecordsOnDisk(layout.userDb), expected);
    EXPECT_EQ(juce::String(first.ask("records")), expected);
    EXPECT_EQ(juce::String(second.ask("records")), expected);
}

// A file one process's scan finds gone leaves the list for good: the other
// process, which still holds it, does not write it back.
TEST(SharedDatabase, AFileAnotherProcessFoundGoneStaysOut)
{
    TempFolder temp;
    LibraryLayout layout(temp.folder);
    writeCapture(layout.user.getChildFile("Pack/Lead.nam"), {});
    writeCapture(layout.user.getChildFile("Pack/Gone.nam"), {});

    LibraryDatabase first, second;
    ScanCounter firstScans, secondScans;
    layout.configure(first);
    layout.configure(second);
    first.addListener(&firstScans);
    second.addListener(&secondScans);
    loadAndWait(first, firstScans);
    loadAndWait(second, secondScans);

    ASSERT_TRUE(layout.user.getChildFile("Pack/Gone.nam").deleteFile());
    scanAndWait(first, firstScans);
    second.toggleFavorite("Pack/Lead.nam", LibraryItemOrigin::user);
    ASSERT_TRUE(second.flushPendingSave(-1));

    EXPECT_EQ(userRecordsOnDisk(layout.userDb), "Pack/Lead.nam:1:");
    EXPECT_EQ(findItem(second, LibraryItemOrigin::user, "Pack/Gone.nam"), nullptr);
    first.removeListener(&firstScans);
    second.removeListener(&secondScans);
}

// Dotfiles kept in another folder: the settings file and the database file
// are links there. Saves write through them; the links stay.
TEST(SharedFiles, ALinkInTheFilesPlaceIsWrittenThrough)
{
    TempFolder temp;
    LibraryLayout layout(temp.folder);
    const auto dotfiles = temp / "dotfiles";
    ASSERT_TRUE(dotfiles.createDirectory().wasOk());
    writeCapture(layout.user.getChildFile("Pack/Lead.nam"), {});

    const auto settingsTarget = dotfiles.getChildFile("Korvane.settings");
    const auto settingsLink = layout.settings.getChildFile("Korvane.settings");
    ASSERT_TRUE(settingsTarget.replaceWithText("<PROPERTIES><VALUE name=\"scaleFactor\" val=\"1.5\"/></PROPERTIES>"));
    ASSERT_TRUE(settingsTarget.createSymbolicLink(settingsLink, true));
    {
        SettingsFile settings(settingsLink);
        EXPECT_EQ(settings.getValue("scaleFactor"), "1.5");
        settings.setValue("t3k_apiKey", "key");
        EXPECT_TRUE(settings.save());
    }
    EXPECT_TRUE(settingsLink.isSymbolicLink());
    EXPECT_EQ(valuesOnDisk(settingsTarget, { "scaleFactor", "t3k_apiKey" }), "scaleFactor=1.5 t3k_apiKey=key");

    const auto databaseTarget = dotfiles.getChildFile("UserLibraryDatabase.xml");
    ASSERT_TRUE(databaseTarget.replaceWithText(
        "<LibraryDB><Item name=\"Lead\" relativePath=\"Pack/Lead.nam\" origin=\"1\" isFavorite=\"1\"/></LibraryDB>"));
    ASSERT_TRUE(databaseTarget.createSymbolicLink(layout.userDb, true));
    {
        LibraryDatabase db;
        ScanCounter counter;
        layout.configure(db);
        db.addListener(&counter);
        loadAndWait(db, counter);
        db.addTagToItem("Pack/Lead.nam", LibraryItemOrigin::user, "warm");
        ASSERT_TRUE(db.flushPendingSave(-1));
        db.removeListener(&counter);
    }
    EXPECT_TRUE(layout.userDb.isSymbolicLink());
    EXPECT_EQ(userRecordsOnDisk(databaseTarget), "Pack/Lead.nam:1:warm");
}
