// Queries, tags and favourites on a record list set up in memory; every edit
// is checked in the saved user database file as well.
#include "library_test_support.h"

namespace
{
using namespace librarytest;

// Sets only the fields the queries look at; the rest keep LibraryItem's defaults.
LibraryItem rec(const juce::String& name, const juce::String& path, LibraryItemOrigin origin,
                const juce::String& category = {}, const juce::String& gear = {}, juce::StringArray tags = {})
{
    LibraryItem item;
    item.name = name;
    item.relativePath = path;
    item.origin = origin;
    item.category = category;
    item.gearType = gear;
    item.tags = std::move(tags);
    return item;
}

// Keeps the order of the list, so comparisons with it also check sorting.
juce::StringArray names(const std::vector<LibraryItem>& list)
{
    juce::StringArray out;
    for (const auto& item : list)
        out.add(item.name);
    return out;
}

class LibraryQueries : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Ties the database to the layout's files in the temporary folder; savedUserFile reads
        // layout.userDb for this reason.
        layout.configure(db);
        const auto user = LibraryItemOrigin::user;
        // The list mixes letter cases ("Alpha", "Pedal" and "pedal"), a folder "AB" that shares a
        // prefix with "A", a .wav, a root record, and records of other origins. Each query
        // therefore has near misses to reject.
        db.items = {
            rec("beta", "A/beta.nam", user, "A", "amp", { "warm" }),
            rec("Alpha", "A/Alpha.nam", user, "A", "Pedal"),
            rec("gamma", "A/B/gamma.nam", user, "B", "pedal", { "warm", "live" }),
            rec("delta", "A/b2/delta.wav", user, "b2", "IR"),
            rec("top", "top.nam", user, "User Library"),
            rec("near", "AB/near.nam", user, "AB"),
            rec("dl", "Downloads/P/dl.nam", LibraryItemOrigin::downloads, "P", "amp"),
            rec("fact", "A/fact.nam", LibraryItemOrigin::factory, "A", "cab"),
        };
        // No record carries "spare", so it shows a tag known only by being explicit.
        db.explicitTags = { "spare" };
    }

    // Edits leave the writing to the writer thread; this waits for it.
    std::unique_ptr<juce::XmlElement> savedUserFile()
    {
        // A failed wait is reported, but the file is still read, so later checks show what was on
        // disk.
        EXPECT_TRUE(db.flushPendingSave(20000));
        return juce::parseXML(layout.userDb.loadFileAsString());
    }

    juce::String savedUserText()
    {
        EXPECT_TRUE(db.flushPendingSave(20000));
        return layout.userDb.loadFileAsString();
    }

    juce::String savedTagsOf(const juce::String& path)
    {
        // The markers "<no file>" and "<no record>" make a missing file or record fail the
        // comparison with a readable value.
        auto xml = savedUserFile();
        if (xml == nullptr)
            return "<no file>";
        for (auto* item : xml->getChildWithTagNameIterator("Item"))
            if (item->getStringAttribute("relativePath") == path)
                return item->getStringAttribute("tags");
        return "<no record>";
    }

    // temp is declared before layout, and layout before db, because members are built in
    // declaration order and layout needs temp.folder.
    TempFolder temp;
    LibraryLayout layout { temp.folder };
    LibraryDatabase db;
};
} // namespace

TEST_F(LibraryQueries, FolderContentsListSubFoldersOnceAndFilesInNameOrder)
{
    // Sub-folders come from deeper user paths. The factory record "A/fact.nam" is not listed among
    // the files, because only the asked origin is read.
    auto contents = db.getContentsForFolder(LibraryItemOrigin::user, "A");
    EXPECT_EQ(contents.subFolders, juce::StringArray({ "B", "b2" }));
    EXPECT_EQ(names(contents.files), juce::StringArray({ "Alpha", "beta" }));

    // A trailing separator is the same folder; "A" does not hold "AB".
    contents = db.getContentsForFolder(LibraryItemOrigin::user, "A/");
    EXPECT_EQ(names(contents.files), juce::StringArray({ "Alpha", "beta" }));

    // The root holds "A" and "AB" but not "Downloads", whose record belongs to the downloads
    // origin.
    contents = db.getContentsForFolder(LibraryItemOrigin::user, "");
    EXPECT_EQ(contents.subFolders, juce::StringArray({ "A", "AB" }));
    EXPECT_EQ(names(contents.files), juce::StringArray({ "top" }));

    // Downloads paths begin with "Downloads", so that folder is asked for by name.
    contents = db.getContentsForFolder(LibraryItemOrigin::downloads, "Downloads");
    EXPECT_EQ(contents.subFolders, juce::StringArray({ "P" }));
    EXPECT_TRUE(db.getContentsForFolder(LibraryItemOrigin::user, "Downloads").subFolders.isEmpty());
}

