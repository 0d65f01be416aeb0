/*
 * Runs one catalogue download at a time on the message thread as a chain of callbacks. start()
 * picks and prepares the entry folder and fetches the picture first, if there is one.
 * processNextDownloadInQueue() then names and requests one model after another, each completion
 * advancing the queue, and finishRun() reports and cleans up on a later turn of the message loop.
 * The folder's EntryRecord maps each written path to what it was written for; it is read at start
 * and rewritten after every written file, which lets a rerun replace only its own files. Every
 * callback checks a weak reference and the run number, so late results of a cancelled, earlier or
 * destroyed run are dropped.
 */
#include "ui/library/CatalogueDownloads.h"

#include "state/NumberText.h"
#include "state/XmlReader.h"
#include "state/XmlWriter.h"
#include "ui/library/CatalogueNames.h"
#include "ui/panels/ModelInfoComponent.h"

#include <algorithm>
#include <cstdio>
#include <map>

//==============================================================================
// The record of an entry folder: the catalogue id of its entry and, for each
// file a run wrote there, what it was written for.
struct CatalogueDownloads::EntryRecord
{
    // 0 stands for an entry without a catalogue id, which isOwnedBy treats as owning nothing.
    int toneId = 0;
    // Keys are paths relative to the entry folder, e.g. "Lead.nam" or "metadata/Folder Image.png";
    // values are "picture", "model 42" or "name Lead".
    std::map<juce::String, juce::String> files; // path in the folder -> source

    // Caps the record's size both when it is read and when it is written.
    static constexpr juce::int64 maxBytes = 4 * 1024 * 1024;

    // Null when the record is missing, too large, unparsable or has another root tag; of duplicate
    // FILE names the last one wins.
    static std::unique_ptr<EntryRecord> read(const juce::File& folder)
    {
        const auto xml = XmlReader::readFile(folder.getChildFile(recordPath), maxBytes);
        if (xml == nullptr || !xml->hasTagName("CATALOGUE_ENTRY"))
            return nullptr;
        auto result = std::make_unique<EntryRecord>();
        result->toneId = NumberText::readInt(xml->getStringAttribute("id"));
        for (const auto* file : xml->getChildWithTagNameIterator("FILE"))
            result->files[file->getStringAttribute("name")] = file->getStringAttribute("source");
        return result;
    }

    // A folder is the entry's own when its record names the entry; an entry
    // without an id owns no folder.
    static bool isOwnedBy(const juce::File& folder, int toneId)
    {
        if (toneId == 0)
            return false;
        const auto existing = read(folder);
        return existing != nullptr && existing->toneId == toneId;
    }

    // Both path and source must match, so a file written for "model 7" is never reused for "model
    // 8".
    bool wrote(const juce::String& path, const juce::String& source) const
    {
        const auto found = files.find(path);
        return found != files.end() && found->second == source;
    }

    // Creates the "metadata" folder first; false when either that or the write fails.
    bool write(const juce::File& folder) const
    {
        juce::XmlElement xml("CATALOGUE_ENTRY");
        xml.setAttribute("id", toneId);
        for (const auto& [path, source] : files)
        {
            auto* file = xml.createNewChildElement("FILE");
            file->setAttribute("name", path);
            file->setAttribute("source", source);
        }
        const auto target = folder.getChildFile(recordPath);
        return target.getParentDirectory().createDirectory().wasOk()
               && XmlWriter::writeFile(xml, target, (size_t) maxBytes);
    }
};

