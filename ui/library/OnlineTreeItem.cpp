/*
 * Implements the catalogue rows of the search results. Entry rows fetch their model list lazily
 * through the panel's catalogue client and add one child row per model; model rows only download.
 * Each reply or menu action that can arrive later holds the panel by SafePointer and the row by
 * WeakReference and checks them before use, because a rebuild can delete the row first.
 */
#include "ui/library/OnlineTreeItem.h"

#include "ui/library/BrowserRules.h"
#include "ui/library/FileManagerComponent.h"
#include "ui/library/LibraryTree.h"
#include "ui/look/Theme.h"

namespace
{
using SafePanel = juce::Component::SafePointer<FileManagerComponent>;

const char* const addToLibraryText = "Add to User Library";
} // namespace

OnlineTreeItem::OnlineTreeItem(const ToneItem& toneToShow, FileManagerComponent& ownerToUse)
    : tone(toneToShow), isModel(false), owner(ownerToUse)
{
}

OnlineTreeItem::OnlineTreeItem(const ModelItem& modelToShow, const ToneItem& toneOfModel,
                               FileManagerComponent& ownerToUse)
    : tone(toneOfModel), model(modelToShow), isModel(true), owner(ownerToUse)
{
}

OnlineTreeItem::~OnlineTreeItem() = default;

juce::String OnlineTreeItem::getUniqueName() const
{
    // Model rows are told apart by their download URL, entry rows by the numeric id.
    return isModel ? model.modelUrl : juce::String(tone.id);
}

juce::String OnlineTreeItem::getRowText() const
{
    return isModel ? model.name : BrowserRules::countedRowText(tone.title, tone.a2ModelsCount);
}

void OnlineTreeItem::paintItem(juce::Graphics& g, int width, int height)
{
    // Nothing is drawn when no width is left after the 4-pixel inset.
    if (width - 4 <= 0 || height <= 0)
        return;
    g.setColour(isSelected() ? Palette::accent : Palette::text);
    g.setFont(getThemeFont(TreeItem));
    g.drawText(getRowText(), 4, 0, width - 4, height, juce::Justification::centredLeft, true);
}

void OnlineTreeItem::requestModels(std::function<void(OnlineTreeItem&)> then)
{
    owner.catalogueClient.fetchToneModels(
        tone.id, [safe = SafePanel(&owner), row = juce::WeakReference<OnlineTreeItem>(this),
                  then = std::move(then)](std::vector<ModelItem> models) {
            // A rebuilt tree has new rows: this list belongs to none of them.
            if (safe == nullptr || row == nullptr)
                return;
            row->cachedModels = std::move(models);
            // When an opening and a double-click both asked, the second reply refreshes
            // cachedModels but adds no second set of rows. A failed reply leaves cachedModels
            // empty and adds no rows, so the next opening asks again; `then` runs in both cases.
            if (row->getNumSubItems() == 0)
                for (const auto& m : row->cachedModels)
                    row->addSubItem(new OnlineTreeItem(m, row->tone, *safe));
            if (then)
                then(*row);
        });
}

void OnlineTreeItem::itemOpennessChanged(bool isNowOpen)
{
    // Only an entry row without rows asks, and only on opening; model rows have nothing to fetch.
    if (! isNowOpen || isModel || getNumSubItems() > 0)
        return;
    requestModels([](OnlineTreeItem& row) { row.owner.updateDynamicLayout(); });
}

void OnlineTreeItem::itemClicked(const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        showContextMenu();
}

void OnlineTreeItem::beforeLoad()
{
    if (owner.onBeforeTreeLoad)
        owner.onBeforeTreeLoad();
}

void OnlineTreeItem::itemDoubleClicked(const juce::MouseEvent&)
{
    // A run in progress refuses the new one; the channel then stays as it is.
    if (isModel)
    {
        if (owner.downloadAndLoad(model, tone))
            beforeLoad();
        return;
    }
    // With the list already cached the whole entry downloads at once, without another request.
    if (! cachedModels.empty())
    {
        if (owner.downloadPackAndLoad(tone, cachedModels))
            beforeLoad();
        return;
    }

    // Opening asks for the list too; whichever reply comes first adds the
    // rows, and this one downloads the entry.
    setOpen(true);
    requestModels([](OnlineTreeItem& row) {
        row.owner.updateDynamicLayout();
        if (row.owner.downloadPackAndLoad(row.tone, row.cachedModels))
            row.beforeLoad();
    });
}

juce::PopupMenu OnlineTreeItem::createContextMenu()
{
    juce::PopupMenu menu;
    // The menu may outlive the row (a rebuild deletes rows): the action
    // holds the values it needs and the row only to add its model rows.
    menu.addItem(addToLibraryText, [safe = SafePanel(&owner), row = juce::WeakReference<OnlineTreeItem>(this),
                                    toneCopy = tone, modelCopy = model, modelRow = isModel,
                                    models = cachedModels] {
        // Once the panel is gone the choice does nothing. While the row lives it goes through
        // triggerAddToLibrary, which may still fetch the list; a deleted entry row whose list
        // never arrived adds nothing.
        if (safe == nullptr)
            return;
        if (row != nullptr)
            row->triggerAddToLibrary();
        else if (modelRow)
            safe->addOnlineItemToLibrary(toneCopy, { modelCopy });
        else if (! models.empty())
            safe->addOnlineItemToLibrary(toneCopy, models);
    });
    return menu;
}

void OnlineTreeItem::showContextMenu()
{
    // The menu is sized from the width of its only label in the menu font, plus 60 pixels of
    // margin.
    const int width = juce::roundToInt(getThemeFont(MenuItem).getStringWidthFloat(addToLibraryText)) + 60;
    owner.showMenu(createContextMenu(), nullptr, width);
}

void OnlineTreeItem::triggerAddToLibrary()
{
    if (isModel)
    {
        owner.addOnlineItemToLibrary(tone, { model });
        return;
    }
    if (! cachedModels.empty())
    {
        owner.addOnlineItemToLibrary(tone, cachedModels);
        return;
    }
    // For an entry without a cached list the list is fetched first and the add runs on whatever
    // arrives, which after a failed fetch is an empty list.
    requestModels([](OnlineTreeItem& row) { row.owner.addOnlineItemToLibrary(row.tone, row.cachedModels); });
}

std::unique_ptr<juce::TreeViewItem> makeOnlineTreeItem(const ToneItem& tone, FileManagerComponent& owner)
{
    return std::make_unique<OnlineTreeItem>(tone, owner);
}
