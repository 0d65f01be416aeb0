/*
 * Builds and drives the library browser tree. NavigableTreeView adds arrow and Return key
 * handling, and DualRootItem fills the root with browse sections or with search results.
 * DBTreeItem and LocalPackTreeItem are the rows for folders, files and packs; they read the
 * panel's folder index and database lazily, when first opened. Loading goes through the panel's
 * loadPathAsync followed by onBeforeTreeLoad. Context menus and delete prompts capture copies of
 * row data and a SafePointer to the panel, since a rebuild deletes rows while these are still
 * open. Database changes end with postRefresh or requestScan so the tree is rebuilt.
 */
#include "ui/library/LibraryTree.h"

#include <algorithm>
#include <iterator>

#include "state/LibraryDatabase.h"
#include "ui/library/BrowserRules.h"
#include "ui/library/FileManagerComponent.h"
#include "ui/library/LibraryFileOps.h"
#include "ui/library/PhysicalFileTreeItem.h"
#include "ui/look/Theme.h"

namespace
{
using SafePanel = juce::Component::SafePointer<FileManagerComponent>;

// Text runs from x to the right edge and is skipped when no room is left; selected rows use the
// accent colour.
void paintRowText(juce::Graphics& g, const juce::String& text, const juce::Font& font, bool selected, int x,
                  int width, int height)
{
    if (width - x <= 0 || height <= 0)
        return;
    g.setColour(selected ? Palette::accent : Palette::text);
    g.setFont(font);
    g.drawText(text, x, 0, width - x, height, juce::Justification::centredLeft, true);
}

// Menus of the tree measure their texts in the menu font.
int menuWidthFor(const juce::StringArray& texts)
{
    float widest = 0.0f;
    for (const auto& text : texts)
        widest = std::max(widest, getThemeFont(MenuItem).getStringWidthFloat(text));
    // Adds 60 pixels to the widest text, e.g. a widest text of 140.4 gives 140 + 60 = 200.
    return juce::roundToInt(widest) + 60;
}

void showTreeMenu(FileManagerComponent& owner, juce::PopupMenu menu, const juce::StringArray& texts)
{
    owner.showMenu(std::move(menu), nullptr, menuWidthFor(texts));
}

void showErrorLater(FileManagerComponent& owner, const juce::String& message)
{
    // Shown on a later message-loop pass rather than from inside the confirmation's callback, and
    // dropped if the panel is gone by then.
    juce::MessageManager::callAsync([safe = SafePanel(&owner), message] {
        if (safe != nullptr)
            safe->alertOverlay.show("Error", message, "OK");
    });
}

int directFileCount(FileManagerComponent& owner, LibraryItemOrigin origin, const juce::String& relativePath,
                    bool isFolder, bool isFavoritesView)
{
    // Files and the Favourites root get no count; folders show how many files the index lists for
    // that folder.
    if (! isFolder || isFavoritesView)
        return 0;
    return static_cast<int>(owner.getFolderIndex().contents(origin, relativePath).files.size());
}

juce::PopupMenu tagsSubMenu(FileManagerComponent& owner, const std::function<bool(const juce::String&)>& ticked,
                            const std::function<void(const juce::String&, bool)>& choose)
{
    auto tags = owner.getDatabase().getKnownTags();
    // Case-insensitive order; stable_sort keeps tags that differ only in case in database order.
    std::stable_sort(tags.begin(), tags.end(),
                     [](const juce::String& a, const juce::String& b) { return a.compareIgnoreCase(b) < 0; });
    juce::PopupMenu menu;
    menu.setLookAndFeel(&owner.buttonsLnF);
    if (tags.isEmpty())
    {
        // Disabled placeholder, so the submenu is never empty.
        menu.addItem("(No tags created)", false, false, [] {});
        return menu;
    }
    for (const auto& tag : tags)
    {
        // The tick is read once, when the menu is built, and passed to choose so a ticked tag is
        // removed and an unticked one added.
        const bool isTicked = ticked(tag);
        menu.addItem(tag, true, isTicked, [tag, isTicked, choose] { choose(tag, isTicked); });
    }
    return menu;
}

// The menus outlive the rows that opened them (a rebuild deletes rows), so
// their actions hold copies and the panel through a safe pointer.
void confirmFileDelete(FileManagerComponent& owner, const juce::String& relativePath, const juce::String& displayName)
{
    // The path is resolved against the user library when the prompt opens.
    const auto file = owner.getUserLibraryFolder().getChildFile(relativePath);
    owner.alertOverlay.show(
        "Delete from Disk",
        "Are you sure you want to PERMANENTLY delete this file?\n\nName: " + displayName
            + "\n\n\nThis action cannot be undone.",
        "Delete",
        [safe = SafePanel(&owner), file] {
            if (safe == nullptr)
                return;
            // The file goes through LibraryFileOps with the panel's trash folder; on failure
            // nothing is rescanned.
            const auto removal = LibraryFileOps::removeFile(file, safe->getUserLibraryFolder(), safe->trashFolder);
            if (! removal.ok())
            {
                showErrorLater(*safe, "Could not delete file.\nCheck OS permissions.");
                return;
            }
            safe->getDatabase().requestScan();
        },
        "Cancel", [] {});
}

// The files that stayed, by their path in the library (a pack's files may
// share a name), a screenful at most.
juce::String notRemovedMessage(const juce::Array<juce::File>& files, const juce::File& library)
{
    // At most 8 paths are listed; with 11 files that gives 8 lines plus "(and 3 more)".
    constexpr int shown = 8;
    juce::String message = "Could not delete:";
    for (int i = 0; i < files.size() && i < shown; ++i)
        message << "\n" << files[i].getRelativePathFrom(library);
    if (files.size() > shown)
        message << "\n(and " << (files.size() - shown) << " more)";
    return message + "\nCheck OS permissions.";
}

void confirmPackDelete(FileManagerComponent& owner, const juce::String& packName, const std::vector<LibraryItem>& items)
{
    const auto userLibrary = owner.getUserLibraryFolder();
    // Paths are resolved when the prompt opens, so the deletion covers exactly the files the
    // prompt counts.
    juce::Array<juce::File> listed;
    for (const auto& record : items)
        listed.add(userLibrary.getChildFile(record.relativePath));

    owner.alertOverlay.show(
        "Delete from Disk",
        "Are you sure you want to PERMANENTLY delete this pack?\n\n" + packName + " ("
            + juce::String(static_cast<int>(items.size())) + " file(s))\n\nThis action cannot be undone.",
        "Delete",
        [safe = SafePanel(&owner), listed] {
            if (safe == nullptr)
                return;
            // Only the files the prompt counted go, wherever each lies; a
            // folder follows when nothing else is left in it.
            const auto library = safe->getUserLibraryFolder();
            const auto removal = LibraryFileOps::removePackFiles(listed, library, safe->trashFolder);
            // A rescan also follows a partial removal, so the tree matches what is left on disk.
            if (removal.removed > 0 || removal.foldersRemoved > 0)
                safe->getDatabase().requestScan();
            if (! removal.ok())
                showErrorLater(*safe, notRemovedMessage(removal.notRemoved, library));
        },
        "Cancel", [] {});
}
} // namespace

