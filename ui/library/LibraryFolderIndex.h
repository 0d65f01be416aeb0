#pragma once

// The library database's records by folder, read once for a whole tree.
// Each folder row asks for its own contents and for those of its
// sub-folders; asking the database each time walks every record again, which
// a library of tens of thousands of records cannot afford on the message
// thread. The answers are the database's folder query's, for every folder
// at once.

#include <map>
#include <memory>

#include "state/LibraryDatabase.h"

class LibraryFolderIndex
{
public:
    // Reads the records under the database's read lock.
    static std::shared_ptr<const LibraryFolderIndex> build(const LibraryDatabase& database);
    static std::shared_ptr<const LibraryFolderIndex> build(const std::vector<LibraryItem>& records);

    // What LibraryDatabase::getContentsForFolder gives for the folder: its
    // direct sub-folders (sorted ignoring case) and files (in name order).
    const LibraryDatabase::FolderContents& contents(LibraryItemOrigin origin, const juce::String& folderPath) const;

private:
    std::map<juce::String, LibraryDatabase::FolderContents> folders;
};
