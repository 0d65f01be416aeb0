#pragma once

// The rows of the tree's "Online Results": one per catalogue entry, and,
// below an opened entry, one per downloadable model. Opening an entry asks
// the catalogue for its models; a double-click downloads into the user
// library's "Downloads" and loads (one model, or the whole entry); the menu
// adds to the user library. The runs themselves are the panel's.
//
// Rows go whenever the tree is rebuilt (a new page, a search, a scan), so a
// model list that arrives later reaches its row only while the row is still
// there. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

#include "ui/library/Tone3000Client.h"

class FileManagerComponent;

class OnlineTreeItem : public juce::TreeViewItem
{
public:
    // An entry's row.
    OnlineTreeItem(const ToneItem& tone, FileManagerComponent& owner);
    // A model's row below its entry.
    OnlineTreeItem(const ModelItem& model, const ToneItem& tone, FileManagerComponent& owner);
    ~OnlineTreeItem() override;

    bool mightContainSubItems() override { return ! isModel; }
    juce::String getUniqueName() const override;
    void itemOpennessChanged(bool isNowOpen) override;
    int getItemHeight() const override { return 25; }
    void paintItem(juce::Graphics&, int width, int height) override;
    void itemClicked(const juce::MouseEvent&) override;
    void itemDoubleClicked(const juce::MouseEvent&) override;

    // What the row shows: the model's name, or the entry's title with its
    // model count.
    juce::String getRowText() const;
    // The menu: "Add to User Library".
    juce::PopupMenu createContextMenu();
    void showContextMenu();
    // Adds the row's models (one, or the entry's) to the user library.
    void triggerAddToLibrary();

    const ToneItem tone;
    const ModelItem model;
    std::vector<ModelItem> cachedModels;
    const bool isModel;

private:
    // Asks for the entry's models. When they arrive and this row is still in
    // the tree: keeps them, adds the model rows unless it has rows already,
    // then runs `then` on the row.
    void requestModels(std::function<void(OnlineTreeItem&)> then);
    // The hook the slot page uses to bring a bypassed channel back.
    void beforeLoad();

    FileManagerComponent& owner;

    JUCE_DECLARE_WEAK_REFERENCEABLE(OnlineTreeItem)
    JUCE_DECLARE_NON_COPYABLE(OnlineTreeItem)
};
