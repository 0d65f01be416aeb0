// Records and the two database files: attributes written, records read back,
// what a load refuses, and files that cannot be read.
#include "library_test_support.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "juce/read_faults.h"
#include "juce/read_only_folder.h"
#include "state/FileCopy.h"
#include "support/hostile_input.h"

namespace
{
using namespace librarytest;

// Names in the element's stored order, so tests check the order of writing as well as which
// attributes are present.
juce::StringArray attributeNames(const juce::XmlElement& e)
{
    juce::StringArray names;
    for (int i = 0; i < e.getNumAttributes(); ++i)
        names.add(e.getAttributeName(i));
    return names;
}

std::unique_ptr<juce::XmlElement> readXml(const juce::File& f)
{
    // Null when the text does not parse; callers assert on that before use.
    return juce::parseXML(f.loadFileAsString());
}

// A minimal record: its name is the path's stem, its category is Pack and its creation time is
// fixed. It has no favourite, tags or dates, so only the attributes written unconditionally
// appear.
LibraryItem record(const juce::String& path, LibraryItemOrigin origin)
{
    LibraryItem item;
    // Wraps a relative path without the check for an absolute path, only to take its stem:
    // Pack/Amp.nam gives Amp.
    item.name = juce::File::createFileWithoutCheckingPath(path).getFileNameWithoutExtension();
    item.relativePath = path;
    item.category = "Pack";
    item.origin = origin;
    item.fileCreationTime = 1700000000123;
    return item;
}
std::string bytesOf(const juce::File& f)
{
    juce::MemoryBlock bytes;
    f.loadFileAsData(bytes);
    // File contents as a std::string, for comparing with the texts written.
    return bytes.toString().toStdString();
}

// The user's library as an earlier run left it: a favourite with a tag in
// each library, a plain record and an explicit tag, the files on disk.
void writeUsersLibrary(const LibraryLayout& layout)
{
    // The records need their files on disk so that a later scan keeps them.
    writeCapture(layout.factory.getChildFile("Amps/Clean.nam"), {});
    writeCapture(layout.user.getChildFile("Pack/Lead.nam"), {});
    writeCapture(layout.user.getChildFile("Pack/Rhythm.nam"), {});
    LibraryDatabase db;
    layout.configure(db);
    auto clean = record("Amps/Clean.nam", LibraryItemOrigin::factory);
    clean.isFavorite = true;
    clean.tags = { "factory pick" };
    auto lead = record("Pack/Lead.nam", LibraryItemOrigin::user);
    lead.isFavorite = true;
    lead.tags = { "warm" };
    db.items = { clean, lead, record("Pack/Rhythm.nam", LibraryItemOrigin::user) };
    db.explicitTags = { "spare" };
    // Both files are written here, since each library holds a record; each case reads these bytes
    // back as its baseline.
    db.saveDatabase();
}

// The saves' lock files aside.
juce::StringArray withoutLocks(const juce::StringArray& paths)
{
    juce::StringArray kept;
    for (const auto& path : paths)
    {
        const auto name = juce::File::createFileWithoutCheckingPath(path).getFileName();
        // Names that start with a dot and end in .lock are dropped; every other path is kept.
        if (! (name.startsWithChar('.') && name.endsWith(".lock")))
            kept.add(path);
    }
    return kept;
}

void expectFavourite(const LibraryDatabase& db, LibraryItemOrigin origin, const juce::String& path,
                     const juce::StringArray& tags)
{
    // An ASSERT in a void helper returns only from the helper, so the calling test goes on after a
    // missing item.
    const auto* item = findItem(db, origin, path);
    ASSERT_NE(item, nullptr) << path;
    EXPECT_TRUE(item->isFavorite) << path;
    // Tags are compared joined with |, so their order matters too.
    EXPECT_EQ(item->tags.joinIntoString("|"), tags.joinIntoString("|")) << path;
}
} // namespace