//==============================================================================
NavigableTreeView::NavigableTreeView()
{
    setComponentID("NavigableTree");
    setName("NavigableTree");
    // Needed for keyPressed to receive the arrow and Return keys.
    setWantsKeyboardFocus(true);
}

void NavigableTreeView::setRoot(juce::TreeViewItem* root)
{
    // Bumping the generation invalidates any pending restoreFocusAndSelect call that captured an
    // item of the old root.
    ++rootGeneration;
    setRootItem(root);
}

void NavigableTreeView::restoreFocusAndSelect(juce::TreeViewItem* item)
{
    // Focus and selection are applied on a later message-loop pass; the raw item pointer is only
    // used when the generation still matches.
    juce::MessageManager::callAsync(
        [safe = juce::WeakReference<NavigableTreeView>(this), generation = rootGeneration, item] {
            // Items are only ever deleted with their root, so an unchanged
            // generation means the item is still in this tree.
            if (safe == nullptr || safe->rootGeneration != generation || item == nullptr)
                return;
            safe->grabKeyboardFocus();
            item->setSelected(true, false);
        });
}

bool NavigableTreeView::keyPressed(const juce::KeyPress& key)
{
    // Only the first selected item is acted on; without a selection the default TreeView handling
    // applies.
    auto* item = getSelectedItem(0);
    if (item == nullptr)
        return juce::TreeView::keyPressed(key);

    // mightContainSubItems decides the Right and Return behaviour; Right on an item that cannot
    // open falls through to the default handling.
    const bool canOpen = item->mightContainSubItems();
    // Right opens a closed item; on an open item with children it moves the selection to the first
    // child.
    if (key.isKeyCode(juce::KeyPress::rightKey) && canOpen)
    {
        if (! item->isOpen())
        {
            item->setOpen(true);
            restoreFocusAndSelect(item);
        }
        else if (item->getNumSubItems() > 0)
        {
            // The second argument deselects every other item.
            item->getSubItem(0)->setSelected(true, true);
            grabKeyboardFocus();
        }
        return true;
    }
    // Left closes an open item; on a closed item it moves to the parent unless the parent is the
    // root. The key is consumed either way.
    if (key.isKeyCode(juce::KeyPress::leftKey))
    {
        if (! item->isOpen())
        {
            auto* parent = item->getParentItem();
            if (parent != nullptr && parent != getRootItem())
            {
                parent->setSelected(true, true);
                grabKeyboardFocus();
            }
        }
        else
        {
            item->setOpen(false);
            restoreFocusAndSelect(item);
        }
        return true;
    }
    // Return toggles an item that can open; on any other item it sends a synthetic click.
    if (key.isKeyCode(juce::KeyPress::returnKey))
    {
        if (canOpen)
        {
            item->setOpen(! item->isOpen());
            restoreFocusAndSelect(item);
        }
        else
        {
            const auto now = juce::Time::getCurrentTime();
            // A single click at the tree's origin with no modifier or button flags set, timed now.
            juce::MouseEvent click(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f,
                                   0.0f, 0.0f, this, this, now, {}, now, 1, false);
            item->itemClicked(click);
        }
        return true;
    }
    return juce::TreeView::keyPressed(key);
}

