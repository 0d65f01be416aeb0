// Saves of the settings and the library database that cannot land at once:
// another process holds a file's lock, the folder turns read-only, a lock
// file this user may not open, the leftovers of a save killed part way. Every
// change lands in the end, or the user is told; the message thread never
// waits for another process.
#include "library_test_support.h"

#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "juce/editor_test_support.h"
#include "juce/peer_process.h"
#include "juce/read_only_folder.h"
#include "juce/settings_temp_home.h"
#include "state/PathManager.h"
#include "state/SharedSettings.h"

namespace
{
using namespace librarytest;
using testsupport::PeerProcess;
using testsupport::path;
using testsupport::tabbed;

// The value of a key in the settings file as written, "(none)" when missing.
juce::String valueOnDisk(const juce::File& file, const juce::String& key)
{
    const auto xml = juce::parseXML(file.loadFileAsString());
    const auto* element = xml != nullptr ? xml->getChildByAttribute("name", key) : nullptr;
    return element != nullptr ? element->getStringAttribute("val") : juce::String("(none)");
}

// The favourites of a database file, by path.
juce::String favouritesOnDisk(const juce::File& dbFile)
{
    juce::StringArray paths;
    if (const auto xml = juce::parseXML(dbFile.loadFileAsString()))
        for (auto* item : xml->getChildWithTagNameIterator("Item"))
            if (item->getBoolAttribute("isFavorite"))
                paths.add(item->getStringAttribute("relativePath"));
    paths.sort(false);
    return paths.joinIntoString(",");
}

juce::File settingsIn(const juce::File& folder, const juce::String& scale = "1.0")
{
    const auto file = folder.getChildFile("Korvane.settings");
    EXPECT_TRUE(file.replaceWithText("<PROPERTIES><VALUE name=\"scaleFactor\" val=\"" + scale + "\"/></PROPERTIES>"));
    return file;
}

// Counts the ticks the message thread delivers.
struct Ticks : juce::Timer
{
    void timerCallback() override { ++count; }
    int count = 0;
};

struct SaveFailures : LibraryDatabase::Listener
{
    void librarySaveFailed() override { ++count; }
    int count = 0;
};

// A database on a library of three captures, loaded and scanned.
struct LoadedLibrary
{
    explicit LoadedLibrary(const juce::File& root) : layout(root)
    {
        for (const auto* name : { "Pack/Lead.nam", "Pack/Rhythm.nam", "Top.nam" })
            writeCapture(layout.user.getChildFile(name), {});
        layout.configure(*db);
        db->addListener(&scans);
        db->addListener(&failures);
        loadAndWait(*db, scans);
    }

    ~LoadedLibrary()
    {
        if (db != nullptr)
            close();
    }

    // As the last instance of the plug-in closes it.
    void close()
    {
        db->removeListener(&scans);
        db->removeListener(&failures);
        LibraryDatabase::release(std::exchange(db, nullptr));
    }

    LibraryLayout layout;
    LibraryDatabase* db = new LibraryDatabase();
    ScanCounter scans;
    SaveFailures failures;
};
} // namespace

// A host stopped in a debugger holds the settings file's lock. A save on the
// message thread only tries it: the change stays pending, the message thread
// goes on delivering its timers, and a later try on the timer writes it once
// the lock is free, with no further edit.
TEST(SaveLocks, ASettingsChangeWaitsForAnotherProcesssLockWithoutHoldingUpTheWindow)
{
    TempFolder temp;
    const auto file = settingsIn(temp.folder);
    SettingsFile settings(file);
    PeerProcess debugger;
    ASSERT_EQ(debugger.ask(tabbed({ "hold", path(file) })), "ok");

    settings.setValue("t3k_apiKey", "new key");
    EXPECT_FALSE(settings.save());
    EXPECT_TRUE(settings.isWaitingForLock());
    EXPECT_TRUE(settings.needsToBeSaved());

    // Long enough for the timer to have tried again several times.
    Ticks ticks;
    ticks.startTimer(1);
    ASSERT_TRUE(pumpUntil([&] { return ticks.count >= 600; }));
    EXPECT_EQ(valueOnDisk(file, "t3k_apiKey"), "(none)");
    EXPECT_TRUE(settings.needsToBeSaved());

    ASSERT_EQ(debugger.ask("release"), "ok");
    ASSERT_TRUE(pumpUntil([&] { return ! settings.needsToBeSaved(); }));
    EXPECT_EQ(valueOnDisk(file, "t3k_apiKey"), "new key");
    EXPECT_FALSE(settings.isWaitingForLock());
}

