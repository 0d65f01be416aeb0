#include "state/LibraryFiles.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "state/ExternalInput.h"
#include "state/FileCopy.h"
#include "state/LibraryDatabase.h"
#include "state/XmlReader.h"
#include "state/XmlWriter.h"

namespace
{
const char* const rootTag = "LibraryDB";
const char* const itemTag = "Item";
const char* const explicitTagsAttribute = "explicitTags";

using LibraryTexts::addUnique;

// Records from a database file point below a library folder; anything that
// could point elsewhere (an absolute path, a ".." component) or names no
// library is dropped.
bool isLoadableRecord(const LibraryItem& item)
{
    const auto origin = (int) item.origin;
    if (origin < (int) LibraryItemOrigin::factory || origin > (int) LibraryItemOrigin::downloads)
        return false;
    if (item.relativePath.isEmpty() || juce::File::isAbsolutePath(item.relativePath))
        return false;

    for (const auto& part : juce::StringArray::fromTokens(item.relativePath, "/", ""))
        if (part == "..")
            return false;

    return true;
}

//==============================================================================
// Database files are written as text in one pass: building a juce::XmlElement
// appends each child by walking the list of those before it.

// The one place where a value becomes markup: JUCE's escaping, so the files
// read as they always did, and only what the reader takes back (a
// non-character would cost the whole file).
void appendAttribute(juce::MemoryOutputStream& out, const char* name, const juce::String& value)
{
    out << ' ' << name << "=\"";
    XmlWriter::writeEscaped(out, XmlWriter::storable(value), true);
    out.writeByte('"');
}

// One database file: the root with its explicit tags (when given) and an
// "Item" element per record that `belongs` accepts, in list order.
template <typename Belongs>
juce::MemoryBlock buildDatabaseDocument(const std::vector<LibraryItem>& records, const juce::StringArray* explicitTags,
                                        Belongs&& belongs)
{
    juce::MemoryOutputStream out(records.size() * 256 + 256);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<" << rootTag;
    if (explicitTags != nullptr && ! explicitTags->isEmpty())
        appendAttribute(out, explicitTagsAttribute, explicitTags->joinIntoString("|"));
    out << ">\n";
    for (const auto& record : records)
    {
        if (! belongs(record))
            continue;
        out << "  <" << itemTag;
        record.forEachAttribute([&out](const juce::Identifier& name, const juce::String& value) {
            appendAttribute(out, name.getCharPointer(), value);
        });
        out << "/>\n";
    }
    out << "</" << rootTag << ">\n";
    return out.getMemoryBlock();
}

// Positions of records by relative path.
using PathIndex = std::unordered_map<juce::String, std::vector<std::size_t>, Utf8Hash>;

PathIndex indexByPath(const std::vector<LibraryItem>& records)
{
    PathIndex index;
    for (std::size_t i = 0; i < records.size(); ++i)
        index[records[i].relativePath].push_back(i);
    return index;
}

// `theirs` with what `ours` added to `base` and took from it, in the order
// the texts were added: theirs first.
juce::StringArray mergeTexts(const juce::StringArray& ours, const juce::StringArray& base,
                             const juce::StringArray& theirs)
{
    juce::StringArray merged;
    for (const auto& text : theirs)
        if (LibraryTexts::contains(ours, text) || ! LibraryTexts::contains(base, text))
            addUnique(merged, text);
    for (const auto& text : ours)
        if (! LibraryTexts::contains(base, text))
            addUnique(merged, text);
    return merged;
}
} // namespace

// What the records of one database file held, as this process last read or
// wrote the file.
struct LibraryFiles::Baseline
{
    struct UserData
    {
        LibraryItemOrigin origin;
        bool favourite;
        juce::StringArray tags;
    };
    std::unordered_map<juce::String, std::vector<UserData>, Utf8Hash> records;
    juce::StringArray explicitTags;

    template <typename Belongs>
    Baseline(const std::vector<LibraryItem>& list, const juce::StringArray& tags, Belongs&& belongs)
        : explicitTags(tags)
    {
        for (const auto& item : list)
            if (belongs(item))
                records[item.relativePath].push_back({ item.origin, item.isFavorite, item.tags });
    }