//==============================================================================
DualRootItem::DualRootItem(FileManagerComponent& ownerToUse) : owner(ownerToUse)
{
    // The mode is fixed when the root is built, so a change of search or filters takes a new root.
    searchMode = BrowserRules::isSearchMode(owner.searchText, owner.gearFilter, owner.tagFilter);
    if (searchMode)
        buildSearchResults();
    else
        buildBrowseSections();
}

void DualRootItem::buildBrowseSections()
{
    // Factory and User appear only when their folder exists; Favourites is always added.
    if (owner.getFactoryLibraryFolder().isDirectory())
        addSubItem(new DBTreeItem(LibraryItemOrigin::factory, {}, true, "Factory", owner));
    if (owner.getUserLibraryFolder().isDirectory())
        addSubItem(new DBTreeItem(LibraryItemOrigin::user, {}, true, "User", owner));
    // The Downloads folder as it is on disk, new downloads before any scan.
    if (const auto downloads = owner.getDownloadsFolder(); downloads.isDirectory())
        addSubItem(new PhysicalFileTreeItem(downloads, owner));
    // The final true marks this row as the Favourites root.
    addSubItem(new DBTreeItem(LibraryItemOrigin::favorites, {}, true, "Favourites", owner, true));
}

void DualRootItem::buildSearchResults()
{
    auto* local = new SectionRootItem("Local Results", owner);
    addSubItem(local);
    // The local results section starts open.
    local->setOpen(true);

    LibraryDatabase::SearchFilters filters;
    filters.text = owner.searchText;
    filters.gearType = owner.gearFilter;
    filters.tag = owner.tagFilter;
    // Results are grouped into packs and single files, and packs are added first.
    const auto grouping = BrowserRules::groupSearchResults(owner.getDatabase().searchLibrary(filters));
    for (const auto& pack : grouping.packs)
        local->addSubItem(new LocalPackTreeItem(pack.name, pack.folderPath, pack.origin, pack.items, owner));
    for (const auto& single : grouping.singles)
        local->addSubItem(new DBTreeItem(single.origin, single.relativePath, false, single.name, owner));

    // Online results appear only with the online toggle on and only for tones passing the gear
    // filter; a null row is skipped, and release hands ownership to the tree.
    if (owner.onlineButton.getToggleState())
    {
        auto* online = new SectionRootItem("Online Results", owner);
        addSubItem(online);
        online->setOpen(true);
        for (const auto& tone : owner.onlineResults)
            if (BrowserRules::catalogueGearPasses(owner.gearFilter, tone.gear))
                if (auto row = makeOnlineTreeItem(tone, owner))
                    online->addSubItem(row.release());
    }
}

