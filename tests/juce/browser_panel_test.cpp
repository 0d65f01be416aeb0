// The library browser panel on a small generated library: browsing, search
// and filters, favourites, tags, deletion, loading by double-click and by
// the step buttons, the reveal, and what happens after a scan.

#include "juce/desktop_helper_support.h"
#include "juce/browser_test_support.h"
#include "juce/read_only_folder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <sys/stat.h>

#include "fixtures/picture_fixtures.h"
#include "ui/library/BrowserRules.h"
#include "ui/library/LibraryFileOps.h"
#include "ui/shell/PluginEditor.h"

using namespace browsertest;

//==============================================================================
TEST_F(BrowserTest, BrowseShowsTheLibrariesSectionsPacksAndFolders)
{
    // makePanel hands back a reference to a panel the fixture keeps in panels; clearing panels, as
    // later tests do, destroys it, so the reference is used only while the panel lives.
    auto& panel = makePanel();
    // rootItem is checked before any dereference below, so a panel built without a tree stops the
    // test here rather than crashing it.
    ASSERT_NE(panel.rootItem, nullptr);
    // A freshly built panel is in browse mode; search mode only starts with search text or a
    // filter.
    EXPECT_FALSE(panel.rootItem->isSearchMode());

    // The rows are compared by unique name, because the names are what later lookups (section,
    // child) use to find rows.
    juce::StringArray names;
    for (auto* row : topRows(panel))
        names.add(row->getUniqueName());
    // Unlike the other three sections, the Downloads section is keyed by the full path of the user
    // library's Downloads folder rather than a fixed name.
    const auto downloadsPath = user.getChildFile("Downloads").getFullPathName();
    juce::StringArray expectedNames { "FACTORY_ROOT", "USER_ROOT" };
    expectedNames.add(downloadsPath);
    expectedNames.add("FAV_ROOT");
    // The order is fixed: Factory, User, Downloads, then Favourites.
    EXPECT_EQ(names, expectedNames);
    // Counts are the files directly in the folder.
    EXPECT_EQ(rowTexts(panel.rootItem.get()),
              juce::StringArray({ "Factory (1)", "User (1)", "Downloads", "Favourites" }));

    // Sub-folders of files only are packs; a folder holding a folder stays a folder.
    auto* userRow = open(section(panel, "USER_ROOT"));
    // Counts cover direct files only: My Pack holds three files, so "(3)". Rigs holds Solo.nam and
    // the folder Deep, so "(1)". Loose is a file row, shown without extension or count.
    EXPECT_EQ(rowTexts(userRow), juce::StringArray({ "My Pack (3)", "Rigs (1)", "Loose" }));
    // Pack rows are named "PACK_" plus the folder's relative path; "PACK_Rigs/Deep" below follows
    // the same rule.
    EXPECT_NE(dynamic_cast<LocalPackTreeItem*>(child(userRow, "PACK_My Pack")), nullptr);
    // Rigs holds the folder Deep, so it stays a DBTreeItem folder rather than becoming a pack.
    auto* rigs = dynamic_cast<DBTreeItem*>(child(userRow, "Rigs"));
    ASSERT_NE(rigs, nullptr);
    EXPECT_TRUE(rigs->isFolder);

    // Deep holds files only, so it is a pack with a count; Solo is the direct file.
    open(rigs);
    EXPECT_EQ(rowTexts(rigs), juce::StringArray({ "Deep (1)", "Solo" }));
    auto* pack = open(child(userRow, "PACK_My Pack"));
    // Files inside a pack show without extension: Room.wav becomes "Room".
    EXPECT_EQ(rowTexts(pack), juce::StringArray({ "Lead", "Rhythm", "Room" }));

    // Factory follows the same rules: Amps holds two files, Cabs one, and Top is a loose file.
    auto* factoryRow = open(section(panel, "FACTORY_ROOT"));
    EXPECT_EQ(rowTexts(factoryRow), juce::StringArray({ "Amps (2)", "Cabs (1)", "Top" }));
    // The Downloads section is looked up by the same full path it was keyed by above.
    auto* downloads = open(section(panel, downloadsPath));
    EXPECT_EQ(rowTexts(downloads), juce::StringArray({ "Fuzz Pack (1)" }));
}

TEST_F(BrowserTest, RebuildKeepsWhatWasOpenAndTheTreeTracksItsWidestRow)
{
    auto& panel = makePanel();
    open(child(open(section(panel, "USER_ROOT")), "PACK_My Pack"));
    // The root generation is a counter that the tree raises each time it gets a new root.
    // Capturing it first lets the test prove that a rebuild really happened.
    const int before = panel.tree.getRootGeneration();

    panel.updateDualDatabase();
    // Work the rebuild posts to the message thread runs here, before any row is looked up.
    pumpPending();
    EXPECT_GT(panel.tree.getRootGeneration(), before);
    // Rows are looked up again after the rebuild, not taken from the pointers found before it.
    auto* userRow = section(panel, "USER_ROOT");
    ASSERT_NE(userRow, nullptr);
    // Open state carries over by unique name. User and My Pack were opened before and are open
    // again, while Factory, never opened, stays closed.
    EXPECT_TRUE(userRow->isOpen());
    EXPECT_TRUE(child(userRow, "PACK_My Pack")->isOpen());
    EXPECT_FALSE(section(panel, "FACTORY_ROOT")->isOpen());
    // The panel's rootItem is the tree's root, but it is hidden, so the sections appear as
    // top-level rows.
    EXPECT_EQ(panel.tree.getRootItem(), panel.rootItem.get());
    EXPECT_FALSE(panel.tree.isRootItemVisible());

    // The tree fills the viewport while every row fits.
    EXPECT_EQ(panel.tree.getWidth(), panel.treeViewport.getWidth());
    EXPECT_EQ(panel.tree.getHeight(), panel.treeViewport.getHeight());
}

TEST_F(BrowserTest, FavouritesViewGroupsByCategory)
{
    // The favourites are set in the database before the panel exists, so the first build already
    // shows them.
    auto& db = database();
    db.toggleFavorite("My Pack/Lead.nam", LibraryItemOrigin::user);
    db.toggleFavorite("My Pack/Room.wav", LibraryItemOrigin::user);
    db.toggleFavorite("Loose.nam", LibraryItemOrigin::user);
    auto& panel = makePanel();

    auto* favourites = open(section(panel, "FAV_ROOT"));
    // Loose.nam's category is the user library's own folder name.
    const auto texts = rowTexts(favourites);
    // Lead.nam and Room.wav share the category My Pack, hence "(2)". The joined row texts are
    // printed if the check fails.
    EXPECT_TRUE(texts.contains("My Pack (2)")) << texts.joinIntoString(", ");
    auto* pack = dynamic_cast<LocalPackTreeItem*>(child(favourites, "PACK_My Pack"));
    ASSERT_NE(pack, nullptr);
    // The pack holds only the two favourited files, not all three files of My Pack.
    EXPECT_EQ(pack->items.size(), 2u);

    // Right-clicking the Favourites view or a folder opens no menu; a factory
    // file offers no deletion.
    auto* factoryRow = dynamic_cast<DBTreeItem*>(open(section(panel, "FACTORY_ROOT")));
    // File rows in a section are named by their relative path, here the factory root's Top.nam.
    auto* top = dynamic_cast<DBTreeItem*>(child(factoryRow, "Top.nam"));
    ASSERT_NE(top, nullptr);
    // Every entry of the factory file's menu is checked, so a "Delete from Library" entry anywhere
    // in it fails the test.
    for (const auto& entry : menuEntries(top->createContextMenu()))
        EXPECT_NE(entry.text, "Delete from Library");
}

// Favourites and tags are written by the database's writer thread a moment
// after the edit; closing the editor waits for them.
TEST_F(BrowserTest, ClosingTheEditorLeavesTheLastEditsOnDisk)
{
    // The editor is built on the fixture's processor and its parameter state, as a host would
    // build it.
    auto editor = std::make_unique<KorvaneAudioProcessorEditor>(processor(), processor().getValueTreeState());
    auto& db = database();
    db.toggleFavorite("Loose.nam", LibraryItemOrigin::user);
    db.addTagToItem("My Pack/Lead.nam", LibraryItemOrigin::user, "Live");
    // Destroying the editor is the moment these edits must reach the file. Nothing else waits for
    // the writer thread in this test.
    editor.reset();

    juce::File userDb;
    {
        // The database file path is read under the items read lock, as the writer thread may use
        // it at the same time.
        const juce::ScopedReadLock lock(db.itemsLock);
        userDb = db.userDatabaseFile;
    }
    // The saved file is parsed as XML; a null result means it was missing or unreadable.
    const auto saved = juce::parseXML(userDb.loadFileAsString());
    ASSERT_NE(saved, nullptr);
    // Records are found by their relativePath attribute, one element per library item.
    const auto* loose = saved->getChildByAttribute("relativePath", "Loose.nam");
    const auto* lead = saved->getChildByAttribute("relativePath", "My Pack/Lead.nam");
    ASSERT_TRUE(loose != nullptr && lead != nullptr);
    // A favourite is stored as the attribute text "1". A single tag is stored as its plain name.
    EXPECT_EQ(loose->getStringAttribute("isFavorite"), "1");
    EXPECT_EQ(lead->getStringAttribute("tags"), "Live");
}

