#include "state/XmlReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "state/Utf8.h"

namespace
{
using Refusal = ExternalInput::Refusal;

void setRefusal(Refusal* out, Refusal value) noexcept
{
    if (out != nullptr)
        *out = value;
}

bool isSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The ASCII characters JUCE's parser takes into element and attribute names.
bool isNameChar(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == ':' || c == '.';
}

bool isNameStart(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

int hexValue(char c) noexcept
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One pass over the markup without recursion. It accepts a strict subset of
// XML whose structure JUCE's parser reads exactly as this pass does, so the
// depth counted here is the depth JUCE will recurse to. Anything outside
// that subset is refused: JUCE's parser carries on after many errors and
// could be led to recurse on text this pass took for something else. The
// text must be valid UTF-8 already: JUCE steps over the bytes a lead byte
// promises, so a broken sequence could hide a '<' from it but not from us.
class MarkupScanner
{
public:
    MarkupScanner(const char* data, std::size_t size) : text(data, size) {}

    Refusal run()
    {
        // Before the root: white space, comments and processing instructions
        // (the XML declaration among them).
        for (;;)
        {
            skipSpaces();
            if (at("<?"))
            {
                if (!skipPast("?>", 2))
                    return Refusal::malformed;
            }
            else if (at("<!--"))
            {
                if (!skipPast("-->", 4))
                    return Refusal::malformed;
            }
            else if (at("<!"))
                return Refusal::declaration;
            else if (at("<"))
                break;
            else
                return Refusal::malformed;
        }

        if (const auto r = startTag(); r != Refusal::none)
            return r;

        // JUCE's parser stops at the end of the root element; so does this.
        while (depth > 0)
        {
            if (pos >= text.size())
                return Refusal::malformed;
            const char c = text[pos];
            if (c == '&')
            {
                if (const auto r = reference(); r != Refusal::none)
                    return r;
                continue;
            }
            if (c != '<')
            {
                ++pos;
                continue;
            }

            Refusal r = Refusal::none;
            if (at("<!--"))
                r = skipPast("-->", 4) ? Refusal::none : Refusal::malformed;
            else if (at("<![CDATA["))
                r = skipPast("]]>", 9) ? Refusal::none : Refusal::malformed;
            else if (at("<!"))
                r = Refusal::declaration;
            else if (at("<?"))
                // JUCE's parser loops for ever on a processing instruction
                // followed by text inside an element; ours never hold one.
                r = Refusal::malformed;
            else if (at("</"))
                r = endTag();
            else
                r = startTag();
            if (r != Refusal::none)
                return r;
        }
        return Refusal::none;
    }

private:
    std::string_view text;
    std::size_t pos = 0;
    int depth = 0;
    std::unordered_set<std::string_view> names;

    bool at(std::string_view s) const noexcept
    {
        return pos <= text.size() && text.size() - pos >= s.size() && std::memcmp(text.data() + pos, s.data(), s.size()) == 0;
    }

    bool skipPast(std::string_view terminator, std::size_t openerLength) noexcept
    {
        const auto found = text.find(terminator, pos + openerLength);
        if (found == std::string_view::npos)
            return false;
        pos = found + terminator.size();
        return true;
    }

    bool skipSpaces() noexcept
    {
        const auto start = pos;
        while (pos < text.size() && isSpace(text[pos]))
            ++pos;
        return pos > start;
    }

    bool skipName() noexcept
    {
        const auto start = pos;
        while (pos < text.size() && isNameChar(text[pos]))
            ++pos;
        return pos > start;
    }

    // An element or attribute name: false once there are too many different ones.
    bool countName(std::size_t start)
    {
        if (names.size() >= (std::size_t) XmlReader::maxNames && names.count(text.substr(start, pos - start)) == 0)
            return false;
        names.insert(text.substr(start, pos - start));
        return true;
    }

    Refusal startTag()
    {
        ++pos; // '<'
        const auto nameStart = pos;
        if (!skipName())
            return Refusal::malformed;
        if (++depth > XmlReader::maxDepth)
            return Refusal::tooDeep;
        if (!countName(nameStart))
            return Refusal::tooManyNames;

        // Fewer than maxNames different ones, since each counts as a name.
        std::vector<std::string_view> attributes;
        for (;;)
        {
            const bool spaced = skipSpaces();
            if (pos >= text.size())
                return Refusal::malformed;
            if (text[pos] == '>')
            {
                ++pos;
                return Refusal::none;
            }
            if (at("/>"))
            {
                pos += 2;
                --depth;
                return Refusal::none;
            }
            const auto attributeStart = pos;
            if (!spaced || !skipName())
                return Refusal::malformed;
            if (!countName(attributeStart))
                return Refusal::tooManyNames;
            // A repeated attribute is not well-formed; JUCE would keep both.
            const auto attribute = text.substr(attributeStart, pos - attributeStart);
            if (std::find(attributes.begin(), attributes.end(), attribute) != attributes.end())
                return Refusal::malformed;
            attributes.push_back(attribute);
            skipSpaces();
            if (!at("="))
                return Refusal::malformed;
            ++pos;
            skipSpaces();
            if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\''))
                return Refusal::malformed;
            const char quote = text[pos++];
            for (;;)
            {
                if (pos >= text.size())
                    return Refusal::malformed;
                const char c = text[pos];
                if (c == quote)
                {
                    ++pos;
                    break;
                }
                if (c == '<')
                    return Refusal::malformed;
                if (c == '&')
                {
                    if (const auto r = reference(); r != Refusal::none)
                        return r;
                    continue;
                }
                ++pos;
            }
        }
    }

