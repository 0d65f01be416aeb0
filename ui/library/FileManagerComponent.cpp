/*
 * A library panel for one processor slot. An upper row of buttons loads, steps through, clears or
 * reveals the slot's current file, and a browser below shows a tree of the factory, user and
 * download libraries, with local or online search, gear and tag filters, and paging. Every load
 * passes through loadPath, which checks the file and hands its path to onLoad; reloadHeavyData
 * then rebuilds the folder list, the file menu caption and the picture lookup. The tree is rebuilt
 * lazily by updateDualDatabase, with treeStale marking a rebuild that waits until the browser
 * shows in view. Missing-file searches run on worker threads, and their results, like every queued
 * call here, come back through SafePointer callbacks that do nothing once the panel is gone.
 */
#include "ui/library/FileManagerComponent.h"

#include <algorithm>

#include "engine/PluginProcessor.h"
#include "state/ExternalInput.h"
#include "state/GlobalEventBus.h"
#include "state/LibraryDatabase.h"
#include "ui/library/BrowserRules.h"
#include "ui/library/LibraryFileOps.h"
#include "ui/library/LibraryImport.h"
#include "ui/library/OnlineTreeItem.h"
#include "ui/library/PhysicalFileTreeItem.h"
#include "ui/look/Theme.h"
#include "ui/panels/Thumbnail.h"
#include "ui/shell/DesktopHelper.h"

namespace
{
// A slot's recorded path as a file; a path that is not absolute names none.
juce::File fileOfPath(const juce::String& path)
{
    // An empty or relative path becomes juce::File(), whose name is empty, so callers treat the
    // slot as holding no file.
    return juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File();
}

void runOnMessageThread(std::function<void()> work)
{
    // Work is run at once on the message thread; from any other thread it is queued there, so
    // components are only touched on the message thread.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        work();
    else
        juce::MessageManager::callAsync(std::move(work));
}
} // namespace

//==============================================================================
void FileManagerComponent::LibraryValueListener::valueChanged(juce::Value& value)
{
    // The change is applied later on the message thread. The SafePointer drops it if the panel was
    // deleted in the meantime.
    const bool visible = static_cast<bool>(value.getValue());
    juce::MessageManager::callAsync([safe = juce::Component::SafePointer<FileManagerComponent>(&owner), visible] {
        if (safe != nullptr)
            safe->setBrowserVisible(visible);
    });
}

void FileManagerComponent::StatusClearer::timerCallback()
{
    // The timer is stopped first, so it fires once for each setStatus; onCleared then restores the
    // standing failure text.
    stopTimer();
    if (onCleared)
        onCleared();
}

//==============================================================================
FileManagerComponent::FileManagerComponent(KorvaneAudioProcessor& processorToUse,
                                           std::function<juce::String()> getPathFunction,
                                           std::function<void(const juce::String&)> load, juce::String wildcard,
                                           std::function<void(const juce::String&)> tooltip)
    : onTooltip(std::move(tooltip)),
      getPath(std::move(getPathFunction)),
      onLoad(std::move(load)),
      fileWildcard(std::move(wildcard)),
      processor(processorToUse)
{
    trashFolder = LibraryFileOps::homeTrashFolder();
    tree.setWantsKeyboardFocus(true);

    progressOverlay.setOpaque(false);
    progressOverlay.setAlwaysOnTop(true);
    // Status reports from the catalogue client go to the same transient line as load reports.
    catalogueClient.onStatusUpdate = [this](const juce::String& text) { setStatus(text); };
    setUpCatalogue();

    if (getPath)
    {
        // Only an absolute path becomes currentFile. Nothing else is read from disk for it here.
        const auto path = getPath();
        if (path.isNotEmpty() && juce::File::isAbsolutePath(path))
            currentFile = juce::File(path);
    }

    // The upper row.
    setUpButton(libraryButton, "L", "libraryButton", "Show library browser.");
    libraryButton.setClickingTogglesState(true);
    // The toggle state is bound to the processor's shared value further down, so this handler only
    // stores the choice in the settings. Showing and hiding go through the value listener.
    libraryButton.onClick = [this] {
        browserVisible = libraryButton.getToggleState();
        auto& settings = processor.getSettings();
        settings.setValue("libraryBrowserVisible", browserVisible);
        settings.saveIfNeeded();
    };
    setUpButton(addToLibButton, "+", "addToLibButton", "Add current file to User Library");
    addToLibButton.onClick = [this] { confirmAddToLibrary(); };
    setUpButton(infoButton, "i", "infoButton", "Show extended model/IR info.");
    infoButton.setClickingTogglesState(true);
    // The info view follows the toggle state; setInfoVisible loads the current file's info when it
    // opens.
    infoButton.onClick = [this] { setInfoVisible(infoButton.getToggleState()); };
    setUpButton(openButton, "O", "openButton", "Choose a file to load.");
    openButton.onClick = [this] { openFileDialog(); };
    setUpButton(revealButton, "R", "revealButton", "Show current file in system file manager.");
    revealButton.onClick = [this] {
        if (currentFile.exists())
            DesktopHelper::revealFile(currentFile);
    };
    setUpButton(clearButton, "X", "clearButton", "Clear file.");
    clearButton.onClick = [this] { clearFile(); };
    setUpButton(prevButton, "<", "prevButton", "Previous file in folder.");
    prevButton.onClick = [this] { stepPrevious(); };
    setUpButton(fileMenuButton, "(empty)", "popupMenu",
                "Show currently loaded file and select other files in same folder");
    fileMenuButton.onClick = [this] { showFileMenu(); };
    setUpButton(nextButton, ">", "nextButton", "Next file in folder.");
    nextButton.onClick = [this] { stepNext(); };

    // Missing-file recovery, shown only while the slot's file is missing.
    setUpButton(searchMissingButton, "Search", "searchMissingButton", "Search for this file recursively in a folder");
    searchMissingButton.onClick = [this] { triggerLocalSearch(); };
    setUpButton(locateMissingButton, "Locate", "locateMissingButton", "Manually locate this file");
    locateMissingButton.onClick = [this] { triggerLocate(); };
    setUpButton(searchAllButton, "Search All", "searchAllButton",
                "Scan a folder to find ALL missing files for this plugin instance.");
    searchAllButton.onClick = [this] { triggerGlobalSearch(); };
    // These stay hidden until resized finds that missingFile is set.
    for (auto* b : { &searchMissingButton, &locateMissingButton, &searchAllButton })
        b->setVisible(false);

    // The current file's label and picture.
    currentFileLabel.setJustificationType(juce::Justification::centred);
    currentFileLabel.setFont(juce::Font(14.0f));
    currentFileLabel.setColour(juce::Label::textColourId, Palette::text);
    addAndMakeVisible(currentFileLabel);
    // The picture lets clicks pass through. Both it and the drop hint forward mouse events to this
    // panel, so mouseEnter can report their tooltip.
    folderImageView.setInterceptsMouseClicks(false, false);
    folderImageView.setTooltip("Drag and drop...");
    addChildComponent(folderImageView);
    dropHintLabel.setTooltip("Drag and drop...");
    dropHintLabel.setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    addAndMakeVisible(dropHintLabel);
    // Listening on children sends their mouse entry to mouseEnter for tooltips and their clicks to
    // mouseDown.
    dropHintLabel.addMouseListener(this, true);
    folderImageView.addMouseListener(this, true);
    addChildComponent(modelInfo);

    // The search row.
    searchBox.setTextToShowWhenEmpty("Search...", juce::Colours::grey);
    searchBox.setFont(getThemeFont(FileName));
    searchBox.setColour(juce::TextEditor::textColourId, Palette::text);
    searchBox.setColour(juce::TextEditor::highlightedTextColourId, Palette::window);
    searchBox.setColour(juce::TextEditor::highlightColourId, Palette::accent);
    searchBox.setColour(juce::CaretComponent::caretColourId, Palette::accent);
    searchBox.setTooltip("Enter a text to search in your local library or online");
    searchBox.setLookAndFeel(&buttonsLnF);
    searchBox.onReturnKey = [this] { performSearch(); };
    addAndMakeVisible(searchBox);
    searchBox.addMouseListener(this, true);

    setUpButton(clearSearchButton, "X", "clearButton", "Cleans all results, search box and filters.");
    clearSearchButton.onClick = [this] { clearSearch(); };
    setUpButton(onlineButton, "Online", "onlineButton",
                "Enables online search in Tone3000. You need your own API key. You can get it in your tone3000 "
                "acconut's settings (bottom of page). Copy and paste it in Korvane preferences.");
    onlineButton.setClickingTogglesState(true);
    // Toggling online mode runs the search again, so the results switch between local and online
    // at once.
    onlineButton.onClick = [this] { performSearch(); };
    setUpButton(gearFilterButton, "All Gear Types", "popupMenu", "Filter by gear type");
    gearFilterButton.onClick = [this] { showGearMenu(); };
    setUpButton(tagFilterButton, "All Tags", "popupMenu",
                "Filter by tag. Here you can also access the Global Tags Manager in order to create, rename or "
                "delete existing tags. Right click any file inside the library to add or remove a tag from it.");
    tagFilterButton.onClick = [this] { showTagMenu(); };

    setUpButton(prevPageButton, "<", {}, "Previous Page");
    // Paging stays within 1..totalPages and asks the catalogue again for the new page.
    prevPageButton.onClick = [this] {
        if (currentPage > 1)
        {
            --currentPage;
            performOnlineSearch();
        }
    };
    setUpButton(nextPageButton, ">", {}, "Next Page");
    nextPageButton.onClick = [this] {
        if (currentPage < totalPages)
        {
            ++currentPage;
            performOnlineSearch();
        }
    };
    pageLabel.setText("1", juce::dontSendNotification);
    // An edit goes through pageLabelEdited, which puts the current page back when the text is not
    // a usable page.
    pageLabel.setEditable(true, false, false);
    pageLabel.setJustificationType(juce::Justification::centred);
    pageLabel.setFont(getThemeFont(Body));
    pageLabel.setColour(juce::Label::textColourId, Palette::text);
    pageLabel.setColour(juce::Label::textWhenEditingColourId, Palette::text);
    pageLabel.setColour(juce::TextEditor::textColourId, Palette::text);
    pageLabel.setColour(juce::TextEditor::backgroundColourId, Palette::window);
    pageLabel.setTooltip("Click to jump to a specific page");
    pageLabel.onTextChange = [this] { pageLabelEdited(); };
    addChildComponent(pageLabel);
    pageLabel.addMouseListener(this, true);
    totalPagesLabel.setText("/ 1", juce::dontSendNotification);
    totalPagesLabel.setJustificationType(juce::Justification::centredLeft);
    totalPagesLabel.setFont(getThemeFont(Body));
    totalPagesLabel.setColour(juce::Label::textColourId, Palette::text);
    addChildComponent(totalPagesLabel);
    for (auto* b : { &prevPageButton, &nextPageButton })
        b->setVisible(false);

    statusLabel.setColour(juce::Label::textColourId, Palette::accent);
    statusLabel.setFont(getThemeFont(FileName));
    statusLabel.setJustificationType(juce::Justification::centredLeft);
    statusLabel.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(statusLabel);
    // When a transient report times out, the line shows the standing failure text again, which may
    // be empty.
    statusClearer.onCleared = [this] {
        statusLabel.setText(standingStatus, juce::dontSendNotification);
        placeStatusLine();
    };

    // Settings and library notices from every instance.
    eventBusSubscriptionId = GlobalEventBus::getInstance().subscribe(
        [safe = juce::Component::SafePointer<FileManagerComponent>(this)] {
            runOnMessageThread([safe] {
                if (safe != nullptr)
                    safe->onSettingsNotice();
            });
        });
    catalogueClient.reloadFromSettings(processor.getSettings());

    // The tree.
    treeViewport.setViewedComponent(&tree, false);
    // The vertical bar is hidden but vertical scrolling is still allowed; the horizontal bar shows
    // because the tree can be wider than the viewport.
    treeViewport.setScrollBarsShown(false, true, false, true);
    treeViewport.setLookAndFeel(&treeLnF);
    tree.setLookAndFeel(&treeLnF);
    tree.setIndentSize(BrowserRules::treeIndent);
    tree.setColour(juce::TreeView::backgroundColourId, Palette::panel);
    tree.setColour(juce::TreeView::selectedItemBackgroundColourId, juce::Colours::transparentBlack);
    tree.setColour(juce::TreeView::linesColourId, juce::Colours::transparentBlack);
    tree.setOpaque(true);
    addAndMakeVisible(treeViewport);
    // The tree is built when the browser first comes into view: an editor
    // opens ten slot pages, and only one of them shows.
    treeStale = true;

    // The browser's visibility is shared by every panel of the instance.
    auto& visibleValue = processor.getLibraryBrowserVisibleValue();
    // Binding the toggle to the shared value makes every panel's library button follow one state.
    // The listener applies changes asynchronously, so the direct call below applies the starting
    // state now.
    libraryButton.getToggleStateValue().referTo(visibleValue);
    visibleValue.addListener(&libraryValueListener);
    setBrowserVisible(static_cast<bool>(visibleValue.getValue()));

    addChildComponent(progressOverlay);
    addChildComponent(alertOverlay);
    alertOverlay.firstButton.setLookAndFeel(&buttonsLnF);
    alertOverlay.secondButton.setLookAndFeel(&buttonsLnF);

    // This queues the first inner layout; it runs once the message loop is reached.
    updateDynamicLayout();
}

