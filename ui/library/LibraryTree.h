#pragma once

// The library browser's tree: the view with its keyboard navigation, the root
// that builds the top level (the library sections in browse mode, the
// results grouped into packs in search mode), and the rows of library
// folders, packs and files, which read the library database, never the disk.
//
// Items live until the panel rebuilds the tree; every change made from a
// menu ends in a rebuild (posted to the panel through a safe pointer), so no
// item updates itself in place. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

#include "state/LibraryItem.h"
#include "ui/library/Tone3000Client.h"

class FileManagerComponent;

//==============================================================================
class NavigableTreeView : public juce::TreeView
{
public:
    NavigableTreeView();

    bool keyPressed(const juce::KeyPress&) override;

    // Later (after the work an opening sets off): gives the tree the keyboard
    // focus and selects the item, unless the tree or its root was replaced
    // in the meantime.
    void restoreFocusAndSelect(juce::TreeViewItem* item);

    // Makes the item the root (nullptr: none). The caller owns the item.
    void setRoot(juce::TreeViewItem* root);
    // Grows with every setRoot, so posted work can tell a rebuilt tree.
    int getRootGeneration() const noexcept { return rootGeneration; }

private:
    int rootGeneration = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE(NavigableTreeView)
};

//==============================================================================
// The invisible root: builds the whole top level in its constructor.
class DualRootItem : public juce::TreeViewItem
{
public:
    explicit DualRootItem(FileManagerComponent& owner);

    bool mightContainSubItems() override { return true; }
    juce::String getUniqueName() const override { return "DualRoot"; }
    void paintItem(juce::Graphics&, int, int) override {}

    bool isSearchMode() const noexcept { return searchMode; }

private:
    void buildBrowseSections();
    void buildSearchResults();

    FileManagerComponent& owner;
    bool searchMode = false;
};

// A heading of the search results ("Local Results", "Online Results").
class SectionRootItem : public juce::TreeViewItem
{
public:
    SectionRootItem(const juce::String& title, FileManagerComponent& owner);

    bool mightContainSubItems() override { return true; }
    juce::String getUniqueName() const override { return "SECTION_" + title; }
    int getItemHeight() const override { return 30; }
    void paintItem(juce::Graphics&, int width, int height) override;

    const juce::String title;

private:
    FileManagerComponent& owner;
};

//==============================================================================
// A folder of the database (a library root included), the Favourites view,
// or one file.
class DBTreeItem : public juce::TreeViewItem
{
public:
    DBTreeItem(LibraryItemOrigin origin, const juce::String& relativePath, bool isFolder,
               const juce::String& displayName, FileManagerComponent& owner, bool isFavoritesView = false);

    bool mightContainSubItems() override { return isFolder; }
    juce::String getUniqueName() const override;
    int getItemHeight() const override;
    void paintItem(juce::Graphics&, int width, int height) override;
    void itemOpennessChanged(bool isNowOpen) override;
    void itemClicked(const juce::MouseEvent&) override;
    void itemDoubleClicked(const juce::MouseEvent&) override;

    void buildSubItems();
    // The file item's menu: favourite, delete (user files), tags.
    juce::PopupMenu createContextMenu();
    void showContextMenu();
    // Loads like a double-click.
    void load();
    juce::String getRowText() const;
    // Asks, then removes the file from the disk and rescans.
    void confirmDelete();

    const bool isFavoritesView;
    const int fileCount;
    const LibraryItemOrigin origin;
    const juce::String relativePath;
    const bool isFolder;
    const juce::String displayName;

private:
    FileManagerComponent& owner;
};

// A folder's worth of records under one row.
class LocalPackTreeItem : public juce::TreeViewItem
{
public:
    LocalPackTreeItem(const juce::String& packName, const juce::String& folderPath, LibraryItemOrigin origin,
                      const std::vector<LibraryItem>& items, FileManagerComponent& owner);

    bool mightContainSubItems() override { return ! items.empty(); }
    juce::String getUniqueName() const override { return "PACK_" + folderPath; }
    int getItemHeight() const override { return 25; }
    void paintItem(juce::Graphics&, int width, int height) override;
    void itemOpennessChanged(bool isNowOpen) override;
    void itemClicked(const juce::MouseEvent&) override;
    void itemDoubleClicked(const juce::MouseEvent&) override;

    void loadFirstFileInPack();
    juce::PopupMenu createPackContextMenu();
    void showPackContextMenu();
    juce::String getRowText() const;
    // Asks, then removes the listed files (and the folder when it is left
    // empty) and rescans.
    void confirmDelete();

    const juce::String packName;
    const juce::String folderPath;
    const LibraryItemOrigin origin;
    const std::vector<LibraryItem> items;

private:
    FileManagerComponent& owner;
};

//==============================================================================
// One row per catalogue result under "Online Results" (OnlineTreeItem).
std::unique_ptr<juce::TreeViewItem> makeOnlineTreeItem(const ToneItem& tone, FileManagerComponent& owner);
