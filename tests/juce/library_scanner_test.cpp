// The scanner on generated library folders: records made, user data kept
// across scans, requests during a scan, early exits, link cycles and the
// database shared by all instances.
#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>

#include "juce/read_faults.h"
#include "library_test_support.h"
#include "state/FolderWalk.h"

namespace
{
using namespace librarytest;

fixtures::CaptureMetadata metadata(const std::string& gear, const std::string& tone = "clean")
{
    fixtures::CaptureMetadata m;
    m.gearType = gear;
    m.toneType = tone;
    m.modeledBy = "Ana";
    return m;
}

juce::StringArray paths(const std::vector<LibraryItem>& list)
{
    juce::StringArray out;
    for (const auto& item : list)
        out.add(juce::String((int) item.origin) + "|" + item.relativePath);
    return out;
}

juce::StringArray savedPaths(const juce::File& dbFile)
{
    juce::StringArray out;
    if (auto xml = juce::parseXML(dbFile.loadFileAsString()))
        for (auto* item : xml->getChildWithTagNameIterator("Item"))
            out.add(item->getStringAttribute("origin") + "|" + item->getStringAttribute("relativePath"));
    out.sort(false);
    return out;
}

juce::StringArray sorted(juce::StringArray list)
{
    list.sort(false);
    return list;
}

struct ScannedLibrary : ::testing::Test
{
    void SetUp() override
    {
        auto amp = metadata(" amp ");
        amp.hasDate = true;
        amp.year = 2022;
        amp.month = 3;
        amp.day = 4;
        writeCapture(layout.factory.getChildFile("Amps/Clean.nam"), amp);
        writeWav(layout.factory.getChildFile("Cabs/Room.WAV"));
        writeText(layout.factory.getChildFile("Cabs/readme.txt"), "not indexed");
        writeCapture(layout.factory.getChildFile(".hidden/Hidden.nam"), metadata("pedal"));
        writeCapture(layout.user.getChildFile("Top.NAM"), metadata("amp", "crunch"));
        writeWav(layout.user.getChildFile("Downloads/Pack X/IR One.aif").withFileExtension("wav"));
        writeCapture(layout.user.getChildFile("Downloads2/Other.nam"), metadata("amp"));
        writeCapture(layout.user.getChildFile("Mine/Lead.nam"), metadata("amp"));
        writeCapture(layout.user.getChildFile("Mine/Rhythm.nam"), metadata("amp"));
        writeCapture(temp.folder.getChildFile("User Library 2/Outside.nam"), metadata("amp"));

        layout.configure(db);
        db.addListener(&counter);
    }

    void TearDown() override { db.removeListener(&counter); }

    TempFolder temp;
    LibraryLayout layout { temp.folder };
    LibraryDatabase db;
    ScanCounter counter;
};
} // namespace

TEST_F(ScannedLibrary, MakesOneRecordPerCaptureAndImpulseResponse)
{
    loadAndWait(db, counter);

    EXPECT_EQ(sorted(paths(db.items)),
              sorted({ "0|Amps/Clean.nam", "0|Cabs/Room.WAV", "0|.hidden/Hidden.nam", "1|Top.NAM",
                       "2|Downloads/Pack X/IR One.wav", "1|Downloads2/Other.nam", "1|Mine/Lead.nam",
                       "1|Mine/Rhythm.nam" }));
    // Walk order: every factory file before the user files.
    ASSERT_EQ(db.items.size(), 8u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(db.items[i].origin, LibraryItemOrigin::factory);

    const auto* clean = findItem(db, LibraryItemOrigin::factory, "Amps/Clean.nam");
    ASSERT_NE(clean, nullptr);
    EXPECT_EQ(clean->name, "Clean");
    EXPECT_EQ(clean->category, "Amps");
    EXPECT_EQ(clean->type, LibraryItemType::capture);
    EXPECT_EQ(clean->gearType, "amp");
    EXPECT_EQ(clean->toneType, "clean");
    EXPECT_EQ(clean->modeledBy, "Ana");
    EXPECT_EQ(clean->namModelDate, juce::Time(2022, 2, 4, 0, 0, 0, 0, true).toMilliseconds());
    EXPECT_EQ(clean->fileCreationTime, layout.factory.getChildFile("Amps/Clean.nam").getCreationTime().toMilliseconds());
    EXPECT_EQ(clean->file, layout.factory.getChildFile("Amps/Clean.nam"));
    EXPECT_FALSE(clean->isFavorite);
    EXPECT_TRUE(clean->tags.isEmpty());

    const auto* room = findItem(db, LibraryItemOrigin::factory, "Cabs/Room.WAV");
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room->type, LibraryItemType::impulseResponse);
    EXPECT_EQ(room->gearType, "IR");

    const auto* top = findItem(db, LibraryItemOrigin::user, "Top.NAM");
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->type, LibraryItemType::capture);
    EXPECT_EQ(top->category, "User Library");

    const auto* download = findItem(db, LibraryItemOrigin::downloads, "Downloads/Pack X/IR One.wav");
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(download->category, "Pack X");
    EXPECT_EQ(download->gearType, "IR");

    // The files hold the same records, split by origin.
    EXPECT_EQ(savedPaths(layout.factoryDb), sorted({ "0|Amps/Clean.nam", "0|Cabs/Room.WAV", "0|.hidden/Hidden.nam" }));
    EXPECT_EQ(savedPaths(layout.userDb).size(), 5);
    EXPECT_EQ(counter.started, 1);
    EXPECT_EQ(counter.finished, 1);
}

