// The JSON reader for web replies: read as JUCE reads them, refused when too
// deep, too large or not UTF-8.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "state/JsonReader.h"
#include "support/hostile_input.h"

namespace
{
using Refusal = JsonReader::Refusal;
// The cap is 4 << 20, that is 4,194,304 bytes. It is far above every reply in these tests, so a
// size refusal happens only where a test passes its own smaller cap.
constexpr std::size_t cap = 4 << 20;

// The reader reports success, the refusal and the value three ways. This helper checks that they
// agree: success must match a refusal of none, and success must match a non-void value. It returns
// the reason and copies the value out when asked.
Refusal refusalOf(const std::string& text, juce::var* result = nullptr)
{
    // Starting at none means a false return that never sets a reason fails the first check below.
    Refusal why = Refusal::none;
    juce::var parsed;
    const bool ok = JsonReader::parse(text.data(), text.size(), cap, parsed, &why);
    EXPECT_EQ(ok, why == Refusal::none);
    EXPECT_EQ(ok, !parsed.isVoid());
    if (result != nullptr)
        *result = parsed;
    return why;
}

// {"k0": 0, "k1": 0, ...}
std::string objectWithNames(int count, const std::string& beforeColon = "")
{
    std::string text = "{";
    for (int i = 0; i < count; ++i)
        text += (i > 0 ? ", \"k" : "\"k") + std::to_string(i) + "\"" + beforeColon + ": 0";
    return text + "}";
}

// "s0", "s1", ...
std::string stringsList(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i > 0 ? ", \"s" : "\"s") + std::to_string(i) + "\"";
    return text;
}

// Gives as many levels as asked. For example, 3 gives "[[[]]]".
std::string nestedArrays(int levels) { return std::string((size_t) levels, '[') + std::string((size_t) levels, ']'); }
} // namespace

// Every text must be accepted and must serialise exactly as JUCE's own parse of it does. The cases
// cover brackets and escaped quotes inside strings, single-quoted strings and numbers of each
// kind. They also cover exactly maxDepth levels, and two objects that each reuse the same maxNames
// names. Names reused like that do not reach the limit, and strings in values are not counted as
// names.
TEST(JsonReader, ReadsRepliesAsJuceDoes)
{
    const std::string texts[] = {
        "{\"total_pages\": 7, \"data\": [{\"id\": 3, \"title\": \"Plexi [68] {lead}\", \"user\": {\"username\": "
        "\"ca\\\"t\", \"links\": [\"https://x\"]}, \"makes\": [{\"name\": \"M\xc3\xa4rshall\"}], \"tags\": []}]}",
        "\xef\xbb\xbf{\"access_token\": \"abc\"}",
        "[1, -2.5e3, true, false, null, 'single \" quoted [', \"\\u00e9\\\\\"]",
        "{\"brackets in a string\": \"" + std::string(5000, '[') + "\"}",
        "[\"an escaped quote does not end it: \\\"" + std::string(100, '[') + "\"]",
        nestedArrays(JsonReader::maxDepth),
        "[" + objectWithNames(JsonReader::maxNames) + ", " + objectWithNames(JsonReader::maxNames) + "]",
        "{\"names in values do not count\": [" + stringsList(5000) + "]}",
    };
    for (const auto& text : texts)
    {
        SCOPED_TRACE(text.substr(0, 80));
        juce::var ours;
        EXPECT_EQ(refusalOf(text, &ours), Refusal::none);
        juce::var juces;
        // JUCE reads a byte-order mark only from files.
        const auto plain = text.rfind("\xef\xbb\xbf", 0) == 0 ? text.substr(3) : text;
        ASSERT_TRUE(juce::JSON::parse(juce::String::fromUTF8(plain.data(), (int) plain.size()), juces).wasOk());
        // Comparing the serialised text checks structure, values and value types in one step.
        EXPECT_EQ(juce::JSON::toString(ours), juce::JSON::toString(juces));
    }
}

