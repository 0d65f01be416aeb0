#include "state/LibraryDatabase.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "state/ExternalInput.h"
#include "state/FileCopy.h"
#include "state/FolderWalk.h"
#include "state/GlobalEventBus.h"
#include "state/JsonReader.h"
#include "state/SharedFile.h"
#include "state/NumberText.h"
#include "state/XmlReader.h"
#include "state/XmlWriter.h"

namespace
{
const char* const rootTag = "LibraryDB";
const char* const itemTag = "Item";
const char* const explicitTagsAttribute = "explicitTags";
const char* const allGearTypes = "All Gear Types";
const char* const allTags = "All Tags";

bool stringArrayContains(const juce::StringArray& list, const juce::String& text)
{
    return list.contains(text, false); // exact comparison
}

void addUnique(juce::StringArray& list, const juce::String& text)
{
    if (! stringArrayContains(list, text))
        list.add(text);
}

// Character-code order, the order of names and tags.
bool nameLess(const LibraryItem& a, const LibraryItem& b)
{
    return a.name.compare(b.name) < 0;
}

void sortTexts(juce::StringArray& list)
{
    std::sort(list.begin(), list.end(), [](const juce::String& a, const juce::String& b) { return a.compare(b) < 0; });
}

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
// A capture file's top-level members "metadata" and "architecture", read
// through JsonReader without building the weights. False when the file is
// unreadable, is not UTF-8 JSON or its top level is no object.
bool readCaptureMembers(const juce::File& namFile, juce::int64 maxBytes, juce::NamedValueSet& members)
{
    // Deeper documents are refused rather than risking the stack.
    constexpr int maxNesting = 512;
    juce::MemoryBlock data;
    return ExternalInput::readRegularFile(namFile, maxBytes, data)
           && JsonReader::parseMembers(data.getData(), data.getSize(), (std::size_t) maxBytes,
                                       { "metadata", "architecture" }, members, maxNesting);
}

// A member of a capture's "date" as the int it reads as (a missing member is
// 0), or nothing when it is no number inside the int range.
std::optional<int> dateField(const juce::var& date, const char* name)
{
    const auto value = date.getProperty(name, 0);
    double number = 0.0;
    if (value.isString())
        number = (double) NumberText::readInteger(value.toString());
    else if (value.isInt() || value.isInt64() || value.isBool())
        number = (double) (juce::int64) value;
    else if (value.isDouble())
        number = std::trunc((double) value);
    if (! (number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max()))
        return std::nullopt;
    return (int) number;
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

// Hashes a text by its UTF-8 bytes, many at a time.
struct Utf8Hash
{
    std::size_t operator()(const juce::String& text) const
    {
        return std::hash<std::string_view> {}(std::string_view(text.toRawUTF8(), text.getNumBytesAsUTF8()));
    }
};

// Applies edit to the first record of `items` with the origin and relative
// path of each of `records`, in one pass over the list.
template <typename Edit>
void editFirstMatches(std::vector<LibraryItem>& items, const std::vector<LibraryItem>& records, Edit&& edit)
{
    std::unordered_map<juce::String, std::vector<LibraryItemOrigin>, Utf8Hash> wanted;
    for (const auto& record : records)
        wanted[record.relativePath].push_back(record.origin);

    for (auto& item : items)
    {
        if (wanted.empty())
            break;
        const auto it = wanted.find(item.relativePath);
        if (it == wanted.end())
            continue;
        auto& origins = it->second;
        const auto origin = std::find(origins.begin(), origins.end(), item.origin);
        if (origin == origins.end())
            continue;
        edit(item);
        origins.erase(origin);
        if (origins.empty())
            wanted.erase(it);
    }
}

LibraryItem recordAt(const juce::String& relativePath, LibraryItemOrigin origin)
{
    LibraryItem record;
    record.relativePath = relativePath;
    record.origin = origin;
    return record;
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
        if (stringArrayContains(ours, text) || ! stringArrayContains(base, text))
            addUnique(merged, text);
    for (const auto& text : ours)
        if (! stringArrayContains(base, text))
            addUnique(merged, text);
    return merged;
}
} // namespace

// What the records of one database file held, as this process last read or
// wrote the file.
struct LibraryDatabase::FileBaseline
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
    FileBaseline(const std::vector<LibraryItem>& list, const juce::StringArray& tags, Belongs&& belongs)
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
                      const PathIndex& index, const LibraryDatabase::FileBaseline& base, Belongs&& belongs)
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