TEST(LibraryFiles, ItemAttributesAreWrittenInOrderAndOnlyWhenSet)
{
    auto plain = record("Pack/Amp.nam", LibraryItemOrigin::user);
    auto xml = plain.toValueTree().createXml();
    EXPECT_EQ(xml->getTagName(), "Item");
    // type is written though it is never set here. Optional attributes (tone, gear, modeller,
    // favourite, model date, tags) are left out while unset.
    EXPECT_EQ(attributeNames(*xml).joinIntoString(","), "name,relativePath,category,origin,type,fileCreationTime");
    EXPECT_EQ(xml->getStringAttribute("fileCreationTime"), "1700000000123");
    // origin is written as the enum's number: 1 for user.
    EXPECT_EQ(xml->getStringAttribute("origin"), "1");

    auto full = plain;
    full.type = LibraryItemType::impulseResponse;
    full.toneType = "clean";
    full.gearType = "IR";
    full.modeledBy = "Ana";
    full.isFavorite = true;
    full.namModelDate = 1600000000000;
    full.tags = { "warm", "live" };
    xml = full.toValueTree().createXml();
    // Set attributes take fixed places in the order, not the order in which they were assigned.
    EXPECT_EQ(attributeNames(*xml).joinIntoString(","),
              "name,relativePath,category,origin,type,toneType,gearType,modeledBy,isFavorite,fileCreationTime,"
              "namModelDate,tags");
    EXPECT_EQ(xml->getStringAttribute("isFavorite"), "1");
    EXPECT_EQ(xml->getStringAttribute("tags"), "warm|live");
    // impulseResponse is written as 1.
    EXPECT_EQ(xml->getStringAttribute("type"), "1");
}

TEST(LibraryFiles, ReadingARecordBack)
{
    const juce::File factory("/lib/factory"), user("/lib/user");
    auto item = record("Downloads/Pack/Cab.wav", LibraryItemOrigin::downloads);
    item.isFavorite = true;
    item.tags = { "a", "b" };
    item.namModelDate = 42;
    // fromValueTree resolves file from the origin: a downloads record lives under the user folder,
    // so Downloads/Pack/Cab.wav lands below /lib/user.
    const auto back = LibraryItem::fromValueTree(item.toValueTree(), factory, user);
    // The reread record serialises to exactly the same XML text.
    EXPECT_EQ(back.toValueTree().createXml()->toString(), item.toValueTree().createXml()->toString());
    EXPECT_EQ(back.file, user.getChildFile("Downloads/Pack/Cab.wav"));
    EXPECT_EQ(back.tags, juce::StringArray({ "a", "b" }));

    // Missing origin: a factory record below the factory folder; "yes" reads as true.
    juce::ValueTree bare("Item");
    bare.setProperty("relativePath", "X/y.nam", nullptr);
    bare.setProperty("isFavorite", "true", nullptr);
    const auto defaults = LibraryItem::fromValueTree(bare, factory, user);
    EXPECT_EQ(defaults.origin, LibraryItemOrigin::factory);
    EXPECT_EQ(defaults.file, factory.getChildFile("X/y.nam"));
    EXPECT_TRUE(defaults.isFavorite);
    EXPECT_TRUE(defaults.tags.isEmpty());
    // Absent numeric attributes read as 0 and absent tags as an empty list.
    EXPECT_EQ(defaults.fileCreationTime, 0);
}