//==============================================================================
SectionRootItem::SectionRootItem(const juce::String& sectionTitle, FileManagerComponent& ownerToUse)
    : title(sectionTitle), owner(ownerToUse)
{
}

void SectionRootItem::paintItem(juce::Graphics& g, int width, int height)
{
    // The title is indented 20 pixels and skipped when no width is left.
    if (width - 20 <= 0 || height <= 0)
        return;
    g.setColour(Palette::text);
    g.setFont(getThemeBoldFont(TreeItem));
    g.drawText(title, 20, 0, width - 20, height, juce::Justification::centredLeft, true);
}

//==============================================================================
DBTreeItem::DBTreeItem(LibraryItemOrigin originToUse, const juce::String& path, bool folder,
                       const juce::String& name, FileManagerComponent& ownerToUse, bool favouritesView)
    : isFavoritesView(favouritesView),
      fileCount(directFileCount(ownerToUse, originToUse, path, folder, favouritesView)),
      origin(originToUse),
      relativePath(path),
      isFolder(folder),
      displayName(name),
      owner(ownerToUse)
{
}

// juce::TreeView uses these names to keep openness state; roots have empty paths, so they get
// fixed names instead.
juce::String DBTreeItem::getUniqueName() const
{
    if (isFavoritesView)
        return "FAV_ROOT";
    if (isFolder && relativePath.isEmpty())
    {
        if (origin == LibraryItemOrigin::factory)
            return "FACTORY_ROOT";
        if (origin == LibraryItemOrigin::user)
            return "USER_ROOT";
    }
    return relativePath;
}

int DBTreeItem::getItemHeight() const
{
    // Truncates 1.05 times the font height, e.g. 16 gives 16.8, which becomes 16.
    return static_cast<int>(getThemeFontHeight(TreeItem) * 1.05f);
}

juce::String DBTreeItem::getRowText() const
{
    // The count is taken once, in the constructor, so it changes only when the row is rebuilt.
    return isFolder && ! isFavoritesView ? BrowserRules::countedRowText(displayName, fileCount) : displayName;
}

void DBTreeItem::paintItem(juce::Graphics& g, int width, int height)
{
    paintRowText(g, getRowText(), getThemeFont(TreeItem), isSelected(), 4, width, height);
}

void DBTreeItem::itemOpennessChanged(bool isNowOpen)
{
    // Children are built on the first open only and are never rebuilt while this row lives.
    if (isNowOpen && getNumSubItems() == 0)
        buildSubItems();
    // Called on every open and close, not just on the first.
    owner.updateDynamicLayout();
}

void DBTreeItem::buildSubItems()
{
    auto& db = owner.getDatabase();
    if (isFavoritesView)
    {
        // The Favourites root lists packs first, then single files.
        const auto grouping = BrowserRules::groupFavourites(db.getFavorites());
        for (const auto& pack : grouping.packs)
            addSubItem(new LocalPackTreeItem(pack.name, pack.folderPath, pack.origin, pack.items, owner));
        for (const auto& single : grouping.singles)
            addSubItem(new DBTreeItem(single.origin, single.relativePath, false, single.name, owner));
        return;
    }

    const auto& index = owner.getFolderIndex();
    const auto& contents = index.contents(origin, relativePath);
    const auto separator = juce::File::getSeparatorString();
    for (const auto& folderName : contents.subFolders)
    {
        // Joins with the platform separator unless the path is empty or already ends in one, e.g.
        // "Amps" plus "Clean" gives "Amps/Clean" on POSIX.
        auto subPath = relativePath;
        if (subPath.isNotEmpty() && ! subPath.endsWith(separator))
            subPath += separator;
        subPath += folderName;
        const auto& sub = index.contents(origin, subPath);
        // A subfolder holding files and no subfolders becomes a pack row; an empty one, or one
        // with subfolders, stays a folder row.
        if (sub.files.empty() || ! sub.subFolders.isEmpty())
            addSubItem(new DBTreeItem(origin, subPath, true, folderName, owner));
        else
            addSubItem(new LocalPackTreeItem(folderName, subPath, origin, sub.files, owner));
    }
    // Files are listed after the folders.
    for (const auto& file : contents.files)
        addSubItem(new DBTreeItem(file.origin, file.relativePath, false, file.name, owner));
}