namespace
{
// Bounds every numbered-name search; once 1000 names are taken, the folder or model gets no
// target.
constexpr int maxNameTries = 1000;
// The record's source for the entry picture.
const juce::String pictureSource("picture");

// "name", "name (2)", "name (3)"...
juce::String numbered(const juce::String& name, int n)
{
    // A value of 1 or less gives the plain name; 3 gives "name (3)".
    return n <= 1 ? name : name + " (" + juce::String(n) + ")";
}

// What a model file is written for: the model's catalogue id, or its name
// when it has none.
juce::String sourceOf(const ModelItem& model)
{
    // E.g. id 42 gives "model 42"; id 0 with the name "Clean" gives "name Clean".
    return model.id != 0 ? "model " + juce::String(model.id) : "name " + model.name;
}

bool isTaken(const juce::File& file)
{
    // A symbolic link counts as taken even when exists() is false for it, e.g. a dangling link.
    return file.exists() || file.isSymbolicLink();
}
} // namespace

//==============================================================================
CatalogueDownloads::CatalogueDownloads(Tone3000Client& c, std::function<juce::File()> library)
    : client(c), userLibraryFolder(std::move(library))
{
}

CatalogueDownloads::~CatalogueDownloads() = default;

juce::File CatalogueDownloads::entryFolderFor(const juce::File& userLibrary, Mode mode, const ToneItem& tone)
{
    // No user library gives the empty file, which start() reports as a failed download.
    if (userLibrary == juce::File())
        return {};
    const auto root = userLibrary.getChildFile(mode == Mode::addToLibrary ? "Add" : "Downloads");
    const auto name = CatalogueNames::entryFolderName(tone.title);

    for (int n = 1; n <= maxNameTries; ++n)
    {
        const auto folder = root.getChildFile(numbered(name, n));
        // The folder must sit directly in root; a sanitised name that would land elsewhere ends
        // the whole search with the empty file.
        if (folder.getParentDirectory() != root || !folder.isAChildOf(root))
            return {};
        // Takes a free name, or an existing directory whose record carries this tone's id. E.g. if
        // "Amp" holds the user's files and "Amp (2)" holds this entry's record, the result is "Amp
        // (2)".
        if (!isTaken(folder) || (folder.isDirectory() && EntryRecord::isOwnedBy(folder, tone.id)))
            return folder;
    }
    return {};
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

    // The description element is written even when the text is empty; LINKS is left out when there
    // are none.
    root.createNewChildElement("DESCRIPTION")->addTextElement(tone.description);

    if (!tone.links.isEmpty())
    {
        auto* links = root.createNewChildElement("LINKS");
        for (const auto& link : tone.links)
            links->createNewChildElement("LINK")->addTextElement(link);
    }

    // Written to a temporary file and moved over the old one, as the
    // information view reads it back.
    return XmlWriter::writeFile(root, metadata.getChildFile("folder info.xml"),
                                (size_t) ModelInfoComponent::maxFolderInfoBytes);
}

bool CatalogueDownloads::downloadAndLoad(const ModelItem& model, const ToneItem& tone)
{
    return start(Mode::download, tone, { model }, "Preparing " + model.name + "...");
}