// The lock still held when the last instance closes: the last save waits a
// bounded time, then writes without it. The file is replaced whole.
TEST(SaveLocks, TheLastSettingsSaveAtCloseWritesWithoutALockHeldTooLong)
{
    TempFolder temp;
    const auto file = settingsIn(temp.folder);
    PeerProcess debugger;
    ASSERT_EQ(debugger.ask(tabbed({ "hold", path(file) })), "ok");
    {
        SettingsFile settings(file);
        settings.setValue("outputMode", 2);
    }
    EXPECT_EQ(valueOnDisk(file, "outputMode"), "2");
    EXPECT_EQ(valueOnDisk(file, "scaleFactor"), "1");
}

// The same for a favourite: while another process holds the database file's
// lock it is not counted as written; it is written once the lock is free,
// and one set while the lock is held to the end is written at close.
TEST(SaveLocks, AFavouriteWaitsForAnotherProcesssLockAndIsWrittenAtTheLatestAtClose)
{
    TempFolder temp;
    LoadedLibrary library(temp.folder);
    auto& db = *library.db;
    const auto userDb = library.layout.userDb;
    PeerProcess debugger;
    ASSERT_EQ(debugger.ask(tabbed({ "hold", path(userDb) })), "ok");

    db.toggleFavorite("Pack/Lead.nam", LibraryItemOrigin::user);
    // The writer tried (a waiter cuts its settling short) and left it pending.
    EXPECT_FALSE(db.flushPendingSave(600));
    EXPECT_EQ(favouritesOnDisk(userDb), "");

    ASSERT_EQ(debugger.ask("release"), "ok");
    EXPECT_TRUE(db.flushPendingSave(-1));
    EXPECT_EQ(favouritesOnDisk(userDb), "Pack/Lead.nam");

    ASSERT_EQ(debugger.ask(tabbed({ "hold", path(userDb) })), "ok");
    db.toggleFavorite("Top.nam", LibraryItemOrigin::user);
    library.close();
    EXPECT_EQ(favouritesOnDisk(userDb), "Pack/Lead.nam,Top.nam");
    // Nothing is told of a save that only waited.
    EXPECT_EQ(library.failures.count, 0);
}

// The settings folder turns read-only while the host runs: a favourite's save
// fails, is not counted as written and is said once; the settings change is
// kept. Both are written once the folder is writable again.
TEST(SaveFailures, AFolderMadeReadOnlyWhileRunningIsWrittenOnceWritableAndToldOnce)
{
    TempFolder temp;
    LoadedLibrary library(temp.folder);
    auto& db = *library.db;
    const auto& layout = library.layout;
    SettingsFile settings(settingsIn(layout.settings));
    {
        // The database's writer thread starts under the guard and inherits it.
        testsupport::ReadOnlyFolder readOnly(layout.settings);
        ASSERT_TRUE(readOnly.valid());

        db.toggleFavorite("Pack/Lead.nam", LibraryItemOrigin::user);
        EXPECT_FALSE(db.flushPendingSave(-1));
        ASSERT_TRUE(pumpUntil([&] { return library.failures.count == 1; }));
        EXPECT_TRUE(db.takeUnsavedChange());
        EXPECT_FALSE(db.takeUnsavedChange());

        // Told once: a second failure before a save lands is not told again.
        db.toggleFavorite("Top.nam", LibraryItemOrigin::user);
        EXPECT_FALSE(db.flushPendingSave(-1));
        pumpPending();
        EXPECT_EQ(library.failures.count, 1);
        EXPECT_FALSE(db.takeUnsavedChange());

        settings.setValue("t3k_apiKey", "key");
        EXPECT_FALSE(settings.save());
        EXPECT_FALSE(settings.isWaitingForLock());
    }

    EXPECT_TRUE(db.flushPendingSave(-1));
    EXPECT_EQ(favouritesOnDisk(layout.userDb), "Pack/Lead.nam,Top.nam");
    // Retried on its timer, with no further edit.
    ASSERT_TRUE(pumpUntil([&] { return ! settings.needsToBeSaved(); }));
    EXPECT_EQ(valueOnDisk(settings.getFile(), "t3k_apiKey"), "key");
    EXPECT_EQ(library.failures.count, 1);
}

