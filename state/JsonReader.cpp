#include "state/JsonReader.h"

#include <limits>
#include <string_view>
#include <unordered_set>

namespace
{
using Refusal = ExternalInput::Refusal;

void setRefusal(Refusal* out, Refusal value) noexcept
{
    if (out != nullptr)
        *out = value;
}
} // namespace

namespace JsonReader
{
Refusal checkStructure(const char* text, std::size_t numBytes)
{
    // JUCE's parser stops at the first error, so along everything it reads
    // its strings are the strings seen here (quoted with " or ', a backslash
    // taking the next character with it), and a string followed by ':' is a
    // member name.
    int depth = 0;
    char quote = 0;
    std::size_t stringStart = 0;
    std::string_view lastString;
    bool afterString = false;
    std::unordered_set<std::string_view> names;

    for (std::size_t i = 0; i < numBytes; ++i)
    {
        const char c = text[i];
        if (quote != 0)
        {
            if (c == '\\')
                ++i;
            else if (c == quote)
            {
                quote = 0;
                lastString = std::string_view(text + stringStart, i - stringStart);
                afterString = true;
            }
            continue;
        }
        if (c == ':' && afterString && names.count(lastString) == 0)
        {
            if (names.size() >= (std::size_t) maxNames)
                return Refusal::tooManyNames;
            names.insert(lastString);
        }
        // Only a printable ASCII character is surely no white space to JUCE
        // (which asks the C library, and so the host's locale); anything else
        // may stand between a name and its ':'.
        if ((unsigned char) c > 0x20 && (unsigned char) c < 0x7f)
            afterString = false;
        if (c == '"' || c == '\'')
        {
            quote = c;
            stringStart = i + 1;
        }
        else if (c == '{' || c == '[')
        {
            if (++depth > maxDepth)
                return Refusal::tooDeep;
        }
        else if ((c == '}' || c == ']') && depth > 0)
            --depth;
    }
    return Refusal::none;
}

bool parse(const void* data, std::size_t numBytes, std::size_t maxBytes, juce::var& result, Refusal* refusal)
{
    result = juce::var();
    juce::String text;
    if (!ExternalInput::toText(data, numBytes, maxBytes, text, refusal))
        return false;
    if (const auto r = checkStructure(text.toRawUTF8(), text.getNumBytesAsUTF8()); r != Refusal::none)
    {
        setRefusal(refusal, r);
        return false;
    }
    juce::var parsed;
    if (juce::JSON::parse(text, parsed).failed() || parsed.isVoid())
    {
        setRefusal(refusal, Refusal::malformed);
        return false;
    }
    result = parsed;
    setRefusal(refusal, Refusal::none);
    return true;
}

bool parse(const juce::MemoryBlock& bytes, std::size_t maxBytes, juce::var& result, Refusal* refusal)
{
    return parse(bytes.getData(), bytes.getSize(), maxBytes, result, refusal);
}

bool read(juce::InputStream& in, std::size_t maxBytes, juce::var& result, Refusal* refusal)
{
    result = juce::var();
    // One byte past the cap tells a reply that is too large from one that fits.
    const auto limit = (ssize_t) juce::jmin(maxBytes, (std::size_t) std::numeric_limits<ssize_t>::max() - 1) + 1;
    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock(bytes, limit);
    return parse(bytes, maxBytes, result, refusal);
}
} // namespace JsonReader
