// A library database file: its records read as the database reads them,
// written again by the database's writer, and read back the same.
#include "FuzzSupport.h"
#include "state/LibraryItem.h"
#include "state/XmlReader.h"
#include "state/XmlWriter.h"

// Each Item child becomes a LibraryItem and is written back through toValueTree. The written tree
// is turned into text by XmlWriter and parsed again, and the items must come back in the same
// order and number.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t cap = 1 << 20;
    const auto xml = XmlReader::parse(data, size, cap);
    if (xml == nullptr)
        return 0;

    // The same factory and user roots serve both reads, so paths resolve the same way each time.
    const juce::File factory("/factory"), user("/user");
    juce::XmlElement written("LibraryDB");
    std::vector<LibraryItem> items;
    for (auto* child : xml->getChildWithTagNameIterator("Item"))
    {
        items.push_back(LibraryItem::fromValueTree(juce::ValueTree::fromXml(*child), factory, user));
        written.addChildElement(items.back().toValueTree().createXml().release());
    }

    juce::MemoryBlock text;
    KORVANE_FUZZ_CHECK(XmlWriter::toText(written, cap * 16, text));
    const auto again = XmlReader::parse(text, cap * 16);
    KORVANE_FUZZ_CHECK(again != nullptr);
    size_t i = 0;
    for (auto* child : again->getChildWithTagNameIterator("Item"))
    {
        const auto item = LibraryItem::fromValueTree(juce::ValueTree::fromXml(*child), factory, user);
        KORVANE_FUZZ_CHECK(i < items.size());
        const auto& before = items[i++];
        // Names and relative paths are compared in their storable() form, since the write stores
        // that form; a namModelDate of 0 or less is expected back as 0.
        KORVANE_FUZZ_CHECK(item.origin == before.origin && item.type == before.type
                           && item.isFavorite == before.isFavorite && item.fileCreationTime == before.fileCreationTime
                           && item.namModelDate == (before.namModelDate > 0 ? before.namModelDate : 0)
                           && item.name == XmlWriter::storable(before.name)
                           && item.relativePath == XmlWriter::storable(before.relativePath));
    }
    // The reread must give as many items as the first read, so none was lost.
    KORVANE_FUZZ_CHECK(i == items.size());
    return 0;
}