TEST(LibraryFiles, SaveSplitsRecordsByOriginAndKeepsExplicitTags)
{
    TempFolder temp;
    LibraryLayout layout(temp.folder);
    LibraryDatabase db;
    layout.configure(db);
    // One record of each origin: factory goes to the factory file, while user and downloads share
    // the user file in list order.
    db.items = { record("F/a.nam", LibraryItemOrigin::factory), record("U/b.nam", LibraryItemOrigin::user),
                 record("Downloads/P/c.nam", LibraryItemOrigin::downloads) };
    db.explicitTags = { "one", "two" };
    db.saveDatabase();

    const auto factoryXml = readXml(layout.factoryDb);
    const auto userXml = readXml(layout.userDb);
    ASSERT_NE(factoryXml, nullptr);
    ASSERT_NE(userXml, nullptr);
    EXPECT_TRUE(layout.userDb.loadFileAsString().startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_EQ(factoryXml->getTagName(), "LibraryDB");
    EXPECT_EQ(factoryXml->getNumChildElements(), 1);
    // explicitTags are kept only in the user file.
    EXPECT_FALSE(factoryXml->hasAttribute("explicitTags"));
    EXPECT_EQ(userXml->getNumChildElements(), 2);
    EXPECT_EQ(userXml->getStringAttribute("explicitTags"), "one|two");
    // Child 1 is the downloads record, after the user one: list order is kept within a file.
    EXPECT_EQ(userXml->getChildElement(1)->getStringAttribute("relativePath"), "Downloads/P/c.nam");

    // With no factory records the factory file is left as it was; the user
    // file is always rewritten.
    db.items = {};
    db.explicitTags.clear();
    const auto factoryBefore = layout.factoryDb.loadFileAsString();
    db.saveDatabase();
    EXPECT_EQ(layout.factoryDb.loadFileAsString(), factoryBefore);
    EXPECT_EQ(readXml(layout.userDb)->getNumChildElements(), 0);
    // An empty tag list writes no attribute at all, not an empty one.
    EXPECT_FALSE(readXml(layout.userDb)->hasAttribute("explicitTags"));
}

// Edits only ask for a save; the writer thread writes the latest list. After
// a burst of edits, closing the database as the processor does leaves that
// list on disk, and a new database reads it back.
TEST(LibraryFiles, ABurstOfEditsIsOnDiskWhenTheDatabaseCloses)
{
    TempFolder temp;
    LibraryLayout layout(temp.folder);
    // Made on the heap so that it can be handed to LibraryDatabase::release below.
    auto* db = new LibraryDatabase();
    layout.configure(*db);
    for (int i = 0; i < 300; ++i)
        db->items.push_back(record("U/" + juce::String(i) + ".nam", LibraryItemOrigin::user));
    // A copy of records 100 to 149, used as the batch for the group edits.
    const std::vector<LibraryItem> pack(db->items.begin() + 100, db->items.begin() + 150);

    // Each round toggles U/7 and the pack, tags U/<round> with t<round % 5>, and tags the pack
    // with pack. After 25 rounds the toggled records end as favourites.
    for (int round = 0; round < 25; ++round)
    {
        db->toggleFavorite("U/7.nam", LibraryItemOrigin::user);
        db->toggleFavorites(pack);
        db->addTagToItem("U/" + juce::String(round) + ".nam", LibraryItemOrigin::user, "t" + juce::String(round % 5));
        db->addTagToItems(pack, "pack");
    }
    db->renameTag("t3", "three");
    db->removeTagFromItem("U/4.nam", LibraryItemOrigin::user, "t4");
    ASSERT_TRUE(db->createTag("spare"));

    // One line per record (key, a star if favourite, tags) and then the known tags, so two
    // databases compare as one string.
    const auto describe = [](const LibraryDatabase& d) {
        juce::StringArray lines;
        for (const auto& item : d.items)
            lines.add(item.getKey() + (item.isFavorite ? " *" : "") + " " + item.tags.joinIntoString(","));
        return lines.joinIntoString("\n") + "\n" + d.getKnownTags().joinIntoString(",");
    };
    const auto expected = describe(*db);
    // U/7 got t2 (7 % 5) and 25 toggles left it a favourite.
    EXPECT_TRUE(expected.contains("\n1|U/7.nam * t2\n"));
    // U/8 got t3, which the rename turned into three.
    EXPECT_TRUE(expected.contains("\n1|U/8.nam three\n"));
    // U/4's only tag, t4, was removed, leaving no tags.
    EXPECT_TRUE(expected.contains("\n1|U/4.nam \n"));
    // U/120 got pack 25 times but holds it once.
    EXPECT_TRUE(expected.contains("\n1|U/120.nam * pack\n"));
    // No flush is asked for: the pending edits must reach disk through release alone.
    LibraryDatabase::release(db);

    LibraryDatabase reread;
    loadWithoutLibraries(reread, layout);
    // A fresh load from disk describes exactly what the closed database held.
    EXPECT_EQ(describe(reread), expected);
}

// A database file is replaced whole: written beside it, synced and renamed
// over it. What is at the path is replaced, a link too (the database follows
// a link in its file's place before it writes), and a write that cannot
// finish leaves the old file as it was.
TEST(LibraryFiles, DatabaseFilesAreReplacedWhole)
{
    TempFolder temp;
    const auto folder = temp / "Settings";
    ASSERT_TRUE(folder.createDirectory().wasOk());
    const auto target = folder.getChildFile("UserLibraryDatabase.xml");
    const auto elsewhere = temp / "notes.txt";
    writeText(elsewhere, "the user's notes");
    // The database's path is a link to an unrelated file, which a replace must not write through.
    ASSERT_TRUE(elsewhere.createSymbolicLink(target, true));

    const std::string text = "<LibraryDB/>";
    ASSERT_TRUE(FileCopy::replaceWithData(target, text.data(), text.size()));
    // The link itself was replaced by a regular file, and the file it pointed at kept its text.
    EXPECT_FALSE(target.isSymbolicLink());
    EXPECT_EQ(target.loadFileAsString(), "<LibraryDB/>");
    EXPECT_EQ(elsewhere.loadFileAsString(), "the user's notes");

    {
        // In a read-only folder nothing can be created beside the target, so the replace fails
        // without changing it.
        testsupport::ReadOnlyFolder locked(folder);
        ASSERT_TRUE(locked.valid());
        const std::string other = "<LibraryDB><Item/></LibraryDB>";
        EXPECT_FALSE(FileCopy::replaceWithData(target, other.data(), other.size()));
    }
    EXPECT_EQ(target.loadFileAsString(), "<LibraryDB/>");
    // Neither the success nor the failure left a temporary file.
    EXPECT_EQ(temp.allFiles(), juce::StringArray({ "Settings/UserLibraryDatabase.xml", "notes.txt" }));
}

// The scanner, the database writer and the message thread save and copy at
// once: every save and copy is made whole and leaves no temporary file.
TEST(LibraryFiles, SavesAndCopiesOnSeveralThreadsAtOnce)
{
    TempFolder temp;
    const auto target = temp / "UserLibraryDatabase.xml";
    const auto source = temp / "source.nam";
    writeText(source, "capture");
    // Each of six threads does 40 rounds, each one replacing the shared target and copying to its
    // own file.
    constexpr int threads = 6, rounds = 40;
    std::atomic<int> failures {0};
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&, t] {
            const std::string text = "<LibraryDB writer=\"" + std::to_string(t) + "\"/>";
            const auto copy = temp / ("copy" + juce::String(t) + ".nam");
            for (int i = 0; i < rounds; ++i)
                if (!FileCopy::replaceWithData(target, text.data(), text.size())
                    || !FileCopy::copyRegularFile(source, copy, true))
                    ++failures;
        });
    for (auto& thread : running)
        thread.join();

    EXPECT_EQ(failures.load(), 0);
    // The target holds one writer's whole text; which writer wrote last is left open.
    EXPECT_TRUE(target.loadFileAsString().startsWith("<LibraryDB writer="));
    juce::StringArray expected { "UserLibraryDatabase.xml", "source.nam" };
    for (int t = 0; t < threads; ++t)
        expected.add("copy" + juce::String(t) + ".nam");
    expected.sort(false);
    // Only the expected names exist, so none of the 480 saves and copies left a temporary.
    EXPECT_EQ(temp.allFiles(), expected);
}

