#pragma once

// The numbers and texts of the library browser panel: where its parts sit,
// which files it accepts, how search results fall into packs, what its rows
// and buttons read. Pure functions; FileManagerComponent and the tree items
// wire them up.

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <optional>
#include <vector>

#include "state/LibraryItem.h"

namespace BrowserRules
{
//==============================================================================
// Files

// The extensions of a pattern list such as "*.nam;*.wav", lower case,
// without the dot. Patterns that are not "*.ext" name no extension.
juce::StringArray extensionsOf(const juce::String& wildcard);

// True when the file's extension is one of the list's, ignoring case. A file
// without an extension never is, nor a pattern fragment ("am" is not "nam").
bool hasListedExtension(const juce::File& file, const juce::String& wildcard);

// The pack name of a file: its folder's name, or the file's own name without
// extension when the folder is a generic one ("Downloads", "Documents", ...)
// or a file-system root.
juce::String determinePackName(const juce::File& file);
bool isGenericFolderName(const juce::String& name);

// The folder part of a library record's relative path: everything before the
// last separator, empty when there is none or it is the first character.
juce::String folderOfRelativePath(const juce::String& relativePath);

//==============================================================================
// Tree

// The tree shows search results as soon as any of the three is set.
bool isSearchMode(const juce::String& searchText, const juce::String& gearFilter, const juce::String& tagFilter);

struct Pack
{
    juce::String name;
    juce::String folderPath;
    LibraryItemOrigin origin = LibraryItemOrigin::user;
    std::vector<LibraryItem> items;
};

struct Grouping
{
    std::vector<Pack> packs;          // in key order: origin, then folder path
    std::vector<LibraryItem> singles; // in the order given
};

// Search results (in name order) by folder: each folder of one origin makes
// one pack, named after the category of its first result (the folder when
// that is empty); results directly in a library, or in ".", stay single.
Grouping groupSearchResults(const std::vector<LibraryItem>& results);

// Favourites (in name order) by origin and category: favourites of one
// category share a pack whatever their folder; those without one stay single.
Grouping groupFavourites(const std::vector<LibraryItem>& favourites);

// Row texts: the name and, when above 0, the count in brackets.
juce::String countedRowText(const juce::String& name, int count);

// Whether a catalogue result of the given gear passes the gear filter.
bool catalogueGearPasses(const juce::String& selectedGear, const juce::String& resultGear);

//==============================================================================
// Search row and menus

// The gear types every filter menu offers.
const juce::StringArray& fixedGearTypes();

// The gear filter's entries: the fixed types plus the library's own ones
// that are not among them (ignoring case), all sorted ignoring case.
juce::StringArray gearMenuEntries(const juce::StringArray& libraryGearTypes);

// The page typed into the page label: the page to request, or nothing when
// the text names no page between 1 and totalPages or the current one.
std::optional<int> pageFromEdit(const juce::String& text, int currentPage, int totalPages);

juce::String gearFilterCaption(const juce::String& gearFilter);
juce::String tagFilterCaption(const juce::String& tagFilter);

//==============================================================================
// Current file

// What the file menu button reads.
juce::String fileMenuCaption(bool inFolderList, const juce::File& currentFile);

struct LabelContent
{
    juce::String text;
    juce::Colour colour;
};
// The current-file label when no picture is shown.
LabelContent currentFileLabel(const juce::File& currentFile);

// The status line's report of a file the slot channel did not load.
juce::String loadFailureStatus(const juce::String& fileName, const juce::String& reason);

bool canStepPrevious(int folderIndex) noexcept;
bool canStepNext(int folderIndex, int folderFileCount) noexcept;

//==============================================================================
// Layout, in the panel's design pixels

enum UpperRowButton
{
    libraryButton,
    addToLibButton,
    infoButton,
    openButton,
    revealButton,
    clearButton,
    prevButton,
    fileMenuButton,
    nextButton,
    numUpperRowButtons
};
juce::Rectangle<int> upperRowBounds(UpperRowButton button) noexcept;

struct Frames
{
    juce::Rectangle<int> browserFrame; // empty while the browser is hidden
    juce::Rectangle<int> pictureFrame; // likewise
    juce::Rectangle<int> labelArea;
};
Frames frames(int width, int height, bool browserShown) noexcept;

// labelArea grown by 2 on every side, never below 0 in size (the model
// information view's place).
juce::Rectangle<int> infoArea(juce::Rectangle<int> labelArea) noexcept;

// The three missing-file buttons, centred in the label area one under another.
std::array<juce::Rectangle<int>, 3> recoveryButtonBounds(juce::Rectangle<int> labelArea) noexcept;

// Where the current file's picture or label goes: the label area without a
// top margin (10 with the browser shown, else 5, at most its height).
juce::Rectangle<int> fileArea(juce::Rectangle<int> labelArea, bool browserShown) noexcept;
// The label's part of that area: at most 100 high while the browser is hidden.
// While the recovery buttons show, the label ends 8 above them, so a long
// missing path is never covered by them.
juce::Rectangle<int> fileLabelBounds(juce::Rectangle<int> fileArea, bool browserShown, bool recoveryShown,
                                     juce::Rectangle<int> labelArea) noexcept;

// The size a picture is scaled to so that it fills the area without
// distortion, and where it then sits (centred).
juce::Rectangle<int> fittedPictureBounds(int imageWidth, int imageHeight, juce::Rectangle<int> area) noexcept;

struct InnerLayout
{
    juce::Rectangle<int> searchBox, clearSearchButton, onlineButton, gearFilterButton, tagFilterButton;
    juce::Rectangle<int> statusLabel, prevPageButton, pageLabel, totalPagesLabel, nextPageButton;
    bool pageControlsShown = false;
    juce::Rectangle<int> treeViewport;
};
// The search row, the status row with the page controls (shown only for an
// online search with text) and the tree's viewport inside the browser frame.
InnerLayout innerLayout(juce::Rectangle<int> browserFrame, bool onlineSearchWithText) noexcept;

// The status line while the browser is hidden: along the bottom of the
// label area, as wide as its text (plus a margin), never wider than the area
// less 15 on each side. Shown only while it has a text.
juce::Rectangle<int> hiddenStatusBounds(juce::Rectangle<int> labelArea, int textWidth) noexcept;

constexpr int treeIndent = 18;
// The width of one tree row for the reckoning of the tree's width.
int treeRowWidth(int depth, float textWidth) noexcept;
// The tree's bounds in its viewport: the viewport's width when the widest row
// fits, else the widest row, with room left for the horizontal scrollbar.
juce::Rectangle<int> treeBounds(int viewportWidth, int viewportHeight, int widestRow, int scrollbarWidth) noexcept;

// Height of the standard popup-menu row for a font height (1.35 times, cut).
int menuItemHeight(float fontHeight) noexcept;
} // namespace BrowserRules