FileManagerComponent::~FileManagerComponent()
{
    // Search threads are stopped first, because their result callbacks reach back into this panel.
    // The bus subscription and the value listener go next, so no late notice arrives during
    // teardown.
    stopSearches();
    if (eventBusSubscriptionId != -1)
        GlobalEventBus::getInstance().unsubscribe(eventBusSubscriptionId);
    processor.getLibraryBrowserVisibleValue().removeListener(&libraryValueListener);
    statusClearer.stopTimer();

    // Every child is reset to the default look. The tree and the alert's two buttons are not
    // direct children, so they are reset by name.
    for (auto* child : getChildren())
        child->setLookAndFeel(nullptr);
    tree.setLookAndFeel(nullptr);
    alertOverlay.firstButton.setLookAndFeel(nullptr);
    alertOverlay.secondButton.setLookAndFeel(nullptr);

    // The view does not own its root: take it away first, then delete it.
    tree.setRoot(nullptr);
    rootItem.reset();
}

void FileManagerComponent::setUpButton(juce::TextButton& button, const juce::String& text, const juce::String& id,
                                       const juce::String& tooltip)
{
    // Several buttons share an ID, such as "popupMenu". The mouse listener lets each button's
    // tooltip reach onTooltip.
    button.setButtonText(text);
    button.setComponentID(id);
    button.setTooltip(tooltip);
    button.setLookAndFeel(&buttonsLnF);
    addAndMakeVisible(button);
    button.addMouseListener(this, true);
}

//==============================================================================
LibraryDatabase& FileManagerComponent::getDatabase() const
{
    return processor.getLibraryDatabase();
}

const LibraryFolderIndex& FileManagerComponent::getFolderIndex()
{
    // The index is built on first use and kept until updateDualDatabase resets it, so each tree
    // rebuild reads a fresh index.
    if (libraryIndex == nullptr)
        libraryIndex = LibraryFolderIndex::build(getDatabase());
    return *libraryIndex;
}

juce::File FileManagerComponent::getFactoryLibraryFolder() const
{
    auto& db = getDatabase();
    // The folder is copied out under the database's read lock, so the caller never reads it while
    // the lock is held for writing.
    const juce::ScopedReadLock lock(db.itemsLock);
    return db.factoryLibraryFolder;
}

juce::File FileManagerComponent::getUserLibraryFolder() const
{
    auto& db = getDatabase();
    const juce::ScopedReadLock lock(db.itemsLock);
    return db.userLibraryFolder;
}

juce::File FileManagerComponent::resolve(LibraryItemOrigin origin, const juce::String& relativePath) const
{
    // Downloads map to the user library folder. Favorites have no folder and give juce::File().
    // Example: user origin with "Pack/a.nam" gives that path below the user library folder.
    switch (origin)
    {
        case LibraryItemOrigin::factory: return getFactoryLibraryFolder().getChildFile(relativePath);
        case LibraryItemOrigin::user:
        case LibraryItemOrigin::downloads: return getUserLibraryFolder().getChildFile(relativePath);
        case LibraryItemOrigin::favorites: break;
    }
    return {};
}