struct SharedRegistry
{
    std::mutex mutex;
    std::map<juce::String, std::weak_ptr<LibraryDatabase>> databases;
};

SharedRegistry& getSharedRegistry()
{
    static SharedRegistry registry;
    return registry;
}
} // namespace

//==============================================================================
LibraryDatabase::LibraryDatabase() : juce::Thread("LibraryScannerThread") {}

LibraryDatabase::~LibraryDatabase()
{
    alive->store(false);

    // A scan checks for the exit request at every file, so it ends quickly.
    // Killing it could leave the lock held or a database file half written,
    // so if it is slower than that (a stalled drive), keep waiting.
    signalThreadShouldExit();
    if (! waitForThreadToExit(2000))
        waitForThreadToExit(-1);

    stopWriter();
}

void LibraryDatabase::release(LibraryDatabase* database, int timeoutMs)
{
    if (database == nullptr)
        return;
    database->signalThreadShouldExit();
    if (database->waitForThreadToExit(timeoutMs) && database->flushPendingSave(timeoutMs))
    {
        delete database;
        return;
    }
    // Closing the plug-in must not hang the host. Notifications the scan has
    // posted are dropped; once it sees the exit request it commits nothing.
    database->alive->store(false);
}

std::shared_ptr<LibraryDatabase> LibraryDatabase::getShared(const juce::File& factoryFolder,
                                                            const juce::File& userFolder,
                                                            const juce::File& factoryDbFile,
                                                            const juce::File& userDbFile,
                                                            bool userFolderKnown)
{
    auto& registry = getSharedRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);

    for (auto it = registry.databases.begin(); it != registry.databases.end();)
        it = it->second.expired() ? registry.databases.erase(it) : std::next(it);

    const auto key = userDbFile.getFullPathName();
    if (auto existing = registry.databases[key].lock())
        return existing;

    std::shared_ptr<LibraryDatabase> database(new LibraryDatabase(), [](LibraryDatabase* db) { release(db); });
    {
        const juce::ScopedWriteLock writeLock(database->itemsLock);
        database->factoryLibraryFolder = factoryFolder;
        database->userLibraryFolder = userFolder;
        database->factoryDatabaseFile = factoryDbFile;
        database->userDatabaseFile = userDbFile;
        database->userFolderKnown = userFolderKnown;
    }
    // Set once, before the first scan can call it: instances made on several
    // host threads at once never touch it.
    database->onScanFinishedPublish = [] { GlobalEventBus::getInstance().publish(); };
    registry.databases[key] = database;
    database->loadDatabase();
    return database;
}

