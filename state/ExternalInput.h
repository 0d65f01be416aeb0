#pragma once

// Files and text that come from outside the plug-in: a host state, a preset,
// the clipboard, a library database file, a side-car beside a capture, a web
// reply. Files are opened only when they are regular files and no larger
// than their caller's cap; text is checked to be UTF-8 before JUCE reads it.
// XmlReader and JsonReader build on this; nothing reads such input around it.

#include <cstddef>
#include <memory>
#include <string>

#include <juce_core/juce_core.h>

namespace ExternalInput
{
// Why a document was not read.
enum class Refusal
{
    none,
    unreadable,  // missing, not a regular file, or an error while reading
    tooLarge,    // over the caller's cap
    notUtf8,     // bytes that are not strict UTF-8 (or a NUL byte)
    declaration, // a DOCTYPE, an entity declaration or an entity we do not define
    tooDeep,     // nested deeper than the reader allows
    tooManyNames, // more distinct element and attribute names than the reader allows
    malformed,   // not a document of that kind
};

const char* describe(Refusal refusal) noexcept;

// True when the path names a regular file (links followed). A FIFO or a
// device named like one of our files is not one.
bool isRegularFile(const juce::File& file);

// True when nothing at all is at the path (links not followed): a file that
// cannot be looked at, a folder, a FIFO or a link to a drive not mounted are
// something, and may hold what the user keeps.
bool isAbsent(const juce::File& file);

// Opens a regular file of at most maxBytes for reading, or gives nullptr.
// Never blocks on a FIFO or a device, also when the file is swapped for one
// between the check and the open. The stream ends at the length the file had
// when it was opened.
std::unique_ptr<juce::InputStream> openRegularFile(const juce::File& file, juce::int64 maxBytes,
                                                   Refusal* refusal = nullptr);

// Reads a whole regular file of at most maxBytes; false (and `into` left
// empty) otherwise, also when the disk reports an error part way (unreadable:
// the file itself may be whole). A file that shrank while it was read gives
// the part read.
bool readRegularFile(const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& into,
                     Refusal* refusal = nullptr);
bool readRegularFile(const juce::File& file, juce::int64 maxBytes, std::string& into, Refusal* refusal = nullptr);

// True when the bytes are at most maxBytes of strict UTF-8; a leading
// byte-order mark is stepped over (data and numBytes then leave it out).
bool checkText(const char*& data, std::size_t& numBytes, std::size_t maxBytes, Refusal* refusal = nullptr);

// The bytes as a String when they are at most maxBytes of strict UTF-8 (a
// leading byte-order mark is dropped); false otherwise, and nothing of the
// bytes has been given to JUCE.
bool toText(const void* data, std::size_t numBytes, std::size_t maxBytes, juce::String& text,
            Refusal* refusal = nullptr);
} // namespace ExternalInput
