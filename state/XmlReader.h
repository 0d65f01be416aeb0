#pragma once

// The one reader of XML that comes from outside the plug-in: host states,
// preset files, the clipboard, library database files, control-configuration
// side-cars and folder information. JUCE's XML parser (and ValueTree::fromXml
// after it) recurse once per level of nesting and read UTF-8 without bounds
// checks, so before anything reaches them the bytes are checked:
// - the size against the caller's cap;
// - strict UTF-8 (see isValidUtf8), before any juce::String is made;
// - the markup, in one pass without recursion: element nesting at most
//   maxDepth, at most maxNames different element and attribute names, no
//   attribute twice in one element, no DOCTYPE or other declaration, entity
//   references only to the five predefined entities and to characters that
//   are valid text, and the element structure exactly as JUCE's parser will
//   see it.
// Only then is the text parsed. A refused document gives nullptr.

#include <cstddef>
#include <memory>

#include <juce_core/juce_core.h>

#include "state/ExternalInput.h"

namespace XmlReader
{
using Refusal = ExternalInput::Refusal;

// Deepest element nesting accepted (the root is level 1). Our documents need
// at most four levels.
constexpr int maxDepth = 16;

// Most different element and attribute names in one document; ours use fewer
// than fifty. JUCE keeps every name in one sorted, process-wide pool, so each
// new name costs time in proportion to the names already there: a few
// hundred thousand of them would stall the reading thread for seconds.
constexpr int maxNames = 256;

// Parses bytes (UTF-8, optionally with a byte-order mark) of at most maxBytes.
std::unique_ptr<juce::XmlElement> parse(const void* data, std::size_t numBytes, std::size_t maxBytes,
                                        Refusal* refusal = nullptr);
std::unique_ptr<juce::XmlElement> parse(const juce::MemoryBlock& bytes, std::size_t maxBytes,
                                        Refusal* refusal = nullptr);

// Reads and parses a regular file of at most maxBytes. A missing file, a
// folder, a FIFO or a device gives nullptr at once.
std::unique_ptr<juce::XmlElement> readFile(const juce::File& file, juce::int64 maxBytes,
                                           Refusal* refusal = nullptr);

// Unwraps JUCE's binary XML block (AudioProcessor::copyXmlToBinary: magic
// number, 32-bit text length, text, zero byte) and parses the text. A block
// whose stated length runs past its end or over maxBytes is refused rather
// than parsed in part.
std::unique_ptr<juce::XmlElement> parseStateBlock(const void* data, std::size_t numBytes, std::size_t maxBytes,
                                                  Refusal* refusal = nullptr);

// The markup check alone, on bytes already known to be UTF-8.
Refusal checkMarkup(const char* text, std::size_t numBytes);
} // namespace XmlReader