void DBTreeItem::itemClicked(const juce::MouseEvent& e)
{
    // The context menu opens only on a right click, and only on file rows outside the Favourites
    // root.
    if (e.mods.isRightButtonDown() && ! isFolder && ! isFavoritesView)
        showContextMenu();
}

void DBTreeItem::itemDoubleClicked(const juce::MouseEvent&)
{
    load();
}

void DBTreeItem::load()
{
    // The Favourites root loads nothing.
    if (isFavoritesView)
        return;
    if (! isFolder)
    {
        const auto file = owner.resolve(origin, relativePath);
        // A load is requested only for a non-empty resolved path, but onBeforeTreeLoad runs either
        // way.
        if (file.getFullPathName().isNotEmpty())
            owner.loadPathAsync(file.getFullPathName());
        if (owner.onBeforeTreeLoad)
            owner.onBeforeTreeLoad();
        return;
    }
    // A folder loads the first file the index lists for it; an empty folder does nothing.
    const auto& contents = owner.getFolderIndex().contents(origin, relativePath);
    if (contents.files.empty())
        return;
    const auto& first = contents.files.front();
    owner.loadPathAsync(owner.resolve(first.origin, first.relativePath).getFullPathName());
    if (owner.onBeforeTreeLoad)
        owner.onBeforeTreeLoad();
}

juce::PopupMenu DBTreeItem::createContextMenu()
{
    juce::PopupMenu menu;
    // Copies, because the menu can outlive this row.
    const auto path = relativePath;
    const auto itemOrigin = origin;
    const auto name = displayName;

    menu.addItem("Toggle Favourite", [path, itemOrigin, safe = SafePanel(&owner)] {
        if (safe == nullptr)
            return;
        safe->getDatabase().toggleFavorite(path, itemOrigin);
        safe->postRefresh();
    });
    // Deletion is offered only for user files with a path; showContextMenu must use the same test
    // to size the menu.
    if (origin == LibraryItemOrigin::user && relativePath.isNotEmpty())
        menu.addItem("Delete from Library", [path, name, safe = SafePanel(&owner)] {
            if (safe != nullptr)
                confirmFileDelete(*safe, path, name);
        });
    menu.addSeparator();

    // The tags are read when the menu is built, so the ticks show that moment.
    const auto itemTags = owner.getDatabase().getItemTags(relativePath, origin);
    menu.addSubMenu("Tags", tagsSubMenu(
                                owner, [itemTags](const juce::String& tag) { return itemTags.contains(tag); },
                                [path, itemOrigin, safe = SafePanel(&owner)](const juce::String& tag, bool ticked) {
                                    if (safe == nullptr)
                                        return;
                                    auto& db = safe->getDatabase();
                                    if (ticked)
                                        db.removeTagFromItem(path, itemOrigin, tag);
                                    else
                                        db.addTagToItem(path, itemOrigin, tag);
                                    safe->postRefresh();
                                }));
    return menu;
}

void DBTreeItem::showContextMenu()
{
    // These texts only size the menu and must match the items createContextMenu adds.
    juce::StringArray texts { "Toggle Favourite", "Tags" };
    if (origin == LibraryItemOrigin::user && relativePath.isNotEmpty())
        texts.add("Delete from Library");
    showTreeMenu(owner, createContextMenu(), texts);
}

void DBTreeItem::confirmDelete()
{
    confirmFileDelete(owner, relativePath, displayName);
}

//==============================================================================
LocalPackTreeItem::LocalPackTreeItem(const juce::String& name, const juce::String& path,
                                     LibraryItemOrigin originToUse, const std::vector<LibraryItem>& records,
                                     FileManagerComponent& ownerToUse)
    : packName(name), folderPath(path), origin(originToUse), items(records), owner(ownerToUse)
{
}