    const UserData* find(const LibraryItem& item) const
    {
        const auto it = records.find(item.relativePath);
        if (it == records.end())
            return nullptr;
        for (const auto& data : it->second)
            if (data.origin == item.origin)
                return &data;
        return nullptr;
    }
};

namespace
{
// Puts the records of a database file into the list. `base` is what the file
// held when this process last read or wrote it (nothing for a file never
// read): what the list changed since (a record added or dropped by a scan, a
// favourite set or cleared, a tag added or removed) is put over the file's
// records, everything else is the file's. Records of the file's origins only
// (belongs); the others stay as they are. The file's records are indexed
// before the caller takes the list's lock, so this is one pass over the list.
template <typename Belongs>
void mergeFileRecords(std::vector<LibraryItem>& items, const std::vector<LibraryItem>& fromFile,
                      const PathIndex& index, const LibraryFiles::Baseline& base, Belongs&& belongs)
{
    if (items.empty() && base.records.empty())
    {
        items = fromFile;
        return;
    }

    std::vector<bool> merged(fromFile.size(), false);
    std::vector<LibraryItem> result;
    result.reserve(items.size() + fromFile.size());
    for (auto& held : items)
    {
        if (! belongs(held))
        {
            result.push_back(std::move(held));
            continue;
        }
        const auto* before = base.find(held);

        const LibraryItem* theirs = nullptr;
        if (const auto it = index.find(held.relativePath); it != index.end())
            for (const auto i : it->second)
                if (! merged[i] && fromFile[i].origin == held.origin)
                {
                    theirs = &fromFile[i];
                    merged[i] = true;
                    break;
                }

        // Held at the last read or write and gone from the file since: the
        // other process's scan found the file gone.
        if (before != nullptr && theirs == nullptr)
            continue;

        const bool favouriteBefore = before != nullptr && before->favourite;
        const juce::StringArray tagsBefore = before != nullptr ? before->tags : juce::StringArray();
        auto record = theirs != nullptr ? *theirs : std::move(held);
        if (theirs != nullptr)
        {
            if (held.isFavorite != favouriteBefore)
                record.isFavorite = held.isFavorite;
            record.tags = mergeTexts(held.tags, tagsBefore, record.tags);
        }
        result.push_back(std::move(record));
    }
    for (std::size_t i = 0; i < fromFile.size(); ++i)
        // A record the list dropped since the last read or write stays out.
        if (! merged[i] && base.find(fromFile[i]) == nullptr)
            result.push_back(fromFile[i]);
    items = std::move(result);
}

} // namespace

struct LibraryFiles::Contents
{
    std::vector<LibraryItem> records;
    juce::StringArray explicitTags;
    // Which version of the file was read; none when there was no file.
    SharedFile::Identity identity;
    // Where a damaged file was moved.
    juce::File setAsideAs;
};

//==============================================================================
LibraryFiles::LibraryFiles(LibraryDatabase& owner) : database(owner) {}

LibraryFiles::~LibraryFiles()
{
    stopWriter();
}

bool LibraryFiles::belongsTo(int file, const LibraryItem& record)
{
    return (record.origin == LibraryItemOrigin::factory) == (file == factoryFile);
}

bool LibraryFiles::readFile(const juce::File& dbFile, Contents& into, const juce::File& factoryFolder,
                            const juce::File& userFolder)
{
    // Taken before the read: a save by another process in between makes the
    // next save here read the file once more, never less.
    into.identity = SharedFile::Identity::of(dbFile);

    // Our files never carry a DTD or entities, and are never nested deeper
    // than two levels; the reader refuses anything else.
    auto why = ExternalInput::Refusal::none;
    const auto xml = XmlReader::readFile(dbFile, maxFileBytes, &why);
    if (why == ExternalInput::Refusal::unreadable)
        return ExternalInput::isAbsent(dbFile);
    if (xml == nullptr || ! xml->hasTagName(rootTag))
    {
        // Read whole but no database of ours (our own writes are atomic): set
        // aside for the user, so its favourites and tags can be found by hand.
        // One that cannot be moved is left as it is, and never written over.
        into.identity = {};
        into.setAsideAs = SharedFile::setAside(dbFile);
        return into.setAsideAs != juce::File();
    }

    if (xml->hasAttribute(explicitTagsAttribute))
        for (const auto& tag : juce::StringArray::fromTokens(xml->getStringAttribute(explicitTagsAttribute), "|", ""))
            if (tag.isNotEmpty())
                addUnique(into.explicitTags, tag);

    for (auto* child : xml->getChildWithTagNameIterator(itemTag))
    {
        auto item = LibraryItem::fromValueTree(juce::ValueTree::fromXml(*child), factoryFolder, userFolder);
        if (isLoadableRecord(item))
            into.records.push_back(std::move(item));
    }
    return true;
}

