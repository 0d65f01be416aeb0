#pragma once

// The library browser of one slot channel. The upper row always shows the
// file the channel holds (name with the folder's other files in a menu,
// previous and next, open, reveal, clear, add to library, information and
// the browser switch); below it either the file's picture or name, or, with
// the browser shown, the library tree with its search row and status line
// beside the picture.
//
// The panel never loads audio itself: it hands paths to the load callback its
// owner gave it, and the owner tells it the new file afterwards (currentFile,
// then reloadHeavyData, revealCurrentFileInTree, updateFileLabelAndImage).
// Library data comes from the processor's library database. Message thread
// only; everything posted holds a safe pointer and does nothing once the
// panel is gone.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ui/library/CatalogueDownloads.h"
#include "ui/library/LibraryFolderIndex.h"
#include "ui/library/LibraryTree.h"
#include "ui/library/MissingFileSearch.h"
#include "ui/library/Tone3000Client.h"
#include "ui/look/ButtonLooks.h"
#include "ui/look/Overlays.h"
#include "ui/panels/ModelInfoComponent.h"
#include "ui/panels/SlotBrowser.h"
#include "ui/panels/Thumbnail.h"
#include "ui/shell/AsyncChooser.h"

class KorvaneAudioProcessor;
class LibraryDatabase;

class FileManagerComponent : public SlotBrowser, public juce::FileDragAndDropTarget
{
public:
    // getPath gives the slot channel's path, load loads a path into it ("" empties
    // it), wildcard lists the loadable files ("*.nam;*.wav;*.aif;*.aiff").
    FileManagerComponent(KorvaneAudioProcessor& processor, std::function<juce::String()> getPath,
                         std::function<void(const juce::String&)> load, juce::String wildcard,
                         std::function<void(const juce::String&)> tooltip);
    ~FileManagerComponent() override;

