#pragma once

// Reads JSON that comes from outside the plug-in: the catalogue's replies and
// the metadata of capture files. The bytes are checked first (the size
// against the caller's cap, strict UTF-8 before any juce::String is made),
// then read by our own parser into juce::var values: JUCE's parser recurses
// without a bound, overflows on long numbers and reads past a text that ends
// in "-". The grammar is JUCE's (so replies read as they always have):
// strings in " or ', JUCE's escapes, a trailing comma allowed, text after the
// document ignored. Besides that:
// - nesting of objects and arrays at most maxDepth, and at most maxNames
//   different member names (JUCE pools every name process-wide);
// - integers that fit 32 bits are int, larger ones int64, saturating at its
//   ends; other numbers are finite doubles, saturating at the largest;
// - a \u escaped surrogate pair is one character; a lone surrogate becomes
//   U+FFFD; an escaped NUL refuses the document, as JUCE does.

#include <cstddef>
#include <initializer_list>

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

// Reads a document whose top level is an object, building only the values of
// the named top-level members (the last of each name) into `found`; the rest
// is checked with the same grammar but never built, so a capture file's
// weights cost no allocation. Nesting up to `nesting` levels is accepted.
// False when the bytes are refused, are not JSON or hold an array.
bool parseMembers(const void* data, std::size_t numBytes, std::size_t maxBytes,
                  std::initializer_list<const char*> names, juce::NamedValueSet& found, int nesting = maxDepth,
                  Refusal* refusal = nullptr);
} // namespace JsonReader