//==============================================================================
void FileManagerComponent::mouseEnter(const juce::MouseEvent& e)
{
    if (! onTooltip)
        return;
    // Only components that give a tooltip are reported; the text may be empty.
    if (auto* client = dynamic_cast<juce::TooltipClient*>(e.eventComponent))
        onTooltip(client->getTooltip());
}

void FileManagerComponent::mouseDown(const juce::MouseEvent& e)
{
    // A click can land on a component inside an editor, so the nearest TextEditor parent is used.
    // Focus is grabbed now and once more 200 ms later; the SafePointer skips the second grab if
    // the editor was deleted.
    auto* editor = dynamic_cast<juce::TextEditor*>(e.eventComponent);
    if (editor == nullptr && e.eventComponent != nullptr)
        editor = e.eventComponent->findParentComponentOfClass<juce::TextEditor>();
    if (editor == nullptr)
        return;
    editor->grabKeyboardFocus();
    juce::Timer::callAfterDelay(200, [safe = juce::Component::SafePointer<juce::TextEditor>(editor)] {
        if (safe != nullptr)
            safe->grabKeyboardFocus();
    });
}

void FileManagerComponent::paint(juce::Graphics& g)
{
    // The drag highlight fills the whole panel even while the browser is hidden. Frames are drawn
    // only while it shows, and a frame of zero size is skipped.
    if (isDragOver)
        g.fillAll(Palette::accent);
    if (! browserVisible)
        return;
    g.setColour(Palette::window);
    for (const auto& frame : { browserFrame, pictureFrame })
        if (frame.getWidth() > 0 && frame.getHeight() > 0)
            g.drawRoundedRectangle(frame.toFloat(), 7.0f, 2.0f);
}

void FileManagerComponent::resized()
{
    // The order must follow BrowserRules::UpperRowButton, because i is cast to that enumeration to
    // fetch each button's bounds. numUpperRowButtons must not exceed the nine entries listed here.
    juce::TextButton* row[] = { &libraryButton, &addToLibButton, &infoButton, &openButton,  &revealButton,
                                &clearButton,   &prevButton,     &fileMenuButton, &nextButton };
    for (int i = 0; i < BrowserRules::numUpperRowButtons; ++i)
        row[i]->setBounds(BrowserRules::upperRowBounds(static_cast<BrowserRules::UpperRowButton>(i)));
    // These are raised so they draw above any sibling that shares their area.
    prevButton.toFront(false);
    nextButton.toFront(false);

    // The frames depend on browserVisible, so setBrowserVisible calls resized after changing it.
    const auto f = BrowserRules::frames(getWidth(), getHeight(), browserVisible);
    browserFrame = f.browserFrame;
    pictureFrame = f.pictureFrame;
    labelArea = f.labelArea;
    dropHintLabel.setBounds(labelArea);
    modelInfo.setBounds(BrowserRules::infoArea(labelArea));
    progressOverlay.setBounds(getLocalBounds());
    if (progressOverlay.isVisible())
        progressOverlay.toFront(false);

    // The label and picture are placed before the recovery buttons. updateFileLabelAndImage queues
    // another resized when the buttons' visibility lags behind missingFile.
    updateFileLabelAndImage();
    updateDynamicLayout();

    const auto recovery = BrowserRules::recoveryButtonBounds(labelArea);
    juce::TextButton* recoveryButtons[] = { &searchMissingButton, &locateMissingButton, &searchAllButton };
    for (int i = 0; i < 3; ++i)
    {
        // The buttons get bounds only while visible and are raised above the info view.
        recoveryButtons[i]->setVisible(missingFile);
        if (missingFile)
        {
            recoveryButtons[i]->setBounds(recovery[(size_t) i]);
            recoveryButtons[i]->toFront(false);
        }
    }

    progressOverlay.setBounds(getLocalBounds());
    if (progressOverlay.isVisible())
        progressOverlay.toFront(false);
    // The alert overlay covers the whole panel and stays in front while it shows.
    alertOverlay.setBounds(getLocalBounds());
    if (alertOverlay.isVisible())
        alertOverlay.toFront(false);
    placeStatusLine();
}

//==============================================================================
bool FileManagerComponent::isInterestedInFileDrag(const juce::StringArray&)
{
    // Every drag is accepted; the files are filtered when they are dropped.
    return true;
}

void FileManagerComponent::fileDragEnter(const juce::StringArray&, int, int)
{
    isDragOver = true;
    repaint();
}

void FileManagerComponent::fileDragExit(const juce::StringArray&)
{
    isDragOver = false;
    repaint();
}

void FileManagerComponent::filesDropped(const juce::StringArray& files, int, int)
{
    // Only the first dropped path is used. loadPath refuses anything that is not an existing file
    // with a listed extension.
    if (! files.isEmpty() && juce::File::isAbsolutePath(files[0]))
        loadPath(juce::File(files[0]));
    isDragOver = false;
    repaint();
}

//==============================================================================
void FileManagerComponent::loadPath(const juce::File& file)
{
    // Every load passes this check: a missing file, or one whose extension the wildcard does not
    // list, is ignored without any notice. currentFile is not set here.
    if (! file.existsAsFile() || ! BrowserRules::hasListedExtension(file, fileWildcard))
        return;
    if (onLoad)
        onLoad(file.getFullPathName());
}

void FileManagerComponent::loadPathAsync(const juce::String& path)
{
    // Unlike loadPath, this checks neither that the file exists nor its extension; only an empty
    // path is skipped. The callback runs later on the message thread, and only if the panel still
    // exists.
    if (path.isEmpty())
        return;
    juce::MessageManager::callAsync([safe = juce::Component::SafePointer<FileManagerComponent>(this), path] {
        if (safe != nullptr && safe->onLoad)
            safe->onLoad(path);
    });
}

void FileManagerComponent::clearFile()
{
    // An empty path is reported through onLoad. reloadHeavyData then finds no file and an empty
    // path, so missingFile stays false, and any selected tree row is deselected.
    currentFile = juce::File();
    fileMenuButton.setButtonText("(empty)");
    folderFiles.clear();
    folderIndex = -1;
    if (onLoad)
        onLoad({});
    reloadHeavyData();
    if (auto* selected = tree.getSelectedItem(0))
        selected->setSelected(false, true);
}

void FileManagerComponent::reloadHeavyData()
{
    // The lookup still running for the previous file is cancelled, so a late result cannot bring
    // back the old picture.
    pictureRequest.cancel();
    hasFolderImage = false;
    folderImage = {};
    folderFiles.clear();
    missingFile = false;
    cachedImageArea = {};

    if (currentFile.existsAsFile())
    {
        const auto folder = currentFile.getParentDirectory();
        // Pictures come from downloads too: looked up and decoded off the
        // message thread within the decoder's limits; the name shows until then.
        pictureRequest.start([file = currentFile] { return Thumbnail::findFolderPicture(file); },
                             [safe = juce::Component::SafePointer<FileManagerComponent>(this)](juce::Image image) {
                                 // An invalid image leaves the file name showing.
                                 if (safe == nullptr || ! image.isValid())
                                     return;
                                 safe->folderImage = image;
                                 safe->hasFolderImage = true;
                                 safe->updateFileLabelAndImage();
                             });

        // The view reads only while it shows; showing it reads it afresh.
        if (infoVisible)
            modelInfo.loadInfo(currentFile);

        juce::Array<juce::File> loadable;
        // Only files the wildcard lists are kept, sorted by full path so previous and next step in
        // a fixed order. The comparison is case-sensitive, so "B.nam" sorts before "a.nam".
        for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles))
            if (BrowserRules::hasListedExtension(entry.getFile(), fileWildcard))
                loadable.add(entry.getFile());
        std::sort(loadable.begin(), loadable.end(), [](const juce::File& a, const juce::File& b) {
            return a.getFullPathName().compare(b.getFullPathName()) < 0;
        });
        for (const auto& f : loadable)
            folderFiles.add(f.getFileName());
    }
    else
    {
        if (infoVisible)
            modelInfo.loadInfo({});
        // A path that is not empty but whose file is gone marks the slot missing, which shows the
        // recovery buttons. An empty path means no file at all.
        missingFile = currentFile.getFullPathName().isNotEmpty();
    }

    // The name is matched with case. A file that is not in the list gives -1, which blocks
    // stepping and changes the menu caption.
    folderIndex = folderFiles.indexOf(currentFile.getFileName(), false);
    if (currentFile.getFullPathName().isEmpty())
        folderIndex = -1;
    fileMenuButton.setButtonText(BrowserRules::fileMenuCaption(folderIndex >= 0, currentFile));
}

