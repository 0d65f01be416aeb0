// The library browser's pure rules: accepted files, pack names and grouping,
// filter menus and captions, and the panel's geometry.

#include <gtest/gtest.h>

#include "support/decimal_comma_locale.h"
#include "ui/library/BrowserRules.h"

using namespace BrowserRules;

namespace
{
// Builds a library record. Without a name it takes the file name without its extension, so
// "Pack/A.nam" is named "A". The path gets a leading "/" so that juce::File is handed an absolute
// path.
LibraryItem record(LibraryItemOrigin origin, const juce::String& path, const juce::String& category,
                   const juce::String& name = {})
{
    LibraryItem item;
    item.origin = origin;
    item.relativePath = path;
    item.category = category;
    item.name = name.isNotEmpty() ? name : juce::File("/" + path).getFileNameWithoutExtension();
    return item;
}

// Keeps the items' order, so the comparisons below check the order of each group as well as its
// members.
juce::StringArray paths(const std::vector<LibraryItem>& items)
{
    juce::StringArray out;
    for (const auto& item : items)
        out.add(item.relativePath);
    return out;
}
} // namespace

TEST(BrowserRules, ExtensionsAreWholeAndIgnoreCase)
{
    const juce::String wildcard = "*.nam;*.wav;*.aif;*.aiff";
    struct Case
    {
        const char* path;
        bool accepted;
    };
    // An extension counts only as a whole and ignores case. ".am" and ".na" are only pieces of
    // "nam". "x.nam.txt" is judged by ".txt", and "x." and "x.wav;" match no listed extension.
    const Case cases[] = {
        { "/a/Amp.nam", true },     { "/a/Amp.NAM", true },      { "/a/cab.WaV", true },
        { "/a/cab.aiff", true },    { "/a/cab.aif", true },      { "/a/README", false },
        { "/a/notes.am", false },   { "/a/x.na", false },        { "/a/x.if", false },
        { "/a/x.nam.txt", false },  { "/a/x.namx", false },
        { "/a/x.", false },         { "/a/x.wav;", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(hasListedExtension(juce::File(c.path), wildcard), c.accepted) << c.path;

    EXPECT_EQ(extensionsOf(wildcard), juce::StringArray({ "nam", "wav", "aif", "aiff" }));
    // Commas separate entries as semicolons do. Spaces are trimmed and extensions are lowercased.
    // Entries such as "*", "x.txt", "*." and "*.a*b" give no extension.
    EXPECT_EQ(extensionsOf("*.NAM, *.wav ;*;x.txt;*.;*.a*b"), juce::StringArray({ "nam", "wav" }));
    EXPECT_FALSE(hasListedExtension(juce::File("/a/README"), ""));
}

TEST(BrowserRules, PackNamesAndFolders)
{
    // A file directly in a folder named Downloads (in any case) or "User Library" names its pack
    // after itself. In any other folder the folder names the pack, and a file at the root names it
    // after itself.
    EXPECT_EQ(determinePackName(juce::File("/home/u/Downloads/Fuzz.nam")), "Fuzz");
    EXPECT_EQ(determinePackName(juce::File("/home/u/dOWNLOADS/Fuzz.nam")), "Fuzz");
    EXPECT_EQ(determinePackName(juce::File("/home/u/User Library/Lead.nam")), "Lead");
    EXPECT_EQ(determinePackName(juce::File("/home/u/Amps/Lead.nam")), "Amps");
    EXPECT_EQ(determinePackName(juce::File("/Lead.nam")), "Lead");

    // Everything before the last slash; with no folder part the result is empty.
    EXPECT_EQ(folderOfRelativePath("Amps/Clean/a.nam"), "Amps/Clean");
    EXPECT_EQ(folderOfRelativePath("a.nam"), "");
    EXPECT_EQ(folderOfRelativePath("/a.nam"), "");

    // Search mode holds as soon as any one of the three strings is non-empty.
    EXPECT_FALSE(isSearchMode("", "", ""));
    EXPECT_TRUE(isSearchMode("x", "", ""));
    EXPECT_TRUE(isSearchMode("", "amp", ""));
    EXPECT_TRUE(isSearchMode("", "", "Live"));

    EXPECT_EQ(countedRowText("Factory", 3), "Factory (3)");
    EXPECT_EQ(countedRowText("Factory", 0), "Factory");
}

TEST(BrowserRules, SearchResultsFallIntoPacksByOriginAndFolder)
{
    using O = LibraryItemOrigin;
    const std::vector<LibraryItem> results {
        record(O::user, "Pack/A.nam", "Pack"),   record(O::factory, "Pack/B.nam", "Pack"),
        record(O::user, "Loose.nam", "User Library"), record(O::user, "Pack/C.nam", "Renamed"),
        record(O::downloads, "Downloads/T/D.nam", ""), record(O::user, "./E.nam", "."),
    };
    // Packs are keyed by origin and folder. Pack/C.nam joins Pack/A.nam despite its other
    // category, and the pack keeps the first member's category as its name. Files with no folder,
    // or with ".", stay single.
    const auto grouping = groupSearchResults(results);
    ASSERT_EQ(grouping.packs.size(), 3u);
    // Key order: factory, user, downloads.
    EXPECT_EQ(grouping.packs[0].origin, O::factory);
    EXPECT_EQ(grouping.packs[1].origin, O::user);
    EXPECT_EQ(grouping.packs[1].name, "Pack"); // the first result's category
    EXPECT_EQ(paths(grouping.packs[1].items), juce::StringArray({ "Pack/A.nam", "Pack/C.nam" }));
    EXPECT_EQ(grouping.packs[2].name, "Downloads/T"); // no category: the folder
    EXPECT_EQ(grouping.packs[2].folderPath, "Downloads/T");
    EXPECT_EQ(paths(grouping.singles), juce::StringArray({ "Loose.nam", "./E.nam" }));
}

TEST(BrowserRules, FavouritesOfOneCategoryShareAPackAcrossFolders)
{
    using O = LibraryItemOrigin;
    const std::vector<LibraryItem> favourites {
        record(O::user, "X/Amps/A.nam", "Amps"), record(O::user, "Y/Amps/B.nam", "Amps"),
        record(O::factory, "Amps/C.nam", "Amps"), record(O::user, "D.nam", ""),
    };
    // Favourites group by category rather than folder. Both user "Amps" files share one pack,
    // whose folderPath is the first one's folder. The factory Amps/C.nam forms pack 0 of its own,
    // and D.nam, without a category, stays single.
    const auto grouping = groupFavourites(favourites);
    ASSERT_EQ(grouping.packs.size(), 2u);
    EXPECT_EQ(grouping.packs[1].folderPath, "X/Amps");
    EXPECT_EQ(paths(grouping.packs[1].items), juce::StringArray({ "X/Amps/A.nam", "Y/Amps/B.nam" }));
    EXPECT_EQ(paths(grouping.singles), juce::StringArray({ "D.nam" }));
}

TEST(BrowserRules, FilterMenusAndCaptions)
{
    // The given types merge with the built-in ones, sorted ignoring case. "Amp" folds into the
    // built-in "amp" rather than appearing twice.
    const auto entries = gearMenuEntries({ "Amp", "bass_rig", "IR", "Zeta" });
    EXPECT_EQ(entries, juce::StringArray({ "amp", "amp_cab", "bass_rig", "cab", "IR", "pedal", "pedal_amp",
                                           "pedal_amp_cab", "preamp", "studio", "Zeta" }));

    struct GearCase
    {
        const char* selected;
        const char* gear;
        bool passes;
    };
    // An empty selection passes everything, and matching ignores case. The combined amp and cab
    // selections accept "full-rig", "pedal_amp" accepts "amp", and "IR" accepts "cab". Plain "amp"
    // does not accept "full-rig".
    const GearCase gears[] = {
        { "", "anything", true },     { "amp", "AMP", true },        { "amp", "pedal", false },
        { "amp_cab", "full-rig", true }, { "amp+cab", "full-rig", true }, { "pedal_amp_cab", "full-rig", true },
        { "pedal_amp", "amp", true }, { "IR", "cab", true },         { "cab", "cabinet", true },
        { "IR", "amp", false },       { "amp", "full-rig", false },
    };
    for (const auto& g : gears)
        EXPECT_EQ(catalogueGearPasses(g.selected, g.gear), g.passes) << g.selected << " / " << g.gear;

    struct PageCase
    {
        juce::String text;
        int current, total;
        std::optional<int> page;
    };
    // A page is returned only for an integer from 1 to total that differs from the current page.
    // Surrounding spaces and a plus sign are allowed, and numbers beyond the int range give no
    // page.
    const PageCase pages[] = {
        { "3", 1, 5, 3 }, { "0", 2, 5, std::nullopt }, { "-1", 2, 5, std::nullopt }, { "6", 2, 5, std::nullopt },
        { "abc", 2, 5, std::nullopt }, { "2", 2, 5, std::nullopt }, { "5", 2, 5, 5 }, { " +4 ", 2, 5, 4 },
        { "3,5", 2, 5, 3 },
        // Past the integers: no page (JUCE's reader wraps these round to 3).
        { "4294967299", 2, 5, std::nullopt }, { "-4294967293", 2, 5, std::nullopt },
        { juce::String::repeatedString("9", 400), 2, 5, std::nullopt },
    };
    // The same answers must hold in each locale, so "3,5" reads as 3 even where the comma is the
    // decimal mark.
    testsupport::inEachLocale([&] {
        for (const auto& p : pages)
            EXPECT_EQ(pageFromEdit(p.text, p.current, p.total), p.page) << p.text.substring(0, 40);
    });

    EXPECT_EQ(gearFilterCaption(""), "All Gear Types");
    EXPECT_EQ(tagFilterCaption("Live"), "Live");
}

TEST(BrowserRules, CurrentFileCaptionsAndStepping)
{
    const juce::File missing("/nowhere/korvane/Amp.nam");
    // With no file the caption is "(empty)". A file that is not loaded raises the alert, and a
    // loaded file shows its file name.
    EXPECT_EQ(fileMenuCaption(false, {}), "(empty)");
    EXPECT_EQ(fileMenuCaption(false, missing), "ALERT: Missing file");
    EXPECT_EQ(fileMenuCaption(true, missing), "Amp.nam");

    EXPECT_EQ(currentFileLabel({}).text, "This module is currently empty.\nLoad a NAM or IR...");
    EXPECT_EQ(currentFileLabel(missing).text, "ALERT: Missing file\n/nowhere/korvane/Amp.nam");
    EXPECT_EQ(currentFileLabel(missing).colour, juce::Colours::red);

    // Previous needs an index above 0. Next needs an index from 0 to two below the count, so a
    // one-file list never steps.
    EXPECT_FALSE(canStepPrevious(-1));
    EXPECT_FALSE(canStepPrevious(0));
    EXPECT_TRUE(canStepPrevious(1));
    EXPECT_FALSE(canStepNext(-1, 3)); // a file outside the list never steps
    EXPECT_TRUE(canStepNext(1, 3));
    EXPECT_FALSE(canStepNext(2, 3));
    EXPECT_FALSE(canStepNext(0, 1));
}

TEST(BrowserRules, PanelGeometry)
{
    EXPECT_EQ(upperRowBounds(libraryButton), juce::Rectangle<int>(8, 8, 158, 40));
    EXPECT_EQ(upperRowBounds(fileMenuButton), juce::Rectangle<int>(436, 8, 462, 40));
    EXPECT_EQ(upperRowBounds(nextButton), juce::Rectangle<int>(888, 8, 40, 40));

    // With 1144 by 440 the browser starts at (10, 56). The picture frame follows a 10-pixel gap at
    // x 863 and stops 10 short of the right edge. The label area is the picture frame inset by 6
    // on each side.
    const auto shown = frames(1144, 440, true);
    EXPECT_EQ(shown.browserFrame, juce::Rectangle<int>(10, 56, 843, 380));
    EXPECT_EQ(shown.pictureFrame, juce::Rectangle<int>(863, 56, 271, 380));
    EXPECT_EQ(shown.labelArea, juce::Rectangle<int>(869, 62, 259, 368));

    const auto hidden = frames(1144, 440, false);
    EXPECT_TRUE(hidden.browserFrame.isEmpty());
    // With the browser hidden the label area takes the full width below the 48-pixel upper row:
    // 440 - 48 = 392.
    EXPECT_EQ(hidden.labelArea, juce::Rectangle<int>(0, 48, 1144, 392));

    // Narrower than the margins: frames of width 0, never negative.
    const auto narrow = frames(15, 30, true);
    EXPECT_EQ(narrow.browserFrame.getWidth(), 0);
    EXPECT_EQ(narrow.pictureFrame.getWidth(), 0);
    EXPECT_GE(narrow.labelArea.getWidth(), 0);
    EXPECT_GE(narrow.labelArea.getHeight(), 0);

    // Grows the rectangle by 2 on every side.
    EXPECT_EQ(infoArea({ 10, 10, 100, 50 }), juce::Rectangle<int>(8, 8, 104, 54));
    const auto recovery = recoveryButtonBounds({ 0, 48, 1144, 392 });
    // Buttons are 120 by 40, centred across: (1144 - 120) / 2 = 512. The first starts at the
    // area's vertical middle, 48 + 392 / 2 = 244, and each next one is 48 lower.
    EXPECT_EQ(recovery[0], juce::Rectangle<int>(512, 244, 120, 40));
    EXPECT_EQ(recovery[2], juce::Rectangle<int>(512, 340, 120, 40));

    // With false the top moves down 5, from 48 to 53. With true and only 4 pixels of height, the
    // height clamps to 0.
    EXPECT_EQ(fileArea({ 0, 48, 1144, 392 }, false), juce::Rectangle<int>(0, 53, 1144, 387));
    EXPECT_EQ(fileArea({ 0, 48, 100, 4 }, true).getHeight(), 0);
    const juce::Rectangle<int> hiddenArea { 0, 48, 1144, 392 };
    // With the first flag false the label is 100 high, and with it true it fills the file area.
    // When the second flag is also true it ends 8 above the hidden area's first recovery button
    // (244 - 8 = 236), or at height 0 when that leaves no room.
    EXPECT_EQ(fileLabelBounds({ 0, 53, 1144, 387 }, false, false, hiddenArea).getHeight(), 100);
    EXPECT_EQ(fileLabelBounds({ 0, 53, 1144, 387 }, true, false, hiddenArea).getHeight(), 387);
    // A missing file's label ends above the recovery buttons (at 244).
    EXPECT_EQ(fileLabelBounds({ 0, 53, 1144, 387 }, true, true, hiddenArea).getBottom(), 236);
    EXPECT_EQ(fileLabelBounds({ 0, 53, 1144, 387 }, false, true, hiddenArea).getHeight(), 100);
    EXPECT_EQ(fileLabelBounds({ 0, 53, 1144, 387 }, true, true, { 0, 0, 100, 10 }).getHeight(), 0);

    // A wide picture in a tall area: bands above and below.
    EXPECT_EQ(fittedPictureBounds(400, 200, { 0, 0, 200, 300 }), juce::Rectangle<int>(0, 100, 200, 100));
    // The picture keeps its aspect and is centred. 200 by 400 scaled by 0.5 is 100 by 200, with
    // (300 - 100) / 2 = 100 to its left. A zero dimension gives an empty rectangle.
    EXPECT_EQ(fittedPictureBounds(200, 400, { 0, 0, 300, 200 }), juce::Rectangle<int>(100, 0, 100, 200));
    EXPECT_TRUE(fittedPictureBounds(0, 400, { 0, 0, 300, 200 }).isEmpty());

    EXPECT_EQ(menuItemHeight(28.0f), 37);
}

TEST(BrowserRules, SearchRowStatusRowAndTreeWidth)
{
    const juce::Rectangle<int> frame(10, 56, 843, 380);
    const auto local = innerLayout(frame, false);
    // uw 813, f = int(686 * 0.3) = 205, search box 813 - 127 - 410 = 276.
    EXPECT_EQ(local.searchBox, juce::Rectangle<int>(25, 71, 276, 35));
    EXPECT_EQ(local.clearSearchButton, juce::Rectangle<int>(307, 71, 35, 35));
    EXPECT_EQ(local.onlineButton, juce::Rectangle<int>(348, 71, 80, 35));
    EXPECT_EQ(local.gearFilterButton, juce::Rectangle<int>(434, 71, 205, 35));
    EXPECT_EQ(local.tagFilterButton, juce::Rectangle<int>(645, 71, 205, 35));
    // The status row ends 15 above the frame's bottom (421 = 436 - 15). The tree fills from 10
    // under the search row (116) to 4 above the status row (392).
    EXPECT_EQ(local.statusLabel, juce::Rectangle<int>(25, 396, 813, 25));
    EXPECT_FALSE(local.pageControlsShown);
    EXPECT_EQ(local.treeViewport, juce::Rectangle<int>(25, 116, 813, 276));

    const auto online = innerLayout(frame, true);
    EXPECT_TRUE(online.pageControlsShown);
    // Online, 136 pixels at the right are kept for two 25-pixel page buttons. The last one ends at
    // the inner right edge, 838.
    EXPECT_EQ(online.statusLabel.getWidth(), 813 - 136);
    EXPECT_EQ(online.prevPageButton, juce::Rectangle<int>(838 - 136, 396, 25, 25));
    EXPECT_EQ(online.nextPageButton, juce::Rectangle<int>(838 - 25, 396, 25, 25));

    // With the browser hidden the status line sits over the label area's
    // foot, as wide as its text, centred, never past the area's margins.
    const juce::Rectangle<int> hidden { 0, 48, 1144, 392 };
    // Width is the text width plus 16, centred: 400 + 16 = 416 at (1144 - 416) / 2 = 364. It is
    // capped at the area less 15 on each side, 1114, and ends 8 above the area's bottom (407 + 25
    // = 432).
    const std::pair<int, juce::Rectangle<int>> statusLines[] = {
        { 400, { 364, 407, 416, 25 } },
        { 2000, { 15, 407, 1114, 25 } },
        { 0, { 564, 407, 16, 25 } },
    };
    for (const auto& [textWidth, bounds] : statusLines)
        EXPECT_EQ(hiddenStatusBounds(hidden, textWidth), bounds) << textWidth;
    // Too narrow for the margins: width 0 at the area's centre, x 10.
    EXPECT_EQ(hiddenStatusBounds({ 0, 48, 20, 10 }, 300), juce::Rectangle<int>(10, 48, 0, 2));

    const auto tiny = innerLayout({ 10, 56, 20, 20 }, false);
    EXPECT_GE(tiny.searchBox.getWidth(), 0);
    EXPECT_GE(tiny.treeViewport.getHeight(), 0);

    EXPECT_EQ(treeRowWidth(0, 100.4f), 118);
    EXPECT_EQ(treeRowWidth(2, 100.6f), 155);
    // Rows that fit make the tree fill the viewport. Wider rows (450) give the tree the row width,
    // less 8 of height for the last argument.
    EXPECT_EQ(treeBounds(300, 200, 250, 8), juce::Rectangle<int>(0, 0, 300, 200));
    EXPECT_EQ(treeBounds(300, 200, 450, 8), juce::Rectangle<int>(0, 0, 450, 192));
}
