#include "ui/library/CatalogueDownloads.h"

#include "ui/library/CatalogueNames.h"

#include <algorithm>
#include <cstdio>

CatalogueDownloads::CatalogueDownloads(Tone3000Client& c, std::function<juce::File()> library)
    : client(c), userLibraryFolder(std::move(library))
{
}

CatalogueDownloads::~CatalogueDownloads() = default;

juce::File CatalogueDownloads::entryFolderFor(const juce::File& userLibrary, Mode mode, const ToneItem& tone)
{
    if (userLibrary == juce::File())
        return {};
    const auto root = userLibrary.getChildFile(mode == Mode::addToLibrary ? "Add" : "Downloads");
    const auto folder = root.getChildFile(CatalogueNames::entryFolderName(tone.title));
    if (folder.getParentDirectory() != root || !folder.isAChildOf(root))
        return {};
    return folder;
}

bool CatalogueDownloads::saveToneMetadataToXml(const juce::File& entryFolder, const ToneItem& tone)
{
    const auto metadata = entryFolder.getChildFile("metadata");
    if (!metadata.createDirectory().wasOk())
        return false;

    juce::XmlElement root("TONE_INFO");
    root.setAttribute("title", tone.title);
    root.setAttribute("creator", tone.creator);
    root.setAttribute("date", tone.date);
    root.setAttribute("gear", tone.gear);
    root.setAttribute("platform", tone.platform);
    root.setAttribute("tags", tone.tags.joinIntoString(" | "));
    root.setAttribute("license", tone.license);

    root.createNewChildElement("DESCRIPTION")->addTextElement(tone.description);

    if (!tone.links.isEmpty())
    {
        auto* links = root.createNewChildElement("LINKS");
        for (const auto& link : tone.links)
            links->createNewChildElement("LINK")->addTextElement(link);
    }

    // Written to a temporary file and moved over the old one.
    return root.writeTo(metadata.getChildFile("folder info.xml"));
}

bool CatalogueDownloads::downloadAndLoad(const ModelItem& model, const ToneItem& tone)
{
    return start(Mode::download, tone, { model }, "Preparing " + model.name + "...");
}

bool CatalogueDownloads::downloadPackAndLoad(const ToneItem& tone, const std::vector<ModelItem>& models)
{
    auto sorted = models;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ModelItem& a, const ModelItem& b) { return a.name.compare(b.name) < 0; });
    return start(Mode::download, tone, std::move(sorted), "Preparing Pack: " + tone.title + "...");
}

bool CatalogueDownloads::addOnlineItemToLibrary(const ToneItem& tone, const std::vector<ModelItem>& models)
{
    return start(Mode::addToLibrary, tone, models, "Adding to Library: " + tone.title + "...");
}

bool CatalogueDownloads::start(Mode newMode, const ToneItem& tone, std::vector<ModelItem> models,
                               const juce::String& message)
{
    if (running || models.empty())
        return false;

    const auto folder = entryFolderFor(userLibraryFolder ? userLibraryFolder() : juce::File(), newMode, tone);
    if (folder == juce::File())
    {
        client.updateStatus("Download failed.");
        return false;
    }

    // Creation failures surface as failed downloads below.
    folder.createDirectory();
    saveToneMetadataToXml(folder, tone);

    ++runNumber;
    running = true;
    mode = newMode;
    downloadTargetFolder = folder;
    downloadQueue = std::move(models);
    downloadIndex = 0;
    completedDownloadCount = 0;
    totalDownloadCount = (int) downloadQueue.size() + (tone.imageUrl.isNotEmpty() ? 1 : 0);

    outcome = {};
    outcome.mode = mode;
    outcome.entryFolder = folder;
    outcome.modelsQueued = (int) downloadQueue.size();
    outcome.pictureQueued = tone.imageUrl.isNotEmpty();

    if (onProgress)
        onProgress({ message, mode == Mode::addToLibrary ? 0.0 : -1.0 });

    if (tone.imageUrl.isNotEmpty())
    {
        const int run = runNumber;
        juce::WeakReference<CatalogueDownloads> self(this);
        client.downloadImage(tone.imageUrl, folder, [self, run](bool success, juce::File file) {
            if (self != nullptr && self->running && self->runNumber == run)
                self->pictureFinished(success, file);
        });
    }
    else
        processNextDownloadInQueue();

    return true;
}

