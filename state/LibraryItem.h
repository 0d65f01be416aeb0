#pragma once

#include <cstdint>
#include <functional>

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

// Where a library entry comes from. Stored as an integer in the database files.
enum class LibraryItemOrigin : std::int32_t
{
    factory = 0,   // below the factory library folder
    user = 1,      // below the user library folder, outside its "Downloads"
    downloads = 2, // below the user library's "Downloads" folder
    favorites = 3  // the browser's Favourites view only; never stored
};

enum class LibraryItemType : std::int32_t
{
    capture = 0,        // .nam
    impulseResponse = 1 // .wav, .aif, .aiff
};

// Tags and other texts of the library compare exactly: case matters.
namespace LibraryTexts
{
inline bool contains(const juce::StringArray& list, const juce::String& text)
{
    return list.contains(text, false);
}

inline void addUnique(juce::StringArray& list, const juce::String& text)
{
    if (! contains(list, text))
        list.add(text);
}
} // namespace LibraryTexts

// One file of the library index.
struct LibraryItem
{
    juce::File file;
    juce::String name;
    juce::String relativePath; // relative to the origin's library folder
    juce::String category;     // folder that held the file when it was indexed
    LibraryItemOrigin origin = LibraryItemOrigin::factory;
    LibraryItemType type = LibraryItemType::capture;
    juce::String toneType;
    juce::String gearType;
    juce::String modeledBy;
    bool isFavorite = false;
    juce::int64 fileCreationTime = 0; // ms since 1970-01-01 UTC
    juce::int64 namModelDate = 0;     // ms since 1970-01-01 UTC, 0 when unknown
    juce::StringArray tags;           // in the order they were added

    // The "Item" element of a database file.
    juce::ValueTree toValueTree() const;

    // The attributes of that element as text, in file order, only those
    // that are written.
    void forEachAttribute(const std::function<void(const juce::Identifier& name, const juce::String& value)>& visit) const;

    static LibraryItem fromValueTree(const juce::ValueTree& item,
                                     const juce::File& factoryFolder,
                                     const juce::File& userFolder);

    // Key that identifies a record across scans: origin, "|", relative path.
    juce::String getKey() const;
};