void LibraryFiles::forget()
{
    const std::lock_guard<std::mutex> saveLock(saveMutex);
    unread[0] = unread[1] = true;
    for (auto& baseline : baselines)
        baseline.reset();
}

void LibraryFiles::readChanged()
{
    const std::lock_guard<std::mutex> saveLock(saveMutex);
    for (int file : { factoryFile, userFile })
        readIfChanged(file);
}

bool LibraryFiles::readIfChanged(int file)
{
    juce::File factoryFolder, userFolder, dbFile;
    {
        const juce::ScopedReadLock readLock(database.itemsLock);
        factoryFolder = database.factoryLibraryFolder;
        userFolder = database.userLibraryFolder;
        dbFile = file == factoryFile ? database.factoryDatabaseFile : database.userDatabaseFile;
        // Its records point into the user folder: not while that is a stand-in.
        if (file == userFile && ! database.userFolderKnown)
            return false;
    }
    if (dbFile == juce::File())
        return false;
    // Read once, and not written by anyone since.
    if (! unread[file] && baselines[file] != nullptr && SharedFile::Identity::of(dbFile) == seen[file])
        return true;

    Contents read;
    if (! readFile(dbFile, read, factoryFolder, userFolder))
        return false;

    if (! read.identity.exists)
    {
        // Not there (never made, deleted, or just set aside): it says nothing
        // of the records held, which the next save writes as they are.
        unread[file] = false;
        if (read.setAsideAs != juce::File())
        {
            const std::lock_guard<std::mutex> lock(setAsideMutex);
            setAsideFiles.add(read.setAsideAs);
        }
        baselines[file].reset();
        seen[file] = {};
        return true;
    }

    const auto index = indexByPath(read.records);
    const Baseline none({}, {}, [](const LibraryItem&) { return false; });
    const auto* base = baselines[file] != nullptr ? baselines[file].get() : &none;
    const auto belongs = [file](const LibraryItem& r) { return belongsTo(file, r); };
    const auto mergeInto = [&](std::vector<LibraryItem>& list, juce::StringArray& tags) {
        mergeFileRecords(list, read.records, index, *base, belongs);
        // Tags that exist without a record are written to the user file only;
        // an old factory file's are taken in once.
        if (file == userFile)
            tags = mergeTexts(tags, base->explicitTags, read.explicitTags);
        else
            for (const auto& tag : read.explicitTags)
                addUnique(tags, tag);
    };

    // Merged into a copy, so the message thread's queries and edits wait
    // only for the swap; an edit made meanwhile has the merge done again.
    std::vector<LibraryItem> list;
    juce::StringArray tags;
    std::uint64_t editsAtStart;
    {
        const juce::ScopedReadLock readLock(database.itemsLock);
        list = database.items;
        tags = database.explicitTags;
        editsAtStart = database.edits;
    }
    mergeInto(list, tags);
    {
        const juce::ScopedWriteLock writeLock(database.itemsLock);
        if (database.edits == editsAtStart)
        {
            database.items.swap(list);
            database.explicitTags.swapWith(tags);
        }
        else
            mergeInto(database.items, database.explicitTags);
        ++database.edits;
    }
    unread[file] = false;
    // The old list is freed here, with the lock given back.
    list.clear();
    baselines[file] = std::make_unique<Baseline>(read.records, read.explicitTags, belongs);
    seen[file] = read.identity;
    return true;
}