bool CatalogueDownloads::downloadPackAndLoad(const ToneItem& tone, const std::vector<ModelItem>& models)
{
    // stable_sort keeps models with equal names in the order given.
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
    // Refused without a status message.
    if (running || models.empty())
        return false;

    // The library is asked anew for each run; a missing function counts as no library.
    const auto folder = entryFolderFor(userLibraryFolder ? userLibraryFolder() : juce::File(), newMode, tone);
    if (folder == juce::File())
    {
        client.updateStatus("Download failed.");
        return false;
    }

    // Creation failures surface as failed downloads below.
    createdFolder = !folder.exists();
    folder.createDirectory();
    // An unreadable record, or the record of another entry, is replaced by an empty one; the same
    // entry's record is kept so its earlier files can be replaced.
    record = EntryRecord::read(folder);
    if (record == nullptr || record->toneId != tone.id)
        record = std::make_unique<EntryRecord>();
    record->toneId = tone.id;
    // Written before any download, so the folder already belongs to this tone id if the run stops
    // early.
    record->write(folder);
    saveToneMetadataToXml(folder, tone);
    namesTaken.clear();

    // A new run number makes callbacks still pending from earlier runs drop their results.
    ++runNumber;
    running = true;
    mode = newMode;
    downloadTargetFolder = folder;
    downloadQueue = std::move(models);
    downloadIndex = 0;
    completedDownloadCount = 0;
    // The picture counts as one step: with 3 models and a picture, the total is 4, and the first
    // model shows 1/4 once the picture is done.
    totalDownloadCount = (int) downloadQueue.size() + (tone.imageUrl.isNotEmpty() ? 1 : 0);

    outcome = {};
    outcome.mode = mode;
    outcome.entryFolder = folder;
    outcome.modelsQueued = (int) downloadQueue.size();
    outcome.pictureQueued = tone.imageUrl.isNotEmpty();

    // Add runs show the bar at 0; download runs pass -1, which leaves the bar as it is.
    if (onProgress)
        onProgress({ message, mode == Mode::addToLibrary ? 0.0 : -1.0 });

    // With a picture, the model queue starts only from pictureFinished(); without one, it starts
    // at once.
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
    // A failed or missing picture writes nothing, but the run still goes on to the models.
    if (success && file.existsAsFile())
    {
        const auto metadata = downloadTargetFolder.getChildFile("metadata");
        // The extension of the downloaded file is kept, e.g. ".jpg" gives "metadata/Folder
        // Image.jpg".
        const auto destination = metadata.getChildFile("Folder Image" + file.getFileExtension());
        // Relative to the entry folder, matching the record's keys.
        const auto path = destination.getRelativePathFrom(downloadTargetFolder);
        // rename() replaces an older picture of the same type in one step;
        // one this entry did not write stays.
        outcome.pictureWritten =
            (!isTaken(destination) || record->wrote(path, pictureSource)) && metadata.createDirectory().wasOk()
            && std::rename(file.getFullPathName().toRawUTF8(), destination.getFullPathName().toRawUTF8()) == 0;
        if (outcome.pictureWritten)
        {
            record->files[path] = pictureSource;
            record->write(downloadTargetFolder);
        }
        else
            file.deleteFile();
    }

    // Counted as done whether or not it was written, so the progress fraction still moves on.
    ++completedDownloadCount;
    processNextDownloadInQueue();
}

void CatalogueDownloads::processNextDownloadInQueue()
{
    // A late call after finish() does nothing.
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
    // E.g. 1 of 4 steps done gives 0.25; the check on the total avoids a division by zero.
    if (onProgress)
        onProgress({ "Downloading: " + model.name,
                     totalDownloadCount < 1 ? 0.0 : (double) completedDownloadCount / (double) totalDownloadCount });

    // The model's own file from an earlier run of this entry is replaced;
    // any other file, and the names of this run's other models, are not.
    const auto source = sourceOf(model);
    const auto name = CatalogueNames::modelFileName(model.name);
    const auto extension = CatalogueNames::modelFileExtension(model.modelUrl);
    juce::File target;
    bool replace = false;
    // Stops at the first usable name. E.g. if "Lead.nam" is the user's file and "Lead (2).nam" was
    // written for "model 7" in an earlier run, model 7 gets "Lead (2).nam" with replace set.
    for (int n = 1; n <= maxNameTries && target == juce::File(); ++n)
    {
        const auto fileName = numbered(name, n) + extension;
        const auto candidate = downloadTargetFolder.getChildFile(fileName);
        // Names given to this run's other models are skipped even before their files exist, as are
        // names whose path would leave the folder.
        if (namesTaken.contains(fileName) || candidate.getParentDirectory() != downloadTargetFolder)
            continue;
        if (!isTaken(candidate))
            target = candidate;
        else if (candidate.existsAsFile() && record->wrote(fileName, source))
        {
            target = candidate;
            replace = true;
        }
    }

    const int run = runNumber;
    juce::WeakReference<CatalogueDownloads> self(this);
    // The callback captures the source so that modelFinished records the file under it.
    const auto finished = [self, run, source](bool success, juce::File file) {
        if (self != nullptr && self->running && self->runNumber == run)
            self->modelFinished(success, file, source);
    };
    if (target == juce::File())
    {
        // With no free name, the failure is posted like a failed download, so the queue still
        // advances on a later turn.
        juce::MessageManager::callAsync([finished] { finished(false, {}); });
        return;
    }
    // The name is reserved before the request, so the next model cannot pick it while this one is
    // in flight.
    namesTaken.add(target.getFileName());
    // The replace flag lets the client overwrite the model's own earlier file.
    client.downloadModelTo(model, target, replace, finished);
}

