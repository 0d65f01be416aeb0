// The browser panel's side of the online catalogue: result pages from the
// catalogue into the tree, and the download runs of the online rows shown on
// the progress overlay and reported in the status line.
#include "ui/library/FileManagerComponent.h"

#include "engine/PluginProcessor.h"
#include "state/LibraryDatabase.h"

void FileManagerComponent::setUpCatalogue()
{
    catalogueDownloads.onProgress = [this](const CatalogueDownloads::Progress& progress) {
        showDownloadProgress(progress);
    };
    catalogueDownloads.onFinished = [this](const CatalogueDownloads::Outcome& outcome) {
        downloadRunFinished(outcome);
    };
}

//==============================================================================
void FileManagerComponent::performOnlineSearch()
{
    const int serial = ++onlineSearchSerial;
    catalogueClient.updateStatus("Searching page " + juce::String(currentPage));
    catalogueClient.searchTones(searchText, gearFilter, currentPage,
                                [safe = juce::Component::SafePointer<FileManagerComponent>(this),
                                 serial](std::vector<ToneItem> tones, int pageCount) {
                                    // Pages asked for quickly one after another may
                                    // come back in any order: the last one asked wins.
                                    if (safe != nullptr && safe->onlineSearchSerial == serial)
                                        safe->showOnlinePage(std::move(tones), pageCount);
                                });
}

void FileManagerComponent::showOnlinePage(std::vector<ToneItem> tones, int pageCount)
{
    onlineResults = std::move(tones);
    totalPages = pageCount;
    pageLabel.setText(juce::String(currentPage), juce::dontSendNotification);
    totalPagesLabel.setText("/ " + juce::String(totalPages), juce::dontSendNotification);
    prevPageButton.setEnabled(currentPage > 1);
    nextPageButton.setEnabled(currentPage < totalPages);
    updateDualDatabase();
}

//==============================================================================
bool FileManagerComponent::downloadAndLoad(const ModelItem& model, const ToneItem& tone)
{
    return showDownloadRun(! progressOverlay.isVisible() && catalogueDownloads.downloadAndLoad(model, tone));
}

bool FileManagerComponent::downloadPackAndLoad(const ToneItem& tone, const std::vector<ModelItem>& models)
{
    return showDownloadRun(! progressOverlay.isVisible() && catalogueDownloads.downloadPackAndLoad(tone, models));
}

bool FileManagerComponent::addOnlineItemToLibrary(const ToneItem& tone, const std::vector<ModelItem>& models)
{
    return showDownloadRun(! progressOverlay.isVisible()
                           && catalogueDownloads.addOnlineItemToLibrary(tone, models));
}

bool FileManagerComponent::showDownloadRun(bool started)
{
    if (! started)
        return false;
    // The run's first message and progress are set by now; every later step
    // arrives from the message loop.
    // The missing-file searches share the overlay and give it their own Cancel.
    progressOverlay.onCancel = [safe = juce::Component::SafePointer<FileManagerComponent>(this)] {
        if (safe != nullptr)
            safe->catalogueDownloads.cancel();
    };
    progressOverlay.setBounds(getLocalBounds());
    progressOverlay.setVisible(true);
    progressOverlay.toFront(true);
    return true;
}

void FileManagerComponent::showDownloadProgress(const CatalogueDownloads::Progress& progress)
{
    progressOverlay.messageLabel.setText(progress.message, juce::dontSendNotification);
    // Until the first file starts, a spinner rather than the bar of an
    // earlier run.
    progressOverlay.progress = progress.fraction;
    progressOverlay.progressBar.setVisible(progress.fraction >= 0.0);
    progressOverlay.repaint();
}

void FileManagerComponent::downloadRunFinished(const CatalogueDownloads::Outcome& outcome)
{
    progressOverlay.setVisible(false);
    if (outcome.cancelled)
        return;

    getDatabase().requestScan();
    if (outcome.fileToLoad.existsAsFile())
        loadPath(outcome.fileToLoad);
    if (outcome.mode == CatalogueDownloads::Mode::addToLibrary)
        alertOverlay.show(outcome.reportTitle, outcome.reportMessage, "OK");
}