void FileManagerComponent::stepPrevious()
{
    // The index moves first; then the neighbouring name is joined to the current file's folder and
    // passed to loadPath.
    if (! BrowserRules::canStepPrevious(folderIndex))
        return;
    --folderIndex;
    loadPath(currentFile.getParentDirectory().getChildFile(folderFiles[folderIndex]));
}

void FileManagerComponent::stepNext()
{
    if (! BrowserRules::canStepNext(folderIndex, folderFiles.size()))
        return;
    ++folderIndex;
    loadPath(currentFile.getParentDirectory().getChildFile(folderFiles[folderIndex]));
}

juce::PopupMenu FileManagerComponent::createFileMenu()
{
    juce::PopupMenu menu;
    for (int i = 0; i < folderFiles.size(); ++i)
        menu.addItem(i + 1, folderFiles[i], true, i == folderIndex);
    return menu;
}

void FileManagerComponent::showFileMenu()
{
    const auto folder = currentFile.getParentDirectory();
    // The folder and the list are copied into the callback, so a choice still loads from the
    // folder the menu showed. Ids start at 1: id 3 loads files[2].
    const auto files = folderFiles;
    showMenu(createFileMenu(), &fileMenuButton, fileMenuButton.getWidth(), [this, folder, files](int result) {
        if (result >= 1 && result <= files.size())
            loadPath(folder.getChildFile(files[result - 1]));
    });
}

void FileManagerComponent::openFileDialog()
{
    // The dialog opens in the folder of the slot's recorded file when that file exists, and in the
    // home folder otherwise.
    const auto path = getPath ? getPath() : juce::String();
    const auto current = juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File();
    const auto start = current.existsAsFile() ? current.getParentDirectory()
                                              : juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    // The chooser is kept in a member, so it stays alive while the asynchronous dialog is open.
    openChooser = std::make_shared<juce::FileChooser>("Choose file", start, fileWildcard, true, false, nullptr);
    openChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                             [safe = juce::Component::SafePointer<FileManagerComponent>(this)](
                                 const juce::FileChooser& chooser) {
                                 const auto file = chooser.getResult();
                                 if (safe == nullptr || file == juce::File())
                                     return;
                                 safe->loadPath(file);
                                 if (auto* selected = safe->tree.getSelectedItem(0))
                                     selected->setSelected(false, true);
                             });
}

//==============================================================================
void FileManagerComponent::confirmAddToLibrary()
{
    if (! currentFile.existsAsFile())
    {
        alertOverlay.show("Empty", "No file loaded to add.", "OK");
        return;
    }
    // The import runs only when "Add" is pressed and the panel still exists; "Cancel" does
    // nothing.
    alertOverlay.show(
        "Add to Library", "Copy '" + currentFile.getFileName() + "' to your User Library?", "Add",
        [safe = juce::Component::SafePointer<FileManagerComponent>(this)] {
            if (safe != nullptr)
                safe->importCurrentFileToLibrary();
        },
        "Cancel", [] {});
}

void FileManagerComponent::importCurrentFileToLibrary()
{
    if (! currentFile.existsAsFile())
    {
        alertOverlay.show("Error", "No active file to add.", "OK");
        return;
    }
    using LibraryImport::Status;
    // Each failure status shows its own alert and returns. Only added goes on to request a scan,
    // load the copy if it exists and report the pack.
    const auto outcome = LibraryImport::importFile(currentFile, getUserLibraryFolder());
    switch (outcome.status)
    {
        case Status::added: break;
        case Status::noFile: alertOverlay.show("Error", "No active file to add.", "OK"); return;
        case Status::exists:
            alertOverlay.show("Exists", "File already exists in '" + outcome.packName + "'", "OK");
            return;
        case Status::noLibrary:
        case Status::copyFailed: alertOverlay.show("Error", "Could not copy file.", "OK"); return;
    }

    getDatabase().requestScan();
    if (outcome.copy.existsAsFile())
        loadPath(outcome.copy);
    alertOverlay.show("Success", "Added to library pack: " + outcome.packName, "OK");
}

void FileManagerComponent::setInfoVisible(bool visible)
{
    // The info view reads the file only when it is shown. Recovery buttons and overlays are raised
    // again afterwards, so the info view does not cover them.
    infoVisible = visible;
    modelInfo.setVisible(visible);
    if (visible)
    {
        modelInfo.toFront(false);
        modelInfo.loadInfo(currentFile);
        for (auto* b : { &searchMissingButton, &locateMissingButton, &searchAllButton })
            if (b->isVisible())
                b->toFront(false);
    }
    if (progressOverlay.isVisible())
        progressOverlay.toFront(false);
    if (alertOverlay.isVisible())
        alertOverlay.toFront(false);
    repaint();
}

