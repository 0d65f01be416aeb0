/*
 * Turns catalogue texts into search values, file and folder names, file extensions and integers.
 * Names go first through replaceReserved, which swaps path and reserved characters, and then
 * through makeSafe, which clears control characters, caps the UTF-8 length and rules out names
 * that are empty or start with a dot or a tilde. None of these functions keeps any state.
 */
#include "ui/library/CatalogueNames.h"

#include <cmath>
#include <limits>

#include "state/NumberText.h"

namespace CatalogueNames
{
namespace
{
juce::String replaceReserved(const juce::String& text)
{
    // Example: "Amp: Clean/Dirty?" becomes "Amp- Clean_Dirty_".
    return text.replace("/", "_")
        .replace("\\", "_")
        .replace(":", "-")
        .replace("*", "_")
        .replace("?", "_")
        .replace("\"", "_")
        .replace("<", "_")
        .replace(">", "_")
        .replace("|", "_");
}

// What the catalogue's own rules leave open: control characters, names that
// mean a parent folder (".."), the home folder ("~", which juce::File reads
// as an absolute path) or a hidden file, empty names and very long ones.
juce::String makeSafe(juce::String name)
{
    juce::String cleaned;
    for (auto p = name.getCharPointer(); !p.isEmpty(); ++p)
    {
        // C0 controls below 0x20, DEL and the C1 range 0x7f to 0x9f each become "_".
        const auto c = *p;
        cleaned += (c < 0x20 || (c >= 0x7f && c <= 0x9f)) ? juce::juce_wchar('_') : c;
    }

    cleaned = cleaned.trim();
    // Cutting to maxNameBytes characters is only a first step, because multi-byte characters can
    // still pass the byte limit. Whole characters are then dropped one at a time until the UTF-8
    // size fits, so no character is split.
    if (cleaned.length() > maxNameBytes)
        cleaned = cleaned.substring(0, maxNameBytes);
    while (cleaned.getNumBytesAsUTF8() > (size_t) maxNameBytes)
        cleaned = cleaned.dropLastCharacters(1);
    cleaned = cleaned.trim();
    // Only the first character is replaced. Example: "..\evil" becomes ".._evil" in
    // replaceReserved and then "_._evil" here.
    if (cleaned.startsWithChar('.') || cleaned.startsWithChar('~'))
        cleaned = "_" + cleaned.substring(1);
    // Trimming or dropping characters can leave nothing, and "_" keeps the name usable.
    if (cleaned.isEmpty())
        cleaned = "_";
    return cleaned;
}
} // namespace

juce::String mapGearFilter(const juce::String& gearFilter)
{
    if (gearFilter.isEmpty() || gearFilter == "All Gear Types")
        return {};

    // Example: "Amp+Cab" becomes "amp+cab" and then "full-rig"; "Pedal Amp" becomes "pedal-amp".
    auto value = gearFilter.toLowerCase().replace(" ", "-");
    if (value.contains("amp_cab") || value.contains("amp+cab"))
        value = "full-rig";
    return value;
}

juce::String modelFileName(const juce::String& modelName)
{
    return makeSafe(replaceReserved(modelName).replace(juce::String::charToString(0xfffd), "-").trim());
}

juce::String entryFolderName(const juce::String& title)
{
    return makeSafe(replaceReserved(title).trim());
}

juce::String modelFileExtension(const juce::String& modelUrl)
{
    const int dot = modelUrl.lastIndexOfChar('.');
    if (dot > 0)
    {
        auto extension = modelUrl.substring(dot).upToFirstOccurrenceOf("?", false, false);
        if (extension.length() <= 6)
        {
            extension = extension.toLowerCase();
            for (auto allowed : { ".nam", ".wav", ".aif", ".aiff" })
                if (extension == allowed)
                    return extension;
        }
    }
    return ".nam";
}

juce::String pictureExtension(const juce::String& pictureUrl)
{
    juce::String extension(".jpg");
    if (pictureUrl.containsIgnoreCase(".png"))
        extension = ".png";
    // This check comes after the png one, so an address that mentions both gets ".webp".
    if (pictureUrl.containsIgnoreCase(".webp"))
        extension = ".webp";
    return extension;
}

int toInt32(const juce::var& value)
{
    constexpr auto lowest = (double) std::numeric_limits<int>::min();
    constexpr auto highest = (double) std::numeric_limits<int>::max();

    if (value.isString())
        return NumberText::readInt(value.toString());

    double number = 0.0;
    if (value.isInt() || value.isInt64() || value.isBool())
        number = (double) (juce::int64) value;
    else if (value.isDouble())
        number = (double) value;

    // Example: 3.0e10 is clamped to 2147483647, -2.7 truncates to -2, and NaN gives 0. A var of
    // any other type leaves number at 0.
    if (!std::isfinite(number))
        return 0;
    return (int) std::trunc(juce::jlimit(lowest, highest, number));
}

int clampPageCount(const juce::var& value, int cap)
{
    // A value of zero, a negative value or a non-numeric value becomes 1.
    return juce::jlimit(1, cap, toInt32(value));
}
} // namespace CatalogueNames