TEST_F(LibraryQueries, FolderNamesSortIgnoringCase)
{
    db.items.push_back(rec("x", "A/a3/x.nam", LibraryItemOrigin::user));
    // "a3" sorts before "B", so case is ignored; "B" still sorts before "b2".
    EXPECT_EQ(db.getContentsForFolder(LibraryItemOrigin::user, "A").subFolders,
              juce::StringArray({ "a3", "B", "b2" }));
}

TEST_F(LibraryQueries, SearchFilters)
{
    struct Case
    {
        const char* text;
        const char* gear;
        const char* tag;
        juce::StringArray expected;
    };
    // "All Gear Types" and "All Tags" act as no filter. Results are sorted by name ignoring case,
    // across all origins. The text matches the name or the category.
    const Case cases[] = {
        { "", "", "", { "Alpha", "beta", "delta", "dl", "fact", "gamma", "near", "top" } },
        { "ALP", "", "", { "Alpha" } },                 // name, ignoring case
        { "b2", "", "", { "delta" } },                  // category
        { "", "PEDAL", "", { "Alpha", "gamma" } },      // gear type, ignoring case
        { "", "All Gear Types", "All Tags", { "Alpha", "beta", "delta", "dl", "fact", "gamma", "near", "top" } },
        { "", "", "warm", { "beta", "gamma" } },
        { "", "", "Warm", {} },                         // tags compare exactly
        { "a", "pedal", "live", { "gamma" } },
    };
    // The filter takes text, gear and tag in that order.
    for (const auto& c : cases)
        EXPECT_EQ(names(db.searchLibrary({ c.text, c.gear, c.tag })), c.expected)
            << c.text << " / " << c.gear << " / " << c.tag;
}

TEST_F(LibraryQueries, FavouritesDistinctValuesAndItemTags)
{
    db.toggleFavorite("A/beta.nam", LibraryItemOrigin::user);
    db.toggleFavorite("A/Alpha.nam", LibraryItemOrigin::user);
    db.toggleFavorite("A/fact.nam", LibraryItemOrigin::user); // no such user record
    // Favourites come back in name order, not toggle order.
    EXPECT_EQ(names(db.getFavorites()), juce::StringArray({ "Alpha", "beta" }));

    // A second toggle clears the favourite.
    db.toggleFavorite("A/beta.nam", LibraryItemOrigin::user);
    EXPECT_EQ(names(db.getFavorites()), juce::StringArray({ "Alpha" }));

    // Case variants stay as separate values and sort case-sensitively; records without a gear type
    // add nothing.
    EXPECT_EQ(db.getDistinctValues("gearType"), juce::StringArray({ "IR", "Pedal", "amp", "cab", "pedal" }));
    EXPECT_TRUE(db.getDistinctValues("toneType").isEmpty());
    // Asking for "name" also gives an empty list, though every record has a name.
    EXPECT_TRUE(db.getDistinctValues("name").isEmpty());

    EXPECT_EQ(db.getItemTags("A/B/gamma.nam", LibraryItemOrigin::user), juce::StringArray({ "warm", "live" }));
    // Tags are looked up by origin as well as path.
    EXPECT_TRUE(db.getItemTags("A/B/gamma.nam", LibraryItemOrigin::factory).isEmpty());

    auto xml = savedUserFile();
    ASSERT_NE(xml, nullptr);
    // A favourite is saved as "1", and the attribute is dropped once cleared.
    EXPECT_EQ(xml->getChildByAttribute("relativePath", "A/Alpha.nam")->getStringAttribute("isFavorite"), "1");
    EXPECT_FALSE(xml->getChildByAttribute("relativePath", "A/beta.nam")->hasAttribute("isFavorite"));
}

TEST_F(LibraryQueries, AddingAndRemovingTags)
{
    // Known tags join record tags with explicit tags, sorted, each listed once.
    EXPECT_EQ(db.getKnownTags(), juce::StringArray({ "live", "spare", "warm" }));

    // Already carried: no record change, but it becomes an explicit tag and is saved.
    EXPECT_TRUE(db.addTagToItem("A/beta.nam", LibraryItemOrigin::user, "warm"));
    EXPECT_EQ(db.getItemTags("A/beta.nam", LibraryItemOrigin::user), juce::StringArray({ "warm" }));
    EXPECT_TRUE(db.explicitTags.contains("warm"));
    EXPECT_EQ(savedTagsOf("A/beta.nam"), "warm");

    EXPECT_TRUE(db.addTagToItem("A/beta.nam", LibraryItemOrigin::user, "Bright"));
    // A new tag is appended after the existing ones, and the saved form joins them with "|".
    EXPECT_EQ(savedTagsOf("A/beta.nam"), "warm|Bright");

    // Removed from its only record, it stays known as an explicit tag.
    db.removeTagFromItem("A/beta.nam", LibraryItemOrigin::user, "Bright");
    EXPECT_EQ(savedTagsOf("A/beta.nam"), "warm");
    EXPECT_EQ(db.getKnownTags(), juce::StringArray({ "Bright", "live", "spare", "warm" }));
}