//==============================================================================
juce::File FileManagerComponent::searchStartFolder() const
{
    const auto userLibrary = getUserLibraryFolder();
    // Searches start in the user library, or in the home folder when that folder does not exist.
    return userLibrary.isDirectory() ? userLibrary : juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

void FileManagerComponent::triggerLocate()
{
    // All three dialogs share searchChooser. A result is ignored when the panel is gone or no file
    // was chosen.
    searchChooser.launch({ "Locate file: " + currentFile.getFileName(), searchStartFolder(), fileWildcard,
                           juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles },
                         [safe = juce::Component::SafePointer<FileManagerComponent>(this)](const juce::File& file) {
                             if (safe != nullptr && file != juce::File())
                                 safe->loadPath(file);
                         });
}

void FileManagerComponent::triggerLocalSearch()
{
    searchChooser.launch({ "Select folder to search for " + currentFile.getFileName(), searchStartFolder(), {},
                           juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories },
                         [safe = juce::Component::SafePointer<FileManagerComponent>(this)](const juce::File& folder) {
                             if (safe != nullptr && folder != juce::File())
                                 safe->startLocalSearch(folder);
                         });
}

void FileManagerComponent::triggerGlobalSearch()
{
    searchChooser.launch({ "Select folder to search ALL missing files...", searchStartFolder(), {},
                           juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories },
                         [safe = juce::Component::SafePointer<FileManagerComponent>(this)](const juce::File& folder) {
                             if (safe != nullptr && folder != juce::File())
                                 safe->startGlobalSearch(folder);
                         });
}

void FileManagerComponent::showSearchProgress(const juce::String& message, std::function<void()> onCancel)
{
    progressOverlay.messageLabel.setText(message, juce::dontSendNotification);
    progressOverlay.onCancel = std::move(onCancel);
    // Progress is set to -1 and the bar is hidden, since the workers report only a result and no
    // fraction done. Keyboard focus goes to the overlay.
    progressOverlay.progress = -1.0;
    progressOverlay.progressBar.setVisible(false);
    progressOverlay.setBounds(getLocalBounds());
    progressOverlay.setVisible(true);
    progressOverlay.toFront(false);
    progressOverlay.grabKeyboardFocus();
}

void FileManagerComponent::hideSearchProgress()
{
    progressOverlay.setVisible(false);
    // The spinner angle is reset, so the next search's spinner starts from zero.
    progressOverlay.spinnerAngle = 0.0f;
}

void FileManagerComponent::startLocalSearch(const juce::File& folder)
{
    const auto safe = juce::Component::SafePointer<FileManagerComponent>(this);
    showSearchProgress("Searching for " + currentFile.getFileName() + "...", [safe] {
        if (safe != nullptr)
            safe->cancelLocalSearch();
    });
    localSearchWorker.reset(); // the last search's thread ends first
    // The worker looks only for the current file's name, below the chosen folder.
    localSearchWorker.reset(new RecursiveSearchWorker(folder, currentFile.getFileName()));
    // The result reaches localSearchFinished only if the panel still exists.
    localSearchWorker->onResult = [safe](juce::File found) {
        if (safe != nullptr)
            safe->localSearchFinished(found);
    };
    localSearchWorker->startThread();
}

void FileManagerComponent::localSearchFinished(const juce::File& found)
{
    hideSearchProgress();
    if (found.existsAsFile())
    {
        // The found file becomes currentFile before loadPath, so the folder list and the tree
        // selection follow it at once. loadPath then reports it to the owner.
        currentFile = found;
        reloadHeavyData();
        revealCurrentFileInTree();
        loadPath(found);
        alertOverlay.show("Success", "File found and loaded!", "OK");
    }
    else
    {
        alertOverlay.show("Not Found", "Could not find file in selected folder.", "OK");
    }
    // Resetting the worker here ends its thread once the result has been handled.
    localSearchWorker.reset();
}

void FileManagerComponent::cancelLocalSearch()
{
    // The worker is told to stop and the overlay closes at once, without waiting for the thread.
    if (localSearchWorker != nullptr)
        localSearchWorker->cancel();
    hideSearchProgress();
}

void FileManagerComponent::startGlobalSearch(const juce::File& folder)
{
    const auto safe = juce::Component::SafePointer<FileManagerComponent>(this);
    showSearchProgress("Scanning folder recursively...", [safe] {
        if (safe != nullptr)
            safe->cancelGlobalSearch();
    });

    // Only the names still missing are looked for, not every file of a drive.
    juce::StringArray missing;
    // All ten slots are read from the processor, and each missing name is added once. Example: if
    // slots 2 and 5 both miss amp.nam, one entry is added.
    for (int i = 0; i < 10; ++i)
    {
        const auto path = processor.getPathForSlot(i);
        const auto file = fileOfPath(path);
        if (path.isNotEmpty() && ! file.existsAsFile() && file.getFileName().isNotEmpty())
            missing.addIfNotAlreadyThere(file.getFileName());
    }

    globalSearchWorker.reset();
    globalSearchWorker.reset(new GlobalSearchWorker(folder, missing));
    // The index reaches globalSearchFinished only if the panel still exists.
    globalSearchWorker->onResult = [safe](GlobalSearchWorker::Index index) {
        if (safe != nullptr)
            safe->globalSearchFinished(index);
    };
    globalSearchWorker->startThread();
}

void FileManagerComponent::globalSearchFinished(const GlobalSearchWorker::Index& index)
{
    hideSearchProgress();
    int restored = 0, unresolved = 0;
    // Each slot's path is read again, so a slot changed during the search is judged by its present
    // path. The index is keyed by file name, so two slots missing the same name both get the one
    // file found.
    for (int i = 0; i < 10; ++i)
    {
        const auto path = processor.getPathForSlot(i);
        if (path.isEmpty())
            continue;
        const auto file = fileOfPath(path);
        if (file.existsAsFile())
            continue;
        const auto name = file.getFileName();
        const auto found = index.find(name);
        // An empty name counts as unresolved even if the index holds it.
        if (found == index.end() || name.isEmpty())
        {
            ++unresolved;
            continue;
        }
        // The slot is given the found file's full path.
        processor.setModelForSlot(i, found->second.getFullPathName());
        // The panel's own file is matched by name only; it is updated in place and shown in the
        // tree.
        if (currentFile.getFileName() == name)
        {
            currentFile = found->second;
            reloadHeavyData();
            revealCurrentFileInTree();
        }
        ++restored;
    }
    alertOverlay.show(restored > 0 ? "Search Complete" : "Search Finished",
                      "Recovered: " + juce::String(restored) + " file(s).\n" + "Still Missing: "
                          + juce::String(unresolved) + " file(s).",
                      "OK");
    // resized updates the recovery buttons now that slots may be restored.
    resized();
    globalSearchWorker.reset();
}

void FileManagerComponent::cancelGlobalSearch()
{
    if (globalSearchWorker != nullptr)
        globalSearchWorker->cancel();
    hideSearchProgress();
}

void FileManagerComponent::stopSearches()
{
    // Both are told at once, then waited for within one time limit; a thread
    // held up by a stalled drive is left to end on its own.
    for (SearchWorkerBase* worker : { static_cast<SearchWorkerBase*>(localSearchWorker.get()),
                                      static_cast<SearchWorkerBase*>(globalSearchWorker.get()) })
        if (worker != nullptr)
            worker->cancel();
    // Both workers share one deadline. Example: if the limit is 1000 ms and the first stop takes
    // 300 ms, the second gets 700 ms; once the deadline has passed, remaining is 0.
    const auto deadline = juce::Time::getMillisecondCounter() + MissingFileSearch::stopTimeoutMs;
    const auto release = [deadline](auto& worker) {
        if (worker == nullptr)
            return;
        const auto now = juce::Time::getMillisecondCounter();
        const int remaining = now < deadline ? static_cast<int>(deadline - now) : 0;
        // release gives up ownership without deleting, so a worker whose thread did not stop in
        // time is never destroyed while that thread runs.
        if (worker->stop(remaining))
            worker.reset();
        else
            worker.release();
    };
    release(localSearchWorker);
    release(globalSearchWorker);
}

//==============================================================================
void FileManagerComponent::updateFileLabelAndImage()
{
    // With a picture, the label is emptied and the scaled copy is centred in the area. Example: a
    // 100x100 copy in a 200x100 area is placed 50 to the right of the area's x.
    const auto area = BrowserRules::fileArea(labelArea, browserVisible);
    if (hasFolderImage && area.getWidth() > 0 && area.getHeight() > 0)
    {
        currentFileLabel.setText({}, juce::dontSendNotification);
        // Rescaling happens only when the area changed or no scaled copy exists yet.
        if (area != cachedImageArea || ! scaledFolderImage.isValid())
            scalePictureFor(area);
        const int w = scaledFolderImage.getWidth(), h = scaledFolderImage.getHeight();
        folderImageView.setImage(scaledFolderImage.createCopy());
        folderImageView.setBounds(area.getX() + (area.getWidth() - w) / 2, area.getY() + (area.getHeight() - h) / 2,
                                  w, h);
        // A bypassed slot shows its picture dimmed.
        folderImageView.setAlpha(slotBypassed ? 0.4f : 1.0f);
        folderImageView.setVisible(true);
    }
    else
    {
        folderImageView.setVisible(false);
        currentFileLabel.setBounds(BrowserRules::fileLabelBounds(area, browserVisible, missingFile, labelArea));
        const auto content = BrowserRules::currentFileLabel(currentFile);
        currentFileLabel.setText(content.text, juce::dontSendNotification);
        currentFileLabel.setColour(juce::Label::textColourId, content.colour);
        currentFileLabel.setFont(getThemeFont(FileName));
    }

    // When the recovery buttons' visibility no longer matches missingFile, a later resized puts it
    // right. It is queued because this method itself runs from resized.
    if (searchMissingButton.isVisible() != missingFile)
        juce::MessageManager::callAsync([safe = juce::Component::SafePointer<FileManagerComponent>(this)] {
            if (safe != nullptr)
                safe->resized();
        });
}

void FileManagerComponent::scalePictureFor(juce::Rectangle<int> area)
{
    cachedImageArea = area;
    ++pictureScalings;
    // An empty target, such as one from a zero-sized area or picture, leaves no scaled image, so
    // nothing is shown.
    const auto target = BrowserRules::fittedPictureBounds(folderImage.getWidth(), folderImage.getHeight(), area);
    if (target.isEmpty())
    {
        scaledFolderImage = {};
        return;
    }
    // Halve first, so the last resampling works from at most twice the size.
    auto copy = folderImage;
    // Example: a 1600x1200 picture fitted to 200x150 is halved to 800x600 and then 400x300, and is
    // resampled once more to 200x150.
    while (copy.getWidth() > 2 * target.getWidth() && copy.getHeight() > 2 * target.getHeight())
        copy = copy.rescaled(copy.getWidth() / 2, copy.getHeight() / 2, juce::Graphics::highResamplingQuality);
    scaledFolderImage = copy.rescaled(target.getWidth(), target.getHeight(), juce::Graphics::highResamplingQuality);
}

//==============================================================================
void FileManagerComponent::setBrowserVisible(bool visible)
{
    browserVisible = visible;
    for (auto* c : std::initializer_list<juce::Component*> { &treeViewport, &searchBox, &clearSearchButton,
                                                             &onlineButton, &gearFilterButton, &tagFilterButton,
                                                             &statusLabel })
        c->setVisible(visible);
    // Page controls show only while the browser shows and online mode is on.
    const bool pages = visible && onlineButton.getToggleState();
    for (auto* c : std::initializer_list<juce::Component*> { &prevPageButton, &nextPageButton, &pageLabel,
                                                             &totalPagesLabel })
        c->setVisible(pages);
    // The tree is built here only when it is stale and the panel is in view; otherwise setShowing
    // builds it later.
    if (visible && treeStale && isInView())
        updateDualDatabase();
    resized();
    repaint();
    if (visible)
        revealCurrentFileInTree();
}

void FileManagerComponent::setShowing(bool pageIsShowing)
{
    pageShowing = pageIsShowing;
    // A page coming into view builds a stale tree only while its browser shows.
    if (pageShowing && treeStale && browserVisible)
        updateDualDatabase();
}

void FileManagerComponent::onSettingsNotice()
{
    // Ten panels rebuilding after every scan would stall the message thread:
    // only the one in view rebuilds now, the others when they are shown.
    if (browserVisible && isInView())
        updateDualDatabase();
    else
        treeStale = true;
    // Filter captions and the catalogue settings are refreshed on every notice, whether or not the
    // tree was rebuilt.
    gearFilterButton.setButtonText(BrowserRules::gearFilterCaption(gearFilter));
    tagFilterButton.setButtonText(BrowserRules::tagFilterCaption(tagFilter));
    catalogueClient.reloadFromSettings(processor.getSettings());
}

void FileManagerComponent::setStatus(const juce::String& text)
{
    statusLabel.setText(text, juce::dontSendNotification);
    // Each report restarts the four-second timer, after which the standing failure text returns.
    statusClearer.startTimer(4000);
    placeStatusLine();
}

void FileManagerComponent::placeStatusLine()
{
    // With the browser showing, layOutBrowser places the line inside the browser frame.
    if (browserVisible)
    {
        statusLabel.setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
        return;
    }
    // A file picked with the browser hidden (open, previous, next, the file
    // menu, a drop) may fail too: the report stands over the picture's foot.
    const auto text = statusLabel.getText();
    // The line is sized to its text over a nearly opaque panel colour, hidden when empty, and kept
    // behind the progress overlay.
    statusLabel.setColour(juce::Label::backgroundColourId, Palette::panel.withAlpha(0.85f));
    statusLabel.setBounds(BrowserRules::hiddenStatusBounds(
        labelArea, juce::roundToInt(statusLabel.getFont().getStringWidthFloat(text))));
    statusLabel.setVisible(text.isNotEmpty());
    if (text.isNotEmpty())
        statusLabel.toBehind(&progressOverlay);
}

void FileManagerComponent::showLoadFailure(const juce::String& fileName, const juce::String& reason)
{
    setStatus(BrowserRules::loadFailureStatus(fileName, reason));
}

void FileManagerComponent::setStandingLoadFailure(const juce::String& fileName, const juce::String& reason)
{
    // An empty file name clears the standing failure. An unchanged text returns early, so a
    // running timer is left alone.
    const auto text = fileName.isEmpty() ? juce::String() : BrowserRules::loadFailureStatus(fileName, reason);
    if (text == standingStatus)
        return;
    standingStatus = text;
    // A new failure is said at once; a report that shows keeps the line for
    // its while when the failure is over.
    if (text.isEmpty() && statusClearer.isTimerRunning())
        return;
    statusClearer.stopTimer();
    statusLabel.setText(standingStatus, juce::dontSendNotification);
    placeStatusLine();
}

//==============================================================================
void FileManagerComponent::updateDynamicLayout()
{
    // Calls are merged: any number of them before the message loop runs lead to one layOutBrowser.
    // The flag is cleared before the layout, so a call made during the layout queues another.
    if (layoutPending)
        return;
    layoutPending = true;
    juce::MessageManager::callAsync([safe = juce::Component::SafePointer<FileManagerComponent>(this)] {
        if (safe == nullptr)
            return;
        safe->layoutPending = false;
        safe->layOutBrowser();
    });
}

void FileManagerComponent::layOutBrowser()
{
    // With the browser hidden there is nothing to lay out; the search box's visibility follows
    // browserVisible.
    if (! searchBox.isVisible())
        return;
    // The layout can differ between an online search with text and any other state.
    const bool onlineWithText = onlineButton.getToggleState() && searchBox.getText().trim().isNotEmpty();
    const auto l = BrowserRules::innerLayout(browserFrame, onlineWithText);
    searchBox.setBounds(l.searchBox);
    clearSearchButton.setBounds(l.clearSearchButton);
    onlineButton.setBounds(l.onlineButton);
    gearFilterButton.setBounds(l.gearFilterButton);
    tagFilterButton.setBounds(l.tagFilterButton);
    onlineButton.toFront(false);
    statusLabel.setBounds(l.statusLabel);
    prevPageButton.setBounds(l.prevPageButton);
    pageLabel.setBounds(l.pageLabel);
    totalPagesLabel.setBounds(l.totalPagesLabel);
    nextPageButton.setBounds(l.nextPageButton);
    // innerLayout decides whether the page controls show, overriding what setBrowserVisible set.
    for (auto* c : std::initializer_list<juce::Component*> { &prevPageButton, &nextPageButton, &pageLabel,
                                                             &totalPagesLabel })
        c->setVisible(l.pageControlsShown);

    treeViewport.setBounds(l.treeViewport);
    // The tree is made as wide as its widest open row, so the horizontal bar can reach long names.
    tree.setBounds(BrowserRules::treeBounds(l.treeViewport.getWidth(), l.treeViewport.getHeight(), widestTreeRow(),
                                            getLookAndFeel().getDefaultScrollbarWidth()));
}

float FileManagerComponent::treeTextWidth(const juce::String& text)
{
    // Widths are cached by text. Past 20000 entries the whole cache is dropped, which keeps its
    // size bounded.
    if (auto it = textWidths.find(text); it != textWidths.end())
        return it->second;
    if (textWidths.size() > 20000)
        textWidths.clear();
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(getThemeFont(TreeItem), text, 0.0f, 0.0f);
    const float width = glyphs.getBoundingBox(0, -1, true).getWidth();
    textWidths.emplace(text, width);
    return width;
}

void FileManagerComponent::visitRows(juce::TreeViewItem& item, int depth, int& widest)
{
    for (int i = 0; i < item.getNumSubItems(); ++i)
    {
        auto* sub = item.getSubItem(i);
        // Disk rows are named by their full path, online rows by an address
        // or a number; they are as wide as the name they show.
        juce::String text;
        // Every database row is measured with the same fixed text, so all of them share one cached
        // width.
        if (dynamic_cast<DBTreeItem*>(sub) != nullptr)
            text = "AVG_WIDTH_TEXT_CALCULATION";
        else if (auto* disk = dynamic_cast<PhysicalFileTreeItem*>(sub))
            text = disk->getRowText();
        else if (auto* online = dynamic_cast<OnlineTreeItem*>(sub))
            text = online->getRowText();
        else
            text = sub->getUniqueName();
        widest = std::max(widest, BrowserRules::treeRowWidth(depth, treeTextWidth(text)));
        // Only rows inside open items are measured.
        if (sub->isOpen())
            visitRows(*sub, depth + 1, widest);
    }
}

int FileManagerComponent::widestTreeRow()
{
    int widest = 0;
    if (rootItem != nullptr)
        visitRows(*rootItem, 0, widest);
    return widest;
}

void FileManagerComponent::updateDualDatabase()
{
    // The open and closed state is saved before the old root goes and restored on the new one, so
    // a rebuild keeps what was expanded.
    std::unique_ptr<juce::XmlElement> openness;
    if (tree.getRootItem() != nullptr)
        openness = tree.getOpennessState(true);

    // The view lets go of the root before it is deleted. The folder index is dropped so that the
    // new root reads a fresh one.
    tree.setRoot(nullptr);
    rootItem.reset();
    libraryIndex.reset();

    rootItem = std::make_unique<DualRootItem>(*this);
    tree.setRoot(rootItem.get());
    tree.setRootItemVisible(false);
    rootItem->setOpen(true);
    if (openness != nullptr)
        tree.restoreOpennessState(*openness, true);
    // Restoring closes what the old tree did not have; a section heading the
    // tree has not shown before opens, as the root asked.
    for (int i = 0; i < rootItem->getNumSubItems(); ++i)
        if (auto* heading = dynamic_cast<SectionRootItem*>(rootItem->getSubItem(i)))
            if (openness == nullptr || openness->getChildByAttribute("id", heading->getUniqueName()) == nullptr)
                heading->setOpen(true);
    tree.repaint();
    // The tree is no longer stale, and the queued layout sizes it to its new widest row.
    treeStale = false;
    updateDynamicLayout();
}

void FileManagerComponent::revealCurrentFileInTree()
{
    // A stale tree is rebuilt first, so the reveal works on rows of the current database.
    if (treeStale && browserVisible && isInView())
        updateDualDatabase();
    if (! browserVisible || ! currentFile.existsAsFile() || searchText.isNotEmpty())
        return;
    const auto factory = getFactoryLibraryFolder();
    const auto user = getUserLibraryFolder();
    const auto downloads = getDownloadsFolder();
    // Downloads take precedence: a file under the downloads folder is revealed only in a downloads
    // section, even if it is also under the user or factory folder.
    const bool inDownloads = downloads.isDirectory() && currentFile.isAChildOf(downloads);
    const bool inFactory = factory.isDirectory() && currentFile.isAChildOf(factory) && ! inDownloads;
    const bool inUser = user.isDirectory() && currentFile.isAChildOf(user) && ! inDownloads;
    if (! inDownloads && ! inFactory && ! inUser)
        return;

    // The reveal is queued, so rows from a rebuild exist when it runs. Everything is collapsed,
    // then only the section holding the file opens down to it; the callback stops at the first
    // matching section.
    juce::MessageManager::callAsync([safe = juce::Component::SafePointer<FileManagerComponent>(this),
                                     file = currentFile, factory, user, downloads, inDownloads, inFactory, inUser] {
        if (safe == nullptr || safe->rootItem == nullptr)
            return;
        auto* root = safe->rootItem.get();
        collapseAllRecursive(root);
        for (int i = 0; i < root->getNumSubItems(); ++i)
        {
            auto* section = root->getSubItem(i);
            const auto name = section->getUniqueName();
            // The relative path is empty when the file is not under that folder, and then nothing
            // opens.
            auto revealBelow = [&](const juce::File& folder) {
                const auto relative = file.getRelativePathFrom(folder);
                if (relative.isEmpty())
                    return;
                if (! section->isOpen())
                    section->setOpen(true);
                safe->revealDBItemRecursive(section, relative);
            };
            if (name == "FACTORY_ROOT" && inFactory)
            {
                revealBelow(factory);
                return;
            }
            if (name == "USER_ROOT" && inUser)
            {
                revealBelow(user);
                return;
            }
            if (inDownloads)
            {
                // The Downloads section: rows of the disk named by full path,
                // or of the database named by their path in the user library.
                if (juce::File::isAbsolutePath(name) && juce::File(name) == downloads)
                {
                    if (! section->isOpen())
                        section->setOpen(true);
                    safe->revealPhysicalItemRecursive(section, file);
                    return;
                }
                // A database section counts only if its origin is downloads; its rows are found by
                // their path in the user library.
                if (auto* db = dynamic_cast<DBTreeItem*>(section);
                    db != nullptr && db->origin == LibraryItemOrigin::downloads)
                {
                    revealBelow(user);
                    return;
                }
            }
        }
    });
}

bool FileManagerComponent::revealDBItemRecursive(juce::TreeViewItem* item, const juce::String& relativePath)
{
    if (item == nullptr)
        return false;
    // A file row matches when its name equals the relative path. A folder row's name, with any
    // "PACK_" prefix removed, must be a leading part of it. Example: "Pack/Amps/a.nam" opens
    // "PACK_Pack" and then "Pack/Amps", and selects "Pack/Amps/a.nam".
    const auto wanted = relativePath.replaceCharacter('\\', '/');
    for (int i = 0; i < item->getNumSubItems(); ++i)
    {
        auto* sub = item->getSubItem(i);
        const auto name = sub->getUniqueName();
        if (name == relativePath)
        {
            sub->setSelected(true, true);
            tree.scrollToKeepItemVisible(sub);
            return true;
        }
        if (sub->mightContainSubItems())
        {
            const auto folder = (name.startsWith("PACK_") ? name.substring(5) : name).replaceCharacter('\\', '/');
            if (wanted.startsWith(folder + "/"))
            {
                if (! sub->isOpen())
                    sub->setOpen(true);
                if (revealDBItemRecursive(sub, relativePath))
                    return true;
            }
        }
    }
    return false;
}

bool FileManagerComponent::revealPhysicalItemRecursive(juce::TreeViewItem* item, const juce::File& file)
{
    if (item == nullptr)
        return false;
    for (int i = 0; i < item->getNumSubItems(); ++i)
    {
        auto* sub = item->getSubItem(i);
        const auto name = sub->getUniqueName();
        // Rows whose name is not an absolute path are skipped. Only the first folder that holds
        // the file is entered, and the result of that branch is returned.
        if (! juce::File::isAbsolutePath(name))
            continue;
        const juce::File f(name);
        if (f == file)
        {
            sub->setSelected(true, true);
            tree.scrollToKeepItemVisible(sub);
            return true;
        }
        if (sub->mightContainSubItems() && file.isAChildOf(f))
        {
            if (! sub->isOpen())
                sub->setOpen(true);
            return revealPhysicalItemRecursive(sub, file);
        }
    }
    return false;
}

void FileManagerComponent::collapseAllRecursive(juce::TreeViewItem* item)
{
    if (item == nullptr)
        return;
    for (int i = 0; i < item->getNumSubItems(); ++i)
    {
        auto* sub = item->getSubItem(i);
        // Children are closed before their parent, so reopening a parent later shows them closed.
        collapseAllRecursive(sub);
        if (sub->isOpen())
            sub->setOpen(false);
    }
}

//==============================================================================
void FileManagerComponent::showMenu(juce::PopupMenu menu, juce::Component* target, int minimumWidth,
                                    std::function<void(int)> onResult, bool insideParent)
{
    menu.setLookAndFeel(&buttonsLnF);
    // With insideParent the menu is shown within this panel's parent when there is one, and within
    // this panel otherwise.
    auto* parent = insideParent && getParentComponent() != nullptr ? getParentComponent() : this;
    auto options = juce::PopupMenu::Options()
                       .withParentComponent(parent)
                       .withMinimumWidth(minimumWidth)
                       .withStandardItemHeight(BrowserRules::menuItemHeight(getThemeFontHeight(MenuItem)));
    if (target != nullptr)
        options = options.withTargetComponent(target);
    menu.showMenuAsync(options, [safe = juce::Component::SafePointer<FileManagerComponent>(this),
                                 onResult = std::move(onResult)](int result) {
        // The choice runs only while the panel exists and a handler was given; a dismissed menu
        // passes 0.
        if (safe != nullptr && onResult)
            onResult(result);
    });
}

void FileManagerComponent::performSearch()
{
    // A reply to an earlier search must not land in this one's results.
    const int serial = ++onlineSearchSerial;
    // With text, the page goes back to 1 and the local tree is rebuilt for the query. Online
    // results follow when online mode is on, after authenticating when no token is held.
    searchText = searchBox.getText().trim();
    if (searchText.isNotEmpty())
    {
        currentPage = 1;
        updateDynamicLayout();
        updateDualDatabase();
        if (onlineButton.getToggleState())
        {
            if (catalogueClient.hasAccessToken())
            {
                performOnlineSearch();
            }
            else
            {
                catalogueClient.updateStatus("Authenticating...");
                catalogueClient.authenticate([safe = juce::Component::SafePointer<FileManagerComponent>(this),
                                              serial](bool success) {
                    // Searched again (or cleared) meanwhile: that search goes on.
                    if (safe != nullptr && success && safe->onlineSearchSerial == serial)
                        safe->performOnlineSearch();
                });
            }
        }
        return;
    }

    // An empty query resets paging, hides the page controls and rebuilds the tree without a
    // search.
    onlineResults.clear();
    currentPage = 1;
    totalPages = 1;
    pageLabel.setText("1", juce::dontSendNotification);
    totalPagesLabel.setText("/ 1", juce::dontSendNotification);
    prevPageButton.setEnabled(currentPage > 1);
    nextPageButton.setEnabled(currentPage < totalPages);
    for (auto* c : std::initializer_list<juce::Component*> { &prevPageButton, &nextPageButton, &pageLabel,
                                                             &totalPagesLabel })
        c->setVisible(false);
    updateDualDatabase();
    updateDynamicLayout();
}

void FileManagerComponent::clearSearch()
{
    // The box is emptied with a notification, and performSearch then finds it empty and resets
    // everything.
    searchBox.setText({}, true);
    gearFilter.clear();
    tagFilter.clear();
    gearFilterButton.setButtonText(BrowserRules::gearFilterCaption(gearFilter));
    tagFilterButton.setButtonText(BrowserRules::tagFilterCaption(tagFilter));
    performSearch();
}

void FileManagerComponent::pageLabelEdited()
{
    // A page the helper rejects puts the current page number back in the label.
    if (const auto page = BrowserRules::pageFromEdit(pageLabel.getText(), currentPage, totalPages))
    {
        currentPage = *page;
        performOnlineSearch();
    }
    else
    {
        pageLabel.setText(juce::String(currentPage), juce::dontSendNotification);
    }
}

juce::PopupMenu FileManagerComponent::createGearMenu(juce::StringArray& entries)
{
    // Ids are 1 for "All Gear Types" and 2 plus the position in entries for the rest. Empty
    // entries get no item but still use up an id, so id minus 2 indexes entries directly. Example:
    // {"Amp", "", "Pedal"} gives ids 2 and 4.
    entries = BrowserRules::gearMenuEntries(getDatabase().getDistinctValues("gearType"));
    juce::PopupMenu menu;
    menu.addItem(1, "All Gear Types", true, gearFilter.isEmpty());
    int id = 2;
    for (const auto& entry : entries)
    {
        if (entry.isNotEmpty())
            menu.addItem(id, entry, true, entry == gearFilter);
        ++id;
    }
    return menu;
}

void FileManagerComponent::gearMenuChosen(int result, const juce::StringArray& entries)
{
    // A result of 0, or any id outside the entries, changes nothing.
    if (result == 1)
        gearFilter.clear();
    else if (result >= 2 && result - 2 < entries.size())
        gearFilter = entries[result - 2];
    else
        return;
    gearFilterButton.setButtonText(BrowserRules::gearFilterCaption(gearFilter));
    performSearch();
}

void FileManagerComponent::showGearMenu()
{
    juce::StringArray entries;
    auto menu = createGearMenu(entries);
    // The entries are copied into the callback, so the choice is read against the list the menu
    // showed.
    showMenu(std::move(menu), &gearFilterButton, gearFilterButton.getWidth(),
             [this, entries](int result) { gearMenuChosen(result, entries); }, true);
}

juce::PopupMenu FileManagerComponent::createTagMenu()
{
    const auto tags = getDatabase().getKnownTags();
    juce::PopupMenu menu;
    // Id 1 means all tags, tags start at id 2, and 9999 opens the tag manager.
    menu.addItem(1, "All Tags", true, tagFilter.isEmpty());
    for (int i = 0; i < tags.size(); ++i)
        menu.addItem(i + 2, tags[i], true, tags[i] == tagFilter);
    menu.addSeparator();
    menu.addItem(9999, "Manage Tags...");
    return menu;
}

void FileManagerComponent::tagMenuChosen(int result)
{
    if (result == 9999)
    {
        showTagManagementMenu();
        return;
    }
    if (result == 1)
    {
        tagFilter.clear();
    }
    else if (result > 1)
    {
        // The tags are read again here. Example: result 4 needs at least three tags and picks
        // tags[2].
        const auto tags = getDatabase().getKnownTags();
        if (tags.size() < result - 1)
            return;
        tagFilter = tags[result - 2];
    }
    else
    {
        return;
    }
    tagFilterButton.setButtonText(BrowserRules::tagFilterCaption(tagFilter));
    performSearch();
}

void FileManagerComponent::showTagMenu()
{
    showMenu(createTagMenu(), &tagFilterButton, tagFilterButton.getWidth(),
             [this](int result) { tagMenuChosen(result); }, true);
}

//==============================================================================
juce::PopupMenu FileManagerComponent::createTagManagementMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader("Global Tag Management");
    auto safe = juce::Component::SafePointer<FileManagerComponent>(this);
    // Each item holds a SafePointer, so choosing an item after the panel is gone does nothing.
    menu.addItem("Create New Tag...", [safe] {
        if (safe != nullptr)
            safe->startCreateTag();
    });
    menu.addSeparator();

    const auto tags = getDatabase().getKnownTags();
    if (tags.isEmpty())
    {
        // With no tags, only a disabled note follows the create item.
        menu.addItem("(No tags available to manage)", false, false, [] {});
        return menu;
    }
    juce::PopupMenu rename, remove;
    // The submenus are given the same look as the main menu.
    rename.setLookAndFeel(&buttonsLnF);
    remove.setLookAndFeel(&buttonsLnF);
    for (const auto& tag : tags)
    {
        rename.addItem(tag, [safe, tag] {
            if (safe != nullptr)
                safe->startRenameTag(tag);
        });
        remove.addItem(tag, [safe, tag] {
            if (safe != nullptr)
                safe->startDeleteTag(tag);
        });
    }
    menu.addSubMenu("Rename Tag...", rename);
    menu.addSubMenu("Delete Tag...", remove);
    return menu;
}