void CatalogueDownloads::modelFinished(bool success, const juce::File& file, const juce::String& source)
{
    if (success && file.existsAsFile())
    {
        ++outcome.modelsWritten;
        // Keyed by the bare file name, as models sit directly in the entry folder.
        record->files[file.getFileName()] = source;
        // Rewritten after each model, so a run that stops midway still leaves a record of its
        // files.
        record->write(downloadTargetFolder);
        // The first model in queue order that was written is the one loaded:
        // never an older file that merely shares its name's beginning.
        if (outcome.fileToLoad == juce::File())
            outcome.fileToLoad = file;
    }

    // Both counters advance on failure too, so one failed model never stops the rest of a pack.
    ++completedDownloadCount;
    ++downloadIndex;
    processNextDownloadInQueue();
}

void CatalogueDownloads::finishRun()
{
    // Only add runs get a report. Its count includes the picture, so 2 models plus a picture read
    // "3 item(s)".
    if (outcome.mode == Mode::addToLibrary)
    {
        outcome.reportTitle = "Library Update";
        if (outcome.modelsWritten > 0)
            outcome.reportMessage = "Successfully added " + juce::String(outcome.filesWritten())
                                    + " item(s) to User Library.\n(Loaded from: User/Add)";
        else
            outcome.reportMessage = "Could not add the items to User Library.";
    }

    // With no model written, the run fails and its traces are removed, even when the picture was
    // written.
    if (outcome.modelsWritten == 0)
    {
        client.updateStatus("Download failed.");
        removeWhatTheRunCreated();
    }
    else if (outcome.modelsWritten < outcome.modelsQueued)
        client.updateStatus("Download incomplete: " + juce::String(outcome.modelsWritten) + " of "
                            + juce::String(outcome.modelsQueued) + " files.");

    finish(false);
}

void CatalogueDownloads::removeWhatTheRunCreated()
{
    // A folder that existed before the run stays as it is, including any files this run wrote into
    // it.
    if (!createdFolder)
        return;
    // Only the files this run wrote, and the folders when nothing else
    // appeared in them meanwhile.
    const auto folder = downloadTargetFolder;
    // The folder is new, so its record started empty and lists only this run's files.
    for (const auto& [path, source] : record->files)
        folder.getChildFile(path).deleteFile();
    // The metadata written by saveToneMetadataToXml at start.
    folder.getChildFile("metadata/folder info.xml").deleteFile();
    folder.getChildFile(recordPath).deleteFile();
    // rmdir(), which removes only an empty folder.
    folder.getChildFile("metadata").deleteFile();
    // Removed only when it has become empty.
    folder.deleteFile();
}

void CatalogueDownloads::cancel()
{
    client.cancelAllJobs();
    client.updateStatus("Download canceled");
    // When no run is active, this only reports and clears the queue; there is no outcome callback.
    if (running)
        finish(true);
    downloadQueue.clear();
}

void CatalogueDownloads::finish(bool cancelled)
{
    // Cleared before the callback, so onFinished can start the next run.
    running = false;
    downloadQueue.clear();
    outcome.cancelled = cancelled;
    // A cancelled run never loads a file.
    if (cancelled)
        outcome.fileToLoad = juce::File();

    // A copy is passed, because a run started from onFinished resets outcome, and the handler must
    // not see that reset.
    const auto finished = outcome;
    if (onFinished)
        onFinished(finished);
}