TEST_F(LibraryQueries, RenamingAndDeletingTags)
{
    // beta carries both names, so the rename must not leave "hot" twice.
    db.items[0].tags = { "warm", "hot" }; // beta already has the new name
    db.explicitTags.add("warm");

    EXPECT_TRUE(db.renameTag("warm", "hot"));
    EXPECT_EQ(db.getItemTags("A/beta.nam", LibraryItemOrigin::user), juce::StringArray({ "hot" }));
    // The new name is appended at the end, not put in the old tag's place: gamma goes from warm,
    // live to live, hot.
    EXPECT_EQ(db.getItemTags("A/B/gamma.nam", LibraryItemOrigin::user), juce::StringArray({ "live", "hot" }));
    EXPECT_EQ(db.explicitTags, juce::StringArray({ "spare", "hot" }));
    EXPECT_EQ(savedTagsOf("A/B/gamma.nam"), "live|hot");

    // A duplicated tag on one record is removed entirely by deleteTag.
    db.items[3].tags = { "live", "live" };
    db.deleteTag("live");
    EXPECT_TRUE(db.getItemTags("A/b2/delta.wav", LibraryItemOrigin::user).isEmpty());
    EXPECT_EQ(db.getItemTags("A/B/gamma.nam", LibraryItemOrigin::user), juce::StringArray({ "hot" }));
    EXPECT_FALSE(db.getKnownTags().contains("live"));
    EXPECT_EQ(savedTagsOf("A/b2/delta.wav"), "");
    // Explicit tags are saved on the root element, joined with "|".
    EXPECT_EQ(savedUserFile()->getStringAttribute("explicitTags"), "spare|hot");
}

// "|" separates tags in the files: a tag containing it would come back as two.
TEST_F(LibraryQueries, TagsThatTheFilesCannotHoldAreRefused)
{
    ASSERT_TRUE(db.createTag("ok"));
    // A text snapshot taken after the accepted edit lets the refusals below be shown to write
    // nothing.
    const auto savedBefore = savedUserText();

    EXPECT_FALSE(db.createTag("a|b"));
    EXPECT_FALSE(db.createTag(""));
    EXPECT_FALSE(db.addTagToItem("A/beta.nam", LibraryItemOrigin::user, "x|y"));
    EXPECT_FALSE(db.addTagToItem("A/beta.nam", LibraryItemOrigin::user, ""));
    EXPECT_FALSE(db.renameTag("warm", "warm|cold"));
    // Renaming a tag to itself, or from an empty name, is refused like a tag containing "|".
    EXPECT_FALSE(db.renameTag("warm", "warm"));
    EXPECT_FALSE(db.renameTag("", "x"));

    EXPECT_EQ(db.getKnownTags(), juce::StringArray({ "live", "ok", "spare", "warm" }));
    EXPECT_EQ(db.getItemTags("A/beta.nam", LibraryItemOrigin::user), juce::StringArray({ "warm" }));
    EXPECT_EQ(savedUserText(), savedBefore);
}

// A pack's edits: one pass over the list and one save, acting on the first
// record of each origin and path, as the single forms do.
TEST_F(LibraryQueries, EditsOfSeveralRecordsActOnTheFirstMatchOfEach)
{
    const auto user = LibraryItemOrigin::user;
    // A second record at beta's path: only the first match ("beta") is edited.
    db.items.push_back(rec("beta again", "A/beta.nam", user));
    // The pack names a factory record, a factory path with no record, and a path with no record at
    // all.
    const std::vector<LibraryItem> pack { rec({}, "A/beta.nam", user), rec({}, "A/Alpha.nam", user),
                                          rec({}, "A/fact.nam", LibraryItemOrigin::factory),
                                          rec({}, "A/B/gamma.nam", LibraryItemOrigin::factory), // no such record
                                          rec({}, "gone.nam", user) };

    db.toggleFavorites(pack);
    // "beta again" is not favourited, and the missing records are skipped without error.
    EXPECT_EQ(names(db.getFavorites()), juce::StringArray({ "Alpha", "beta", "fact" }));

    EXPECT_TRUE(db.addTagToItems(pack, "stack"));
    // One tag that cannot be stored refuses the whole pack edit.
    EXPECT_FALSE(db.addTagToItems(pack, "st|ack"));
    EXPECT_EQ(names(db.searchLibrary({ {}, {}, "stack" })), juce::StringArray({ "Alpha", "beta", "fact" }));
    // The user gamma keeps its tags because the pack named the factory origin.
    EXPECT_EQ(db.getItemTags("A/B/gamma.nam", user), juce::StringArray({ "warm", "live" }));

    db.removeTagFromItems({ pack[0], pack[2] }, "stack");
    EXPECT_EQ(names(db.searchLibrary({ {}, {}, "stack" })), juce::StringArray({ "Alpha" }));
    // Removed from every record but Alpha, "stack" is still a known tag.
    EXPECT_TRUE(db.getKnownTags().contains("stack"));

    EXPECT_EQ(savedTagsOf("A/Alpha.nam"), "stack");
    EXPECT_EQ(savedUserFile()->getChildByAttribute("relativePath", "A/beta.nam")->getStringAttribute("isFavorite"), "1");
}
