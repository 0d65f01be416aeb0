#pragma once

#include <juce_core/juce_core.h>

// How the catalogue's texts become request values, file names and numbers.
// Names come from other people's uploads: whatever they hold, the result is a
// single harmless name inside the folder it is meant for.
namespace CatalogueNames
{
// The "gear" value sent with a search, or empty when no gear parameter is
// sent ("All Gear Types" or no filter).
juce::String mapGearFilter(const juce::String& gearFilter);

// File name (without extension) for a model name: path and reserved
// characters replaced, ":" and U+FFFD as "-", trimmed, made safe.
juce::String modelFileName(const juce::String& modelName);

// Folder name for an entry title: the same without the U+FFFD rule.
juce::String entryFolderName(const juce::String& title);

// Extension of a downloaded model, taken from its address; ".nam" unless
// the address names one of the capture or impulse-response extensions.
juce::String modelFileExtension(const juce::String& modelUrl);

// ".png" or ".webp" when the picture address mentions it, else ".jpg".
juce::String pictureExtension(const juce::String& pictureUrl);

// Longest name, in UTF-8 bytes, that a catalogue text becomes: with an
// extension and the temporary download suffix it stays well below the
// 255 bytes a file name may have.
constexpr int maxNameBytes = 180;

// Integer from a JSON value holding a number or a text that starts with
// one; saturates at the 32-bit range, 0 for anything else.
int toInt32(const juce::var& value);

// A page count from a reply, kept within 1..cap.
int clampPageCount(const juce::var& value, int cap);
} // namespace CatalogueNames