TEST(LibraryFiles, LoadReadsBothFilesAndFollowsAMovedUserLibrary)
{
    TempFolder temp;
    LibraryLayout layout(temp.folder);
    ScanCounter counter;

    {
        LibraryDatabase db;
        layout.configure(db);
        auto fav = record("Pack/Amp.nam", LibraryItemOrigin::user);
        fav.isFavorite = true;
        fav.tags = { "warm" };
        db.items = { record("F/a.nam", LibraryItemOrigin::factory), fav };
        db.explicitTags = { "spare" };
        db.saveDatabase();
    }

    // Files are kept in the scan below by putting them on disk at the new place.
    const auto moved = temp / "Moved Library";
    writeCapture(moved.getChildFile("Pack/Amp.nam"), {});
    writeCapture(layout.factory.getChildFile("F/a.nam"), {});

    LibraryDatabase db;
    layout.configure(db);
    // The user folder is moved after configure, so records saved with relative paths must resolve
    // against the new folder.
    db.userLibraryFolder = moved;
    db.addListener(&counter);
    loadAndWait(db, counter);

    ASSERT_EQ(db.items.size(), 2u);
    const auto* amp = findItem(db, LibraryItemOrigin::user, "Pack/Amp.nam");
    ASSERT_NE(amp, nullptr);
    EXPECT_TRUE(amp->isFavorite);
    EXPECT_EQ(amp->tags, juce::StringArray({ "warm" }));
    EXPECT_EQ(amp->file, moved.getChildFile("Pack/Amp.nam"));
    // Known tags are the explicit tag joined with the tags on records, in sorted order.
    EXPECT_EQ(db.getKnownTags(), juce::StringArray({ "spare", "warm" }));
    db.removeListener(&counter);
}