TEST_F(ScannedLibrary, FavouritesAndTagsSurviveARescan)
{
    loadAndWait(db, counter);
    db.toggleFavorite("Mine/Lead.nam", LibraryItemOrigin::user);
    db.addTagToItem("Mine/Lead.nam", LibraryItemOrigin::user, "warm");
    db.addTagToItem("Mine/Lead.nam", LibraryItemOrigin::user, "live");
    db.toggleFavorite("Mine/Rhythm.nam", LibraryItemOrigin::user);
    db.addTagToItem("Mine/Rhythm.nam", LibraryItemOrigin::user, "tight");

    // Lead's metadata changes; Rhythm is renamed; Top disappears.
    writeCapture(layout.user.getChildFile("Mine/Lead.nam"), metadata("pedal", "fuzz"));
    ASSERT_TRUE(layout.user.getChildFile("Mine/Rhythm.nam").moveFileTo(layout.user.getChildFile("Mine/rhythm.nam")));
    ASSERT_TRUE(layout.user.getChildFile("Top.NAM").deleteFile());
    scanAndWait(db, counter);

    const auto* lead = findItem(db, LibraryItemOrigin::user, "Mine/Lead.nam");
    ASSERT_NE(lead, nullptr);
    EXPECT_TRUE(lead->isFavorite);
    EXPECT_EQ(lead->tags, juce::StringArray({ "warm", "live" }));
    EXPECT_EQ(lead->gearType, "pedal");
    EXPECT_EQ(lead->toneType, "fuzz");

    const auto* renamed = findItem(db, LibraryItemOrigin::user, "Mine/rhythm.nam");
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->name, "rhythm");
    EXPECT_FALSE(renamed->isFavorite);
    EXPECT_TRUE(renamed->tags.isEmpty());
    EXPECT_EQ(findItem(db, LibraryItemOrigin::user, "Mine/Rhythm.nam"), nullptr);
    EXPECT_EQ(findItem(db, LibraryItemOrigin::user, "Top.NAM"), nullptr);
    EXPECT_TRUE(db.getKnownTags().contains("tight")); // an explicit tag outlives its record

    // A fresh database reading the saved files sees the same.
    LibraryDatabase reloaded;
    layout.configure(reloaded);
    ScanCounter reloadCounter;
    reloaded.addListener(&reloadCounter);
    loadAndWait(reloaded, reloadCounter);
    const auto* again = findItem(reloaded, LibraryItemOrigin::user, "Mine/Lead.nam");
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->isFavorite);
    EXPECT_EQ(again->tags, juce::StringArray({ "warm", "live" }));
    reloaded.removeListener(&reloadCounter);
}