//==============================================================================
bool LibraryDatabase::readDatabaseFile(const juce::File& dbFile, FileContents& into, const juce::File& factoryFolder,
                                       const juce::File& userFolder)
{
    // Taken before the read: a save by another process in between makes the
    // next save here read the file once more, never less.
    into.identity = SharedFile::Identity::of(dbFile);

    // Our files never carry a DTD or entities, and are never nested deeper
    // than two levels; the reader refuses anything else.
    auto why = ExternalInput::Refusal::none;
    const auto xml = XmlReader::readFile(dbFile, maxDatabaseFileBytes, &why);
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

void LibraryDatabase::loadDatabase()
{
    {
        const std::lock_guard<std::mutex> saveLock(saveMutex);
        const juce::ScopedWriteLock writeLock(itemsLock);
        ++edits;
        items.clear();
        explicitTags.clear();
        fileUnread[0] = fileUnread[1] = true;
        for (auto& baseline : baselines)
            baseline.reset();
    }
    readFiles();
    requestScan();
}

void LibraryDatabase::useUserLibraryFolder(const juce::File& folder)
{
    {
        const juce::ScopedWriteLock writeLock(itemsLock);
        userLibraryFolder = folder;
        userFolderKnown = true;
    }
    requestScan();
}

bool LibraryDatabase::belongsTo(int file, const LibraryItem& record)
{
    return (record.origin == LibraryItemOrigin::factory) == (file == factoryFile);
}

void LibraryDatabase::readFiles()
{
    const std::lock_guard<std::mutex> saveLock(saveMutex);
    for (int file : { factoryFile, userFile })
        readFileIfChanged(file);
}

bool LibraryDatabase::readFileIfChanged(int file)
{
    juce::File factoryFolder, userFolder, dbFile;
    bool unread;
    {
        const juce::ScopedReadLock readLock(itemsLock);
        factoryFolder = factoryLibraryFolder;
        userFolder = userLibraryFolder;
        dbFile = file == factoryFile ? factoryDatabaseFile : userDatabaseFile;
        unread = fileUnread[file];
        // Its records point into the user folder: not while that is a stand-in.
        if (file == userFile && ! userFolderKnown)
            return false;
    }
    if (dbFile == juce::File())
        return false;
    // Read once, and not written by anyone since.
    if (! unread && baselines[file] != nullptr && SharedFile::Identity::of(dbFile) == seen[file])
        return true;

    FileContents read;
    if (! readDatabaseFile(dbFile, read, factoryFolder, userFolder))
        return false;

    if (! read.identity.exists)
    {
        // Not there (never made, deleted, or just set aside): it says nothing
        // of the records held, which the next save writes as they are.
        {
            const juce::ScopedWriteLock writeLock(itemsLock);
            fileUnread[file] = false;
            if (read.setAsideAs != juce::File())
            {
                const std::lock_guard<std::mutex> guard(setAsideLock);
                setAsideFiles.add(read.setAsideAs);
            }
        }
        baselines[file].reset();
        seen[file] = {};
        return true;
    }

    const auto index = indexByPath(read.records);
    const FileBaseline none({}, {}, [](const LibraryItem&) { return false; });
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
        const juce::ScopedReadLock readLock(itemsLock);
        list = items;
        tags = explicitTags;
        editsAtStart = edits;
    }
    mergeInto(list, tags);
    {
        const juce::ScopedWriteLock writeLock(itemsLock);
        if (edits == editsAtStart)
        {
            items.swap(list);
            explicitTags.swapWith(tags);
        }
        else
            mergeInto(items, explicitTags);
        ++edits;
        fileUnread[file] = false;
    }
    // The old list is freed here, with the lock given back.
    list.clear();
    baselines[file] = std::make_unique<FileBaseline>(read.records, read.explicitTags, belongs);
    seen[file] = read.identity;
    return true;
}

void LibraryDatabase::saveDatabase()
{
    // Held across the reads, the snapshot and the writes, so saves from the
    // scanner and the writer thread never interleave and the newer snapshot
    // is written last.
    const std::lock_guard<std::mutex> saveLock(saveMutex);

    std::uint64_t request;
    {
        const std::lock_guard<std::mutex> lock(saveStateMutex);
        request = savesRequested;
    }

    // Another process may have written a file since this one read it: with
    // the file's lock held, what it wrote is taken in first, and the file is
    // written with it. A file whose records are not known is never written
    // over.
    juce::File targets[2];
    std::optional<SharedFile::Lock> locks[2];
    bool write[2] = { false, false };
    for (int file : { factoryFile, userFile })
    {
        juce::File dbFile;
        {
            const juce::ScopedReadLock readLock(itemsLock);
            if (fileUnread[file])
                continue;
            dbFile = file == factoryFile ? factoryDatabaseFile : userDatabaseFile;
        }
        targets[file] = SharedFile::followLinks(dbFile);
        if (targets[file] == juce::File())
            continue;
        locks[file].emplace(targets[file]);
        write[file] = locks[file]->isHeld() && readFileIfChanged(file);
    }

    // A copy, so the files are built without holding up the message thread's
    // edits and queries.
    std::vector<LibraryItem> records;
    juce::StringArray tags;
    {
        const juce::ScopedReadLock readLock(itemsLock);
        records = items;
        tags = explicitTags;
    }

    const auto isFactory = [](const LibraryItem& r) { return belongsTo(factoryFile, r); };
    const auto isUser = [](const LibraryItem& r) { return belongsTo(userFile, r); };
    // The factory file is left as it is when there are no factory records.
    if (write[factoryFile] && std::any_of(records.begin(), records.end(), isFactory))
    {
        const auto text = buildDatabaseDocument(records, nullptr, isFactory);
        if (text.getSize() <= (size_t) maxDatabaseFileBytes
            && FileCopy::replaceWithData(targets[factoryFile], text.getData(), text.getSize()))
        {
            baselines[factoryFile] = std::make_unique<FileBaseline>(records, juce::StringArray(), isFactory);
            seen[factoryFile] = SharedFile::Identity::of(targets[factoryFile]);
        }
    }
    if (write[userFile])
    {
        const auto text = buildDatabaseDocument(records, &tags, isUser);
        if (text.getSize() <= (size_t) maxDatabaseFileBytes
            && FileCopy::replaceWithData(targets[userFile], text.getData(), text.getSize()))
        {
            baselines[userFile] = std::make_unique<FileBaseline>(records, tags, isUser);
            seen[userFile] = SharedFile::Identity::of(targets[userFile]);
        }
    }

    // A failed write is not retried: the next edit or scan writes again.
    {
        const std::lock_guard<std::mutex> lock(saveStateMutex);
        savesWritten = std::max(savesWritten, request);
    }
    saveStateChanged.notify_all();
}

