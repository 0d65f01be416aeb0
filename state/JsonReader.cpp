/*
 * Parses JSON text that has passed ExternalInput::checkText, following the forms JUCE's own JSON
 * reading takes (single-quoted strings, its escapes, its number rules) while capping nesting depth
 * and the count of distinct member names. One Parser moves a pointer p through the bytes once and
 * never past end; value dispatches on the first character to object, array, string or number, and
 * every step returns false at once with the first refusal kept. parse builds a whole var tree;
 * parseMembers stores only wanted top-level members of an object and checks everything else
 * without building it. read caps a stream's bytes before parsing them.
 */
#include "state/JsonReader.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "state/NumberText.h"

namespace
{
using Refusal = ExternalInput::Refusal;

void setRefusal(Refusal* out, Refusal value) noexcept
{
    if (out != nullptr)
        *out = value;
}

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

int hexValue(char c) noexcept
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Callers give at most U+10FFFF and never a surrogate; for example U+00E9 becomes 0xC3 0xA9.
void appendUtf8(std::string& out, juce::uint32 c)
{
    if (c < 0x80)
        out += (char) c;
    else if (c < 0x800)
    {
        out += (char) (0xc0 | (c >> 6));
        out += (char) (0x80 | (c & 0x3f));
    }
    else if (c < 0x10000)
    {
        out += (char) (0xe0 | (c >> 12));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
    else
    {
        out += (char) (0xf0 | (c >> 18));
        out += (char) (0x80 | ((c >> 12) & 0x3f));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
}

// One pass over text already checked to be UTF-8 without NUL bytes. With a
// null destination a value is checked but not built.
class Parser
{
public:
    Parser(const char* text, std::size_t size, int nesting) : p(text), end(text + size), maxNesting(nesting) {}

    // The first reason any step failed; stays none on success.
    Refusal refusal = Refusal::none;

    // The document's top level: an object or an array. Text after it is not
    // read, as JUCE does not read it.
    bool document(juce::var& result)
    {
        // A bare string, number or literal at the top level is malformed.
        skipSpace();
        if (p < end && (*p == '{' || *p == '['))
            return value(&result);
        return fail();
    }

    bool members(std::initializer_list<const char*> wanted, juce::NamedValueSet& found)
    {
        // With these set and no destination, object stores wanted top-level members into found and
        // only checks the rest.
        wantedNames = &wanted;
        foundMembers = &found;
        skipSpace();
        if (p >= end || *p != '{')
            return fail();
        return value(nullptr);
    }

private:
    const char* p;
    const char* end;
    const int maxNesting;
    int depth = 0;
    // Distinct names of the members that are stored; repeats cost nothing, and unstored members
    // are not counted.
    std::unordered_set<std::string> names;
    const std::initializer_list<const char*>* wantedNames = nullptr;
    juce::NamedValueSet* foundMembers = nullptr;

    // Keeps the first reason, so callers returning false on the way out never overwrite it.
    bool fail(Refusal why = Refusal::malformed)
    {
        if (refusal == Refusal::none)
            refusal = why;
        return false;
    }

    // The "C" locale's white space (JUCE asks the host's locale).
    void skipSpace() noexcept
    {
        // '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
        while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
            ++p;
    }

    bool accept(char c) noexcept
    {
        if (p < end && *p == c)
        {
            ++p;
            return true;
        }
        return false;
    }

    bool match(const char* word) noexcept
    {
        const auto length = std::strlen(word);
        // No word boundary is needed: "truex" matches, and the 'x' is left for the caller's
        // separator check, which refuses it.
        if ((std::size_t) (end - p) < length || std::memcmp(p, word, length) != 0)
            return false;
        p += length;
        return true;
    }

    bool value(juce::var* out)
    {
        skipSpace();
        if (p >= end)
            return fail();
        // The first character is consumed before dispatch; a digit is stepped back over so number
        // reads it again.
        const char c = *p++;
        switch (c)
        {
            case '{': return object(out);
            case '[': return array(out);
            case '"':
            case '\'':
            {
                std::string text;
                if (!string(c, out != nullptr ? &text : nullptr))
                    return false;
                if (out != nullptr)
                    *out = juce::String::fromUTF8(text.data(), (int) text.size());
                return true;
            }
            case '-':
                // White space between the minus and the digits is skipped.
                skipSpace();
                return number(true, out);
            case 't':
                if (!match("rue"))
                    return fail();
                if (out != nullptr)
                    *out = true;
                return true;
            case 'f':
                if (!match("alse"))
                    return fail();
                if (out != nullptr)
                    *out = false;
                return true;
            case 'n':
                if (!match("ull"))
                    return fail();
                if (out != nullptr)
                    *out = juce::var();
                return true;
            default:
                if (isDigit(c))
                {
                    --p;
                    return number(false, out);
                }
                return fail();
        }
    }

    bool enter()
    {
        // With a nesting of 2, "[[[" reaches depth 3 at the third '[' and is refused as tooDeep.
        return ++depth <= maxNesting || fail(Refusal::tooDeep);
    }

    // The '{' has been read.
    bool object(juce::var* out)
    {
        if (!enter())
            return false;
        juce::DynamicObject::Ptr built = out != nullptr ? new juce::DynamicObject() : nullptr;
        // Only members of the outermost object can be wanted ones in parseMembers.
        const bool topLevel = depth == 1;

        for (;;)
        {
            skipSpace();
            if (p >= end)
                return fail();
            const char c = *p++;
            if (c == '}')
                break;
            if (c != '"')
                return fail();

            std::string name;
            if (!string('"', &name))
                return false;
            if (name.empty())
                return fail(); // JUCE has no empty member name
            skipSpace();
            if (p >= end || *p++ != ':')
                return fail();

            // Members go into the built object, or in parseMembers into found when wanted at the
            // top level; all others are parsed with no destination.
            auto* into = built != nullptr ? &built->getProperties()
                                          : topLevel && isWanted(name) ? foundMembers : nullptr;
            if (into == nullptr)
            {
                if (!value(nullptr))
                    return false;
            }
            else
            {
                juce::var member;
                if (!countName(name) || !value(&member))
                    return false;
                // set replaces an earlier member of the same name, so the last one wins.
                into->set(juce::Identifier(juce::String::fromUTF8(name.data(), (int) name.size())), member);
            }

            skipSpace();
            // After a ',' the loop starts again and accepts '}', so a trailing comma before the
            // close is allowed.
            if (accept(','))
                continue;
            if (accept('}'))
                break;
            return fail();
        }

        // Balances enter only on success; a failure ends the whole parse, so depth is not needed
        // after it.
        --depth;
        if (out != nullptr)
            *out = juce::var(built.get());
        return true;
    }

    // The '[' has been read.
    bool array(juce::var* out)
    {
        if (!enter())
            return false;
        juce::Array<juce::var> items;

        for (;;)
        {
            skipSpace();
            if (accept(']'))
                break;
            if (p >= end)
                return fail();

            juce::var item;
            if (!value(out != nullptr ? &item : nullptr))
                return false;
            if (out != nullptr)
                items.add(std::move(item));

            skipSpace();
            if (accept(','))
                continue;
            // As in objects, "[1,]" is accepted: the loop's next pass takes the ']'.
            if (accept(']'))
                break;
            return fail();
        }

        --depth;
        if (out != nullptr)
            *out = std::move(items);
        return true;
    }

    bool isWanted(const std::string& name) const
    {
        if (wantedNames == nullptr)
            return false;
        for (const char* wanted : *wantedNames)
            if (name == wanted)
                return true;
        return false;
    }

    bool countName(const std::string& name)
    {
        if (names.count(name) != 0)
            return true;
        // Refused once JsonReader::maxNames distinct names have been stored and a new one comes.
        if (names.size() >= (std::size_t) JsonReader::maxNames)
            return fail(Refusal::tooManyNames);
        names.insert(name);
        return true;
    }

    // Four hex digits at `at`.
    bool hexUnit(const char* at, juce::uint32& unit) const noexcept
    {
        // Fewer than four characters left is a malformed escape, never a read past end.
        if (end - at < 4)
            return false;
        unit = 0;
        for (int i = 0; i < 4; ++i)
        {
            const int digit = hexValue(at[i]);
            if (digit < 0)
                return false;
            unit = (unit << 4) | (juce::uint32) digit;
        }
        return true;
    }

    // The opening quote has been read. Escapes as JUCE reads them; a
    // backslash before any other character stands for that character.
    bool string(char quote, std::string* out)
    {
        // Plain bytes are copied as they are: the text is already strict UTF-8.
        for (;;)
        {
            if (p >= end)
                return fail();
            const char c = *p++;
            if (c == quote)
                return true;
            if (c != '\\')
            {
                if (out != nullptr)
                    *out += c;
                continue;
            }

            if (p >= end)
                return fail();
            const char escaped = *p++;
            // Escapes not listed below keep this, the escaped byte itself.
            juce::uint32 code = (unsigned char) escaped;
            switch (escaped)
            {
                case 'a': code = '\a'; break;
                case 'b': code = '\b'; break;
                case 'f': code = '\f'; break;
                case 'n': code = '\n'; break;
                case 'r': code = '\r'; break;
                case 't': code = '\t'; break;
                case 'u':
                    if (!hexUnit(p, code))
                        return fail();
                    p += 4;
                    if (code == 0)
                        return fail(); // JUCE refuses it too: it would end the text
                    if (code >= 0xd800 && code <= 0xdbff)
                    {
                        juce::uint32 low = 0;
                        if (end - p >= 6 && p[0] == '\\' && p[1] == 'u' && hexUnit(p + 2, low) && low >= 0xdc00
                            && low <= 0xdfff)
                        {
                            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                            p += 6;
                        }
                        else
                            code = 0xfffd;
                    }
                    else if (code >= 0xdc00 && code <= 0xdfff)
                        code = 0xfffd;
                    break;
                default:
                    // Any other character stands for itself; the rest of a
                    // multi-byte one follows as plain bytes.
                    if (out != nullptr)
                        *out += escaped;
                    continue;
            }
            if (out != nullptr)
                appendUtf8(*out, code);
        }
    }

    // Past one UTF-8 character.
    void skipCharacter() noexcept
    {
        ++p;
        // Continuation bytes have the form 10xxxxxx.
        while (p < end && ((unsigned char) *p & 0xc0) == 0x80)
            ++p;
    }

    // Where JUCE's double reading (CharacterFunctions::readDoubleValue)
    // stops when it starts at `from`: white space, a sign, digits with one
    // '.', and an exponent only when digits follow its 'e'. Without any digit
    // it stops after the white space and reads 0; `digits` tells which.
    const char* scanDouble(const char* from, bool& digits) const noexcept
    {
        auto q = from;
        while (q < end && (*q == ' ' || (*q >= '\t' && *q <= '\r')))
            ++q;
        const auto afterSpace = q;
        if (q < end && (*q == '+' || *q == '-'))
            ++q;
        const auto* numberEnd = NumberText::scanDecimal(q, end);
        // scanDecimal gives nullptr when no digits are found there.
        digits = numberEnd != nullptr;
        return digits ? numberEnd : afterSpace;
    }

    // JUCE's number grammar: the first character is taken as a digit whatever
    // it is (after a '-' it may be anything), then digits up to white space,
    // ',', '}' or ']'; a '.', 'e' or 'E' reads the whole number again from its
    // start as a double. Values saturate instead of overflowing, and the end
    // of the text is never read past.
    bool number(bool negative, juce::var* out)
    {
        constexpr juce::int64 largest = std::numeric_limits<juce::int64>::max();
        const char* start = p;
        if (p >= end)
            return fail();
        // A non-digit first character still counts: after "-" an 'x' gives 'x' - '0' = 72, read as
        // a full UTF-8 character then stepped over.
        juce::int64 value = isDigit(*p) ? *p - '0' : (juce::int64) juce::CharPointer_UTF8(p).operator*() - '0';
        skipCharacter();
        bool saturated = false;

        for (;;)
        {
            if (p >= end)
                break;
            const char c = *p;
            if (isDigit(c))
            {
                const int digit = c - '0';
                // value * 10 + digit would pass largest exactly when value > (largest - digit) /
                // 10: 922337203685477580 takes a 7 but not an 8. A first character below '0' gives
                // a negative value, saturating at -largest.
                saturated = saturated || (value >= 0 ? value > (largest - digit) / 10 : value < -largest / 10);
                if (saturated)
                    value = value >= 0 ? largest : -largest;
                else
                    value = value * 10 + digit;
                ++p;
                continue;
            }
            if (c == 'e' || c == 'E' || c == '.')
            {
                bool digits = false;
                // p moves to where the double reading stops, e.g. after "2" in "2e", leaving the
                // 'e' for the caller's checks.
                p = scanDouble(start, digits);
                if (out != nullptr)
                {
                    const double magnitude = digits ? NumberText::toDouble(start, p) : 0.0;
                    constexpr double finite = std::numeric_limits<double>::max();
                    // An overflow to infinity is held to the largest finite double; the sign was
                    // consumed before start and is put back after.
                    const double clamped = juce::jlimit(-finite, finite, magnitude);
                    *out = negative ? -clamped : clamped;
                }
                return true;
            }
            // Anything else after the digits, as in "12x", is malformed.
            if (c == ' ' || (c >= '\t' && c <= '\r') || c == ',' || c == '}' || c == ']')
                break;
            return fail();
        }

        if (out != nullptr)
        {
            // A saturated negative number is the lowest int64, as the exact
            // one of 2^63 is.
            const auto corrected = negative ? (saturated && value > 0 ? std::numeric_limits<juce::int64>::min() : -value)
                                            : value;
            // Tested on value, not corrected: -5 becomes int -5, while -2147483648 (value
            // 2147483648) and every value below 0 stay int64.
            if (value >= 0 && value <= std::numeric_limits<int>::max())
                *out = (int) corrected;
            else
                *out = corrected;
        }
        return true;
    }
};
} // namespace

namespace JsonReader
{
bool parse(const void* data, std::size_t numBytes, std::size_t maxBytes, juce::var& result, Refusal* refusal)
{
    // Cleared first, so a refusal leaves result void.
    result = juce::var();
    const auto* text = static_cast<const char*>(data);
    // checkText may step past a byte-order mark, moving text and shrinking numBytes, and sets the
    // refusal on failure.
    if (!ExternalInput::checkText(text, numBytes, maxBytes, refusal))
        return false;

    Parser parser(text, numBytes, maxDepth);
    juce::var parsed;
    if (!parser.document(parsed))
    {
        setRefusal(refusal, parser.refusal);
        return false;
    }
    // Assigned only once the whole document has been read, so a failure never leaves part of a
    // tree.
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

bool parseMembers(const void* data, std::size_t numBytes, std::size_t maxBytes,
                  std::initializer_list<const char*> names, juce::NamedValueSet& found, int nesting, Refusal* refusal)
{
    // Cleared again on failure, so wanted members read before the failing point are never
    // returned.
    found.clear();
    const auto* text = static_cast<const char*>(data);
    if (!ExternalInput::checkText(text, numBytes, maxBytes, refusal))
        return false;

    // Takes the caller's nesting limit rather than JsonReader::maxDepth.
    Parser parser(text, numBytes, nesting);
    if (!parser.members(names, found))
    {
        found.clear();
        setRefusal(refusal, parser.refusal);
        return false;
    }
    setRefusal(refusal, Refusal::none);
    return true;
}
} // namespace JsonReader