    Refusal endTag()
    {
        pos += 2; // "</"
        if (!skipName())
            return Refusal::malformed;
        skipSpaces();
        if (!at(">"))
            return Refusal::malformed;
        ++pos;
        --depth;
        return Refusal::none;
    }

    // "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" and character references to
    // characters that text can hold. No other entity exists without a DTD.
    Refusal reference()
    {
        ++pos; // '&'
        if (at("#"))
        {
            ++pos;
            const bool hex = at("x") || at("X");
            if (hex)
                ++pos;
            std::uint32_t value = 0;
            int digits = 0;
            while (pos < text.size() && text[pos] != ';')
            {
                const int digit = hex ? hexValue(text[pos]) : (text[pos] >= '0' && text[pos] <= '9' ? text[pos] - '0' : -1);
                if (digit < 0 || ++digits > 8)
                    return Refusal::malformed;
                value = value * (hex ? 16u : 10u) + (std::uint32_t) digit;
                ++pos;
            }
            if (digits == 0 || pos >= text.size())
                return Refusal::malformed;
            ++pos; // ';'
            // NUL would cut the text short; surrogates and values past
            // U+10FFFF are no characters and would make our own saves
            // unreadable.
            if (value == 0 || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
                return Refusal::malformed;
            return Refusal::none;
        }

        const auto start = pos;
        if (pos >= text.size() || !isNameStart(text[pos]))
            return Refusal::malformed;
        skipName();
        if (!at(";"))
            return Refusal::malformed;
        const auto name = text.substr(start, pos - start);
        ++pos;
        for (const char* known : {"amp", "lt", "gt", "quot", "apos"})
            if (name == known)
                return Refusal::none;
        return Refusal::declaration;
    }
};
} // namespace

namespace XmlReader
{
Refusal checkMarkup(const char* text, std::size_t numBytes)
{
    if (text == nullptr || numBytes == 0)
        return Refusal::malformed;
    return MarkupScanner(text, numBytes).run();
}

std::unique_ptr<juce::XmlElement> parse(const void* data, std::size_t numBytes, std::size_t maxBytes,
                                        Refusal* refusal)
{
    if (numBytes > maxBytes)
    {
        setRefusal(refusal, Refusal::tooLarge);
        return nullptr;
    }
    const auto* bytes = static_cast<const char*>(data);
    if (bytes == nullptr || numBytes == 0)
    {
        setRefusal(refusal, Refusal::malformed);
        return nullptr;
    }
    if (numBytes >= 3 && juce::CharPointer_UTF8::isByteOrderMark(bytes))
    {
        bytes += 3;
        numBytes -= 3;
    }
    // Checked before JUCE sees a byte: its UTF-8 reading steps past the end
    // of a cut or malformed sequence.
    if (!isValidUtf8(bytes, numBytes))
    {
        setRefusal(refusal, Refusal::notUtf8);
        return nullptr;
    }
    if (const auto r = checkMarkup(bytes, numBytes); r != Refusal::none)
    {
        setRefusal(refusal, r);
        return nullptr;
    }

    // Parsed from text: the document has no file beside it to pull anything from.
    juce::XmlDocument document(juce::String(juce::CharPointer_UTF8(bytes), juce::CharPointer_UTF8(bytes + numBytes)));
    auto root = document.getDocumentElement();
    setRefusal(refusal, root != nullptr ? Refusal::none : Refusal::malformed);
    return root;
}

std::unique_ptr<juce::XmlElement> parse(const juce::MemoryBlock& bytes, std::size_t maxBytes, Refusal* refusal)
{
    return parse(bytes.getData(), bytes.getSize(), maxBytes, refusal);
}

std::unique_ptr<juce::XmlElement> readFile(const juce::File& file, juce::int64 maxBytes, Refusal* refusal)
{
    juce::MemoryBlock data;
    if (!ExternalInput::readRegularFile(file, maxBytes, data, refusal))
        return nullptr;
    return parse(data, (std::size_t) juce::jmax((juce::int64) 0, maxBytes), refusal);
}

std::unique_ptr<juce::XmlElement> parseStateBlock(const void* data, std::size_t numBytes, std::size_t maxBytes,
                                                  Refusal* refusal)
{
    constexpr juce::uint32 magic = 0x21324356;
    if (data == nullptr || numBytes <= 8 || juce::ByteOrder::littleEndianInt(data) != magic)
    {
        setRefusal(refusal, Refusal::malformed);
        return nullptr;
    }
    std::size_t length = juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4));
    if (length == 0 || length > numBytes - 8)
    {
        setRefusal(refusal, Refusal::malformed);
        return nullptr;
    }
    if (length > maxBytes)
    {
        setRefusal(refusal, Refusal::tooLarge);
        return nullptr;
    }
    const auto* text = static_cast<const char*>(data) + 8;
    // A length that counts the closing zero byte reads as JUCE reads it.
    while (length > 0 && text[length - 1] == 0)
        --length;
    return parse(text, length, maxBytes, refusal);
}
} // namespace XmlReader
