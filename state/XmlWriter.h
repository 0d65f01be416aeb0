#pragma once

// The writer of our own XML files (settings, library database, presets, host
// state): what it writes, XmlReader reads back. JUCE writes every character
// outside plain ASCII as a character reference, also one that is no
// character at all (a lone surrogate from a broken escape or a file name that
// is not UTF-8, a value past U+10FFFF); XmlReader refuses such a reference,
// and with it the whole file. So every such character is stored as U+FFFD,
// and a file is only written when the reader would take it.

#include <cstddef>

#include <juce_core/juce_core.h>

namespace XmlWriter
{
// The text with every character that is no Unicode scalar value replaced by
// U+FFFD (the text itself when there is none).
juce::String storable(const juce::String& text);

// Makes every attribute value and text in the tree storable.
void makeStorable(juce::XmlElement& root);

// The document as JUCE's default text format (declaration, UTF-8, indented)
// after makeStorable. False when XmlReader would still refuse it (larger than
// maxBytes, nested too deeply, too many names).
bool toText(const juce::XmlElement& root, std::size_t maxBytes, juce::MemoryBlock& text);

// Writes the text escaped as JUCE escapes it: an attribute value with its
// line ends as references, text with them as they are.
void writeEscaped(juce::OutputStream& out, const juce::String& text, bool inAttribute);

// The element as one line of text without a declaration, exactly as JUCE's
// single-line format writes it where that works. JUCE's own writer follows a
// null line end for an element that comes after text below the top level
// (a crash), so outside XML is never handed to it in that format.
juce::String toSingleLine(const juce::XmlElement& element);

// Writes the document through a temporary file beside `file`, renamed over it
// only when complete: a failed or cut-off write leaves the old file. False
// when nothing was written.
bool writeFile(const juce::XmlElement& root, const juce::File& file, std::size_t maxBytes);
} // namespace XmlWriter
