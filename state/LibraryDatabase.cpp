#include "state/LibraryDatabase.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "state/ExternalInput.h"
#include "state/FolderWalk.h"
#include "state/GlobalEventBus.h"
#include "state/JsonReader.h"
#include "state/NumberText.h"

namespace
{
const char* const allGearTypes = "All Gear Types";
const char* const allTags = "All Tags";

using LibraryTexts::addUnique;

// Character-code order, the order of names and tags.
bool nameLess(const LibraryItem& a, const LibraryItem& b)
{
    return a.name.compare(b.name) < 0;
}

void sortTexts(juce::StringArray& list)
{
    std::sort(list.begin(), list.end(), [](const juce::String& a, const juce::String& b) { return a.compare(b) < 0; });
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

    files.stopWriter();
}

void LibraryDatabase::release(LibraryDatabase* database, int timeoutMs)
{
    if (database == nullptr)
        return;
    database->signalThreadShouldExit();
    if (database->waitForThreadToExit(timeoutMs) && database->files.finish(timeoutMs))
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
                                                            bool userFolderKnown,
                                                            bool userFolderChosen)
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
        database->userFolderChosen = userFolderChosen;
    }
    // Set once, before the first scan can call it: instances made on several
    // host threads at once never touch it.
    database->onScanFinishedPublish = [] { GlobalEventBus::getInstance().publish(); };
    registry.databases[key] = database;
    database->loadDatabase();
    return database;
}

//==============================================================================
void LibraryDatabase::loadDatabase()
{
    files.forget();
    {
        const juce::ScopedWriteLock writeLock(itemsLock);
        ++edits;
        items.clear();
        explicitTags.clear();
    }
    files.readChanged();
    requestScan();
}

void LibraryDatabase::useUserLibraryFolder(const juce::File& folder, bool chosen)
{
    {
        const juce::ScopedWriteLock writeLock(itemsLock);
        userLibraryFolder = folder;
        userFolderKnown = true;
        userFolderChosen = chosen;
    }
    requestScan();
}

bool LibraryDatabase::saveDatabase()
{
    return files.save();
}

void LibraryDatabase::requestSave()
{
    files.requestSave();
}

bool LibraryDatabase::flushPendingSave(int timeoutMs)
{
    return files.flush(timeoutMs);
}

juce::Array<juce::File> LibraryDatabase::takeSetAsideFiles()
{
    return files.takeSetAsideFiles();
}

bool LibraryDatabase::takeUnsavedChange()
{
    return files.takeUnsavedChange();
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
    files.readChanged();

    // A copy, so the message thread's edits never wait for the records to be
    // indexed (juce::String copies only share their text).
    std::vector<LibraryItem> snapshot;
    std::uint64_t editsAtStart = 0;
    {
        const juce::ScopedReadLock readLock(itemsLock);
        scanFactoryFolder = factoryLibraryFolder;
        scanUserFolder = userLibraryFolder;
        scanUserFolderChosen = userFolderChosen;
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
    // A user folder the user never chose holds none of the user library's
    // files: those records are kept, not found gone.
    if (! scanUserFolderChosen)
        unread[1].wholeLibrary = true;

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

void LibraryDatabase::postSaveFailed()
{
    juce::MessageManager::callAsync([this, token = alive] {
        if (token->load())
            listeners.call([](Listener& l) { l.librarySaveFailed(); });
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
            if (! anyTag && ! LibraryTexts::contains(item.tags, filters.tag))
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

        if (LibraryTexts::contains(explicitTags, oldTag))
        {
            explicitTags.removeString(oldTag, false);
            addUnique(explicitTags, newTag);
        }

        for (auto& item : items)
        {
            if (LibraryTexts::contains(item.tags, oldTag))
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