    void mouseEnter(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    void resized() override;

    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    //==========================================================================
    // The current file

    // Hands the file to the slot when it exists and its extension is listed.
    void loadPath(const juce::File& file);
    // Hands the path to the slot later, from the message loop (tree rows).
    void loadPathAsync(const juce::String& path);
    // Empties the slot channel and the panel's view of it.
    void clearFile() override;
    // Rereads what depends on currentFile: picture, the folder's files, the
    // missing-file state and the file menu's caption.
    void reloadHeavyData() override;
    // Shows the current file as picture or as label.
    void updateFileLabelAndImage() override;
    bool isFolderImageShown() const override { return folderImageView.isVisible(); }
    // True while the current file's picture is being looked up and decoded.
    bool isLoadingPicture() const noexcept { return pictureRequest.isPending(); }
    // The status line says that the file did not load, and why.
    void showLoadFailure(const juce::String& fileName, const juce::String& reason) override;
    void setStandingLoadFailure(const juce::String& fileName, const juce::String& reason) override;
    void stepPrevious();
    void stepNext();
    juce::PopupMenu createFileMenu();

    //==========================================================================
    // The tree

    // Lays out the search row, status row and tree later (coalesced).
    void updateDynamicLayout();
    // Rebuilds the tree now, keeping what was open.
    void updateDualDatabase();
    // Opens the tree down to the current file and selects it (later). The
    // page calls it whenever it is shown, so a tree left stale by a scan is
    // rebuilt here first.
    void revealCurrentFileInTree() override;
    bool revealDBItemRecursive(juce::TreeViewItem* item, const juce::String& relativePath);
    bool revealPhysicalItemRecursive(juce::TreeViewItem* item, const juce::File& file);
    static void collapseAllRecursive(juce::TreeViewItem* item);

    // The tree is built when the browser's page is first shown, and a
    // library scan rebuilds the tree of the browser in view at once and the
    // others when their pages are shown next (the pages of the other slot
    // channels are hidden, not gone).
    void setShowing(bool pageIsShowing) override;
    bool isInView() const noexcept { return pageShowing; }
    bool isTreeStale() const noexcept { return treeStale; }

    //==========================================================================
    // Search, filters and tags

    void performSearch();
    void clearSearch();
    juce::PopupMenu createGearMenu(juce::StringArray& entries);
    void gearMenuChosen(int result, const juce::StringArray& entries);
    juce::PopupMenu createTagMenu();
    void tagMenuChosen(int result);
    juce::PopupMenu createTagManagementMenu();
    void showTagManagementMenu();
    void startCreateTag();
    void startRenameTag(const juce::String& oldTag);
    void startDeleteTag(const juce::String& tag);
    // The refresh after a change of the library's data: the tree is rebuilt
    // and the filter buttons read their filters again (posted).
    void postRefresh();
    // Shows the refusal of a tag name, or nothing for a valid one; true when
    // refused.
    bool refuseInvalidTagName(const juce::String& name);

    //==========================================================================
    // The user library and the model information view

    // The add button: asks, then imports the current file.
    void confirmAddToLibrary();
    // Copies the current file with its picture and folder information into
    // the user library's "Add", loads the copy and reports; never overwrites.
    void importCurrentFileToLibrary();
    // The information button: shows the view over the picture and reads it.
    void setInfoVisible(bool visible);

    //==========================================================================
    // Missing-file recovery: Locate, Search and Search All ask for a file or
    // folder first; the searches then run on worker threads behind the
    // progress overlay, whose Cancel stops them.
    void triggerLocate();
    void triggerLocalSearch();
    void triggerGlobalSearch();
    void startLocalSearch(const juce::File& folder);
    void startGlobalSearch(const juce::File& folder);
    void cancelLocalSearch();
    void cancelGlobalSearch();
    // Where the three dialogs start: the user library, else the home folder.
    juce::File searchStartFolder() const;

    //==========================================================================
    // The online catalogue

    // Asks the catalogue for page currentPage of searchText with gearFilter;
    // the reply replaces onlineResults and the page controls' state.
    void performOnlineSearch();

    // Download runs started from the online rows. Each returns true when a
    // run started (the progress overlay then shows until it ends); false
    // while a run is in progress, for an empty model list or without a user
    // library folder.
    bool downloadAndLoad(const ModelItem& model, const ToneItem& tone);
    bool downloadPackAndLoad(const ToneItem& tone, const std::vector<ModelItem>& models);
    bool addOnlineItemToLibrary(const ToneItem& tone, const std::vector<ModelItem>& models);

    //==========================================================================
    // Library access

    LibraryDatabase& getDatabase() const;
    // The database's folders as the tree in view reads them: made once per
    // rebuild of the tree.
    const LibraryFolderIndex& getFolderIndex();
    juce::File getFactoryLibraryFolder() const;
    juce::File getUserLibraryFolder() const;
    juce::File getDownloadsFolder() const { return getUserLibraryFolder().getChildFile("Downloads"); }
    // Where the library database's record of an origin lies on disk.
    juce::File resolve(LibraryItemOrigin origin, const juce::String& relativePath) const;
    // Where removed library files go (the desktop's trash); tests point it
    // elsewhere.
    juce::File trashFolder;

    // Shows a menu below a component of the panel with the browser's look,
    // inside the panel (or, for the filter menus, inside the panel's parent).
    void showMenu(juce::PopupMenu menu, juce::Component* target, int minimumWidth,
                  std::function<void(int)> onResult = {}, bool insideParent = false);

    // The widest row's reckoning: the width of a text in the tree-row font.
    float treeTextWidth(const juce::String& text);

    //==========================================================================
    // Members the tree and the owner use

    std::function<void(const juce::String&)> onTooltip;
    std::function<juce::String()> getPath;
    std::function<void(const juce::String&)> onLoad;
    juce::String fileWildcard;
    KorvaneAudioProcessor& processor;

    juce::StringArray folderFiles;
    int folderIndex = -1;
    bool missingFile = false;
    bool hasFolderImage = false;
    bool isDragOver = false;
    bool browserVisible = false;

    juce::Image folderImage;
    juce::Image scaledFolderImage;
    juce::Rectangle<int> cachedImageArea;
    int pictureScalings = 0; // how often the picture was scaled, for tests
    // The picture on its way; reloading the file or closing the panel stops it.
    Thumbnail::Request pictureRequest;

    juce::String searchText, tagFilter, gearFilter;
    int currentPage = 1, totalPages = 1;
    std::vector<ToneItem> onlineResults;

    juce::Rectangle<int> labelArea, browserFrame, pictureFrame;

    fileManagerButtonsLnF buttonsLnF;
    FileTreeLnF treeLnF;

    juce::TextButton libraryButton, addToLibButton, infoButton, openButton, revealButton, clearButton, prevButton,
        fileMenuButton, nextButton;
    juce::TextButton searchMissingButton, locateMissingButton, searchAllButton;
    juce::Label dropHintLabel;
    juce::Label currentFileLabel;
    juce::ImageComponent folderImageView;

    juce::TextEditor searchBox;
    juce::TextButton clearSearchButton, onlineButton, gearFilterButton, tagFilterButton;
    juce::TextButton prevPageButton, nextPageButton;
    juce::Label pageLabel, totalPagesLabel;
    juce::Label statusLabel;

    juce::Viewport treeViewport;
    NavigableTreeView tree;
    // The tree's root; the panel owns it (the view does not).
    std::unique_ptr<DualRootItem> rootItem;

    // The model information view over the picture area.
    ModelInfoComponent modelInfo;
    bool infoVisible = false;

    // The dialog of the three recovery flows (a new one replaces the last)
    // and the searches.
    AsyncChooser searchChooser;
    RecursiveSearchWorkerPtr localSearchWorker;
    GlobalSearchWorkerPtr globalSearchWorker;

    Tone3000Client catalogueClient;
    ProgressOverlay progressOverlay;
    AlertOverlay alertOverlay;
    // Destroyed before the client and the overlays it drives.
    CatalogueDownloads catalogueDownloads { catalogueClient, [this] { return getUserLibraryFolder(); } };

private:
    class LibraryValueListener : public juce::Value::Listener
    {
    public:
        explicit LibraryValueListener(FileManagerComponent& o) : owner(o) {}
        void valueChanged(juce::Value& value) override;

    private:
        FileManagerComponent& owner;
    };

    // Ends a status text's while.
    class StatusClearer : public juce::Timer
    {
    public:
        void timerCallback() override;
        std::function<void()> onCleared;
    };

    void setUpButton(juce::TextButton& button, const juce::String& text, const juce::String& id,
                     const juce::String& tooltip);
    void setBrowserVisible(bool visible);
    void layOutBrowser();
    void onSettingsNotice();
    void openFileDialog();
    void showFileMenu();
    void showGearMenu();
    void showTagMenu();
    void pageLabelEdited();
    void setStatus(const juce::String& text);
    // Where the status line sits and whether it shows: in the browser, or,
    // while the browser is hidden, over the label area's bottom while it
    // has a text.
    void placeStatusLine();
    void setUpCatalogue();
    void showOnlinePage(std::vector<ToneItem> tones, int pageCount);
    void showDownloadProgress(const CatalogueDownloads::Progress& progress);
    void downloadRunFinished(const CatalogueDownloads::Outcome& outcome);
    bool showDownloadRun(bool started);
    void scalePictureFor(juce::Rectangle<int> area);
    void showSearchProgress(const juce::String& message, std::function<void()> onCancel);
    void hideSearchProgress();
    void localSearchFinished(const juce::File& found);
    void globalSearchFinished(const GlobalSearchWorker::Index& index);
    void stopSearches();
    int widestTreeRow();
    void visitRows(juce::TreeViewItem& item, int depth, int& widest);

    LibraryValueListener libraryValueListener { *this };
    StatusClearer statusClearer;
    // What the status line says when no other report shows: a failure that
    // stands for the channel, or nothing.
    juce::String standingStatus;
    std::shared_ptr<juce::FileChooser> openChooser;
    int eventBusSubscriptionId = -1;
    bool pageShowing = false;
    bool treeStale = false;
    bool layoutPending = false;
    // Numbers the online searches: only the reply to the latest one is shown.
    int onlineSearchSerial = 0;
    std::map<juce::String, float> textWidths;
    std::shared_ptr<const LibraryFolderIndex> libraryIndex;

    JUCE_DECLARE_WEAK_REFERENCEABLE(FileManagerComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FileManagerComponent)
};
