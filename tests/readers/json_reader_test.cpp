// The JSON reader for web replies: read as JUCE reads them, refused when too
// deep, too large or not UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "state/JsonReader.h"
#include "support/hostile_input.h"

namespace
{
using Refusal = JsonReader::Refusal;
constexpr std::size_t cap = 4 << 20;

Refusal refusalOf(const std::string& text, juce::var* result = nullptr)
{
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

std::string nestedArrays(int levels) { return std::string((size_t) levels, '[') + std::string((size_t) levels, ']'); }
} // namespace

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
        EXPECT_EQ(juce::JSON::toString(ours), juce::JSON::toString(juces));
    }
}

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
    EXPECT_FALSE(JsonReader::parse(reply.data(), reply.size(), reply.size() - 1, result, &why));
    EXPECT_EQ(why, Refusal::tooLarge);
}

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
    EXPECT_EQ(tooLong.getPosition(), 1001);
}
