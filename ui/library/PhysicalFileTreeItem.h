#pragma once

// The rows of the user library's "Downloads" folder: the folder tree read
// straight from the disk (catalogue downloads land there before any scan),
// with "Add to User Library" on every row. Sub-folders named "metadata" hold
// pictures and folder information and are not shown. Rows live until the
// panel rebuilds the tree; their menu actions hold copies and the panel
// through a safe pointer. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

class FileManagerComponent;

class PhysicalFileTreeItem : public juce::TreeViewItem
{
public:
    PhysicalFileTreeItem(const juce::File& file, FileManagerComponent& owner);

    bool mightContainSubItems() override { return isFolder; }
    juce::String getUniqueName() const override { return file.getFullPathName(); }
    int getItemHeight() const override { return 25; }
    void paintItem(juce::Graphics&, int width, int height) override;
    void itemOpennessChanged(bool isNowOpen) override;
    void itemClicked(const juce::MouseEvent&) override;
    void itemDoubleClicked(const juce::MouseEvent&) override;

    juce::String getRowText() const;
    juce::PopupMenu createContextMenu();
    void addToUserLibrary();

    // Copies a file or folder of "Downloads" into the user library's "Add",
    // loads it and reports, through the panel (the row may be gone by then).
    static void addToUserLibrary(FileManagerComponent& owner, const juce::File& file, bool isFolder);

    // The files directly in a folder whose extensions the wildcard lists, by
    // full path.
    static juce::Array<juce::File> loadableFiles(const juce::File& folder, const juce::String& wildcard);

    const int fileCount;
    const juce::File file;
    const bool isFolder;

private:
    FileManagerComponent& owner;
};