void CatalogueDownloads::pictureFinished(bool success, const juce::File& file)
{
    if (success && file.existsAsFile())
    {
        const auto metadata = downloadTargetFolder.getChildFile("metadata");
        const auto destination = metadata.getChildFile("Folder Image" + file.getFileExtension());
        // rename() replaces an older picture of the same type in one step.
        outcome.pictureWritten =
            metadata.createDirectory().wasOk()
            && std::rename(file.getFullPathName().toRawUTF8(), destination.getFullPathName().toRawUTF8()) == 0;
        if (!outcome.pictureWritten)
            file.deleteFile();
    }

    ++completedDownloadCount;
    processNextDownloadInQueue();
}

void CatalogueDownloads::processNextDownloadInQueue()
{
    if (!running)
        return;

    if (downloadIndex >= (int) downloadQueue.size())
    {
        // Ends on a later turn of the message loop, as every step does.
        const int run = runNumber;
        juce::WeakReference<CatalogueDownloads> self(this);
        juce::MessageManager::callAsync([self, run] {
            if (self != nullptr && self->running && self->runNumber == run)
                self->finishRun();
        });
        return;
    }

    const auto model = downloadQueue[(size_t) downloadIndex];
    if (onProgress)
        onProgress({ "Downloading: " + model.name,
                     totalDownloadCount < 1 ? 0.0 : (double) completedDownloadCount / (double) totalDownloadCount });

    const int run = runNumber;
    juce::WeakReference<CatalogueDownloads> self(this);
    client.downloadModel(model, downloadTargetFolder, [self, run](bool success, juce::File file) {
        if (self != nullptr && self->running && self->runNumber == run)
            self->modelFinished(success, file);
    });
}

void CatalogueDownloads::modelFinished(bool success, const juce::File& file)
{
    if (success && file.existsAsFile())
    {
        ++outcome.modelsWritten;
        // The first model in queue order that was written is the one loaded:
        // never an older file that merely shares its name's beginning.
        if (outcome.fileToLoad == juce::File())
            outcome.fileToLoad = file;
    }

    ++completedDownloadCount;
    ++downloadIndex;
    processNextDownloadInQueue();
}

void CatalogueDownloads::finishRun()
{
    if (outcome.mode == Mode::addToLibrary)
    {
        outcome.reportTitle = "Library Update";
        if (outcome.modelsWritten > 0)
            outcome.reportMessage = "Successfully added " + juce::String(outcome.filesWritten())
                                    + " item(s) to User Library.\n(Loaded from: User/Add)";
        else
            outcome.reportMessage = "Could not add the items to User Library.";
    }

    if (outcome.modelsWritten == 0)
        client.updateStatus("Download failed.");
    else if (outcome.modelsWritten < outcome.modelsQueued)
        client.updateStatus("Download incomplete: " + juce::String(outcome.modelsWritten) + " of "
                            + juce::String(outcome.modelsQueued) + " files.");

    finish(false);
}

void CatalogueDownloads::cancel()
{
    client.cancelAllJobs();
    client.updateStatus("Download canceled");
    if (running)
        finish(true);
    downloadQueue.clear();
}

void CatalogueDownloads::finish(bool cancelled)
{
    running = false;
    downloadQueue.clear();
    outcome.cancelled = cancelled;
    if (cancelled)
        outcome.fileToLoad = juce::File();

    const auto finished = outcome;
    if (onFinished)
        onFinished(finished);
}