//==============================================================================
TEST_F(BrowserTest, SearchGroupsLocalResultsIntoPacks)
{
    auto& panel = makePanel();
    // The blanks around "r" test that the search text is trimmed before use.
    panel.searchBox.setText("  r  ");
    panel.performSearch();
    pumpPending();
    // After trimming, the stored searchText is just "r".
    EXPECT_EQ(panel.searchText, "r");
    EXPECT_TRUE(panel.rootItem->isSearchMode());

    // Search results replace the library sections with a "SECTION_Local Results" row, which opens
    // by itself.
    auto* local = section(panel, "SECTION_Local Results");
    ASSERT_NE(local, nullptr);
    EXPECT_TRUE(local->isOpen());
    EXPECT_EQ(topRows(panel).size(), 1u); // no online section while Online is off
    // "r" matches names and categories, ignoring case: Crunch in Amps,
    // Rhythm and Room in My Pack, Solo by its category Rigs.
    const auto texts = rowTexts(local);
    // Each group shows how many of its files matched. Amps has one match (Crunch), not its two
    // files.
    EXPECT_TRUE(texts.contains("Amps (1)")) << texts.joinIntoString(", ");
    EXPECT_TRUE(texts.contains("My Pack (2)")) << texts.joinIntoString(", ");
    EXPECT_TRUE(texts.contains("Rigs (1)")) << texts.joinIntoString(", ");

    // Blanks only: browse mode again, the filters stay.
    panel.searchBox.setText("   ");
    panel.performSearch();
    pumpPending();
    EXPECT_FALSE(panel.rootItem->isSearchMode());
    // The User section is back, showing the browse tree was rebuilt.
    EXPECT_NE(section(panel, "USER_ROOT"), nullptr);
}

TEST_F(BrowserTest, GearAndTagFiltersNarrowTheResults)
{
    auto& panel = makePanel();
    juce::StringArray entries;
    // createGearMenu fills entries with the gear names, the fixed ones merged with those found in
    // the library, and returns the menu built from them.
    auto gearMenu = panel.createGearMenu(entries);
    EXPECT_TRUE(entries.contains("pedal"));
    int irEntries = 0;
    for (const auto& entry : entries)
        irEntries += entry.equalsIgnoreCase("ir") ? 1 : 0;
    // Names are compared ignoring case, so the library's "IR" and the fixed "ir" give one entry,
    // not two.
    EXPECT_EQ(irEntries, 1); // the library's "IR" joins the fixed one
    const auto gearItems = menuEntries(gearMenu);
    ASSERT_FALSE(gearItems.empty());
    // The first menu item is "All Gear Types", ticked while no gear filter is set.
    EXPECT_EQ(gearItems[0].text, "All Gear Types");
    EXPECT_TRUE(gearItems[0].ticked);

    // Menu IDs are offset by two: 0 means dismissed and 1 is "All Gear Types", so entries[i] has
    // ID i + 2.
    panel.gearMenuChosen(entries.indexOf("pedal") + 2, entries);
    pumpPending();
    EXPECT_EQ(panel.gearFilter, "pedal");
    EXPECT_EQ(panel.gearFilterButton.getButtonText(), "pedal");
    // A gear filter alone, with no search text, puts the tree in search mode.
    ASSERT_TRUE(panel.rootItem->isSearchMode());
    auto* local = section(panel, "SECTION_Local Results");
    // Only the Downloads file Fuzz.nam has gear "pedal", so Fuzz Pack is the sole group.
    EXPECT_EQ(rowTexts(local), juce::StringArray({ "Fuzz Pack (1)" }));

    // A dismissed menu changes nothing.
    panel.gearMenuChosen(0, entries);
    EXPECT_EQ(panel.gearFilter, "pedal");

    // Tag only: "IR" gear filter cleared, tag "Live" set on two records.
    auto& db = database();
    ASSERT_TRUE(db.addTagToItem("Loose.nam", LibraryItemOrigin::user, "Live"));
    ASSERT_TRUE(db.addTagToItem("Amps/Clean.nam", LibraryItemOrigin::factory, "Live"));
    // ID 1, "All Gear Types", clears the gear filter, so only the tag filter is left in effect.
    panel.gearMenuChosen(1, entries);
    // The tag menu has three items: a first item not checked here, the one known tag, and "Manage
    // Tags...".
    const auto tagItems = menuEntries(panel.createTagMenu());
    ASSERT_EQ(tagItems.size(), 3u);
    EXPECT_EQ(tagItems[1].text, "Live");
    EXPECT_EQ(tagItems[2].text, "Manage Tags...");
    // Tag ID 2 is the first tag in the menu, here "Live".
    panel.tagMenuChosen(2);
    pumpPending();
    EXPECT_EQ(panel.tagFilter, "Live");
    EXPECT_EQ(panel.tagFilterButton.getButtonText(), "Live");
    local = section(panel, "SECTION_Local Results");
    // The matches are Clean.nam in the factory Amps folder, grouped as "Amps (1)", and the loose
    // user file Loose.
    EXPECT_EQ(rowTexts(local), juce::StringArray({ "Amps (1)", "Loose" }));

    // "Manage Tags..." leaves the filter alone; a vanished entry changes nothing.
    panel.tagMenuChosen(9999);
    panel.tagMenuChosen(7);
    EXPECT_EQ(panel.tagFilter, "Live");

    // clearSearch empties the search box as well as both filters, even text typed just before the
    // call.
    panel.searchBox.setText("Clean");
    panel.clearSearch();
    pumpPending();
    EXPECT_TRUE(panel.searchBox.getText().isEmpty());
    EXPECT_TRUE(panel.gearFilter.isEmpty());
    EXPECT_TRUE(panel.tagFilter.isEmpty());
    EXPECT_EQ(panel.tagFilterButton.getButtonText(), "All Tags");
    // With no text and no filters left, the panel is back in browse mode.
    EXPECT_FALSE(panel.rootItem->isSearchMode());
}

TEST_F(BrowserTest, OnlineSectionListsCatalogueResultsThatPassTheGearFilter)
{
    auto& panel = makePanel();
    // The toggle is set without notification, so no listener runs and no online search starts; the
    // results are placed by hand below.
    panel.onlineButton.setToggleState(true, juce::dontSendNotification);
    ToneItem amp, fullRig;
    amp.id = 1;
    amp.title = "Bright Amp";
    // Each result sets only the fields the online section reads in this test: id, title, model
    // count and gear.
    amp.a2ModelsCount = 3;
    amp.gear = "amp";
    fullRig.id = 2;
    fullRig.title = "Rig";
    fullRig.gear = "full-rig";
    // Online rows are named by result id, so "1" is the amp and "2" is the full rig.
    panel.onlineResults = { amp, fullRig };

    // With gear filter "amp_cab", the full rig (id 2) passes and the plain amp (id 1) does not.
    panel.gearFilter = "amp_cab";
    panel.updateDualDatabase();
    auto* online = section(panel, "SECTION_Online Results");
    ASSERT_NE(online, nullptr);
    EXPECT_EQ(rowTexts(online), juce::StringArray({ "2" }));

    panel.gearFilter.clear();
    // The tag filter does not act on online results: with no gear filter, both rows show even
    // under tag "Anything".
    panel.tagFilter = "Anything";
    panel.updateDualDatabase();
    online = section(panel, "SECTION_Online Results");
    EXPECT_EQ(rowTexts(online), juce::StringArray({ "1", "2" }));
}