LibraryFiles::Outcome LibraryFiles::write(int lockWaitMs, bool atClose)
{
    // Held across the reads, the snapshot and the writes, so saves from the
    // scanner and the writer thread never interleave and the newer snapshot
    // is written last.
    const std::lock_guard<std::mutex> saveLock(saveMutex);

    std::uint64_t request, attempt;
    {
        const std::lock_guard<std::mutex> lock(saveStateMutex);
        request = savesRequested;
        attempt = ++attempts;
    }

    // Another process may have written a file since this one read it: with
    // the file's lock held, what it wrote is taken in first, and the file is
    // written with it. A file whose records are not known is never written
    // over.
    auto outcome = Outcome::written;
    const auto worse = [&outcome](Outcome o) { outcome = std::max(outcome, o); };
    juce::File targets[2];
    std::optional<SharedFile::Lock> locks[2];
    bool write[2] = { false, false };
    for (int file : { factoryFile, userFile })
    {
        if (unread[file])
            continue;
        juce::File dbFile;
        {
            const juce::ScopedReadLock readLock(database.itemsLock);
            dbFile = file == factoryFile ? database.factoryDatabaseFile : database.userDatabaseFile;
        }
        if (dbFile == juce::File())
            continue;
        targets[file] = SharedFile::followLinks(dbFile);
        if (targets[file] == juce::File())
        {
            worse(Outcome::failed); // a loop of links: nothing can be written there
            continue;
        }
        locks[file].emplace(targets[file], lockWaitMs);
        // Still held by another at close: written without it (each write is
        // atomic, so the file stays whole) rather than lost.
        if (! locks[file]->isHeld() && ! (atClose && locks[file]->isBusy()))
        {
            worse(locks[file]->isBusy() ? Outcome::busy : Outcome::failed);
            continue;
        }
        if (locks[file]->excludesOthers())
            SharedFile::removeLeftoverSaves(targets[file]);
        write[file] = readIfChanged(file);
    }

    // A copy, so the files are built without holding up the message thread's
    // edits and queries.
    std::vector<LibraryItem> records;
    juce::StringArray tags;
    {
        const juce::ScopedReadLock readLock(database.itemsLock);
        records = database.items;
        tags = database.explicitTags;
    }

    const auto isFactory = [](const LibraryItem& r) { return belongsTo(factoryFile, r); };
    const auto isUser = [](const LibraryItem& r) { return belongsTo(userFile, r); };
    const auto writeFile = [&](int file, const juce::StringArray* fileTags, auto&& belongs) {
        const auto text = buildDatabaseDocument(records, fileTags, belongs);
        if (text.getSize() > (size_t) maxFileBytes
            || ! FileCopy::replaceWithData(targets[file], text.getData(), text.getSize()))
        {
            worse(Outcome::failed);
            return;
        }
        baselines[file] = std::make_unique<Baseline>(records, fileTags != nullptr ? *fileTags : juce::StringArray(),
                                                     belongs);
        seen[file] = SharedFile::Identity::of(targets[file]);
    };
    // The factory file is left as it is when there are no factory records.
    if (write[factoryFile] && std::any_of(records.begin(), records.end(), isFactory))
        writeFile(factoryFile, nullptr, isFactory);
    if (write[userFile])
        writeFile(userFile, &tags, isUser);

    {
        const std::lock_guard<std::mutex> lock(saveStateMutex);
        if (outcome == Outcome::written)
        {
            savesWritten = std::max(savesWritten, request);
            failureToTell = failureTold = false;
        }
        else
        {
            // Stays asked for: the writer tries again (also when this was the
            // scanner's save, which nothing else asked for).
            savesRequested = std::max(savesRequested, savesWritten + 1);
            if (outcome == Outcome::failed)
                lastFailedAttempt = attempt;
            startWriter();
        }
    }
    saveStateChanged.notify_all();

    // A change that could not be written (a read-only folder, a full disk) is
    // told once; one that waits for another process's lock is not failed.
    if (outcome == Outcome::failed)
    {
        bool tell = false;
        {
            const std::lock_guard<std::mutex> lock(saveStateMutex);
            tell = ! failureTold && ! failureToTell;
            if (tell)
                failureToTell = true;
        }
        if (tell)
            database.postSaveFailed();
    }
    return outcome;
}