void FileManagerComponent::showTagManagementMenu()
{
    showMenu(createTagManagementMenu(), &tagFilterButton, 0, {}, true);
}

bool FileManagerComponent::refuseInvalidTagName(const juce::String& name)
{
    // Returns true, after showing an alert, when the name is refused.
    if (LibraryDatabase::isValidTag(name))
        return false;
    alertOverlay.show("Invalid Tag Name",
                      "A tag name cannot contain the character \"|\".\nPlease choose another name.", "OK");
    return true;
}

void FileManagerComponent::startCreateTag()
{
    alertOverlay.showInput("Create Global Tag", "Enter name for new tag:", {}, "New Tag", "Create",
                           [safe = juce::Component::SafePointer<FileManagerComponent>(this)](juce::String name) {
                               // An empty name, a closed dialog with the panel gone, or a refused
                               // name creates nothing.
                               if (safe == nullptr || name.isEmpty() || safe->refuseInvalidTagName(name))
                                   return;
                               safe->getDatabase().createTag(name);
                               safe->postRefresh();
                           });
}

void FileManagerComponent::startRenameTag(const juce::String& oldTag)
{
    alertOverlay.showInput("Rename Tag", "Rename '" + oldTag + "' to:", oldTag, "Tag Name", "Rename",
                           [safe = juce::Component::SafePointer<FileManagerComponent>(this),
                            oldTag](juce::String newTag) {
                               if (safe == nullptr || newTag.isEmpty() || newTag == oldTag
                                   || safe->refuseInvalidTagName(newTag))
                                   return;
                               safe->getDatabase().renameTag(oldTag, newTag);
                               // When the active filter is renamed, it follows the new name, and
                               // the button shows that name directly.
                               if (safe->tagFilter == oldTag)
                               {
                                   safe->tagFilter = newTag;
                                   safe->tagFilterButton.setButtonText(newTag);
                               }
                               safe->postRefresh();
                           });
}