//==============================================================================
TEST_F(BrowserTest, FavouritesToggleFromFileAndPackMenus)
{
    // The test drives favourites through the menus the rows build, not through database calls.
    auto& panel = makePanel();
    auto& db = database();
    auto* pack = dynamic_cast<LocalPackTreeItem*>(child(open(section(panel, "USER_ROOT")), "PACK_My Pack"));
    ASSERT_NE(pack, nullptr);

    open(pack);
    auto* lead = dynamic_cast<DBTreeItem*>(child(pack, "My Pack/Lead.nam"));
    ASSERT_NE(lead, nullptr);
    // chooseMenuEntry runs the entry with the given text and returns false if no entry has it.
    ASSERT_TRUE(chooseMenuEntry(lead->createContextMenu(), "Toggle Favourite"));
    pumpPending();
    // Only Lead.nam is a favourite now.
    EXPECT_EQ(db.getFavorites().size(), 1u);

    // One of three is a favourite: the pack makes all three favourites, then none.
    pack = dynamic_cast<LocalPackTreeItem*>(child(section(panel, "USER_ROOT"), "PACK_My Pack"));
    // Toggling a partly favourited pack sets all three files, and the next toggle clears all
    // three: 1 of 3 becomes 3, then 0.
    ASSERT_TRUE(chooseMenuEntry(pack->createPackContextMenu(), "Toggle Favourite"));
    pumpPending();
    EXPECT_EQ(db.getFavorites().size(), 3u);
    pack = dynamic_cast<LocalPackTreeItem*>(child(section(panel, "USER_ROOT"), "PACK_My Pack"));
    ASSERT_TRUE(chooseMenuEntry(pack->createPackContextMenu(), "Toggle Favourite"));
    pumpPending();
    EXPECT_TRUE(db.getFavorites().empty());
}

TEST_F(BrowserTest, TagsFromTheTreeMenusAndTheirTicks)
{
    auto& panel = makePanel();
    auto& db = database();
    auto* pack = dynamic_cast<LocalPackTreeItem*>(child(open(section(panel, "USER_ROOT")), "PACK_My Pack"));
    ASSERT_NE(pack, nullptr);
    // With no tags known, the pack menu ends in a disabled note instead of tag entries.
    auto entries = menuEntries(pack->createPackContextMenu());
    ASSERT_EQ(entries.back().text, "(No tags created)");
    EXPECT_FALSE(entries.back().enabled);

    // The tags are created with different case to test the menu's ordering below.
    ASSERT_TRUE(db.createTag("Studio"));
    ASSERT_TRUE(db.createTag("live"));
    // Choosing a tag on a pack adds it to each of the pack's files.
    ASSERT_TRUE(chooseMenuEntry(pack->createPackContextMenu(), "Studio"));
    pumpPending();
    // Each of the three files carries exactly the one tag "Studio"; the path is printed on
    // failure.
    for (const auto* path : { "My Pack/Lead.nam", "My Pack/Rhythm.nam", "My Pack/Room.wav" })
        EXPECT_EQ(db.getItemTags(path, LibraryItemOrigin::user), juce::StringArray({ "Studio" })) << path;

    // The file's submenu: sorted ignoring case, ticked when the file has it.
    pack = dynamic_cast<LocalPackTreeItem*>(child(section(panel, "USER_ROOT"), "PACK_My Pack"));
    open(pack);
    auto* room = dynamic_cast<DBTreeItem*>(child(pack, "My Pack/Room.wav"));
    ASSERT_NE(room, nullptr);
    entries = menuEntries(room->createContextMenu());
    ASSERT_GE(entries.size(), 4u);
    // Sorting ignores case, so "live" comes before "Studio"; a plain byte order would put "Studio"
    // first, since 'S' sorts before 'l'.
    EXPECT_EQ(entries[entries.size() - 2].text, "live");
    EXPECT_FALSE(entries[entries.size() - 2].ticked);
    EXPECT_EQ(entries.back().text, "Studio");
    EXPECT_TRUE(entries.back().ticked);

    // Choosing a ticked tag removes it from the file.
    ASSERT_TRUE(chooseMenuEntry(room->createContextMenu(), "Studio"));
    pumpPending();
    EXPECT_TRUE(db.getItemTags("My Pack/Room.wav", LibraryItemOrigin::user).isEmpty());
    // Two of three carry it: the pack's entry is not ticked, so choosing adds it.
    pack = dynamic_cast<LocalPackTreeItem*>(child(section(panel, "USER_ROOT"), "PACK_My Pack"));
    entries = menuEntries(pack->createPackContextMenu());
    // The pack's tag is ticked only when all its files carry it; here two of three do, so it is
    // not.
    EXPECT_FALSE(entries.back().ticked);
}

TEST_F(BrowserTest, TagManagementCreatesRenamesAndDeletesAcrossTheLibrary)
{
    auto& panel = makePanel();
    auto& db = database();

    // The management menu has a header, "Create New Tag...", and a disabled note while there is
    // nothing to manage.
    auto entries = menuEntries(panel.createTagManagementMenu());
    ASSERT_EQ(entries.size(), 3u); // header, create, and the disabled note
    EXPECT_EQ(entries[1].text, "Create New Tag...");
    EXPECT_EQ(entries[2].text, "(No tags available to manage)");
    EXPECT_FALSE(entries[2].enabled);

    // Creating a tag goes through the alert overlay with a text input rather than a separate
    // window.
    ASSERT_TRUE(chooseMenuEntry(panel.createTagManagementMenu(), "Create New Tag..."));
    ASSERT_TRUE(panel.alertOverlay.isVisible());
    EXPECT_EQ(panel.alertOverlay.titleLabel.getText(), "Create Global Tag");
    panel.alertOverlay.inputEditor.setText("Live");
    // firstButton confirms the input; secondButton, used further down, cancels.
    panel.alertOverlay.firstButton.triggerClick();
    pumpPending();
    // The new tag is known even though no file carries it yet.
    EXPECT_EQ(db.getKnownTags(), juce::StringArray({ "Live" }));

    ASSERT_TRUE(db.addTagToItem("Loose.nam", LibraryItemOrigin::user, "Live"));
    ASSERT_TRUE(db.addTagToItem("Amps/Clean.nam", LibraryItemOrigin::factory, "Live"));
    // Clean.nam now carries both Live and Stage, which sets up the merge on rename.
    ASSERT_TRUE(db.addTagToItem("Amps/Clean.nam", LibraryItemOrigin::factory, "Stage"));
    panel.tagMenuChosen(2); // filter by "Live"
    pumpPending();
    ASSERT_EQ(panel.tagFilter, "Live");

    // Rename to a tag a record already carries: one copy stays; the filter follows.
    panel.startRenameTag("Live");
    EXPECT_EQ(panel.alertOverlay.inputEditor.getText(), "Live");
    panel.alertOverlay.inputEditor.setText("Stage");
    panel.alertOverlay.firstButton.triggerClick();
    pumpPending();
    // Clean.nam had Live and Stage; after the rename it holds a single "Stage", not two.
    EXPECT_EQ(db.getItemTags("Amps/Clean.nam", LibraryItemOrigin::factory), juce::StringArray({ "Stage" }));
    EXPECT_EQ(db.getItemTags("Loose.nam", LibraryItemOrigin::user), juce::StringArray({ "Stage" }));
    // The active filter follows the rename, and so does the button text.
    EXPECT_EQ(panel.tagFilter, "Stage");
    EXPECT_EQ(panel.tagFilterButton.getButtonText(), "Stage");

    // Cancelling changes nothing; deleting removes it everywhere and resets the filter.
    panel.startDeleteTag("Stage");
    EXPECT_EQ(panel.alertOverlay.messageLabel.getText(),
              "Are you sure you want to delete tag 'Stage' from ALL files?\nThis cannot be undone.");
    panel.alertOverlay.secondButton.triggerClick();
    pumpPending();
    // After Cancel, the tag is still known.
    EXPECT_TRUE(db.getKnownTags().contains("Stage"));
    panel.startDeleteTag("Stage");
    panel.alertOverlay.firstButton.triggerClick();
    pumpPending();
    EXPECT_FALSE(db.getKnownTags().contains("Stage"));
    // After the delete, Loose.nam, which carried the renamed tag, has no tags left.
    EXPECT_TRUE(db.getItemTags("Loose.nam", LibraryItemOrigin::user).isEmpty());
    EXPECT_TRUE(panel.tagFilter.isEmpty());
    // Deleting the filtered tag resets the filter to "All Tags".
    EXPECT_EQ(panel.tagFilterButton.getButtonText(), "All Tags");
}