// Records that name no library, or a path that leaves their library, are
// dropped: their file would point anywhere on the disk.
TEST(LibraryFiles, LoadDropsRecordsOutsideTheLibraries)
{
    TempFolder temp;
    LibraryLayout layout(temp.folder);
    // Only two records pass: dots within a name are allowed. An origin out of range (3, -1), an
    // absolute or home path, any .. component, an empty path and a non-Item element are dropped.
    writeText(layout.userDb, R"(<?xml version="1.0" encoding="UTF-8"?>
<LibraryDB explicitTags="kept||">
  <Item name="good" relativePath="Pack/good.nam" category="Pack" origin="1" type="0" fileCreationTime="1"/>
  <Item name="dots in a name" relativePath="Pack/a..b.nam" category="Pack" origin="1" type="0" fileCreationTime="1"/>
  <Item name="origin 3" relativePath="Pack/x.nam" category="Pack" origin="3" type="0" fileCreationTime="1"/>
  <Item name="origin -1" relativePath="Pack/x.nam" category="Pack" origin="-1" type="0" fileCreationTime="1"/>
  <Item name="absolute" relativePath="/etc/passwd.nam" category="etc" origin="1" type="0" fileCreationTime="1"/>
  <Item name="home" relativePath="~/secret.nam" category="x" origin="1" type="0" fileCreationTime="1"/>
  <Item name="parent" relativePath="../Other/x.nam" category="Other" origin="1" type="0" fileCreationTime="1"/>
  <Item name="inner parent" relativePath="Pack/../../x.nam" category="Pack" origin="2" type="0" fileCreationTime="1"/>
  <Item name="empty" relativePath="" category="x" origin="1" type="0" fileCreationTime="1"/>
  <Other name="not an item" relativePath="Pack/o.nam" origin="1"/>
</LibraryDB>
)");
    // No scan may run: keep the library folders away.
    LibraryDatabase db;
    loadWithoutLibraries(db, layout);

    juce::StringArray names;
    for (const auto& item : db.items)
        names.add(item.name);
    EXPECT_EQ(names, juce::StringArray({ "good", "dots in a name" }));
    // "kept||" splits into kept and two empty names, and only kept remains.
    EXPECT_EQ(db.explicitTags, juce::StringArray({ "kept" }));
}

