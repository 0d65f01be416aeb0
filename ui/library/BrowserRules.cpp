/*
 * Holds the library browser's pure rules: turning file wildcards into extensions, naming and
 * grouping items into packs and singles, filter and caption text, folder stepping and page checks,
 * and the pixel layout of the browser panel. Every function takes plain values and returns a new
 * value; the only shared state is two function-local static name lists. The layout functions
 * chain: frames yields the label area, which feeds infoArea, fileArea, recoveryButtonBounds and
 * fileLabelBounds, while innerLayout places the controls inside the browser frame.
 */
#include "ui/library/BrowserRules.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "state/NumberText.h"

namespace BrowserRules
{
namespace
{
// Joins the origin's number and the text, so the same folder under two origins forms two packs;
// origin 1 with "Amps" gives "1|Amps".
juce::String keyOf(LibraryItemOrigin origin, const juce::String& text)
{
    return juce::String(static_cast<int>(origin)) + "|" + text;
}

bool lessIgnoringCase(const juce::String& a, const juce::String& b)
{
    return a.compareIgnoreCase(b) < 0;
}

// Clamps only width and height at zero, so a shrunken window never yields negative sizes; x and y
// pass through unchanged.
juce::Rectangle<int> nonNegative(int x, int y, int w, int h) noexcept
{
    return { x, y, std::max(0, w), std::max(0, h) };
}
} // namespace

//==============================================================================
juce::StringArray extensionsOf(const juce::String& wildcard)
{
    juce::StringArray extensions;
    // Tokens split on ';' or ','. For "*.nam; *.WAV,*.nam,*.*" the result is "nam", "wav": the
    // duplicate is skipped, and "*.*" is dropped because its remainder "*" contains a wildcard.
    // Multi-dot patterns such as "*.tar.gz" are dropped too, and the length check rejects a bare
    // "*.".
    for (auto pattern : juce::StringArray::fromTokens(wildcard, ";,", {}))
    {
        pattern = pattern.trim();
        if (! pattern.startsWith("*.") || pattern.length() < 3)
            continue;
        const auto extension = pattern.substring(2).toLowerCase();
        if (! extension.containsAnyOf("*?.") && ! extensions.contains(extension))
            extensions.add(extension);
    }
    return extensions;
}

bool hasListedExtension(const juce::File& file, const juce::String& wildcard)
{
    // getFileExtension includes the leading dot, which is cut off here; a file without an
    // extension never matches.
    const auto extension = file.getFileExtension().fromFirstOccurrenceOf(".", false, false).toLowerCase();
    if (extension.isEmpty())
        return false;
    return extensionsOf(wildcard).contains(extension);
}

bool isGenericFolderName(const juce::String& name)
{
    static const juce::StringArray genericNames { "Downloads", "Desktop", "Documents", "Music",
                                                  "Root", "Add", "User Library", "Factory Library" };
    for (const auto& generic : genericNames)
        if (generic.equalsIgnoreCase(name))
            return true;
    return false;
}

juce::String determinePackName(const juce::File& file)
{
    const auto parent = file.getParentDirectory();
    // Falls back to the file's own base name when its parent is the root, the file itself, or a
    // generic folder: ".../Downloads/Plexi.nam" gives "Plexi", ".../Marshall Pack/Plexi.nam" gives
    // "Marshall Pack".
    if (parent.isRoot() || parent == file || isGenericFolderName(parent.getFileName()))
        return file.getFileNameWithoutExtension();
    return parent.getFileName();
}

juce::String folderOfRelativePath(const juce::String& relativePath)
{
    // Only the platform separator is searched. "Amps/Clean/a.nam" gives "Amps/Clean"; a path with
    // no separator, or one only at index 0, gives an empty folder.
    const int last = relativePath.lastIndexOf(juce::File::getSeparatorString());
    return last > 0 ? relativePath.substring(0, last) : juce::String();
}

//==============================================================================
bool isSearchMode(const juce::String& searchText, const juce::String& gearFilter, const juce::String& tagFilter)
{
    return searchText.isNotEmpty() || gearFilter.isNotEmpty() || tagFilter.isNotEmpty();
}

Grouping groupSearchResults(const std::vector<LibraryItem>& results)
{
    std::map<juce::String, Pack> packs;
    Grouping grouping;
    for (const auto& result : results)
    {
        const auto folder = folderOfRelativePath(result.relativePath);
        // Items at the top level become singles, kept in input order.
        if (folder.isEmpty() || folder == ".")
        {
            grouping.singles.push_back(result);
            continue;
        }
        // Only the first result for each origin and folder sets the pack's name, path and origin;
        // its category names the pack, or the folder when the category is empty.
        auto [it, isNew] = packs.try_emplace(keyOf(result.origin, folder));
        if (isNew)
        {
            it->second.name = result.category.isNotEmpty() ? result.category : folder;
            it->second.folderPath = folder;
            it->second.origin = result.origin;
        }
        it->second.items.push_back(result);
    }
    // std::map iterates in key order, so packs come out sorted by origin number and then
    // case-sensitively by folder, not in result order.
    grouping.packs.reserve(packs.size());
    for (auto& entry : packs)
        grouping.packs.push_back(std::move(entry.second));
    return grouping;
}

Grouping groupFavourites(const std::vector<LibraryItem>& favourites)
{
    std::map<juce::String, Pack> packs;
    Grouping grouping;
    for (const auto& favourite : favourites)
    {
        // Favourites group by category rather than folder; the pack's folder comes from the first
        // favourite of that category.
        if (favourite.category.isEmpty())
        {
            grouping.singles.push_back(favourite);
            continue;
        }
        auto [it, isNew] = packs.try_emplace(keyOf(favourite.origin, favourite.category));
        if (isNew)
        {
            it->second.name = favourite.category;
            it->second.folderPath = folderOfRelativePath(favourite.relativePath);
            it->second.origin = favourite.origin;
        }
        it->second.items.push_back(favourite);
    }
    grouping.packs.reserve(packs.size());
    for (auto& entry : packs)
        grouping.packs.push_back(std::move(entry.second));
    return grouping;
}

juce::String countedRowText(const juce::String& name, int count)
{
    // A count of zero or less shows the bare name; "Amps" with 3 gives "Amps (3)".
    return count > 0 ? name + " (" + juce::String(count) + ")" : name;
}

bool catalogueGearPasses(const juce::String& selectedGear, const juce::String& resultGear)
{
    // An empty selection passes everything. Otherwise the comparison ignores case and an exact
    // match passes; combined selections also accept a result gear: amp_cab, amp+cab and
    // pedal_amp_cab accept "full-rig", pedal_amp accepts "amp", and cab or ir accept "cabinet" or
    // "cab". For example, "IR" against "cab" passes.
    if (selectedGear.isEmpty())
        return true;
    const auto selected = selectedGear.toLowerCase();
    const auto gear = resultGear.toLowerCase();
    if (selected == gear)
        return true;
    if (selected == "amp_cab" || selected == "amp+cab" || selected == "pedal_amp_cab")
        return gear == "full-rig";
    if (selected == "pedal_amp")
        return gear == "amp";
    if (selected == "cab" || selected == "ir")
        return gear == "cabinet" || gear == "cab";
    return false;
}

//==============================================================================
const juce::StringArray& fixedGearTypes()
{
    static const juce::StringArray types { "amp", "pedal", "pedal_amp", "amp_cab", "pedal_amp_cab",
                                           "cab", "preamp", "studio", "IR" };
    return types;
}

juce::StringArray gearMenuEntries(const juce::StringArray& libraryGearTypes)
{
    // A library type joins only if no entry equals it ignoring case; the stable sort keeps
    // case-only duplicates in insertion order.
    auto entries = fixedGearTypes();
    for (const auto& gear : libraryGearTypes)
        if (! entries.contains(gear, true))
            entries.add(gear);
    std::stable_sort(entries.begin(), entries.end(), lessIgnoringCase);
    return entries;
}

std::optional<int> pageFromEdit(const juce::String& text, int currentPage, int totalPages)
{
    const int page = NumberText::readInt(text);
    // Rejects pages out of range and the page already shown, so an unchanged edit triggers
    // nothing; with zero total pages every entry is rejected.
    if (page < 1 || page > totalPages || page == currentPage)
        return std::nullopt;
    return page;
}

juce::String gearFilterCaption(const juce::String& gearFilter)
{
    return gearFilter.isEmpty() ? juce::String("All Gear Types") : gearFilter;
}

juce::String tagFilterCaption(const juce::String& tagFilter)
{
    return tagFilter.isEmpty() ? juce::String("All Tags") : tagFilter;
}

//==============================================================================
juce::String fileMenuCaption(bool inFolderList, const juce::File& currentFile)
{
    // Inside a folder list the name is shown even when the file is missing.
    if (inFolderList || currentFile.existsAsFile())
        return currentFile.getFileName();
    if (currentFile.getFullPathName().isNotEmpty())
        return "ALERT: Missing file";
    return "(empty)";
}

LabelContent currentFileLabel(const juce::File& currentFile)
{
    if (currentFile.existsAsFile())
        return { currentFile.getFileNameWithoutExtension(), juce::Colour(0xffe3e3e3) };
    if (currentFile.getFullPathName().isNotEmpty())
        return { "ALERT: Missing file\n" + currentFile.getFullPathName(), juce::Colours::red };
    return { "This module is currently empty.\nLoad a NAM or IR...", juce::Colour(0xffe3e3e3) };
}

juce::String loadFailureStatus(const juce::String& fileName, const juce::String& reason)
{
    return "Could not load " + fileName + ": " + reason;
}

bool canStepPrevious(int folderIndex) noexcept
{
    return folderIndex > 0;
}

bool canStepNext(int folderIndex, int folderFileCount) noexcept
{
    // An index of -1 blocks both directions; with 5 files, next is allowed only from indices 0 to
    // 3.
    return folderIndex >= 0 && folderIndex < folderFileCount - 1;
}

//==============================================================================
juce::Rectangle<int> upperRowBounds(UpperRowButton button) noexcept
{
    // Each pair is a button's x and width; every button sits at y 8 and is 40 high. An
    // out-of-range button gets an empty rectangle.
    static constexpr std::array<std::array<int, 2>, numUpperRowButtons> xw { {
        { 8, 158 }, { 170, 40 }, { 216, 40 }, { 264, 40 }, { 312, 40 }, { 360, 40 }, { 404, 40 }, { 436, 462 },
        { 888, 40 } } };
    if (button < 0 || button >= numUpperRowButtons)
        return {};
    return { xw[(size_t) button][0], 8, xw[(size_t) button][1], 40 };
}

Frames frames(int width, int height, bool browserShown) noexcept
{
    Frames f;
    if (! browserShown)
    {
        // Without the browser, the label fills everything below the 48-pixel upper row.
        f.labelArea = nonNegative(0, 48, width, height - 48);
        return f;
    }
    // Worked example for 1000 by 600: iw is 980 and h is 540, so the browser is 10,56,735,540, the
    // picture is 755,56,235,540, and the label is 761,62,223,528.
    const int iw = std::max(0, width - 20);
    const int h = std::max(0, std::max(0, height - 52) - 8);
    f.browserFrame = { 10, 56, std::min(static_cast<int>(static_cast<float>(iw) * 0.75f), iw), h };
    f.pictureFrame = nonNegative(f.browserFrame.getRight() + 10, 56, iw - f.browserFrame.getWidth() - 10, h);
    f.labelArea = nonNegative(f.pictureFrame.getX() + 6, f.pictureFrame.getY() + 6, f.pictureFrame.getWidth() - 12,
                              f.pictureFrame.getHeight() - 12);
    return f;
}

juce::Rectangle<int> infoArea(juce::Rectangle<int> labelArea) noexcept
{
    return nonNegative(labelArea.getX() - 2, labelArea.getY() - 2, labelArea.getWidth() + 4,
                       labelArea.getHeight() + 4);
}

std::array<juce::Rectangle<int>, 3> recoveryButtonBounds(juce::Rectangle<int> labelArea) noexcept
{
    // Three 120 by 40 buttons are centred horizontally, the first starting at the label's vertical
    // centre and each next one 8 px below; for the label above, x is 812 and the tops are 326, 374
    // and 422.
    const int x = labelArea.getX() + labelArea.getWidth() / 2 - 60;
    int y = labelArea.getY() + labelArea.getHeight() / 2;
    std::array<juce::Rectangle<int>, 3> bounds;
    for (auto& b : bounds)
    {
        b = { x, y, 120, 40 };
        y = b.getBottom() + 8;
    }
    return bounds;
}

juce::Rectangle<int> fileArea(juce::Rectangle<int> labelArea, bool browserShown) noexcept
{
    // The trim is capped at the area's height, so it never exceeds the area.
    const int margin = std::min(browserShown ? 10 : 5, labelArea.getHeight());
    return labelArea.withTrimmedTop(margin);
}

juce::Rectangle<int> fileLabelBounds(juce::Rectangle<int> area, bool browserShown, bool recoveryShown,
                                     juce::Rectangle<int> labelArea) noexcept
{
    // Without the browser the label is at most 100 high; with recovery buttons it ends 8 px above
    // the first button and never goes negative.
    auto bounds = browserShown ? area : area.withHeight(std::min(area.getHeight(), 100));
    if (recoveryShown)
    {
        const int limit = recoveryButtonBounds(labelArea)[0].getY() - 8 - bounds.getY();
        bounds.setHeight(std::max(0, std::min(bounds.getHeight(), limit)));
    }
    return bounds;
}

juce::Rectangle<int> fittedPictureBounds(int imageWidth, int imageHeight, juce::Rectangle<int> area) noexcept
{
    if (imageWidth <= 0 || imageHeight <= 0 || area.isEmpty())
        return {};
    // Fits the image keeping its aspect: full width first, then full height if that would be too
    // tall. A 400 by 200 image in a 300 by 300 area has aspect 2, giving 300 by 150 placed 75 px
    // down; each side is at least 1.
    const float aspect = static_cast<float>(imageWidth) / static_cast<float>(imageHeight);
    int tw = area.getWidth();
    int th = static_cast<int>(static_cast<float>(area.getWidth()) / aspect);
    if (th > area.getHeight())
    {
        th = area.getHeight();
        tw = static_cast<int>(static_cast<float>(area.getHeight()) * aspect);
    }
    tw = std::max(1, tw);
    th = std::max(1, th);
    return { area.getX() + (area.getWidth() - tw) / 2, area.getY() + (area.getHeight() - th) / 2, tw, th };
}

juce::Rectangle<int> hiddenStatusBounds(juce::Rectangle<int> labelArea, int textWidth) noexcept
{
    // Width is the text plus 16 px of padding, capped at the label width minus 30; height is at
    // most 25. The box sits 8 px above the label's bottom but never above its top.
    const int width = std::clamp(textWidth + 16, 0, std::max(0, labelArea.getWidth() - 30));
    const int height = std::min(25, std::max(0, labelArea.getHeight() - 8));
    return { labelArea.getCentreX() - width / 2, std::max(labelArea.getY(), labelArea.getBottom() - 8 - height), width,
             height };
}

InnerLayout innerLayout(juce::Rectangle<int> frame, bool onlineSearchWithText) noexcept
{
    InnerLayout l;
    const int x0 = frame.getX() + 15;
    const int y0 = frame.getY() + 15;
    const int uw = std::max(0, frame.getWidth() - 30);
    const int uh = std::max(0, frame.getHeight() - 30);
    // f is 30% of what remains after 127 fixed pixels, used for each filter button; the search box
    // takes the rest. With uw 700, f is 171 and the search box is 231.
    const int f = static_cast<int>(static_cast<float>(uw - 127) * 0.3f);

    int x = x0;
    auto place = [&](int width) {
        const auto r = nonNegative(x, y0, width, 35);
        x += width + 6;
        return r;
    };
    l.searchBox = place(uw - 127 - 2 * f);
    l.clearSearchButton = place(35);
    l.onlineButton = place(80);
    l.gearFilterButton = place(f);
    l.tagFilterButton = place(f);

    // The status row is 25 high at the bottom of the usable area.
    const int yb = y0 + uh - 25;
    l.pageControlsShown = onlineSearchWithText;
    if (onlineSearchWithText)
    {
        // The page controls are right-aligned in 136 px at the row's end, and the status label
        // gives up that width.
        const int r = x0 + uw;
        l.statusLabel = nonNegative(x0, yb, uw - 136, 25);
        l.prevPageButton = { r - 136, yb, 25, 25 };
        l.pageLabel = { r - 109, yb, 35, 25 };
        l.totalPagesLabel = { r - 72, yb, 45, 25 };
        l.nextPageButton = { r - 25, yb, 25, 25 };
    }
    else
    {
        l.statusLabel = nonNegative(x0, yb, uw, 25);
    }
    // The tree fills the space from 60 px below the frame top to 4 px above the status row.
    l.treeViewport = nonNegative(x0, frame.getY() + 60, uw, yb - frame.getY() - 64);
    return l;
}

int treeRowWidth(int depth, float textWidth) noexcept
{
    // A negative depth counts as 0; depth 2 with text 80.4 gives 3 times treeIndent plus 80.
    return treeIndent * (std::max(0, depth) + 1) + juce::roundToInt(textWidth);
}

juce::Rectangle<int> treeBounds(int viewportWidth, int viewportHeight, int widestRow, int scrollbarWidth) noexcept
{
    // When the widest row fits, the tree fills the viewport; otherwise it widens to that row and
    // leaves room for a horizontal scrollbar.
    if (viewportWidth >= widestRow)
        return nonNegative(0, 0, viewportWidth, viewportHeight);
    return nonNegative(0, 0, widestRow, viewportHeight - scrollbarWidth);
}

int menuItemHeight(float fontHeight) noexcept
{
    // The height is truncated, not rounded: a font height of 15 gives 20.
    return static_cast<int>(fontHeight * 1.35f);
}
} // namespace BrowserRules