TEST_F(BrowserTest, TagNamesWithTheSeparatorAreRefusedWithAMessage)
{
    auto& panel = makePanel();
    auto& db = database();
    ASSERT_TRUE(db.createTag("Live"));

    panel.startCreateTag();
    // A "|" inside the name is refused before anything is stored.
    panel.alertOverlay.inputEditor.setText("Rock|Metal");
    panel.alertOverlay.firstButton.triggerClick();
    pumpPending();
    EXPECT_EQ(db.getKnownTags(), juce::StringArray({ "Live" }));
    ASSERT_TRUE(panel.alertOverlay.isVisible());
    // The same overlay now shows the error, which names the refused character.
    EXPECT_EQ(panel.alertOverlay.titleLabel.getText(), "Invalid Tag Name");
    EXPECT_TRUE(panel.alertOverlay.messageLabel.getText().contains("\"|\""));
    // The error is dismissed before the rename is tried, so that the overlay is free for the next
    // prompt.
    panel.alertOverlay.firstButton.triggerClick();
    pumpPending();

    // Renaming applies the same rule as creating a tag.
    panel.startRenameTag("Live");
    panel.alertOverlay.inputEditor.setText("Live|Stage");
    panel.alertOverlay.firstButton.triggerClick();
    pumpPending();
    EXPECT_EQ(db.getKnownTags(), juce::StringArray({ "Live" }));
    EXPECT_EQ(panel.alertOverlay.titleLabel.getText(), "Invalid Tag Name");

    // The database files still read back the one tag.
    db.saveDatabase();
    EXPECT_FALSE(db.userDatabaseFile.loadFileAsString().contains("Metal"));
}

//==============================================================================
TEST_F(BrowserTest, DeletingAPackFoundBySearchRemovesOnlyItsListedFiles)
{
    auto& panel = makePanel();
    // Searching "Lead" leaves My Pack with one matching file.
    panel.searchBox.setText("Lead");
    panel.performSearch();
    pumpPending();
    auto* pack = dynamic_cast<LocalPackTreeItem*>(child(section(panel, "SECTION_Local Results"), "PACK_My Pack"));
    ASSERT_NE(pack, nullptr);
    // The pack row lists just the one file the search found.
    ASSERT_EQ(pack->items.size(), 1u);

    ASSERT_TRUE(chooseMenuEntry(pack->createPackContextMenu(), "Delete from Library"));
    ASSERT_TRUE(panel.alertOverlay.isVisible());
    EXPECT_EQ(panel.alertOverlay.titleLabel.getText(), "Delete from Disk");
    // The prompt counts only the listed files, "(1 file(s))", not the three on disk.
    EXPECT_EQ(panel.alertOverlay.messageLabel.getText(),
              "Are you sure you want to PERMANENTLY delete this pack?\n\nMy Pack (1 file(s))\n\n"
              "This action cannot be undone.");
    // scans.finished counts completed scans, so a later value shows the rescan after the deletion
    // has run.
    const int scansBefore = scans.finished;
    panel.alertOverlay.firstButton.triggerClick();
    // pumpUntil pumps the message loop until the condition holds or it gives up. The ASSERT stops
    // the test if the rescan never finishes or the database thread keeps running.
    ASSERT_TRUE(pumpUntil([&] { return scans.finished > scansBefore && ! database().isThreadRunning(); }));
    pumpPending();

    EXPECT_FALSE(user.getChildFile("My Pack/Lead.nam").exists());
    EXPECT_TRUE(user.getChildFile("My Pack/Rhythm.nam").existsAsFile());
    EXPECT_TRUE(user.getChildFile("My Pack/Room.wav").existsAsFile());
    // The pack's metadata picture is not a listed file and stays.
    EXPECT_TRUE(user.getChildFile("My Pack/metadata/Folder Image.png").existsAsFile());
    // Rhythm.nam's record survives in the database, showing the rescan dropped only Lead.nam's
    // record.
    EXPECT_EQ(findItem(database(), LibraryItemOrigin::user, "My Pack/Lead.nam"), nullptr);
    EXPECT_NE(findItem(database(), LibraryItemOrigin::user, "My Pack/Rhythm.nam"), nullptr);
    // It went to the trash, where it can be restored from.
    EXPECT_TRUE(panel.trashFolder.getChildFile("files/Lead.nam").existsAsFile());
    // The trash follows the freedesktop layout: the file goes under files/ and its record under
    // info/ with ".trashinfo" added.
    EXPECT_TRUE(panel.trashFolder.getChildFile("info/Lead.nam.trashinfo").existsAsFile());
}

TEST_F(BrowserTest, DeletingAWholePackTakesItsFolderOnlyWhenLeftEmpty)
{
    auto& panel = makePanel();
    auto* rigs = open(child(open(section(panel, "USER_ROOT")), "Rigs"));
    // The Deep pack is reached through the opened Rigs folder by its relative path.
    auto* deep = dynamic_cast<LocalPackTreeItem*>(child(rigs, "PACK_Rigs/Deep"));
    ASSERT_NE(deep, nullptr);
    ASSERT_TRUE(chooseMenuEntry(deep->createPackContextMenu(), "Delete from Library"));
    const int scansBefore = scans.finished;
    panel.alertOverlay.firstButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return scans.finished > scansBefore && ! database().isThreadRunning(); }));
    // Deep held only Sub.nam, so once Sub.nam is gone the emptied folder goes as well.
    EXPECT_FALSE(user.getChildFile("Rigs/Deep").exists());
    // Solo.nam sits in Rigs, outside the deleted pack, and stays.
    EXPECT_TRUE(user.getChildFile("Rigs/Solo.nam").existsAsFile());

    // A single file; the prompt names it.
    pumpPending();
    // The User row is found again after the rescan and the pump.
    auto* loose = dynamic_cast<DBTreeItem*>(child(section(panel, "USER_ROOT"), "Loose.nam"));
    ASSERT_NE(loose, nullptr);
    ASSERT_TRUE(chooseMenuEntry(loose->createContextMenu(), "Delete from Library"));
    // A file prompt names the file without its extension.
    EXPECT_EQ(panel.alertOverlay.messageLabel.getText(),
              "Are you sure you want to PERMANENTLY delete this file?\n\nName: Loose\n\n\nThis action cannot be "
              "undone.");
    // Cancel leaves the file on disk.
    panel.alertOverlay.secondButton.triggerClick(); // Cancel
    pumpPending();
    EXPECT_TRUE(user.getChildFile("Loose.nam").existsAsFile());
}

// A Favourites pack gathers files of one folder name from several folders:
// each counted file goes on its own, each folder only when left empty, and
// what stays is named.
TEST_F(BrowserTest, DeletingAFavouritesPackSpreadOverFoldersRemovesEachCountedFile)
{
    // Three folders named Amps under X, Y and Z, so that one Favourites pack spans all three.
    for (const auto* path : { "X/Amps/A.nam", "Y/Amps/B.nam", "Z/Amps/C.nam" })
        writeCapture(user.getChildFile(path));
    // notes.txt is not a library file, so Y/Amps cannot be left empty.
    slottest::writeText(user.getChildFile("Y/Amps/notes.txt"), "the user's notes");
    rescan();
    auto& db = database();
    for (const auto* path : { "X/Amps/A.nam", "Y/Amps/B.nam", "Z/Amps/C.nam" })
        db.toggleFavorite(path, LibraryItemOrigin::user);
    auto& panel = makePanel();

    // The pack takes its key from the first folder, X/Amps, while its prompt names just "Amps"
    // with all three files.
    auto* pack = dynamic_cast<LocalPackTreeItem*>(child(open(section(panel, "FAV_ROOT")), "PACK_X/Amps"));
    ASSERT_NE(pack, nullptr);
    ASSERT_TRUE(chooseMenuEntry(pack->createPackContextMenu(), "Delete from Library"));
    EXPECT_EQ(panel.alertOverlay.messageLabel.getText(),
              "Are you sure you want to PERMANENTLY delete this pack?\n\nAmps (3 file(s))\n\n"
              "This action cannot be undone.");
    const int scansBefore = scans.finished;
    {
        // While locked is in scope, Z/Amps is read-only, so C.nam cannot be removed. The checks
        // below run after the block ends.
        testsupport::ReadOnlyFolder locked(user.getChildFile("Z/Amps"));
        ASSERT_TRUE(locked.valid());
        panel.alertOverlay.firstButton.triggerClick();
        ASSERT_TRUE(pumpUntil([&] { return scans.finished > scansBefore && ! db.isThreadRunning(); }));
        pumpPending();
    }

    // X/Amps held only A.nam, so it goes; its parent X stays.
    EXPECT_FALSE(user.getChildFile("X/Amps").exists());
    EXPECT_TRUE(user.getChildFile("X").isDirectory());
    EXPECT_FALSE(user.getChildFile("Y/Amps/B.nam").exists());
    // B.nam goes, but the user's notes.txt stays, with its text unchanged.
    EXPECT_EQ(user.getChildFile("Y/Amps/notes.txt").loadFileAsString(), "the user's notes");
    EXPECT_TRUE(user.getChildFile("Z/Amps/C.nam").existsAsFile());
    EXPECT_EQ(panel.alertOverlay.titleLabel.getText(), "Error");
    // What could not be deleted is named by its relative path, with a pointer to permissions.
    EXPECT_EQ(panel.alertOverlay.messageLabel.getText(), "Could not delete:\nZ/Amps/C.nam\nCheck OS permissions.");
    EXPECT_EQ(findItem(db, LibraryItemOrigin::user, "Y/Amps/B.nam"), nullptr);
    // C.nam keeps its record, as it is still on disk.
    EXPECT_NE(findItem(db, LibraryItemOrigin::user, "Z/Amps/C.nam"), nullptr);
}

