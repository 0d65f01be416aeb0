#pragma once

#include <juce_core/juce_core.h>

// What a downloaded file must be before it is put in place. Both run on the
// download's worker thread, never on the message thread.
namespace CatalogueChecks
{
// A capture the model runtime builds with one input and one output, or, when
// the file is to be named with an impulse-response extension (".wav",
// ".aif", ".aiff"), an audio file of that type with samples. A log-in page,
// an error text or a damaged file is neither. The file itself may have any
// name (a download is checked under its temporary name).
bool isPlayableModel(const juce::File& file, const juce::String& extension);

// A picture that decodes within the tiles' limits.
bool isShowablePicture(const juce::File& file);
} // namespace CatalogueChecks