TEST(LibraryFiles, UnusableDatabaseFilesCountAsEmpty)
{
    TempFolder temp;
    LibraryLayout layout(temp.folder);
    const auto secret = temp / "secret.txt";
    writeText(secret, "SECRET");

    // An external entity naming a file on disk: were it expanded, that file's text would appear in
    // a record's name.
    const juce::String external = "<?xml version=\"1.0\"?>\n<!DOCTYPE LibraryDB [<!ENTITY x SYSTEM \""
                                  + secret.getFullPathName()
                                  + "\">]>\n<LibraryDB><Item name=\"&x;\" relativePath=\"a.nam\" origin=\"1\"/></LibraryDB>";
    // An entity defined in terms of itself, which never finishes expanding.
    const juce::String recursive =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE LibraryDB [<!ENTITY a \"&a;&a;\">]>\n"
        "<LibraryDB><Item name=\"&a;\" relativePath=\"a.nam\" origin=\"1\"/></LibraryDB>";

    const std::string item = "<Item relativePath=\"a.nam\" origin=\"1\"/>";
    std::vector<std::string> contents = { "not xml at all", "<Other>" + item + "</Other>", external.toStdString(),
                                          recursive.toStdString(),
                                          "<LibraryDB>" + item + hostile::nestedXml(30000, "Item") + "</LibraryDB>" };
    // Each bad UTF-8 sample goes into an attribute and after the closing tag, beside a valid item.
    // The expected empty list shows that the whole file is refused, not just one record.
    for (const auto& bad : hostile::badUtf8())
        contents.push_back("<LibraryDB>" + item + "<Item name=\"" + bad.bytes + "\" relativePath=\"b.nam\"/></LibraryDB>"
                           + bad.bytes);
    // Not written over either: set aside whole beside it, never over one set
    // aside before, so the user can recover it by hand.
    const auto setAside = layout.settings.getChildFile("UserLibraryDatabase.xml.unreadable");
    for (const auto& text : contents)
    {
        ASSERT_TRUE(layout.userDb.replaceWithData(text.data(), text.size()));
        // Cleared each round so that every case sets its text aside under the plain name.
        setAside.deleteFile();
        LibraryDatabase db;
        loadWithoutLibraries(db, layout);
        EXPECT_TRUE(db.items.empty()) << text.substr(0, 80);
        // The set-aside copy equals the bytes written, byte for byte.
        EXPECT_EQ(bytesOf(setAside), text) << text.substr(0, 80);
    }
    const std::string second = "not a database either";
    ASSERT_TRUE(layout.userDb.replaceWithData(second.data(), second.size()));
    {
        LibraryDatabase db;
        loadWithoutLibraries(db, layout);
    }
    // The last case's copy keeps the plain name, and the new unusable file takes the name with
    // (2).
    EXPECT_EQ(bytesOf(setAside), contents.back());
    EXPECT_EQ(bytesOf(layout.settings.getChildFile("UserLibraryDatabase.xml(2).unreadable")),
              second);

    // A database file that is a device never ends; it is not read.
    layout.userDb.deleteFile();
    ASSERT_TRUE(juce::File("/dev/zero").createSymbolicLink(layout.userDb, true));
    LibraryDatabase db;
    loadWithoutLibraries(db, layout);
    EXPECT_TRUE(db.items.empty());
    layout.userDb.deleteFile();
}

// A database file that is there but cannot be read (a disk error, no free
// descriptor) may be whole: scans and edits never write over it, and the next
// start reads the user's favourites and tags from it.
TEST(LibraryFileReadFailure, TheFileIsKeptAsItIsAndTheNextStartReadsIt)
{
    // userFile picks which file fails, and partWay places the fault at half the file's size
    // instead of at 0.
    struct Case
    {
        const char* name;
        bool userFile;
        bool partWay;
    };
    const Case cases[] = {
        { "user file, a disk error at the first read", true, false },
        { "user file, a disk error part way", true, true },
        { "factory file, a disk error at the first read", false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        LibraryLayout layout(temp.folder);
        writeUsersLibrary(layout);
        const auto file = c.userFile ? layout.userDb : layout.factoryDb;
        const auto origin = c.userFile ? LibraryItemOrigin::user : LibraryItemOrigin::factory;
        const juce::String path = c.userFile ? "Pack/Lead.nam" : "Amps/Clean.nam";
        const auto before = bytesOf(file);
        {
            LibraryDatabase db;
            layout.configure(db);
            ScanCounter counter;
            db.addListener(&counter);
            {
                testsupport::ReadFault failing(file, c.partWay ? file.getSize() / 2 : 0);
                ASSERT_TRUE(failing.valid());
                loadAndWait(db, counter);
                // Browsing works from the scan; the file's favourite is not known.
                const auto* item = findItem(db, origin, path);
                ASSERT_NE(item, nullptr);
                // The record comes from the scan of files on disk, without its favourite, because
                // the file could not be read.
                EXPECT_FALSE(item->isFavorite);
                db.toggleFavorite(path, origin);
                db.addTagToItem(path, origin, "meanwhile");
                // An edit, a flushed save and a rescan all happen while the file is unreadable;
                // none may write over it.
                EXPECT_TRUE(db.flushPendingSave(-1));
                scanAndWait(db, counter);
            }
            db.removeListener(&counter);
        }
        // The file is unchanged byte for byte.
        EXPECT_EQ(bytesOf(file), before);
        // Five files, the three captures and the two database files: nothing was set aside.
        EXPECT_EQ(withoutLocks(temp.allFiles()).size(), 5);

        LibraryDatabase next;
        layout.configure(next);
        ScanCounter counter;
        next.addListener(&counter);
        loadAndWait(next, counter);
        expectFavourite(next, LibraryItemOrigin::factory, "Amps/Clean.nam", { "factory pick" });
        expectFavourite(next, LibraryItemOrigin::user, "Pack/Lead.nam", { "warm" });
        EXPECT_TRUE(next.getKnownTags().contains("spare"));
        next.removeListener(&counter);
    }
}

// Once the file reads again, the next scan adds its records to what the
// process holds: the user's favourites and tags from the file and those set
// meanwhile, written together.
TEST(LibraryFileReadFailure, AScanAfterTheFileReadsAgainKeepsTheFilesAndTheEditsMadeMeanwhile)
{
    TempFolder temp;
    LibraryLayout layout(temp.folder);
    writeUsersLibrary(layout);
    LibraryDatabase db;
    layout.configure(db);
    ScanCounter counter;
    db.addListener(&counter);
    {
        // The fault covers only the first load and ends with this block, so the later scan can
        // read the file.
        testsupport::ReadFault failing(layout.userDb, 0);
        ASSERT_TRUE(failing.valid());
        loadAndWait(db, counter);
    }
    // Edits made while the file's own records are still unknown to the process.
    db.toggleFavorite("Pack/Rhythm.nam", LibraryItemOrigin::user);
    db.addTagToItem("Pack/Lead.nam", LibraryItemOrigin::user, "bright");
    ASSERT_TRUE(db.flushPendingSave(-1));

    // The rescan merges the file's records with the edits, so Lead keeps warm and gains bright.
    scanAndWait(db, counter);
    db.removeListener(&counter);
    const auto expectAll = [](const LibraryDatabase& d) {
        expectFavourite(d, LibraryItemOrigin::user, "Pack/Lead.nam", { "warm", "bright" });
        expectFavourite(d, LibraryItemOrigin::user, "Pack/Rhythm.nam", {});
        expectFavourite(d, LibraryItemOrigin::factory, "Amps/Clean.nam", { "factory pick" });
        // The file's tags (factory pick, spare, warm) plus the edit's bright, sorted. There are
        // still three records, so the merge made no duplicates.
        EXPECT_EQ(d.getKnownTags(), juce::StringArray({ "bright", "factory pick", "spare", "warm" }));
        EXPECT_EQ(d.items.size(), 3u);
    };
    expectAll(db);

    // A fresh load shows the same state, so the merge was written to disk.
    LibraryDatabase reread;
    loadWithoutLibraries(reread, layout);
    expectAll(reread);
}

TEST(LibraryPortablePaths, LibraryFilesBecomeRelativeByPathComponent)
{
    LibraryDatabase db;
    db.factoryLibraryFolder = juce::File("/docs/Factory Library");
    db.userLibraryFolder = juce::File("/docs/User Library");

    struct Case
    {
        const char* path;
        const char* portable;
    };
    // A path becomes portable only when a whole component matches a library folder: "User Library
    // 2" and "Factory Library2" share a prefix but stay absolute. Downloads stay under USER-.
    const Case cases[] = {
        { "/docs/Factory Library/Amps/Clean.nam", "FACTORY-Amps/Clean.nam" },
        { "/docs/User Library/Mine/Lead.nam", "USER-Mine/Lead.nam" },
        { "/docs/User Library/Downloads/Pack/x.wav", "USER-Downloads/Pack/x.wav" },
        { "/docs/User Library 2/Lead.nam", "/docs/User Library 2/Lead.nam" },     // a sibling, not inside
        { "/docs/Factory Library2/a.nam", "/docs/Factory Library2/a.nam" },
        { "/elsewhere/a.nam", "/elsewhere/a.nam" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(db.normalisePath(c.path), c.portable) << c.path;
        // Expanding undoes each case, and absolute paths pass through unchanged.
        EXPECT_EQ(db.expandPortablePath(c.portable), c.path) << c.portable;
    }
    // Expansion matches the prefix regardless of case.
    EXPECT_EQ(db.expandPortablePath("user-Mine/Lead.nam"), "/docs/User Library/Mine/Lead.nam");
}