TEST(LibraryFileOps, RemovalStaysInsideTheLibraryAndKeepsLinksAsLinks)
{
    // TempFolder gives a scratch root, and root["name"] names a child inside it.
    slottest::TempFolder root;
    const auto library = root["Library"];
    const auto outside = root["outside.nam"];
    slottest::writeText(outside, "keep");
    slottest::writeText(library.getChildFile("Pack/a.nam"), "a");
    slottest::writeText(library.getChildFile("Pack/b.nam"), "b");
    // createSymbolicLink is called on the target, so Pack/link.nam becomes a link to outside.nam.
    ASSERT_TRUE(outside.createSymbolicLink(library.getChildFile("Pack/link.nam"), true));
    // noTrash is a path that is never created, so nothing can go to a trash.
    const auto noTrash = root["no-trash"];
    ::unsetenv("XDG_CURRENT_DESKTOP"); // no desktop session: no trash is made

    // A path that climbs out of the library is refused, and so is anything
    // but a file or a link.
    ASSERT_TRUE(library.getChildFile("Pack/folder.nam").createDirectory().wasOk());
    // mkfifo makes a named pipe, which is neither a plain file nor a link.
    ASSERT_EQ(::mkfifo(library.getChildFile("Pack/pipe.nam").getFullPathName().toRawUTF8(), 0644), 0);
    // Three inputs are refused: a path that climbs out of the library through "..", a directory
    // with a file's extension, and a pipe.
    const juce::Array<juce::File> refused { library.getChildFile("Pack/../../outside.nam"),
                                            library.getChildFile("Pack/folder.nam"),
                                            library.getChildFile("Pack/pipe.nam") };
    auto removal = LibraryFileOps::removePackFiles(refused, library, noTrash);
    // notRemoved returns the refused inputs in the order given.
    EXPECT_EQ(removal.notRemoved, refused);
    EXPECT_EQ(removal.removed, 0);
    EXPECT_TRUE(outside.existsAsFile());
    // The directory and the pipe are cleared away, so Pack holds only a.nam, b.nam and link.nam.
    ASSERT_TRUE(library.getChildFile("Pack/folder.nam").deleteRecursively());
    ASSERT_TRUE(library.getChildFile("Pack/pipe.nam").deleteFile());
    // removeFile refuses a path outside the library too; ok() is false.
    removal = LibraryFileOps::removeFile(library.getChildFile("../outside.nam"), library, noTrash);
    EXPECT_FALSE(removal.ok());
    EXPECT_TRUE(outside.existsAsFile());

    // Without a trash the files go for good; a link goes, its target stays.
    removal = LibraryFileOps::removePackFiles({ library.getChildFile("Pack/a.nam"), library.getChildFile("Pack/link.nam") },
                                              library, noTrash);
    EXPECT_EQ(removal.removed, 2);
    // No folder is counted as removed, because b.nam still sits in Pack.
    EXPECT_EQ(removal.foldersRemoved, 0);
    EXPECT_TRUE(outside.existsAsFile());
    // The link itself is gone, while its target outside.nam stays.
    EXPECT_FALSE(library.getChildFile("Pack/link.nam").isSymbolicLink());
    EXPECT_TRUE(library.getChildFile("Pack/b.nam").existsAsFile());
    // Removing without a trash never creates the trash folder.
    EXPECT_FALSE(noTrash.exists());

    // Equal names in the trash get their own records.
    const auto trash = root["Trash"];
    ASSERT_TRUE(trash.createDirectory());
    slottest::writeText(library.getChildFile("Other/b.nam"), "other b");
    // The first b.nam goes to the trash as files/b.nam.
    EXPECT_EQ(LibraryFileOps::removeFile(library.getChildFile("Other/b.nam"), library, trash).removed, 1);
    // Pack's last file clashes with the name b.nam already in the trash, so it is stored as
    // b.2.nam, and the emptied Pack counts as one folder removed.
    removal = LibraryFileOps::removePackFiles({ library.getChildFile("Pack/b.nam") }, library, trash);
    EXPECT_EQ(removal.removed, 1);
    EXPECT_EQ(removal.foldersRemoved, 1);
    EXPECT_FALSE(library.getChildFile("Pack").exists());
    EXPECT_EQ(trash.getChildFile("files/b.nam").loadFileAsString(), "other b");
    EXPECT_EQ(trash.getChildFile("files/b.2.nam").loadFileAsString(), "b");
    // The record for b.2.nam keeps the original absolute path Pack/b.nam, so restoring puts it
    // back where it was.
    const auto record = trash.getChildFile("info/b.2.nam.trashinfo").loadFileAsString();
    EXPECT_TRUE(record.startsWith("[Trash Info]\nPath=/")) << record;
    EXPECT_TRUE(record.contains("/Library/Pack/b.nam\nDeletionDate=")) << record;
    // The emptied Pack folder lands in the trash under its own name.
    EXPECT_TRUE(trash.getChildFile("files/Pack").isDirectory());
}

//==============================================================================
TEST_F(BrowserTest, DoubleClickLoadsIntoTheSlotAndTheProcessorPlaysIt)
{
    auto& panel = makePanel();
    auto* pack = child(open(section(panel, "USER_ROOT")), "PACK_My Pack");
    auto* lead = dynamic_cast<DBTreeItem*>(child(open(pack), "My Pack/Lead.nam"));
    ASSERT_NE(lead, nullptr);

    // x is the test input signal, and dry is the first channel of the output before any capture is
    // loaded.
    const auto x = proctest::sine(220.0, 0.25f);
    const auto dry = rig->run(4096, x)[0];
    // clickEvent builds a mouse event on the tree for the row to handle.
    lead->itemDoubleClicked(clickEvent(panel.tree));
    // The double-click runs the tree-load hook at once, while the load itself is posted and only
    // appears in loads after pumping.
    EXPECT_EQ(treeLoads, 1); // the hook runs before the load takes effect
    EXPECT_TRUE(loads.isEmpty());
    pumpPending();
    const auto path = user.getChildFile("My Pack/Lead.nam").getFullPathName();
    ASSERT_EQ(loads, juce::StringArray({ path }));

    // playBlocks runs audio blocks so the processor takes up the posted load.
    playBlocks();
    EXPECT_EQ(processor().getCurrentPath(0), path);
    EXPECT_EQ(processor().getSlot(0).getContentType(0), NamDsp::contentCapture);
    const auto wet = rig->run(4096, x)[0];
    double difference = 0.0, energy = 0.0;
    // The first 2048 samples are skipped, so the sums compare settled output only.
    for (size_t i = 2048; i < wet.size(); ++i)
    {
        difference += std::abs(wet[i] - dry[i]);
        energy += std::abs(wet[i]);
    }
    // Energy above 1.0 means the output is not silent; a difference above 1.0 means it differs
    // from the dry run.
    EXPECT_GT(energy, 1.0);      // sound comes out
    EXPECT_GT(difference, 1.0);  // and it is the capture's, not the dry signal

    // A pack loads its first file; a folder its first direct file, one with
    // files only in sub-folders nothing.
    loads.clear();
    // Double-clicking the pack loads its first file, Lead.nam.
    dynamic_cast<LocalPackTreeItem*>(pack)->itemDoubleClicked(clickEvent(panel.tree));
    auto* rigs = dynamic_cast<DBTreeItem*>(child(section(panel, "USER_ROOT"), "Rigs"));
    // Rigs loads its only direct file, Solo.nam, and skips Deep.
    rigs->itemDoubleClicked(clickEvent(panel.tree));
    auto* factoryRow = dynamic_cast<DBTreeItem*>(section(panel, "FACTORY_ROOT"));
    // The factory root loads its direct file, Top.nam.
    factoryRow->itemDoubleClicked(clickEvent(panel.tree));
    pumpPending();
    const juce::StringArray expected { path, user.getChildFile("Rigs/Solo.nam").getFullPathName(),
                                       factory.getChildFile("Top.nam").getFullPathName() };
    EXPECT_EQ(loads, expected);
    // A double-click on a folder loads without opening it.
    EXPECT_FALSE(rigs->isOpen());

    auto* deep = dynamic_cast<LocalPackTreeItem*>(child(open(rigs), "PACK_Rigs/Deep"));
    ASSERT_NE(deep, nullptr);
    loads.clear();
    // The Favourites section holds no favourites in this test, so its double-click loads nothing.
    dynamic_cast<DBTreeItem*>(section(panel, "FAV_ROOT"))->itemDoubleClicked(clickEvent(panel.tree));
    pumpPending();
    EXPECT_TRUE(loads.isEmpty());
}

