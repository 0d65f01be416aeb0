#pragma once

// Reads JSON that comes from outside the plug-in (the catalogue's replies).
// JUCE's JSON parser recurses once per level of nesting and reads UTF-8
// without bounds checks, so the bytes are checked first: the size against the
// caller's cap, strict UTF-8 before any juce::String is made, and in one pass
// without recursion the nesting of objects and arrays (at most maxDepth) and
// the number of different member names (at most maxNames).

#include <cstddef>

#include <juce_core/juce_core.h>

#include "state/ExternalInput.h"

namespace JsonReader
{
using Refusal = ExternalInput::Refusal;

// Deepest nesting of objects and arrays accepted; the catalogue's replies
// need five.
constexpr int maxDepth = 32;

// Most different member names in one reply; the catalogue's use about forty.
// JUCE pools every name process-wide and looks members up one by one, so a
// few hundred thousand names would stall the reading thread for many seconds.
constexpr int maxNames = 1024;

// Parses bytes of at most maxBytes as a JSON object or array. False (and a
// void result) when they are refused or are not JSON.
bool parse(const void* data, std::size_t numBytes, std::size_t maxBytes, juce::var& result,
           Refusal* refusal = nullptr);
bool parse(const juce::MemoryBlock& bytes, std::size_t maxBytes, juce::var& result, Refusal* refusal = nullptr);

// Reads a reply stream to its end, or refuses it as soon as it passes
// maxBytes, and parses it as above.
bool read(juce::InputStream& in, std::size_t maxBytes, juce::var& result, Refusal* refusal = nullptr);

// The nesting and name checks alone, on bytes already known to be UTF-8.
Refusal checkStructure(const char* text, std::size_t numBytes);
} // namespace JsonReader