void FileManagerComponent::startDeleteTag(const juce::String& tag)
{
    alertOverlay.show(
        "Delete Tag", "Are you sure you want to delete tag '" + tag + "' from ALL files?\nThis cannot be undone.",
        "Delete",
        [safe = juce::Component::SafePointer<FileManagerComponent>(this), tag] {
            if (safe == nullptr)
                return;
            // An empty tag is never passed to the database, though the tree is still refreshed.
            if (tag.isNotEmpty())
                safe->getDatabase().deleteTag(tag);
            // Deleting the active filter's tag clears the filter and restores the default caption.
            if (safe->tagFilter == tag)
            {
                safe->tagFilter.clear();
                safe->tagFilterButton.setButtonText(BrowserRules::tagFilterCaption({}));
            }
            safe->postRefresh();
        },
        "Cancel", [] {});
}

void FileManagerComponent::postRefresh()
{
    // The refresh is queued, so it runs after the menu or alert callback has returned.
    juce::MessageManager::callAsync([safe = juce::Component::SafePointer<FileManagerComponent>(this)] {
        if (safe == nullptr)
            return;
        safe->updateDualDatabase();
        safe->gearFilterButton.setButtonText(BrowserRules::gearFilterCaption(safe->gearFilter));
        safe->tagFilterButton.setButtonText(BrowserRules::tagFilterCaption(safe->tagFilter));
    });
}