// Depth is refused even when nothing is ever closed, so the count rises as levels open and does
// not wait for the end of the text. A top-level scalar, HTML, empty text and text cut short are
// refused as malformed.
TEST(JsonReader, RefusesWhatCouldCrashAndWhatIsNoReply)
{
    struct Case
    {
        const char* name;
        std::string text;
        Refusal refusal;
    };
    const Case cases[] = {
        {"100,000 levels of arrays", nestedArrays(100000), Refusal::tooDeep},
        {"100,000 levels of objects never closed",
         [] {
             std::string s;
             for (int i = 0; i < 100000; ++i)
                 s += "{\"a\":";
             return s;
         }(),
         Refusal::tooDeep},
        {"one level too deep", nestedArrays(JsonReader::maxDepth + 1), Refusal::tooDeep},
        {"one name too many", objectWithNames(JsonReader::maxNames + 1), Refusal::tooManyNames},
        {"200,000 names, half a minute in JUCE", objectWithNames(200000), Refusal::tooManyNames},
        {"names set apart from their ':' by other white space", objectWithNames(JsonReader::maxNames + 1, "\v\f"),
         Refusal::tooManyNames},
        {"an error page", "<html><body>502 Bad Gateway</body></html>", Refusal::malformed},
        {"a bare number", "42", Refusal::malformed},
        {"empty", "", Refusal::malformed},
        {"white space", "  \n", Refusal::malformed},
        {"cut short", "{\"data\": [1, 2", Refusal::malformed},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusalOf(c.text), c.refusal);
    }

    const std::string reply = "{\"a\": 1}";
    juce::var result;
    Refusal why = Refusal::none;
    // The reply is 8 bytes and the cap is 7, so it is refused as tooLarge. A reply of exactly the
    // cap's size is accepted, as the stream test below shows.
    EXPECT_FALSE(JsonReader::parse(reply.data(), reply.size(), reply.size() - 1, result, &why));
    EXPECT_EQ(why, Refusal::tooLarge);
}

// Each bad sequence is tried inside a string value and after the closing brace. Both give notUtf8,
// so bytes past the parsed value are checked too.
TEST(JsonReader, RefusesRepliesThatAreNotUtf8)
{
    for (const auto& bad : hostile::badUtf8())
    {
        for (const auto& text : {"{\"title\": \"" + bad.bytes + "\"}", "{\"a\": 1}" + bad.bytes})
        {
            SCOPED_TRACE(bad.name);
            EXPECT_EQ(refusalOf(text), Refusal::notUtf8);
        }
    }
}

// A cap equal to the reply's size is accepted.
TEST(JsonReader, StreamsAreReadNoFurtherThanOnePastTheCap)
{
    const std::string reply = "{\"access_token\": \"abc\"}";
    juce::var result;
    Refusal why = Refusal::malformed;
    juce::MemoryInputStream fits(reply.data(), reply.size(), false);
    EXPECT_TRUE(JsonReader::read(fits, reply.size(), result, &why));
    EXPECT_EQ(result["access_token"].toString(), "abc");

    const std::string endless(64 * 1024, ' ');
    juce::MemoryInputStream tooLong(endless.data(), endless.size(), false);
    EXPECT_FALSE(JsonReader::read(tooLong, 1000, result, &why));
    EXPECT_EQ(why, Refusal::tooLarge);
    // With a cap of 1000, reading stops at byte 1001. One byte past the cap is enough to know the
    // stream is too long, and the remaining spaces of the 64 KiB are never consumed.
    EXPECT_EQ(tooLong.getPosition(), 1001);
}

// Overflowing doubles saturate to the largest finite double, not to infinity, and underflowing
// doubles read as zero. Integers past the int64 range clamp to its ends. Integers that fit an int
// stay int, for example 2147483647, while 2147483648 becomes int64.
TEST(JsonReader, NumbersOutOfRangeSaturateAndNeverReadPastTheEnd)
{
    constexpr auto int64Max = std::numeric_limits<juce::int64>::max();
    constexpr auto int64Min = std::numeric_limits<juce::int64>::min();
    constexpr auto largest = std::numeric_limits<double>::max();
    struct Case
    {
        const char* text;
        juce::var expected;
    };
    const Case cases[] = {
        {"[1e9999999999]", largest},
        {"[-1e9999999999]", -largest},
        {"[1e-9999999999]", 0.0},
        {"[1.5e400]", largest},
        {"[99999999999999999999]", int64Max},
        {"[-9223372036854775808]", int64Min},
        {"[-99999999999999999999]", int64Min},
        {"[9223372036854775807]", int64Max},
        {"[2147483648]", (juce::int64) 2147483648},
        {"[2147483647]", 2147483647},
        {"[0.1]", 0.1},
        {"[12.5e-1]", 1.25},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        juce::var parsed;
        ASSERT_EQ(refusalOf(c.text, &parsed), Refusal::none);
        const auto& value = parsed[0];
        // The types are compared before the values, so a right number stored as the wrong type
        // still fails.
        EXPECT_EQ(value.isDouble(), c.expected.isDouble());
        EXPECT_EQ(value.isInt64(), c.expected.isInt64());
        if (c.expected.isDouble())
            EXPECT_EQ((double) value, (double) c.expected);
        else
            EXPECT_EQ((juce::int64) value, (juce::int64) c.expected);
    }

    // A reply ending in "-": the text is held exactly, so reading past its
    // end shows under the address sanitizer.
    for (const char* text : {"[-", "{\"a\": -", "[1, -  "})
    {
        SCOPED_TRACE(text);
        const std::string exact(text);
        // A std::string keeps a zero byte after its text. This heap copy holds only the text's
        // bytes, so any read past the end leaves the allocation.
        const auto copy = std::make_unique<char[]>(exact.size());
        std::memcpy(copy.get(), exact.data(), exact.size());
        juce::var parsed;
        Refusal why = Refusal::none;
        EXPECT_FALSE(JsonReader::parse(copy.get(), exact.size(), cap, parsed, &why));
        EXPECT_EQ(why, Refusal::malformed);
    }
}