juce::Array<juce::File> LibraryDatabase::takeSetAsideFiles()
{
    const std::lock_guard<std::mutex> guard(setAsideLock);
    return std::exchange(setAsideFiles, {});
}

void LibraryDatabase::requestSave()
{
    {
        const std::lock_guard<std::mutex> lock(saveStateMutex);
        ++savesRequested;
        if (! writer.joinable() && ! writerStopping)
            writer = std::thread([this] { writerLoop(); });
    }
    saveStateChanged.notify_all();
}

bool LibraryDatabase::flushPendingSave(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(saveStateMutex);
    const auto target = savesRequested;
    const auto written = [&] { return savesWritten >= target; };
    if (written())
        return true;

    ++flushWaiters;
    saveStateChanged.notify_all();
    bool ok = true;
    if (timeoutMs < 0)
        saveStateChanged.wait(lock, written);
    else
        ok = saveStateChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), written);
    --flushWaiters;
    return ok;
}

void LibraryDatabase::writerLoop()
{
    std::unique_lock<std::mutex> lock(saveStateMutex);
    for (;;)
    {
        saveStateChanged.wait(lock, [&] { return writerStopping || savesRequested > savesWritten; });
        if (savesRequested <= savesWritten)
            return; // stopping, with everything written

        // A burst of edits settles into one write, unless someone waits for it.
        saveStateChanged.wait_for(lock, std::chrono::milliseconds(saveSettleMs),
                                  [&] { return writerStopping || flushWaiters > 0; });
        lock.unlock();
        saveDatabase();
        lock.lock();
    }
}

void LibraryDatabase::stopWriter()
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

//==============================================================================
void LibraryDatabase::extractNamMetadata(const juce::File& namFile, LibraryItem& item)
{
    juce::NamedValueSet members;
    if (! readCaptureMembers(namFile, maxModelFileBytes, members))
        return;

    const auto metadata = members["metadata"];
    // var::isObject() is also true for arrays; only a JSON object counts.
    if (metadata.getDynamicObject() == nullptr)
        return;

    item.toneType = metadata.getProperty("tone_type", {}).toString().trim();
    item.gearType = metadata.getProperty("gear_type", {}).toString().trim();
    item.modeledBy = metadata.getProperty("modeled_by", {}).toString().trim();

    const auto date = metadata.getProperty("date", {});
    if (date.getDynamicObject() == nullptr)
        return;

    const auto year = dateField(date, "year");
    const auto month = dateField(date, "month");
    const auto day = dateField(date, "day");
    const auto hour = dateField(date, "hour");
    const auto minute = dateField(date, "minute");
    const auto second = dateField(date, "second");
    if (! year || ! month || ! day || ! hour || ! minute || ! second)
        return;

    // A date from this millennium, with every field inside its calendar range
    // (months 0 and below count as January): anything else is no date, and
    // would overflow the time arithmetic.
    const bool plausible = *year > 2000 && *year <= 9999 && *month <= 12 && *day >= 0 && *day <= 31
                           && *hour >= 0 && *hour <= 23 && *minute >= 0 && *minute <= 59 && *second >= 0
                           && *second <= 60;
    if (plausible)
        item.namModelDate = juce::Time(*year, *month > 1 ? *month - 1 : 0, *day, *hour, *minute, *second, 0, true)
                                .toMilliseconds();
}

bool LibraryDatabase::readCaptureSummary(const juce::File& namFile, juce::int64 maxBytes, juce::String& architecture,
                                         juce::var& metadata)
{
    architecture.clear();
    metadata = juce::var();

    juce::NamedValueSet members;
    if (! readCaptureMembers(namFile, maxBytes, members))
        return false;

    if (const auto* value = members.getVarPointer("architecture"))
        architecture = value->isString() ? value->toString() : juce::JSON::toString(*value, true);
    if (const auto* value = members.getVarPointer("metadata"); value != nullptr && value->getDynamicObject() != nullptr)
        metadata = *value;
    return true;
}