// The window open when a library change cannot be written says so, once; the
// next window does not say it again, nor once the change is written.
TEST(SaveFailures, TheOpenWindowTellsOnceThatALibraryChangeWasNotSaved)
{
    ScopedTempHome home;
    auto processor = editortest::makeProcessor();
    auto& db = processor->getLibraryDatabase();
    ASSERT_TRUE(editortest::pumpUntil([&] { return ! db.isThreadRunning(); }));
    auto editor = editortest::openEditor(*processor);
    auto& notice = editor->getSettingsNotice();
    EXPECT_FALSE(notice.isVisible());
    {
        testsupport::ReadOnlyFolder readOnly(PathManager::getSettingsFolder());
        ASSERT_TRUE(readOnly.valid());
        ASSERT_TRUE(db.createTag("warm"));
        EXPECT_FALSE(db.flushPendingSave(-1));
        ASSERT_TRUE(editortest::pumpUntil([&] { return notice.isVisible(); }));
        EXPECT_EQ(notice.titleLabel.getText(), "Library not saved");
        notice.firstButton.triggerClick();
        editortest::pump();
    }
    EXPECT_TRUE(db.flushPendingSave(-1));
    editor.reset();
    auto next = editortest::openEditor(*processor);
    EXPECT_FALSE(next->getSettingsNotice().isVisible());
    EXPECT_TRUE(juce::parseXML(PathManager::getSettingsFolder().getChildFile("UserLibraryDatabase.xml"))
                    ->getStringAttribute("explicitTags")
                    .contains("warm"));
}

// A lock file left by a run as another user (root, mode 0600): saves go on
// without it; one this user may only read still locks. As root, the override
// of file modes is dropped for the test so the lock file's owner and mode
// apply as they do to a user.
TEST(SaveLocks, ALockFileThisUserCannotOpenForWritingLeavesSavesWorking)
{
    const struct
    {
        const char* name;
        bool otherOwner;
        mode_t mode;
        bool locks;
    } cases[] = {
        { "another user's, 0600", true, 0600, false },
        { "this user's, read-only", false, 0400, true },
        { "this user's, no access", false, 0000, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        const auto file = settingsIn(temp.folder);
        const auto lockFile = temp / ".Korvane.settings.lock";
        ASSERT_TRUE(lockFile.create().wasOk());
        const auto lockPath = lockFile.getFullPathName().toRawUTF8();
        // Without root, another owner cannot be made: no access stands in.
        const bool root = ::geteuid() == 0;
        ASSERT_EQ(::chmod(lockPath, root || ! c.otherOwner ? c.mode : 0000), 0);
        if (c.otherOwner && root)
        {
            ASSERT_EQ(::chown(lockPath, 65534, 65534), 0);
        }

        testsupport::WithoutRootOverride asAUser;
        ASSERT_TRUE(asAUser.valid());
        {
            const SharedFile::Lock lock(file, 0);
            EXPECT_TRUE(lock.isHeld());
            EXPECT_EQ(lock.excludesOthers(), c.locks);
        }
        SettingsFile settings(file);
        settings.setValue("t3k_apiKey", "key");
        EXPECT_TRUE(settings.save());
        EXPECT_EQ(valueOnDisk(file, "t3k_apiKey"), "key");
    }
}

// A process killed part way through a save leaves its temporary file beside
// the settings and database files. The next save of that file removes the
// leftovers older than any live save, and nothing else: not a fresh one (a
// save another process is writing now), nor another file's.
TEST(SaveLeftovers, AKilledSavesTemporaryFilesGoAtTheNextSaveOfTheFile)
{
    TempFolder temp;
    LibraryLayout layout(temp.folder);
    const auto settingsFile = settingsIn(layout.settings);
    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::minutes(5);
    const auto leave = [&](const juce::String& name, bool stale) {
        const auto file = layout.settings.getChildFile(name);
        EXPECT_TRUE(file.replaceWithText("<PROP"));
        if (stale)
        {
            EXPECT_TRUE(file.setLastModificationTime(old));
        }
    };
    for (const auto* file : { ".Korvane.settings", ".UserLibraryDatabase.xml" })
    {
        leave(juce::String(file) + ".save-1a2b3c", true);
        leave(juce::String(file) + ".save-4d5e6f", true);
        leave(juce::String(file) + ".save-live", false);
    }
    leave(".notes.txt.save-1a2b3c", true);
    leave("Korvane.settings.save-1a2b3c", true);

    SettingsFile settings(settingsFile);
    settings.setValue("t3k_apiKey", "key");
    ASSERT_TRUE(settings.save());

    LibraryDatabase db;
    layout.configure(db);
    db.items.push_back(LibraryItem {});
    db.items.back().relativePath = "Top.nam";
    db.items.back().origin = LibraryItemOrigin::user;
    ASSERT_TRUE(db.saveDatabase());

    juce::StringArray left;
    for (const auto& entry : juce::RangedDirectoryIterator(layout.settings, false, "*", juce::File::findFiles))
        if (entry.getFile().getFileName().contains(".save-"))
            left.add(entry.getFile().getFileName());
    left.sort(false);
    EXPECT_EQ(left, juce::StringArray({ ".Korvane.settings.save-live", ".UserLibraryDatabase.xml.save-live",
                                        ".notes.txt.save-1a2b3c", "Korvane.settings.save-1a2b3c" }));
}