juce::String LocalPackTreeItem::getRowText() const
{
    // The count is the number of records captured at construction.
    return BrowserRules::countedRowText(packName, static_cast<int>(items.size()));
}

void LocalPackTreeItem::paintItem(juce::Graphics& g, int width, int height)
{
    paintRowText(g, getRowText(), getThemeBoldFont(TreeItem), isSelected(), 4, width, height);
}

void LocalPackTreeItem::itemOpennessChanged(bool isNowOpen)
{
    // Children are built once, from the records given to the constructor.
    if (! isNowOpen || getNumSubItems() > 0)
        return;
    for (const auto& record : items)
        addSubItem(new DBTreeItem(record.origin, record.relativePath, false, record.name, owner));
}

void LocalPackTreeItem::itemClicked(const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        showPackContextMenu();
}

void LocalPackTreeItem::itemDoubleClicked(const juce::MouseEvent&)
{
    loadFirstFileInPack();
}

void LocalPackTreeItem::loadFirstFileInPack()
{
    if (items.empty())
        return;
    const auto file = owner.resolve(items.front().origin, items.front().relativePath);
    // Unlike DBTreeItem::load, a missing file loads nothing and onBeforeTreeLoad is not called.
    if (! file.existsAsFile())
        return;
    owner.loadPathAsync(file.getFullPathName());
    if (owner.onBeforeTreeLoad)
        owner.onBeforeTreeLoad();
}

juce::PopupMenu LocalPackTreeItem::createPackContextMenu()
{
    juce::PopupMenu menu;
    const auto records = items;

    menu.addItem("Toggle Favourite", [records, safe = SafePanel(&owner)] {
        if (safe == nullptr)
            return;
        if (! records.empty())
        {
            // If every record is a favourite, all are unfavourited; otherwise only the others
            // change. With 3 records and 1 favourite, target is true and the 2 others are toggled,
            // leaving all 3 favourites.
            const bool allFavourites = std::all_of(records.begin(), records.end(),
                                                   [](const LibraryItem& r) { return r.isFavorite; });
            const bool target = ! allFavourites;
            std::vector<LibraryItem> changing;
            std::copy_if(records.begin(), records.end(), std::back_inserter(changing),
                         [target](const LibraryItem& r) { return r.isFavorite != target; });
            safe->getDatabase().toggleFavorites(changing);
        }
        safe->postRefresh();
    });
    // Deletion is offered only for user packs with a folder path.
    if (origin == LibraryItemOrigin::user && folderPath.isNotEmpty())
        menu.addItem("Delete from Library", [name = packName, records, safe = SafePanel(&owner)] {
            if (safe != nullptr)
                confirmPackDelete(*safe, name, records);
        });
    menu.addSeparator();

    menu.addSubMenu("Tags", tagsSubMenu(
                                owner,
                                [records](const juce::String& tag) {
                                    // A tag is ticked only when every record has it; for an empty
                                    // pack all_of is true, so every tag shows ticked.
                                    return std::all_of(records.begin(), records.end(), [&tag](const LibraryItem& r) {
                                        return r.tags.contains(tag);
                                    });
                                },
                                [records, safe = SafePanel(&owner)](const juce::String& tag, bool ticked) {
                                    if (safe == nullptr)
                                        return;
                                    if (! records.empty())
                                    {
                                        // A ticked tag is removed from every record, and an
                                        // unticked one added to all of them.
                                        if (ticked)
                                            safe->getDatabase().removeTagFromItems(records, tag);
                                        else
                                            safe->getDatabase().addTagToItems(records, tag);
                                    }
                                    safe->postRefresh();
                                }));
    return menu;
}

void LocalPackTreeItem::showPackContextMenu()
{
    juce::StringArray texts { "Toggle Favourite", "Tags" };
    // Same test as createPackContextMenu, so the sizing texts match the menu.
    if (origin == LibraryItemOrigin::user && folderPath.isNotEmpty())
        texts.add("Delete from Library");
    showTreeMenu(owner, createPackContextMenu(), texts);
}

void LocalPackTreeItem::confirmDelete()
{
    // Deletes the records captured when the row was built.
    confirmPackDelete(owner, packName, items);
}
