/*
 * Readies XML trees for storage and writes them out. storable and makeStorable replace characters
 * that are no scalar values with U+FFFD. toText serializes a cleaned copy and keeps it only if
 * XmlReader's own checks pass it. writeFile puts that text on disk through a temporary file, while
 * writeEscaped and toSingleLine reproduce JUCE's escaping and single-line form without recursion.
 */
#include "state/XmlWriter.h"

#include <cstring>
#include <vector>

#include "state/Utf8.h"
#include "state/XmlReader.h"

namespace
{
// Zero counts as no scalar value here, so a NUL is replaced as well as surrogates and values past
// U+10FFFF.
bool isScalarValue(juce::juce_wchar c) noexcept
{
    return c > 0 && c <= 0x10ffff && (c < 0xd800 || c > 0xdfff);
}

// The characters JUCE writes as they are; every other one it escapes.
bool isWrittenAsIs(juce::uint32 c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
           || (c > 0 && c < 128 && std::strchr(" .,;:-()_+=?!$#@[]/|*%~{}'\\", (int) c) != nullptr);
}

// Writes '<', the tag name and each attribute as name="value"; the caller closes the tag with '>'
// or '/>'.
void writeOpeningTag(juce::OutputStream& out, const juce::XmlElement& element)
{
    out << '<' << element.getTagName();
    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        out << ' ' << element.getAttributeName(i) << "=\"";
        XmlWriter::writeEscaped(out, element.getAttributeValue(i), true);
        out << '"';
    }
}
} // namespace

namespace XmlWriter
{
juce::String storable(const juce::String& text)
{
    bool clean = true;
    // A first pass only looks for a bad character, so text without one comes back as it is and no
    // new string is built.
    for (auto p = text.getCharPointer(); !p.isEmpty();)
        if (!isScalarValue(p.getAndAdvance()))
        {
            clean = false;
            break;
        }
    if (clean)
        return text;

    juce::String result;
    result.preallocateBytes(text.getNumBytesAsUTF8() + 16);
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        result += isScalarValue(c) ? c : (juce::juce_wchar) 0xfffd;
    }
    return result;
}

void makeStorable(juce::XmlElement& root)
{
    // An explicit stack rather than recursion, so a deeply nested tree cannot exhaust the call
    // stack; visiting order does not matter because each element is changed on its own.
    std::vector<juce::XmlElement*> pending { &root };
    while (!pending.empty())
    {
        auto* element = pending.back();
        pending.pop_back();
        if (element->isTextElement())
        {
            element->setText(storable(element->getText()));
            continue;
        }
        // Setting an attribute whose name already exists replaces its value in place, so the count
        // and the index stay valid through the loop.
        for (int i = 0; i < element->getNumAttributes(); ++i)
            element->setAttribute(element->getAttributeName(i), storable(element->getAttributeValue(i)));
        for (auto* child : element->getChildIterator())
            pending.push_back(child);
    }
}

bool toText(const juce::XmlElement& root, std::size_t maxBytes, juce::MemoryBlock& text)
{
    // The copy is cleaned, leaving the caller's tree with its original characters.
    juce::XmlElement copy(root);
    makeStorable(copy);
    text.reset();
    {
        // Scoped so the stream is destroyed, trimming the block to what was written, before the
        // size is read below.
        juce::MemoryOutputStream out(text, false);
        copy.writeTo(out, {});
    }
    // Checked as the reader will check it, so a file we write is one we read.
    return text.getSize() <= maxBytes && isValidUtf8(text.getData(), text.getSize())
           && XmlReader::checkMarkup(static_cast<const char*>(text.getData()), text.getSize())
                  == XmlReader::Refusal::none;
}

void writeEscaped(juce::OutputStream& out, const juce::String& text, bool inAttribute)
{
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        // A character that needs a reference is written by its decimal value: U+00E9 becomes
        // &#233;; in text, line ends pass through as they are.
        const auto c = (juce::uint32) p.getAndAdvance();
        if (isWrittenAsIs(c))
            out.writeByte((char) c);
        else if (c == '&')
            out << "&amp;";
        else if (c == '"')
            out << "&quot;";
        else if (c == '>')
            out << "&gt;";
        else if (c == '<')
            out << "&lt;";
        else if ((c == '\n' || c == '\r') && !inAttribute)
            out.writeByte((char) c);
        else
            out << "&#" << (int) c << ';';
    }
}

juce::String toSingleLine(const juce::XmlElement& element)
{
    juce::MemoryOutputStream out;
    // The elements whose closing tags are still to come, without recursion.
    std::vector<const juce::XmlElement*> open;
    // Depth-first walk: an element with children pushes itself on open and moves to its first
    // child, so each opening tag comes before its children.
    const auto* current = &element;
    for (;;)
    {
        if (current->isTextElement())
            writeEscaped(out, current->getText(), false);
        else
        {
            writeOpeningTag(out, *current);
            if (const auto* child = current->getFirstChildElement())
            {
                out << '>';
                open.push_back(current);
                current = child;
                continue;
            }
            out << "/>";
        }

        // On to the next sibling, closing the elements that have none left.
        for (;;)
        {
            // An empty open means the walk is back at the starting element, so its own siblings
            // are never written, only it and what lies below.
            if (open.empty())
                return out.toUTF8();
            if (const auto* sibling = current->getNextElement())
            {
                current = sibling;
                break;
            }
            // No sibling left: step back up to the parent, close it, and look for the parent's
            // next sibling.
            current = open.back();
            open.pop_back();
            out << "</" << current->getTagName() << '>';
        }
    }
}

bool writeFile(const juce::XmlElement& root, const juce::File& file, std::size_t maxBytes)
{
    juce::MemoryBlock text;
    // A default File, with no path, is refused before any text is built.
    if (file == juce::File() || !toText(root, maxBytes, text))
        return false;

    // The temporary file lies beside the target; on an early return its destructor removes it and
    // the target is never touched.
    juce::TemporaryFile temporary(file);
    {
        juce::FileOutputStream out(temporary.getFile());
        if (!out.openedOk() || !out.write(text.getData(), text.getSize()))
            return false;
        // Flushed and checked inside the block, so an error that shows only on flush still stops
        // the rename.
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}
} // namespace XmlWriter