// An unplugged drive or a folder not made yet must not wipe the favourites
// and tags of that library.
TEST_F(ScannedLibrary, AMissingLibraryFolderKeepsItsRecords)
{
    loadAndWait(db, counter);
    db.toggleFavorite("Mine/Lead.nam", LibraryItemOrigin::user);
    db.addTagToItem("Mine/Lead.nam", LibraryItemOrigin::user, "warm");

    const auto away = temp / "Unplugged";
    ASSERT_TRUE(layout.user.moveFileTo(away));
    ASSERT_TRUE(layout.factory.getChildFile("Amps/Clean.nam").deleteFile());
    scanAndWait(db, counter);

    EXPECT_EQ(findItem(db, LibraryItemOrigin::factory, "Amps/Clean.nam"), nullptr); // its library was there
    const auto* lead = findItem(db, LibraryItemOrigin::user, "Mine/Lead.nam");
    ASSERT_NE(lead, nullptr);
    EXPECT_TRUE(lead->isFavorite);
    EXPECT_EQ(lead->tags, juce::StringArray({ "warm" }));
    EXPECT_NE(findItem(db, LibraryItemOrigin::downloads, "Downloads/Pack X/IR One.wav"), nullptr);

    ASSERT_TRUE(away.moveFileTo(layout.user));
    scanAndWait(db, counter);
    ASSERT_NE(findItem(db, LibraryItemOrigin::user, "Mine/Lead.nam"), nullptr);
    EXPECT_TRUE(findItem(db, LibraryItemOrigin::user, "Mine/Lead.nam")->isFavorite);
}

TEST_F(ScannedLibrary, NotificationsPublishBeforeListenersAndStopWithTheDatabase)
{
    juce::StringArray events;
    struct Recorder : LibraryDatabase::Listener
    {
        explicit Recorder(juce::StringArray& e) : events(e) {}
        void libraryScanStarted() override { events.add("started"); }
        void libraryScanFinished() override { events.add("finished"); }
        juce::StringArray& events;
    } recorder(events);

    db.addListener(&recorder);
    db.addListener(&recorder); // once only
    db.onScanFinishedPublish = [&] { events.add("publish"); };
    loadAndWait(db, counter);
    EXPECT_EQ(events, juce::StringArray({ "started", "publish", "finished" }));
    db.removeListener(&recorder);

    // Notices posted by a database that is gone are not delivered.
    ScanCounter late;
    {
        auto doomed = std::make_unique<LibraryDatabase>();
        layout.configure(*doomed);
        doomed->addListener(&late);
        doomed->onScanFinishedPublish = [&] { events.add("late publish"); };
        doomed->requestScan();
        ASSERT_TRUE(doomed->waitForThreadToExit(20000)); // its notices wait in the queue
    }
    pumpPending();
    EXPECT_EQ(late.started + late.finished, 0);
    EXPECT_FALSE(events.contains("late publish"));
}

// A request while a scan runs is not dropped: the scan runs once more (and
// only once) when it ends.
TEST_F(ScannedLibrary, ARequestDuringAScanRunsItOnceMore)
{
    loadAndWait(db, counter);
    const int before = counter.finished;

    {
        // The scan waits for the lock at its start; ask twice meanwhile.
        const juce::ScopedWriteLock hold(db.itemsLock);
        db.requestScan();
        ASSERT_TRUE(db.isThreadRunning());
        db.requestScan();
        db.requestScan();
    }

    // The thread has ended: every notice it posted is in the queue.
    ASSERT_TRUE(pumpUntil([&] { return counter.finished == before + 2 && ! db.isThreadRunning(); }));
    pumpPending();
    EXPECT_EQ(counter.finished, before + 2);
    EXPECT_FALSE(db.isThreadRunning());

    // Idle again: a request starts a scan.
    scanAndWait(db, counter);
    EXPECT_EQ(counter.finished, before + 3);
}

// Asked to exit in the middle of a walk, the scanner commits nothing: the
// list and the files keep every record, even those it had not reached.
TEST_F(ScannedLibrary, AnInterruptedScanChangesNothing)
{
    loadAndWait(db, counter);
    db.toggleFavorite("Mine/Lead.nam", LibraryItemOrigin::user);
    const auto savedBefore = layout.userDb.loadFileAsString();
    const auto itemsBefore = paths(db.items);
    writeCapture(layout.user.getChildFile("Mine/New.nam"), metadata("amp"));
    const int finishedBefore = counter.finished;

    {
        const juce::ScopedWriteLock hold(db.itemsLock);
        db.requestScan();
        db.signalThreadShouldExit();
    }
    ASSERT_TRUE(db.waitForThreadToExit(20000));
    pumpPending();

    EXPECT_EQ(paths(db.items), itemsBefore);
    EXPECT_EQ(layout.userDb.loadFileAsString(), savedBefore);
    EXPECT_EQ(counter.finished, finishedBefore);

    // The next request scans normally.
    scanAndWait(db, counter);
    EXPECT_NE(findItem(db, LibraryItemOrigin::user, "Mine/New.nam"), nullptr);
    EXPECT_TRUE(findItem(db, LibraryItemOrigin::user, "Mine/Lead.nam")->isFavorite);
}