// A high escape followed by a low escape becomes one character. An unpaired half becomes one
// replacement character, and whatever follows it is kept. For example, high, high, low gives a
// replacement followed by the joined pair.
TEST(JsonReader, EscapedSurrogatePairsAreOneCharacterAndLoneOnesAreReplaced)
{
    const struct
    {
        const char* text;
        const char* utf8;
    } cases[] = {
        {R"(["Rig \ud83c\udfb8"])", "Rig \xf0\x9f\x8e\xb8"},
        {R"(["\uD83D\uDE00"])", "\xf0\x9f\x98\x80"},
        {R"(["lone high \ud83d end"])", "lone high \xef\xbf\xbd end"},
        {R"(["lone low \ude00"])", "lone low \xef\xbf\xbd"},
        {R"(["high then high \ud83d\ud83d\ude00"])", "high then high \xef\xbf\xbd\xf0\x9f\x98\x80"},
        {R"(["high then text \ud83dx"])", "high then text \xef\xbf\xbdx"},
        {R"(["high then another escape \ud83d\n"])", "high then another escape \xef\xbf\xbd\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        juce::var parsed;
        ASSERT_EQ(refusalOf(c.text, &parsed), Refusal::none);
        EXPECT_EQ(parsed[0].toString(), juce::String::fromUTF8(c.utf8));
        // Every character is one a UTF-8 reader accepts.
        const auto text = parsed[0].toString();
        EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(text.toRawUTF8(), (int) text.getNumBytesAsUTF8()));
    }
    // Bad hex digits after a high surrogate are a malformed escape, not a lone half to replace.
    EXPECT_EQ(refusalOf(R"(["bad hex \ud83d\uZZZZ"])"), Refusal::malformed);
}

// Only the requested top-level members are built, and a repeated member keeps its last value,
// "cab". The unrequested "weights" member is not put in the set.
TEST(JsonReader, MembersAreBuiltOnlyWhenAsked)
{
    const std::string text = R"({"weights": [1, 2.5, "x", {"deep": [null]}], "metadata": {"gear_type": "amp"},)"
                             R"( "architecture": "WaveNet", "metadata": {"gear_type": "cab"}})";
    juce::NamedValueSet found;
    ASSERT_TRUE(JsonReader::parseMembers(text.data(), text.size(), cap, {"metadata", "architecture"}, found));
    EXPECT_EQ(found.size(), 2);
    EXPECT_EQ(found["metadata"]["gear_type"].toString(), "cab");
    EXPECT_EQ(found["architecture"].toString(), "WaveNet");

    // A top-level array, a broken number or a cut-short text inside an unrequested member, and too
    // much nesting are all refused. The set held two entries before this loop, so a refusal also
    // empties it.
    for (const std::string refused : {std::string("[{\"metadata\": {}}]"), std::string("{\"metadata\": {}, \"w\": [1e}"),
                                      std::string("{\"w\": [-"), nestedArrays(40)})
    {
        SCOPED_TRACE(refused);
        // With the final argument 32, forty nested arrays are refused.
        EXPECT_FALSE(JsonReader::parseMembers(refused.data(), refused.size(), cap, {"metadata"}, found, 32));
        EXPECT_EQ(found.size(), 0);
    }
}