bool LibraryFiles::save()
{
    return write(writerLockWaitMs, false) == Outcome::written;
}

bool LibraryFiles::takeUnsavedChange()
{
    const std::lock_guard<std::mutex> lock(saveStateMutex);
    if (! failureToTell)
        return false;
    failureToTell = false;
    failureTold = true;
    return true;
}

juce::Array<juce::File> LibraryFiles::takeSetAsideFiles()
{
    const std::lock_guard<std::mutex> lock(setAsideMutex);
    return std::exchange(setAsideFiles, {});
}

void LibraryFiles::requestSave()
{
    {
        const std::lock_guard<std::mutex> lock(saveStateMutex);
        ++savesRequested;
        startWriter();
    }
    saveStateChanged.notify_all();
}

void LibraryFiles::startWriter()
{
    if (writer.joinable() || writerStopping)
        return;
    writer = std::thread([this] {
        writerLoop();
        {
            const std::lock_guard<std::mutex> lock(saveStateMutex);
            writerEnded = true;
        }
        saveStateChanged.notify_all();
    });
}

bool LibraryFiles::flush(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(saveStateMutex);
    const auto target = savesRequested;
    const auto written = [&] { return savesWritten >= target; };
    // A write tried since the call that failed (not one that waits for
    // another process's lock) ends the wait: the writer tries again later,
    // not while the caller waits.
    const auto attemptsBefore = attempts;
    const auto decided = [&] { return written() || lastFailedAttempt > attemptsBefore; };
    if (written())
        return true;

    ++flushWaiters;
    saveStateChanged.notify_all();
    if (timeoutMs < 0)
        saveStateChanged.wait(lock, decided);
    else
        saveStateChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), decided);
    --flushWaiters;
    return written();
}

void LibraryFiles::writerLoop()
{
    std::unique_lock<std::mutex> lock(saveStateMutex);
    int delayMs = settleMs;
    for (;;)
    {
        saveStateChanged.wait(lock, [&] { return writerStopping || savesRequested > savesWritten; });
        if (savesRequested <= savesWritten)
            return; // stopping, with everything written

        // A burst of edits settles into one write; after a save that did not
        // land, the next try waits longer. Someone waiting for it, a new edit
        // after a failed try, or the close cut the wait short.
        const auto requestedBefore = savesRequested;
        const bool retrying = delayMs != settleMs;
        saveStateChanged.wait_for(lock, std::chrono::milliseconds(delayMs), [&] {
            return writerStopping || flushWaiters > 0 || (retrying && savesRequested > requestedBefore);
        });
        const bool atClose = writerStopping;
        const int lockWaitMs = atClose ? closeLockWaitMs : writerLockWaitMs;
        lock.unlock();
        const auto outcome = write(lockWaitMs, atClose);
        lock.lock();
        if (outcome == Outcome::written)
            delayMs = settleMs;
        else if (atClose)
            return; // the last try: nothing more can be done
        else
            delayMs = outcome == Outcome::busy ? lockRetryMs : failedRetryMs;
    }
}

bool LibraryFiles::finish(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(saveStateMutex);
    closeLockWaitMs = std::max(0, timeoutMs);
    writerStopping = true;
    saveStateChanged.notify_all();
    if (! writer.joinable())
        return true;
    // The last write waits for the lock at most timeoutMs; the rest is the
    // disk's, which may have stalled.
    if (! saveStateChanged.wait_for(lock, std::chrono::milliseconds(2 * closeLockWaitMs + 1000),
                                    [&] { return writerEnded; }))
        return false;
    lock.unlock();
    writer.join();
    return true;
}

void LibraryFiles::stopWriter()
{
    {
        const std::lock_guard<std::mutex> lock(saveStateMutex);
        writerStopping = true;
    }
    saveStateChanged.notify_all();
    // The writer writes what is still asked for before it ends.
    if (writer.joinable())
        writer.join();
}