TEST_F(BrowserTest, AFolderWithFilesOnlyInSubFoldersLoadsNothing)
{
    // Nest holds only Inner/a.nam, so it has no direct file.
    writeCapture(user.getChildFile("Nest/Inner/a.nam"));
    rescan();
    auto& panel = makePanel();
    auto* nest = dynamic_cast<DBTreeItem*>(child(open(section(panel, "USER_ROOT")), "Nest"));
    ASSERT_NE(nest, nullptr);
    nest->itemDoubleClicked(clickEvent(panel.tree));
    pumpPending();
    // Neither a load nor the tree hook happens, and the folder stays closed.
    EXPECT_TRUE(loads.isEmpty());
    EXPECT_EQ(treeLoads, 0);
    EXPECT_FALSE(nest->isOpen());
}

TEST_F(BrowserTest, ExtensionsAreCheckedWholeBeforeAnythingIsLoaded)
{
    auto& panel = makePanel();
    slottest::TempFolder folder;
    // The extension ".NAM" in capitals is accepted.
    const auto upper = folder["Amp.NAM"];
    writeCapture(upper);
    // The refused cases are: no extension, ".am" (a part of ".nam"), another extension, and a path
    // that does not exist.
    slottest::writeText(folder["README"], "no extension");
    slottest::writeText(folder["notes.am"], "a fragment of .nam");
    slottest::writeText(folder["a.txt"], "text");

    panel.loadPath(upper);
    for (const auto* name : { "README", "notes.am", "a.txt", "missing.nam" })
        panel.loadPath(folder[name]);
    // Only the capitalised file loaded, out of five calls.
    EXPECT_EQ(loads, juce::StringArray({ upper.getFullPathName() }));

    // Dropping files: only the first, and the highlight always ends.
    loads.clear();
    // Entering a drag turns the drop highlight on.
    panel.fileDragEnter({}, 0, 0);
    EXPECT_TRUE(panel.isDragOver);
    // Only the first dropped file is tried; it is a.txt, so nothing loads, even though the second
    // file is valid, and the highlight ends anyway.
    panel.filesDropped({ folder["a.txt"].getFullPathName(), upper.getFullPathName() }, 0, 0);
    EXPECT_FALSE(panel.isDragOver);
    EXPECT_TRUE(loads.isEmpty());
}

TEST_F(BrowserTest, PreviousAndNextStepThroughTheFolder)
{
    auto& panel = makePanel();
    // With no current file, the file button shows "(empty)" and the step buttons do nothing.
    EXPECT_EQ(panel.fileMenuButton.getButtonText(), "(empty)");
    panel.prevButton.triggerClick();
    panel.nextButton.triggerClick();
    pumpPending();
    EXPECT_TRUE(loads.isEmpty());

    const auto pack = user.getChildFile("My Pack");
    // applyFile sets the current file, so the panel lists its folder for stepping.
    applyFile(panel, pack.getChildFile("Rhythm.nam"));
    // The folder list is sorted, and Rhythm.nam is index 1 of 3.
    EXPECT_EQ(panel.folderFiles, juce::StringArray({ "Lead.nam", "Rhythm.nam", "Room.wav" }));
    EXPECT_EQ(panel.folderIndex, 1);
    EXPECT_EQ(panel.fileMenuButton.getButtonText(), "Rhythm.nam");
    // The file menu lists the three files, with the current one ticked.
    const auto menu = menuEntries(panel.createFileMenu());
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_TRUE(menu[1].ticked);

    // Next from index 1 loads index 2, Room.wav.
    panel.nextButton.triggerClick();
    pumpPending();
    EXPECT_EQ(loads, juce::StringArray({ pack.getChildFile("Room.wav").getFullPathName() }));
    playBlocks();
    EXPECT_EQ(processor().getCurrentPath(0), pack.getChildFile("Room.wav").getFullPathName());
    applyFile(panel, pack.getChildFile("Room.wav"));
    // At index 2 of 3 there is no next file, so loads stays at one.
    panel.nextButton.triggerClick(); // the last file: nothing
    pumpPending();
    EXPECT_EQ(loads.size(), 1);

    panel.prevButton.triggerClick();
    // Two quick clicks go 2 to 1 to 0; the second uses the index moved by the first, before that
    // load lands.
    panel.prevButton.triggerClick(); // the index moves at once, the load follows
    pumpPending();
    const juce::StringArray expected { pack.getChildFile("Room.wav").getFullPathName(),
                                       pack.getChildFile("Rhythm.nam").getFullPathName(),
                                       pack.getChildFile("Lead.nam").getFullPathName() };
    EXPECT_EQ(loads, expected);
    // Stepping does not run the tree-load hook.
    EXPECT_EQ(treeLoads, 0); // stepping does not un-bypass
}

TEST_F(BrowserTest, CurrentFileShowsAsPictureOrLabel)
{
    auto& panel = makePanel();
    // Lead.nam lies in My Pack, whose metadata folder holds a picture.
    applyFile(panel, user.getChildFile("My Pack/Lead.nam"));
    EXPECT_TRUE(panel.hasFolderImage);
    EXPECT_TRUE(panel.folderImageView.isVisible());
    // 320 x 200 scaled into the picture area, centred.
    const auto area = BrowserRules::fileArea(panel.labelArea, true);
    const auto bounds = panel.folderImageView.getBounds();
    EXPECT_TRUE(area.contains(bounds));
    EXPECT_NEAR(bounds.getCentreY(), area.getCentreY(), 1);
    // The width fills the area, so the width limits the scale and the picture is centred
    // vertically.
    EXPECT_EQ(bounds.getWidth(), area.getWidth());
    EXPECT_FLOAT_EQ(panel.folderImageView.getAlpha(), 1.0f);

    // The same size again does not scale the picture again; a bypassed slot dims it.
    const int scalings = panel.pictureScalings;
    panel.setSize(934, 440);
    panel.resized();
    EXPECT_EQ(panel.pictureScalings, scalings);
    // Marking the slot bypassed dims the picture to alpha 0.4 on the next update.
    panel.slotBypassed = true;
    panel.updateFileLabelAndImage();
    EXPECT_FLOAT_EQ(panel.folderImageView.getAlpha(), 0.4f);

    // No picture: the name; missing: the alert in red with the recovery buttons.
    applyFile(panel, user.getChildFile("Loose.nam"));
    EXPECT_FALSE(panel.folderImageView.isVisible());
    EXPECT_EQ(panel.currentFileLabel.getText(), "Loose");
    // Gone.nam does not exist, so the panel flags it as missing.
    applyFile(panel, user.getChildFile("Gone.nam"));
    EXPECT_TRUE(panel.missingFile);
    EXPECT_EQ(panel.fileMenuButton.getButtonText(), "ALERT: Missing file");
    EXPECT_EQ(panel.currentFileLabel.findColour(juce::Label::textColourId), juce::Colours::red);
    // The recovery button only shows after pumping.
    pumpPending();
    EXPECT_TRUE(panel.locateMissingButton.isVisible());

    // clearFile posts an empty path as the load, which clears the slot.
    panel.clearFile();
    pumpPending();
    EXPECT_FALSE(panel.missingFile);
    EXPECT_EQ(loads.getReference(loads.size() - 1), "");
    EXPECT_EQ(panel.fileMenuButton.getButtonText(), "(empty)");
    // A fresh update after clearing hides the recovery button again.
    panel.updateFileLabelAndImage();
    pumpPending();
    EXPECT_FALSE(panel.locateMissingButton.isVisible());
}

