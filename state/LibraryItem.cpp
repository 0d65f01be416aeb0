/*
 * Converts a LibraryItem to and from the "Item" element of a database file and builds the key that
 * identifies its record. toValueTree goes through forEachAttribute, so attributes come out in one
 * fixed order, with the optional ones left out when empty, false or zero. fromValueTree reads the
 * texts back through NumberText, so odd text still yields a bounded number, and then rebuilds the
 * absolute file from the folder that belongs to the record's origin.
 */
#include "state/LibraryItem.h"

#include "state/NumberText.h"

namespace
{
// These are the element and attribute names in the database files; fromValueTree finds stored
// values only under these same names.
const juce::Identifier itemTag { "Item" };
const juce::Identifier nameId { "name" };
const juce::Identifier relativePathId { "relativePath" };
const juce::Identifier categoryId { "category" };
const juce::Identifier originId { "origin" };
const juce::Identifier typeId { "type" };
const juce::Identifier toneTypeId { "toneType" };
const juce::Identifier gearTypeId { "gearType" };
const juce::Identifier modeledById { "modeledBy" };
const juce::Identifier isFavoriteId { "isFavorite" };
const juce::Identifier fileCreationTimeId { "fileCreationTime" };
const juce::Identifier namModelDateId { "namModelDate" };
const juce::Identifier tagsId { "tags" };
} // namespace

juce::ValueTree LibraryItem::toValueTree() const
{
    juce::ValueTree tree(itemTag);
    forEachAttribute([&tree](const juce::Identifier& attribute, const juce::String& value) {
        tree.setProperty(attribute, value, nullptr);
    });
    return tree;
}

void LibraryItem::forEachAttribute(const std::function<void(const juce::Identifier&, const juce::String&)>& visit) const
{
    // Attribute order is part of the file format; keep it.
    visit(nameId, name);
    visit(relativePathId, relativePath);
    visit(categoryId, category);
    // Origin and type are stored as their integer values, so a downloads record carries origin
    // "2".
    visit(originId, juce::String((int) origin));
    visit(typeId, juce::String((int) type));

    if (toneType.isNotEmpty())
        visit(toneTypeId, toneType);
    if (gearType.isNotEmpty())
        visit(gearTypeId, gearType);
    if (modeledBy.isNotEmpty())
        visit(modeledById, modeledBy);
    if (isFavorite)
        visit(isFavoriteId, "1");

    // The creation time is always written, even when it is 0, unlike the model date below.
    visit(fileCreationTimeId, juce::String(fileCreationTime));

    if (namModelDate > 0)
        visit(namModelDateId, juce::String(namModelDate));
    if (! tags.isEmpty())
        visit(tagsId, tags.joinIntoString("|"));
}

LibraryItem LibraryItem::fromValueTree(const juce::ValueTree& tree,
                                       const juce::File& factoryFolder,
                                       const juce::File& userFolder)
{
    LibraryItem item;
    item.name = tree.getProperty(nameId).toString();
    item.relativePath = tree.getProperty(relativePathId).toString();
    item.category = tree.getProperty(categoryId).toString();
    // Numbers through NumberText: JUCE's readers are undefined for some texts.
    item.origin = (LibraryItemOrigin) NumberText::readInt(tree.getProperty(originId, 0).toString());
    item.type = (LibraryItemType) NumberText::readInt(tree.getProperty(typeId, 0).toString());
    item.toneType = tree.getProperty(toneTypeId).toString();
    item.gearType = tree.getProperty(gearTypeId).toString();
    item.modeledBy = tree.getProperty(modeledById).toString();
    // readBool counts any nonzero integer, or "true" or "yes" in any case, as set.
    item.isFavorite = NumberText::readBool(tree.getProperty(isFavoriteId, false).toString());
    item.fileCreationTime = NumberText::readInteger(tree.getProperty(fileCreationTimeId, 0).toString());
    item.namModelDate = NumberText::readInteger(tree.getProperty(namModelDateId, 0).toString());

    if (tree.hasProperty(tagsId))
    {
        item.tags = juce::StringArray::fromTokens(tree.getProperty(tagsId).toString(), "|", "");
        item.tags.removeEmptyStrings(false); // "a||b" or a trailing "|" carries no tag
    }

    // Factory records resolve below factoryFolder, and both user and downloads records below
    // userFolder. Any other origin keeps a file only when relativePath is absolute, and otherwise
    // gets a default File.
    switch (item.origin)
    {
        case LibraryItemOrigin::factory:
            item.file = factoryFolder.getChildFile(item.relativePath);
            break;
        case LibraryItemOrigin::user:
        case LibraryItemOrigin::downloads:
            item.file = userFolder.getChildFile(item.relativePath);
            break;
        case LibraryItemOrigin::favorites:
        default:
            item.file = juce::File::isAbsolutePath(item.relativePath) ? juce::File(item.relativePath) : juce::File();
            break;
    }

    return item;
}

juce::String LibraryItem::getKey() const
{
    // A user record at "Amps/x.nam" gives "1|Amps/x.nam". The same path under the factory library
    // gives "0|Amps/x.nam", so the two stay distinct.
    return juce::String((int) origin) + "|" + relativePath;
}