namespace
{
// A walk step that fails for one path: with `after`, only once that many
// calls of the step on the path went through (a folder read part way).
struct WalkFault
{
    FolderWalk::Step step;
    std::string path;
    int error;
    int after = 0;
};

std::mutex walkFaultLock;
std::optional<WalkFault> armedWalkFault;
int walkFaultCalls = 0;

int failArmedStep(FolderWalk::Step step, const char* path)
{
    const std::lock_guard<std::mutex> lock(walkFaultLock);
    if (! armedWalkFault || armedWalkFault->step != step || armedWalkFault->path != path)
        return 0;
    return walkFaultCalls++ >= armedWalkFault->after ? armedWalkFault->error : 0;
}

// While it lives, the scanner's walk meets the fault.
struct ScopedWalkFault
{
    explicit ScopedWalkFault(WalkFault fault)
    {
        const std::lock_guard<std::mutex> lock(walkFaultLock);
        armedWalkFault = std::move(fault);
        walkFaultCalls = 0;
        FolderWalk::setFaultForTesting(failArmedStep);
    }
    ~ScopedWalkFault()
    {
        FolderWalk::setFaultForTesting(nullptr);
        const std::lock_guard<std::mutex> lock(walkFaultLock);
        armedWalkFault.reset();
    }
};

std::string fullPath(const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

// The user data of one record as the database file holds it.
juce::String savedUserData(const juce::File& dbFile, const juce::String& relativePath)
{
    const auto xml = juce::parseXML(dbFile.loadFileAsString());
    if (xml == nullptr)
        return "no file";
    const auto* item = xml->getChildByAttribute("relativePath", relativePath);
    if (item == nullptr)
        return "no record";
    return "favourite=" + item->getStringAttribute("isFavorite", "0") + " tags=" + item->getStringAttribute("tags");
}
} // namespace

// A pack that cannot be read for a while (a share that does not answer, a
// folder being synced) keeps its records with their favourites and tags,
// while the rest of the library follows the disk; once it reads again, the
// next scan picks up what changed in it.
TEST_F(ScannedLibrary, AFolderOrFileThatCannotBeReadKeepsItsRecords)
{
    const auto pack = layout.user.getChildFile("Mine");
    const struct
    {
        const char* what;
        WalkFault fault;
        bool packListed; // the pack's folder itself reads
    } cases[] = {
        { "the pack cannot be opened", { FolderWalk::Step::openFolder, fullPath(pack), EACCES }, false },
        { "the pack fails part way", { FolderWalk::Step::readFolder, fullPath(pack), EIO, 3 }, false },
        { "a file of the pack cannot be looked at",
          { FolderWalk::Step::status, fullPath(pack.getChildFile("Lead.nam")), EIO }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        writeCapture(pack.getChildFile("Rhythm.nam"), metadata("amp"));
        writeCapture(layout.user.getChildFile("Top.NAM"), metadata("amp"));
        pack.getChildFile("Added.nam").deleteFile();
        layout.user.getChildFile("New.nam").deleteFile();
        loadAndWait(db, counter);
        if (! findItem(db, LibraryItemOrigin::user, "Mine/Lead.nam")->isFavorite)
            db.toggleFavorite("Mine/Lead.nam", LibraryItemOrigin::user);
        db.addTagToItem("Mine/Rhythm.nam", LibraryItemOrigin::user, "warm");
        ASSERT_TRUE(db.flushPendingSave(20000));

        // Meanwhile the pack and the rest of the library change.
        ASSERT_TRUE(pack.getChildFile("Rhythm.nam").deleteFile());
        writeCapture(pack.getChildFile("Added.nam"), metadata("amp"));
        ASSERT_TRUE(layout.user.getChildFile("Top.NAM").deleteFile());
        writeCapture(layout.user.getChildFile("New.nam"), metadata("amp"));
        {
            ScopedWalkFault fault(c.fault);
            scanAndWait(db, counter);
        }
        ASSERT_TRUE(db.flushPendingSave(20000));

        ASSERT_NE(findItem(db, LibraryItemOrigin::user, "Mine/Lead.nam"), nullptr);
        EXPECT_TRUE(findItem(db, LibraryItemOrigin::user, "Mine/Lead.nam")->isFavorite);
        EXPECT_EQ(savedUserData(layout.userDb, "Mine/Lead.nam"), "favourite=1 tags=");
        if (c.packListed)
        {
            // Rhythm is known to be gone: the pack's list no longer names it.
            EXPECT_EQ(findItem(db, LibraryItemOrigin::user, "Mine/Rhythm.nam"), nullptr);
            EXPECT_NE(findItem(db, LibraryItemOrigin::user, "Mine/Added.nam"), nullptr);
        }
        else
        {
            ASSERT_NE(findItem(db, LibraryItemOrigin::user, "Mine/Rhythm.nam"), nullptr);
            EXPECT_EQ(findItem(db, LibraryItemOrigin::user, "Mine/Rhythm.nam")->tags, juce::StringArray({ "warm" }));
            EXPECT_EQ(savedUserData(layout.userDb, "Mine/Rhythm.nam"), "favourite=0 tags=warm");
        }
        EXPECT_EQ(findItem(db, LibraryItemOrigin::user, "Top.NAM"), nullptr);
        EXPECT_NE(findItem(db, LibraryItemOrigin::user, "New.nam"), nullptr);
        EXPECT_NE(findItem(db, LibraryItemOrigin::factory, "Amps/Clean.nam"), nullptr);

        // Readable again.
        scanAndWait(db, counter);
        EXPECT_EQ(findItem(db, LibraryItemOrigin::user, "Mine/Rhythm.nam"), nullptr);
        EXPECT_NE(findItem(db, LibraryItemOrigin::user, "Mine/Added.nam"), nullptr);
        EXPECT_TRUE(findItem(db, LibraryItemOrigin::user, "Mine/Lead.nam")->isFavorite);
    }
}

// A pack that is a link to a drive not mounted now is kept like a library on
// an unplugged drive.
TEST_F(ScannedLibrary, APackLinkedToADriveNotMountedKeepsItsRecords)
{
    const auto drive = temp / "Drive";
    ASSERT_TRUE(drive.createDirectory().wasOk());
    const auto onDrive = drive.getChildFile("Mine");
    ASSERT_TRUE(layout.user.getChildFile("Mine").moveFileTo(onDrive));
    ASSERT_TRUE(onDrive.createSymbolicLink(layout.user.getChildFile("Mine"), true));
    loadAndWait(db, counter);
    db.toggleFavorite("Mine/Lead.nam", LibraryItemOrigin::user);

    const auto unplugged = temp / "Unplugged";
    ASSERT_TRUE(drive.moveFileTo(unplugged));
    scanAndWait(db, counter);
    ASSERT_NE(findItem(db, LibraryItemOrigin::user, "Mine/Lead.nam"), nullptr);
    EXPECT_TRUE(findItem(db, LibraryItemOrigin::user, "Mine/Lead.nam")->isFavorite);
    EXPECT_NE(findItem(db, LibraryItemOrigin::user, "Mine/Rhythm.nam"), nullptr);

    // A file really deleted from a folder that reads still leaves.
    ASSERT_TRUE(layout.user.getChildFile("Top.NAM").deleteFile());
    scanAndWait(db, counter);
    EXPECT_EQ(findItem(db, LibraryItemOrigin::user, "Top.NAM"), nullptr);
    EXPECT_NE(findItem(db, LibraryItemOrigin::user, "Mine/Lead.nam"), nullptr);

    ASSERT_TRUE(unplugged.moveFileTo(drive));
    scanAndWait(db, counter);
    EXPECT_TRUE(findItem(db, LibraryItemOrigin::user, "Mine/Lead.nam")->isFavorite);
}

// A scan that cannot read a library at all (no free descriptor, as in a
// large session; a library folder closed to the user) changes nothing in
// memory or on disk, and the next one tries again.
TEST_F(ScannedLibrary, AScanThatCannotReadALibraryCommitsNothing)
{
    enum class Cause
    {
        noFreeDescriptor,
        rootClosed,
        rootUnreadable
    };
    const struct
    {
        const char* what;
        Cause cause;
    } cases[] = { { "no free descriptor", Cause::noFreeDescriptor },
                  { "the user library cannot be opened", Cause::rootClosed },
                  { "the user library cannot be looked at", Cause::rootUnreadable } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        writeCapture(layout.user.getChildFile("Top.NAM"), metadata("amp"));
        layout.user.getChildFile("New.nam").deleteFile();
        loadAndWait(db, counter);
        if (! findItem(db, LibraryItemOrigin::user, "Mine/Lead.nam")->isFavorite)
            db.toggleFavorite("Mine/Lead.nam", LibraryItemOrigin::user);
        db.addTagToItem("Top.NAM", LibraryItemOrigin::user, "warm");
        ASSERT_TRUE(db.flushPendingSave(20000));
        const auto savedBefore = layout.userDb.loadFileAsString();
        const auto itemsBefore = paths(db.items);

        ASSERT_TRUE(layout.user.getChildFile("Top.NAM").deleteFile());
        writeCapture(layout.user.getChildFile("New.nam"), metadata("amp"));
        const int before = counter.finished;
        {
            std::optional<testsupport::NoFreeDescriptors> noDescriptors;
            std::optional<ScopedWalkFault> fault;
            if (c.cause == Cause::noFreeDescriptor)
            {
                noDescriptors.emplace();
                ASSERT_TRUE(noDescriptors->valid());
            }
            else
            {
                fault.emplace(WalkFault { c.cause == Cause::rootClosed ? FolderWalk::Step::openFolder
                                                                       : FolderWalk::Step::status,
                                          fullPath(layout.user), c.cause == Cause::rootClosed ? EACCES : EIO });
            }
            db.requestScan();
            ASSERT_TRUE(pumpUntil([&] { return counter.finished > before && ! db.isThreadRunning(); }));
        }
        ASSERT_TRUE(db.flushPendingSave(20000));
        EXPECT_EQ(paths(db.items), itemsBefore);
        EXPECT_EQ(findItem(db, LibraryItemOrigin::user, "Top.NAM")->tags, juce::StringArray({ "warm" }));
        EXPECT_TRUE(findItem(db, LibraryItemOrigin::user, "Mine/Lead.nam")->isFavorite);
        EXPECT_EQ(layout.userDb.loadFileAsString(), savedBefore);

        scanAndWait(db, counter);
        EXPECT_EQ(findItem(db, LibraryItemOrigin::user, "Top.NAM"), nullptr);
        EXPECT_NE(findItem(db, LibraryItemOrigin::user, "New.nam"), nullptr);
        EXPECT_TRUE(findItem(db, LibraryItemOrigin::user, "Mine/Lead.nam")->isFavorite);
    }
}

// A favourite set while a scan runs is in the list the scan puts in place.
TEST_F(ScannedLibrary, EditsMadeDuringAScanAreKept)
{
    loadAndWait(db, counter);

    db.itemsLock.enterRead();
    db.requestScan();

    // Wait until the scanner has walked the folders and waits to swap its
    // list in: a reader on another thread is then refused.
    std::atomic<bool> writerWaiting { false };
    std::thread probe([&] {
        const auto end = juce::Time::getMillisecondCounter() + 20000;
        while (juce::Time::getMillisecondCounter() < end)
        {
            if (! db.itemsLock.tryEnterRead())
            {
                writerWaiting = true;
                return;
            }
            db.itemsLock.exitRead();
            juce::Thread::sleep(1);
        }
    });
    probe.join();
    ASSERT_TRUE(writerWaiting.load());

    db.toggleFavorite("Mine/Lead.nam", LibraryItemOrigin::user); // the only reader may write
    db.addTagToItem("Mine/Rhythm.nam", LibraryItemOrigin::user, "during");
    db.itemsLock.exitRead();

    ASSERT_TRUE(pumpUntil([&] { return ! db.isThreadRunning(); }));
    EXPECT_TRUE(findItem(db, LibraryItemOrigin::user, "Mine/Lead.nam")->isFavorite);
    EXPECT_EQ(findItem(db, LibraryItemOrigin::user, "Mine/Rhythm.nam")->tags, juce::StringArray({ "during" }));
    EXPECT_TRUE(savedPaths(layout.userDb).contains("1|Mine/Lead.nam"));
    const auto saved = juce::parseXML(layout.userDb.loadFileAsString());
    EXPECT_EQ(saved->getChildByAttribute("relativePath", "Mine/Lead.nam")->getStringAttribute("isFavorite"), "1");
}

TEST_F(ScannedLibrary, LinksAreFollowedButNotRoundACycle)
{
    const auto pack = layout.user.getChildFile("Mine");
    ASSERT_TRUE(layout.user.createSymbolicLink(pack.getChildFile("Loop"), true));   // back to an ancestor
    ASSERT_TRUE(pack.createSymbolicLink(layout.user.getChildFile("Linked"), true)); // a second way in
    ASSERT_TRUE(layout.user.getChildFile("Mine/Lead.nam")
                    .createSymbolicLink(layout.user.getChildFile("Lead link.nam"), true));
    ASSERT_TRUE(juce::File(temp / "nowhere.nam").createSymbolicLink(layout.user.getChildFile("Dangling.nam"), true));

    loadAndWait(db, counter);

    auto userPaths = savedPaths(layout.userDb);
    EXPECT_EQ(userPaths, sorted({ "1|Top.NAM", "2|Downloads/Pack X/IR One.wav", "1|Downloads2/Other.nam",
                                  "1|Mine/Lead.nam", "1|Mine/Rhythm.nam", "1|Linked/Lead.nam", "1|Linked/Rhythm.nam",
                                  "1|Lead link.nam" }));
}

// Two plug-in instances share one database, so one never writes back a stale
// copy over the other's favourites and tags.
TEST(LibraryShared, InstancesShareOneDatabasePerFile)
{
    TempFolder temp;
    LibraryLayout layout(temp.folder);
    writeCapture(layout.user.getChildFile("Pack/Amp.nam"), metadata("amp"));

    auto first = LibraryDatabase::getShared(layout.factory, layout.user, layout.factoryDb, layout.userDb);
    auto second = LibraryDatabase::getShared(layout.factory, layout.user, layout.factoryDb, layout.userDb);
    EXPECT_EQ(first, second);
    ASSERT_TRUE(pumpUntil([&] { return ! first->isThreadRunning() && first->items.size() == 1; }));

    TempFolder otherTemp;
    LibraryLayout otherLayout(otherTemp.folder);
    auto other = LibraryDatabase::getShared(otherLayout.factory, otherLayout.user, otherLayout.factoryDb,
                                            otherLayout.userDb);
    EXPECT_NE(other, first);

    // The first instance closes after the second one set a favourite.
    second->toggleFavorite("Pack/Amp.nam", LibraryItemOrigin::user);
    second->addTagToItem("Pack/Amp.nam", LibraryItemOrigin::user, "warm");
    first.reset();
    second.reset(); // last owner: saved and gone
    pumpPending();

    auto reopened = LibraryDatabase::getShared(layout.factory, layout.user, layout.factoryDb, layout.userDb);
    ASSERT_TRUE(pumpUntil([&] { return ! reopened->isThreadRunning(); }));
    ASSERT_EQ(reopened->items.size(), 1u);
    EXPECT_TRUE(reopened->items[0].isFavorite);
    EXPECT_EQ(reopened->items[0].tags, juce::StringArray({ "warm" }));
    reopened.reset();
    other.reset();
    pumpPending();
}

// A scan stuck in the file system (a stalled network drive) must not hang the
// host when the plug-in closes.
TEST(LibraryShared, ClosingWaitsABoundedTimeForAStalledScan)
{
    struct StalledScan : LibraryDatabase
    {
        juce::WaitableEvent drive;
        void run() override { drive.wait(-1); } // deaf to the exit request
    };
    EXPECT_EQ(LibraryDatabase::closeTimeoutMs, 2000);

    auto* database = new StalledScan();
    database->startThread();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    LibraryDatabase::release(database, 300);
    const auto waited = juce::Time::getMillisecondCounterHiRes() - start;
    EXPECT_GE(waited, 290.0);
    EXPECT_LT(waited, 1500.0);
    // Left running, not killed.
    EXPECT_TRUE(database->isThreadRunning());

    // What a real close leaves to the scan; the test tidies up once it ends.
    database->drive.signal();
    ASSERT_TRUE(database->waitForThreadToExit(5000));
    delete database;
}