TEST_F(BrowserTest, HugeOrDamagedPicturesShowTheNameInstead)
{
    auto& panel = makePanel();
    const auto folder = user.getChildFile("Huge");
    writeCapture(folder.getChildFile("a.nam"));
    // A valid PNG header claiming 60000 x 60000 pixels, and nothing after it.
    const juce::uint8 header[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                   0, 0, 0xea, 0x60, 0, 0, 0xea, 0x60, 8, 6, 0, 0, 0 };
    // a.png is written beside a.nam as its picture.
    folder.getChildFile("a.png").replaceWithData(header, sizeof(header));
    applyFile(panel, folder.getChildFile("a.nam"));
    // The picture is not used, so the label shows the file name without extension.
    EXPECT_FALSE(panel.hasFolderImage);
    EXPECT_EQ(panel.currentFileLabel.getText(), "a");

    // A picture cut off in the middle of its pixels.
    writePicture(folder.getChildFile("b.png"), 200, 100, juce::Colours::orange);
    juce::MemoryBlock png;
    ASSERT_TRUE(folder.getChildFile("b.png").loadFileAsData(png));
    folder.getChildFile("b.png").replaceWithData(png.getData(), png.getSize() / 2);
    writeCapture(folder.getChildFile("b.nam"));
    applyFile(panel, folder.getChildFile("b.nam"));
    EXPECT_FALSE(panel.hasFolderImage);
    EXPECT_EQ(panel.currentFileLabel.getText(), "b");
}

TEST_F(BrowserTest, APackPictureOverTheDecoderLimitsNeverHoldsUpTheMessageThread)
{
    auto& panel = makePanel();
    const auto pack = user.getChildFile("Hostile Pack");
    writeCapture(pack.getChildFile("Lead.nam"));
    // The fixture builds a JPEG that costs a great deal of decoding work.
    const auto hostile = fixtures::progressiveJpegOfEmptyScans(10000, 2500, 10000);
    pack.getChildFile("metadata").createDirectory();
    ASSERT_TRUE(pack.getChildFile("metadata/Folder Image.jpg").replaceWithData(hostile.data(), hostile.size()));

    // currentFile is set directly, then reloadHeavyData starts the picture load.
    panel.currentFile = pack.getChildFile("Lead.nam");
    panel.reloadHeavyData();
    panel.updateFileLabelAndImage();
    // Back at once, showing the name, with the picture decoding elsewhere.
    EXPECT_TRUE(panel.isLoadingPicture());
    EXPECT_EQ(panel.currentFileLabel.getText(), "Lead");
    ASSERT_TRUE(pumpUntil([&panel] { return ! panel.isLoadingPicture(); }));
    // The decode fails or is refused, so no picture shows and the name stays.
    EXPECT_FALSE(panel.hasFolderImage);
    EXPECT_FALSE(panel.folderImageView.isVisible());
    EXPECT_EQ(panel.currentFileLabel.getText(), "Lead");

    // A panel closed while its picture decodes stops it; nothing reaches it.
    // (The loader is held here, so its thread outlives the panel.)
    juce::SharedResourcePointer<Thumbnail::Loader> loader;
    panel.reloadHeavyData();
    EXPECT_TRUE(panel.isLoadingPicture());
    // Clearing panels destroys the panel while its decode runs.
    panels.clear();
    // The loader must go idle within the timeout, so the cancelled work ends.
    EXPECT_TRUE(loader->waitUntilIdle(20000));
    // Posted callbacks run after the panel is gone and must not touch it.
    pumpPending();
}

//==============================================================================
TEST_F(BrowserTest, RevealOpensTheTreeDownToTheCurrentFile)
{
    auto& panel = makePanel();
    // Factory is opened first to show that the reveal closes everything before opening the path.
    open(section(panel, "FACTORY_ROOT"));
    applyFile(panel, user.getChildFile("Rigs/Deep/Sub.nam"));
    pumpPending();
    EXPECT_FALSE(section(panel, "FACTORY_ROOT")->isOpen()); // everything closed first
    auto* selected = panel.tree.getSelectedItem(0);
    ASSERT_NE(selected, nullptr);
    // The reveal selects the file row, named by its relative path.
    EXPECT_EQ(selected->getUniqueName(), "Rigs/Deep/Sub.nam");

    // A Downloads file shows under Downloads, not under User.
    applyFile(panel, user.getChildFile("Downloads/Fuzz Pack/Fuzz.nam"));
    pumpPending();
    selected = panel.tree.getSelectedItem(0);
    ASSERT_NE(selected, nullptr);
    // Downloads rows are named by full path, as that section is.
    EXPECT_EQ(selected->getUniqueName(), user.getChildFile("Downloads/Fuzz Pack/Fuzz.nam").getFullPathName());
    EXPECT_FALSE(section(panel, "USER_ROOT")->isOpen());
    auto* downloads = section(panel, user.getChildFile("Downloads").getFullPathName());
    ASSERT_NE(downloads, nullptr);
    EXPECT_TRUE(downloads->isOpen());

    // With search text, nothing moves.
    panel.searchBox.setText("Lead");
    panel.performSearch();
    pumpPending();
    applyFile(panel, factory.getChildFile("Amps/Clean.nam"));
    pumpPending();
    EXPECT_EQ(panel.tree.getSelectedItem(0), nullptr);
}

TEST_F(BrowserTest, KeyboardOpensClosesAndWalksTheTree)
{
    auto& panel = makePanel();
    auto* userRow = section(panel, "USER_ROOT");
    // The second argument clears other selections, so only the User row is selected.
    userRow->setSelected(true, true);
    EXPECT_TRUE(panel.tree.keyPressed(juce::KeyPress(juce::KeyPress::rightKey)));
    EXPECT_TRUE(userRow->isOpen());
    pumpPending();
    EXPECT_TRUE(userRow->isSelected());

    // Right on an open row moves to its first child.
    EXPECT_TRUE(panel.tree.keyPressed(juce::KeyPress(juce::KeyPress::rightKey)));
    auto* first = userRow->getSubItem(0);
    EXPECT_TRUE(first->isSelected());

    // Left on a closed row goes to its parent, never to the hidden root.
    EXPECT_TRUE(panel.tree.keyPressed(juce::KeyPress(juce::KeyPress::leftKey)));
    EXPECT_TRUE(userRow->isSelected());
    // Left on an open row closes it.
    EXPECT_TRUE(panel.tree.keyPressed(juce::KeyPress(juce::KeyPress::leftKey)));
    EXPECT_FALSE(userRow->isOpen());
    pumpPending();
    // Left on a closed top-level row keeps it selected.
    EXPECT_TRUE(panel.tree.keyPressed(juce::KeyPress(juce::KeyPress::leftKey)));
    EXPECT_TRUE(userRow->isSelected());
    EXPECT_FALSE(panel.rootItem->isSelected());

    // Return toggles a folder and never loads a file.
    EXPECT_TRUE(panel.tree.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_TRUE(userRow->isOpen());
    auto* loose = child(userRow, "Loose.nam");
    loose->setSelected(true, true);
    // Return on a file row loads nothing.
    EXPECT_TRUE(panel.tree.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    pumpPending();
    EXPECT_TRUE(loads.isEmpty());

    // A selection posted before a rebuild does nothing afterwards.
    panel.tree.restoreFocusAndSelect(userRow);
    panel.updateDualDatabase();
    pumpPending();
    EXPECT_TRUE(section(panel, "USER_ROOT") != nullptr);
}

//==============================================================================
TEST_F(BrowserTest, AfterAScanOnlyTheShownPanelRebuildsTheOthersWhenShown)
{
    // The arguments give each panel its own slot channel.
    auto& shown = makePanel(0);
    auto& hidden = makePanel(1);
    hidden.setShowing(false); // the page of another slot channel
    const int shownRoot = shown.tree.getRootGeneration();
    const int hiddenRoot = hidden.tree.getRootGeneration();

    writeCapture(user.getChildFile("New.nam"));
    // rescan raises the library change, which the shown panel rebuilds on.
    rescan();
    EXPECT_GT(shown.tree.getRootGeneration(), shownRoot);
    // The hidden panel's root is unchanged; it is only marked stale.
    EXPECT_EQ(hidden.tree.getRootGeneration(), hiddenRoot);
    EXPECT_TRUE(hidden.isTreeStale());
    EXPECT_TRUE(rowTexts(open(section(shown, "USER_ROOT"))).contains("New"));

    // Showing the panel again rebuilds it and clears the stale mark.
    hidden.setShowing(true);
    EXPECT_GT(hidden.tree.getRootGeneration(), hiddenRoot);
    EXPECT_FALSE(hidden.isTreeStale());
    EXPECT_TRUE(rowTexts(open(section(hidden, "USER_ROOT"))).contains("New"));
}

TEST_F(BrowserTest, TheBrowserSwitchIsSharedAndStored)
{
    auto& a = makePanel(0);
    auto& b = makePanel(1);
    ASSERT_TRUE(a.browserVisible);
    // The switch is shared: clicking panel a hides both panels after the message loop runs.
    a.libraryButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return ! b.browserVisible; }));
    EXPECT_FALSE(a.browserVisible);
    EXPECT_FALSE(b.browserVisible);
    EXPECT_FALSE(b.searchBox.isVisible());
    // The default here is true, so a false result means false was stored.
    EXPECT_FALSE(processor().getSettings().getBoolValue("libraryBrowserVisible", true));

    b.libraryButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return a.browserVisible; }));
    EXPECT_TRUE(a.treeViewport.isVisible());
    // The default here is false, so a true result means true was stored.
    EXPECT_TRUE(processor().getSettings().getBoolValue("libraryBrowserVisible", false));
}