//==============================================================================
void LibraryDatabase::requestScan()
{
    const std::lock_guard<std::mutex> lock(scanStateMutex);

    if (scanActive)
    {
        rescanPending = true;
        return;
    }

    scanActive = true;

    // The last scan has left its loop but its thread may not have returned yet.
    if (isThreadRunning())
        waitForThreadToExit(-1);

    startThread();
}

void LibraryDatabase::run()
{
    for (;;)
    {
        if (! scanOnce() || threadShouldExit())
            break;

        const std::lock_guard<std::mutex> lock(scanStateMutex);
        if (! rescanPending)
        {
            scanActive = false;
            return;
        }
        rescanPending = false;
    }

    const std::lock_guard<std::mutex> lock(scanStateMutex);
    scanActive = false;
    rescanPending = false;
}

bool LibraryDatabase::scanOnce()
{
    postScanStarted();
    // Files not read yet, and what other processes wrote since.
    readFiles();

    // A copy, so the message thread's edits never wait for the records to be
    // indexed (juce::String copies only share their text).
    std::vector<LibraryItem> snapshot;
    std::uint64_t editsAtStart = 0;
    {
        const juce::ScopedReadLock readLock(itemsLock);
        scanFactoryFolder = factoryLibraryFolder;
        scanUserFolder = userLibraryFolder;
        snapshot = items;
        editsAtStart = edits;
    }
    std::map<juce::String, LibraryItem> oldRecords;
    for (const auto& item : snapshot)
        oldRecords.insert_or_assign(item.getKey(), item);

    std::vector<LibraryItem> newRecords;
    // What each walk could not read: the records there are kept as they are.
    struct Unread
    {
        bool wholeLibrary = false;
        juce::StringArray entries;
    } unread[2];

    const std::pair<juce::File, LibraryItemOrigin> libraries[] = { { scanFactoryFolder, LibraryItemOrigin::factory },
                                                                   { scanUserFolder, LibraryItemOrigin::user } };

    for (std::size_t i = 0; i < 2; ++i)
    {
        const auto& [folder, origin] = libraries[i];
        const auto walked = scanAndMerge(folder, origin, oldRecords, newRecords);
        if (walked.stopped)
            return false; // asked to exit: an incomplete list is never committed
        if (! walked.isUsable())
        {
            // Out of descriptors, or the library there but closed to us: the
            // list would say files are gone that are not. The next scan tries again.
            postScanFinished();
            return true;
        }
        // A library folder that is missing (an unplugged drive, a folder not
        // created yet) keeps its records, as does a folder or file that could
        // not be read: dropping them would lose the user's favourites and
        // tags for good.
        unread[i].wholeLibrary = walked.rootMissing;
        unread[i].entries = walked.unreadable;
    }

    const auto keepUnreadRecords = [&unread](const std::vector<LibraryItem>& from,
                                             const std::vector<LibraryItem>& found) {
        std::vector<LibraryItem> kept;
        if (! unread[0].wholeLibrary && ! unread[1].wholeLibrary && unread[0].entries.isEmpty()
            && unread[1].entries.isEmpty())
            return kept;

        // A folder read part way may have given some of its files already.
        std::set<juce::String> foundKeys;
        for (const auto& record : found)
            foundKeys.insert(record.getKey());
        for (const auto& item : from)
        {
            const auto& library = unread[item.origin == LibraryItemOrigin::factory ? 0 : 1];
            if ((library.wholeLibrary || FolderWalk::isBelowUnreadable(library.entries, item.relativePath))
                && foundKeys.count(item.getKey()) == 0)
                kept.push_back(item);
        }
        return kept;
    };
    auto kept = keepUnreadRecords(snapshot, newRecords);

    // The old list is freed once the lock is given back.
    std::vector<LibraryItem> replaced;
    {
        const juce::ScopedWriteLock writeLock(itemsLock);

        // Favourites and tags edited while the scan ran (rarely) live in the
        // current list, not in the copy taken at its start.
        if (edits != editsAtStart)
        {
            std::map<juce::String, const LibraryItem*> current;
            for (const auto& item : items)
                current.insert_or_assign(item.getKey(), &item);

            for (auto& record : newRecords)
            {
                if (auto it = current.find(record.getKey()); it != current.end())
                {
                    record.isFavorite = it->second->isFavorite;
                    record.tags = it->second->tags;
                }
            }
            kept = keepUnreadRecords(items, newRecords);
        }

        newRecords.insert(newRecords.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
        replaced.swap(items);
        items = std::move(newRecords);
        ++edits;
    }

    saveDatabase();
    postScanFinished();
    return true;
}

FolderWalk::Result LibraryDatabase::scanAndMerge(const juce::File& folder, LibraryItemOrigin origin,
                                                std::map<juce::String, LibraryItem>& oldRecords,
                                                std::vector<LibraryItem>& newRecords)
{
    const auto downloadsFolder = folder.getChildFile("Downloads");

    return FolderWalk::walk(folder, [&](const juce::File& file, const juce::String& relativePath) {
        if (threadShouldExit())
            return false;

        const auto extension = file.getFileExtension().toLowerCase();
        LibraryItemType type;
        if (extension == ".nam")
            type = LibraryItemType::capture;
        else if (extension == ".wav" || extension == ".aif" || extension == ".aiff")
            type = LibraryItemType::impulseResponse;
        else
            return true;

        // By path component: "Downloads2" is not the Downloads folder.
        auto recordOrigin = origin;
        if (origin != LibraryItemOrigin::factory && file.isAChildOf(downloadsFolder))
            recordOrigin = LibraryItemOrigin::downloads;

        LibraryItem record;
        const auto key = juce::String((int) recordOrigin) + "|" + relativePath;

        if (auto old = oldRecords.find(key); old != oldRecords.end())
        {
            record = old->second;
            record.file = file;
        }
        else
        {
            record.file = file;
            record.name = file.getFileNameWithoutExtension();
            record.relativePath = relativePath;
            record.category = file.getParentDirectory().getFileName();
            record.origin = recordOrigin;
            record.type = type;
            record.fileCreationTime = file.getCreationTime().toMilliseconds();
        }

        if (type == LibraryItemType::capture)
            extractNamMetadata(file, record);
        else if (record.gearType.isEmpty())
            record.gearType = "IR";

        newRecords.push_back(std::move(record));
        return true;
    });
}

void LibraryDatabase::postScanStarted()
{
    juce::MessageManager::callAsync([this, token = alive] {
        if (token->load())
            listeners.call([](Listener& l) { l.libraryScanStarted(); });
    });
}

void LibraryDatabase::postScanFinished()
{
    juce::MessageManager::callAsync([this, token = alive] {
        if (! token->load())
            return;
        if (onScanFinishedPublish)
            onScanFinishedPublish();
        if (token->load())
            listeners.call([](Listener& l) { l.libraryScanFinished(); });
    });
}

void LibraryDatabase::addListener(Listener* listener)
{
    listeners.add(listener); // ListenerList ignores a listener that is already there
}

void LibraryDatabase::removeListener(Listener* listener)
{
    listeners.remove(listener);
}

//==============================================================================
juce::StringArray LibraryDatabase::getKnownTags() const
{
    // Kept in tag order as they are found, so many different tags cost no
    // more than a few.
    const auto tagLess = [](const juce::String& a, const juce::String& b) { return a.compare(b) < 0; };
    std::set<juce::String, decltype(tagLess)> known(tagLess);
    {
        const juce::ScopedReadLock readLock(itemsLock);
        for (const auto& item : items)
            known.insert(item.tags.begin(), item.tags.end());
        known.insert(explicitTags.begin(), explicitTags.end());
    }
    juce::StringArray tags;
    tags.ensureStorageAllocated(static_cast<int>(known.size()));
    for (const auto& tag : known)
        tags.add(tag);
    return tags;
}

LibraryDatabase::FolderContents LibraryDatabase::getContentsForFolder(LibraryItemOrigin origin,
                                                                      const juce::String& folderPath) const
{
    const auto separator = juce::File::getSeparatorString();
    auto prefix = folderPath;
    if (prefix.isNotEmpty() && ! prefix.endsWith(separator))
        prefix += separator;

    FolderContents contents;
    {
        const juce::ScopedReadLock readLock(itemsLock);
        for (const auto& item : items)
        {
            if (item.origin != origin || ! item.relativePath.startsWith(prefix))
                continue;

            const auto rest = item.relativePath.substring(prefix.length());
            const auto separatorIndex = rest.indexOf(separator);

            if (separatorIndex >= 0)
                addUnique(contents.subFolders, rest.substring(0, separatorIndex));
            else
                contents.files.push_back(item);
        }
    }

    std::sort(contents.subFolders.begin(), contents.subFolders.end(),
              [](const juce::String& a, const juce::String& b) { return a.compareIgnoreCase(b) < 0; });
    std::stable_sort(contents.files.begin(), contents.files.end(), nameLess);
    return contents;
}

std::vector<LibraryItem> LibraryDatabase::searchLibrary(const SearchFilters& filters) const
{
    const bool anyGear = filters.gearType.isEmpty() || filters.gearType == allGearTypes;
    const bool anyTag = filters.tag.isEmpty() || filters.tag == allTags;

    std::vector<LibraryItem> results;
    {
        const juce::ScopedReadLock readLock(itemsLock);
        for (const auto& item : items)
        {
            if (filters.text.isNotEmpty() && ! item.name.containsIgnoreCase(filters.text)
                && ! item.category.containsIgnoreCase(filters.text))
                continue;
            if (! anyGear && ! item.gearType.equalsIgnoreCase(filters.gearType))
                continue;
            if (! anyTag && ! stringArrayContains(item.tags, filters.tag))
                continue;
            results.push_back(item);
        }
    }

    std::stable_sort(results.begin(), results.end(), nameLess);
    return results;
}

std::vector<LibraryItem> LibraryDatabase::getFavorites() const
{
    std::vector<LibraryItem> results;
    {
        const juce::ScopedReadLock readLock(itemsLock);
        for (const auto& item : items)
            if (item.isFavorite)
                results.push_back(item);
    }

    std::stable_sort(results.begin(), results.end(), nameLess);
    return results;
}

juce::StringArray LibraryDatabase::getDistinctValues(const juce::String& propertyName) const
{
    juce::String LibraryItem::*field = nullptr;
    if (propertyName == "gearType")
        field = &LibraryItem::gearType;
    else if (propertyName == "toneType")
        field = &LibraryItem::toneType;
    else if (propertyName == "modeledBy")
        field = &LibraryItem::modeledBy;
    else
        return {};

    juce::StringArray values;
    {
        const juce::ScopedReadLock readLock(itemsLock);
        for (const auto& item : items)
            if ((item.*field).isNotEmpty())
                addUnique(values, item.*field);
    }
    sortTexts(values);
    return values;
}

juce::StringArray LibraryDatabase::getItemTags(const juce::String& relativePath, LibraryItemOrigin origin) const
{
    const juce::ScopedReadLock readLock(itemsLock);
    for (const auto& item : items)
        if (item.origin == origin && item.relativePath == relativePath)
            return item.tags;
    return {};
}

//==============================================================================
bool LibraryDatabase::isValidTag(const juce::String& tag)
{
    // "|" separates tags in the database files: such a tag would come back
    // split in two at the next load.
    return tag.isNotEmpty() && ! tag.containsChar('|');
}

bool LibraryDatabase::addTagToItem(const juce::String& relativePath, LibraryItemOrigin origin, const juce::String& tag)
{
    return addTagToItems({ recordAt(relativePath, origin) }, tag);
}

bool LibraryDatabase::addTagToItems(const std::vector<LibraryItem>& records, const juce::String& tag)
{
    if (! isValidTag(tag))
        return false;

    {
        const juce::ScopedWriteLock writeLock(itemsLock);
        ++edits;
        addUnique(explicitTags, tag);
        editFirstMatches(items, records, [&tag](LibraryItem& item) { addUnique(item.tags, tag); });
    }

    requestSave();
    return true;
}

void LibraryDatabase::removeTagFromItem(const juce::String& relativePath, LibraryItemOrigin origin,
                                        const juce::String& tag)
{
    removeTagFromItems({ recordAt(relativePath, origin) }, tag);
}

void LibraryDatabase::removeTagFromItems(const std::vector<LibraryItem>& records, const juce::String& tag)
{
    {
        const juce::ScopedWriteLock writeLock(itemsLock);
        ++edits;
        editFirstMatches(items, records, [&tag](LibraryItem& item) { item.tags.removeString(tag, false); });
    }

    requestSave();
}

void LibraryDatabase::toggleFavorite(const juce::String& relativePath, LibraryItemOrigin origin)
{
    toggleFavorites({ recordAt(relativePath, origin) });
}

void LibraryDatabase::toggleFavorites(const std::vector<LibraryItem>& records)
{
    {
        const juce::ScopedWriteLock writeLock(itemsLock);
        ++edits;
        editFirstMatches(items, records, [](LibraryItem& item) { item.isFavorite = ! item.isFavorite; });
    }

    requestSave();
}

bool LibraryDatabase::createTag(const juce::String& tag)
{
    if (! isValidTag(tag))
        return false;

    {
        const juce::ScopedWriteLock writeLock(itemsLock);
        addUnique(explicitTags, tag);
    }

    requestSave();
    return true;
}

bool LibraryDatabase::renameTag(const juce::String& oldTag, const juce::String& newTag)
{
    if (oldTag.isEmpty() || newTag.isEmpty() || oldTag == newTag)
        return false;
    if (! isValidTag(newTag))
        return false;

    {
        const juce::ScopedWriteLock writeLock(itemsLock);
        ++edits;

        if (stringArrayContains(explicitTags, oldTag))
        {
            explicitTags.removeString(oldTag, false);
            addUnique(explicitTags, newTag);
        }

        for (auto& item : items)
        {
            if (stringArrayContains(item.tags, oldTag))
            {
                item.tags.removeString(oldTag, false);
                addUnique(item.tags, newTag);
            }
        }
    }

    requestSave();
    return true;
}

void LibraryDatabase::deleteTag(const juce::String& tag)
{
    if (tag.isEmpty())
        return;

    {
        const juce::ScopedWriteLock writeLock(itemsLock);
        ++edits;
        explicitTags.removeString(tag, false);
        for (auto& item : items)
            item.tags.removeString(tag, false);
    }

    requestSave();
}

//==============================================================================
juce::String LibraryDatabase::normalisePath(const juce::String& path) const
{
    if (! juce::File::isAbsolutePath(path))
        return path.replaceCharacter('\\', '/');

    const juce::File file(path);
    const auto fullPath = file.getFullPathName();

    juce::File factoryRoot, userRoot;
    {
        const juce::ScopedReadLock readLock(itemsLock);
        factoryRoot = factoryLibraryFolder;
        userRoot = userLibraryFolder;
    }

    // Inside a root by path component, so a sibling such as "User Library 2"
    // is not taken for "User Library".
    auto relativeTo = [&](const juce::File& root, const char* prefix) {
        auto rest = file.getRelativePathFrom(root).replaceCharacter('\\', '/');
        while (rest.startsWithChar('/'))
            rest = rest.substring(1);
        return juce::String(prefix) + rest;
    };

    const bool hasUser = userRoot != juce::File();
    const bool hasFactory = factoryRoot != juce::File();

    if (hasUser && file.isAChildOf(userRoot.getChildFile("Downloads")))
        return relativeTo(userRoot, "USER-");
    if (hasFactory && file.isAChildOf(factoryRoot))
        return relativeTo(factoryRoot, "FACTORY-");
    if (hasUser && file.isAChildOf(userRoot))
        return relativeTo(userRoot, "USER-");

    return fullPath.replaceCharacter('\\', '/');
}

juce::String LibraryDatabase::expandPortablePath(const juce::String& portablePath) const
{
    const auto path = portablePath.replaceCharacter('/', juce::File::getSeparatorChar());

    juce::File root;
    juce::String rest;
    {
        const juce::ScopedReadLock readLock(itemsLock);
        if (path.startsWithIgnoreCase("FACTORY-"))
        {
            root = factoryLibraryFolder;
            rest = path.substring(8);
        }
        else if (path.startsWithIgnoreCase("USER-"))
        {
            root = userLibraryFolder;
            rest = path.substring(5);
        }
        else
        {
            return path;
        }
    }

    // The rest names a file inside its library and nothing else: a crafted
    // state or preset must not point the plug-in at other files this way.
    const auto components = juce::StringArray::fromTokens(rest, juce::File::getSeparatorString(), {});
    if (root == juce::File() || rest.isEmpty() || juce::File::isAbsolutePath(rest)
        || components.contains(".."))
        return {};
    const auto file = root.getChildFile(rest);
    return file.isAChildOf(root) ? file.getFullPathName() : juce::String();
}
