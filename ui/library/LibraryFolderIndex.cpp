#include "ui/library/LibraryFolderIndex.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace
{
juce::String keyOf(LibraryItemOrigin origin, const juce::String& folder)
{
    return juce::String(static_cast<int>(origin)) + "|" + folder;
}
} // namespace

std::shared_ptr<const LibraryFolderIndex> LibraryFolderIndex::build(const LibraryDatabase& database)
{
    const juce::ScopedReadLock lock(database.itemsLock);
    return build(database.items);
}

std::shared_ptr<const LibraryFolderIndex> LibraryFolderIndex::build(const std::vector<LibraryItem>& records)
{
    auto index = std::make_shared<LibraryFolderIndex>();
    const auto separator = juce::File::getSeparatorString();
    std::map<juce::String, std::set<juce::String>> subFolders;

    // A scan lists a folder's files one after the other: the folder of the
    // record before is taken again without walking the path (its bytes are
    // compared, as a folder text is the path's bytes up to its last
    // separator).
    LibraryDatabase::FolderContents* previous = nullptr;
    LibraryItemOrigin previousOrigin {};
    juce::String previousFolder;
    std::size_t previousBytes = 0;

    for (const auto& record : records)
    {
        const auto& path = record.relativePath;
        const char* const bytes = path.toRawUTF8();
        const char* const lastSeparator = std::strrchr(bytes, static_cast<int>(juce::File::getSeparatorChar()));
        const auto folderBytes = lastSeparator == nullptr ? std::size_t { 0 } : std::size_t(lastSeparator - bytes);
        if (previous != nullptr && record.origin == previousOrigin && folderBytes == previousBytes
            && std::memcmp(bytes, previousFolder.toRawUTF8(), folderBytes) == 0)
        {
            previous->files.push_back(record);
            continue;
        }
        const auto folder = juce::String::fromUTF8(bytes, static_cast<int>(folderBytes));

        // Every folder on the way down lists the next one; the last holds the file.
        int start = 0;
        for (int next = path.indexOf(separator); next >= 0; next = path.indexOf(start, separator))
        {
            const auto above = start == 0 ? juce::String() : path.substring(0, start - separator.length());
            subFolders[keyOf(record.origin, above)].insert(path.substring(start, next));
            start = next + separator.length();
        }
        previous = &index->folders[keyOf(record.origin, folder)];
        previous->files.push_back(record);
        previousOrigin = record.origin;
        previousFolder = folder;
        previousBytes = folderBytes;
    }

    for (auto& [key, names] : subFolders)
    {
        auto& list = index->folders[key].subFolders;
        for (const auto& name : names)
            list.add(name);
        std::sort(list.begin(), list.end(),
                  [](const juce::String& a, const juce::String& b) { return a.compareIgnoreCase(b) < 0; });
    }
    // Name order by character codes, which for UTF-8 is the order of the
    // bytes: compared a word at a time rather than decoded one by one.
    for (auto& entry : index->folders)
        std::stable_sort(entry.second.files.begin(), entry.second.files.end(),
                         [](const LibraryItem& a, const LibraryItem& b) {
                             return std::strcmp(a.name.toRawUTF8(), b.name.toRawUTF8()) < 0;
                         });
    return index;
}

const LibraryDatabase::FolderContents& LibraryFolderIndex::contents(LibraryItemOrigin origin,
                                                                    const juce::String& folderPath) const
{
    static const LibraryDatabase::FolderContents none;
    const auto separator = juce::File::getSeparatorString();
    const auto folder = folderPath.endsWith(separator) ? folderPath.dropLastCharacters(separator.length())
                                                       : folderPath;
    const auto it = folders.find(keyOf(origin, folder));
    return it != folders.end() ? it->second : none;
}