TEST_F(BrowserTest, StatusLineClearsFourSecondsAfterTheLastMessage)
{
    auto& panel = makePanel();
    // updateStatus sets the line, which shows after pumping.
    panel.catalogueClient.updateStatus("one");
    pumpPending();
    EXPECT_EQ(panel.statusLabel.getText(), "one");
    // pumpUntil must wait longer than the delay before the line clears.
    ASSERT_TRUE(pumpUntil([&] { return panel.statusLabel.getText().isEmpty(); }));
    EXPECT_TRUE(panel.statusLabel.getText().isEmpty());
}

TEST_F(BrowserTest, TooltipsOfTheRowAndSearchRow)
{
    auto& panel = makePanel();
    // The panel handles mouse entry for its child controls and records their tooltips in order.
    panel.mouseEnter(clickEvent(panel.revealButton));
    panel.mouseEnter(clickEvent(panel.searchBox));
    panel.mouseEnter(clickEvent(panel.dropHintLabel));
    EXPECT_EQ(tooltips, juce::StringArray({ "Show current file in system file manager.",
                                            "Enter a text to search in your local library or online",
                                            "Drag and drop..." }));
}

TEST_F(BrowserTest, RevealGoesThroughTheDesktopHelperAsOneArgument)
{
    auto& panel = makePanel();
    // The recording helper, put on the search path, stands in for the desktop's file-manager
    // opener and records its arguments.
    testsupport::RecordingDesktopHelper helper;
    helper.putOnPath();

    const auto marker = helper.programs.bin["pwned"];
    // The folder name holds quotes, $(...) and backticks. If a shell read it, the marker would be
    // created.
    const auto folder = user.getChildFile("it's \"$(touch " + marker.getFullPathName() + ")\" `id`");
    writeCapture(folder.getChildFile("a.nam"));
    applyFile(panel, folder.getChildFile("a.nam"));
    panel.revealButton.triggerClick();
    // The reveal runs the helper on another path of execution, so the test waits for the call.
    helper.waitForCall();
    helper.takeOffPath();

    const auto arguments = helper.lines();
    // The helper recorded two lines: "1", then the whole folder path as a single argument.
    ASSERT_EQ(arguments.size(), 2);
    EXPECT_EQ(arguments[0], "1");
    // The reveal passes the folder holding the file, not the file.
    EXPECT_EQ(arguments[1], folder.getFullPathName());
    // The marker's absence shows that the name was never run as a command.
    EXPECT_FALSE(marker.exists());
}

TEST_F(BrowserTest, PanelGoesAwayWithWorkStillPosted)
{
    // Each call below posts work to the message thread.
    auto& panel = makePanel();
    applyFile(panel, user.getChildFile("My Pack/Lead.nam"));
    open(child(open(section(panel, "USER_ROOT")), "PACK_My Pack"));
    panel.revealCurrentFileInTree();
    panel.updateDynamicLayout();
    panel.loadPathAsync(user.getChildFile("Loose.nam").getFullPathName());
    panel.postRefresh();
    panel.tree.restoreFocusAndSelect(section(panel, "USER_ROOT"));
    // The panels are destroyed with all that work still posted.
    panels.clear();
    pumpPending();
    // The posted load never lands after the panel is gone.
    EXPECT_TRUE(loads.isEmpty());
}

TEST_F(BrowserTest, FolderIndexAnswersAsTheDatabaseDoes)
{
    // The extra files add: a second-level Rigs file, a folder differing only in case, a deeper
    // file, and a user Amps folder named like the factory one.
    writeCapture(user.getChildFile("Rigs/b.nam"));
    writeCapture(user.getChildFile("rigs2/B.nam"));
    writeCapture(user.getChildFile("Rigs/Deep/A.nam"));
    writeCapture(user.getChildFile("Amps/Other.nam")); // named like a factory folder
    rescan();
    auto& db = database();
    // Any order of the records gives the same answers: as scanned, by path
    // (one folder text of two origins side by side) and reversed.
    auto byPath = db.items;
    // Sorting by path puts one folder text of two origins side by side.
    std::sort(byPath.begin(), byPath.end(),
              [](const LibraryItem& a, const LibraryItem& b) { return a.relativePath < b.relativePath; });
    auto reversed = db.items;
    std::reverse(reversed.begin(), reversed.end());
    struct Folder
    {
        LibraryItemOrigin origin;
        const char* path;
    };
    // The cases include root, a trailing slash, a sub-folder, an unknown folder, an Amps folder in
    // each origin, and Downloads addressed two ways.
    const Folder folders[] = {
        { LibraryItemOrigin::user, "" },          { LibraryItemOrigin::user, "Rigs" },
        { LibraryItemOrigin::user, "Rigs/" },     { LibraryItemOrigin::user, "Rigs/Deep" },
        { LibraryItemOrigin::user, "My Pack" },   { LibraryItemOrigin::user, "Nothing" },
        { LibraryItemOrigin::factory, "" },       { LibraryItemOrigin::factory, "Amps" },
        { LibraryItemOrigin::user, "Amps" },
        { LibraryItemOrigin::downloads, "Downloads" }, { LibraryItemOrigin::downloads, "" },
    };
    // The index is built from the database and from both reordered copies.
    for (const auto& index :
         { LibraryFolderIndex::build(db), LibraryFolderIndex::build(byPath), LibraryFolderIndex::build(reversed) })
    {
        for (const auto& f : folders)
        {
            // The database's own answer is the reference each index must match.
            const auto expected = db.getContentsForFolder(f.origin, f.path);
            const auto& actual = index->contents(f.origin, f.path);
            EXPECT_EQ(actual.subFolders, expected.subFolders) << f.path;
            // The sizes are checked first, so the loop never reads past the shorter list.
            ASSERT_EQ(actual.files.size(), expected.files.size()) << f.path;
            for (size_t i = 0; i < actual.files.size(); ++i)
                EXPECT_EQ(actual.files[i].relativePath, expected.files[i].relativePath) << f.path;
        }
    }
}

TEST_F(BrowserTest, MenusOpenFromTheirButtonsAndRows)
{
    auto& panel = makePanel();
    applyFile(panel, user.getChildFile("My Pack/Lead.nam"));
    auto* pack = dynamic_cast<LocalPackTreeItem*>(child(open(section(panel, "USER_ROOT")), "PACK_My Pack"));
    ASSERT_NE(pack, nullptr);
    auto* lead = dynamic_cast<DBTreeItem*>(child(open(pack), "My Pack/Lead.nam"));
    ASSERT_NE(lead, nullptr);

    // Each opener opens one menu: the three buttons, the tag menu at an ID past its end, and
    // right-clicks on a file row and on a pack row.
    const std::function<void()> openers[] = {
        [&] { panel.fileMenuButton.onClick(); },
        [&] { panel.gearFilterButton.onClick(); },
        [&] { panel.tagFilterButton.onClick(); },
        [&] { panel.tagMenuChosen(9999); },
        [&] { lead->itemClicked(clickEvent(panel.tree, true)); },
        [&] { pack->itemClicked(clickEvent(panel.tree, true)); },
    };
    // Nothing is pumped while a menu is open: without a focused window a
    // menu's own timer closes it.
    for (size_t i = 0; i < std::size(openers); ++i)
    {
        openers[i]();
        // dismissAllActiveMenus returns true only if a menu was open.
        EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus()) << "menu " << i;
        pumpPending();
    }
    // A left click on a file row opens nothing.
    lead->itemClicked(clickEvent(panel.tree));
    pumpPending();
    EXPECT_FALSE(juce::PopupMenu::dismissAllActiveMenus());
}
