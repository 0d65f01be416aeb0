// The scrambled form of the stored API key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/SecurityUtils.h"

namespace
{
// Scrambles arbitrary bytes the way the settings file stores a key, so tests
// can plant payloads that are not valid text.
juce::String scrambleBytes(const std::string& bytes)
{
    const auto token = SecurityUtils::getSecurityToken();
    std::string mixed = bytes;
    for (size_t i = 0; i < mixed.size(); ++i)
        mixed[i] = static_cast<char>(mixed[i] ^ token.toRawUTF8()[i % 20]);
    return juce::Base64::toBase64(mixed.data(), mixed.size());
}
} // namespace

TEST(SecurityUtils, TokenIsTwentyPrintableAsciiCharacters)
{
    const auto token = SecurityUtils::getSecurityToken();
    ASSERT_EQ(token.getNumBytesAsUTF8(), 20u);
    for (auto c : token)
        EXPECT_TRUE(c >= 0x20 && c < 0x7f);
}

TEST(SecurityUtils, GoldenVectorsKeepStoredKeysReadable)
{
    // Keys already stored in users' settings files must keep reading back.
    EXPECT_EQ(SecurityUtils::obfuscate("t3k_0123456789abcdefXYZ"), "JUVcfEJlAF4Vfk4OeHURVkc+El4JL20=");
    EXPECT_EQ(SecurityUtils::obfuscate("abc"), "MBRU");
    EXPECT_EQ(SecurityUtils::obfuscate(juce::String::fromUTF8("Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x8e\xb8")),
              "FgT0n7HLV03R1PaB");
    EXPECT_EQ(SecurityUtils::deobfuscate("JUVcfEJlAF4Vfk4OeHURVkc+El4JL20="), "t3k_0123456789abcdefXYZ");
}

TEST(SecurityUtils, RoundTripsAndLengths)
{
    std::vector<juce::String> keys = {
        "a",
        "0123456789abcdefghij",      // exactly one token length
        "0123456789abcdefghijk",     // one byte into the second pass
        juce::String::fromUTF8("\xd0\x9a\xd0\xbb\xd1\x8e\xd1\x87 \xe2\x82\xac \xf0\x9f\x8e\xb8"),
        juce::String::repeatedString("f00dBEEF-", 40),
        "  spaces kept  ",
    };
    for (int n = 1; n <= 25; ++n)
        keys.push_back(juce::String::repeatedString("x", n));

    for (const auto& key : keys)
    {
        SCOPED_TRACE(key.toStdString());
        const auto scrambled = SecurityUtils::obfuscate(key);
        const auto n = key.getNumBytesAsUTF8();
        EXPECT_EQ((size_t) scrambled.length(), 4 * ((n + 2) / 3));
        EXPECT_NE(scrambled, key);
        EXPECT_EQ(SecurityUtils::deobfuscate(scrambled), key);
    }
}

TEST(SecurityUtils, EmptyAndMalformedInputGiveNoKey)
{
    EXPECT_EQ(SecurityUtils::obfuscate(""), "");
    EXPECT_EQ(SecurityUtils::deobfuscate(""), "");

    const char* notBase64[] = {
        "my-api-key",    // character outside the alphabet
        "=AAA",          // padding in the first place of a group
        "A=AA",          // padding in the second place
        "MBR",           // trailing group of three
        "MBRUM",         // trailing group of one
        "MBRU\n",        // line break
        "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
    };
    for (auto* text : notBase64)
        EXPECT_EQ(SecurityUtils::deobfuscate(juce::String::fromUTF8(text)), "") << text;
}

TEST(SecurityUtils, BytesThatAreNotValidTextGiveNoKey)
{
    const std::string payloads[] = {
        std::string("\xff\xfe"),
        std::string("ab\0cd", 5),        // NUL would cut the key short
        std::string("\xc0\xaf"),         // overlong "/"
        std::string("\xed\xa0\x80"),     // surrogate
        std::string("abc\xe2\x82"),      // truncated sequence
        std::string("\xf4\x90\x80\x80"), // above U+10FFFF
        std::string("\x80"),             // lone continuation byte
    };
    for (const auto& bytes : payloads)
        EXPECT_EQ(SecurityUtils::deobfuscate(scrambleBytes(bytes)), "");

    // Valid text decodes, whatever it means.
    EXPECT_EQ(SecurityUtils::deobfuscate(scrambleBytes("\xe2\x82\xac!")), juce::String::fromUTF8("\xe2\x82\xac!"));
}

TEST(SecurityUtils, UnscrambledKeyPastedIntoTheFileReadsAsNoKey)
{
    // Valid Base64, but it unscrambles to bytes that are not text.
    EXPECT_EQ(SecurityUtils::deobfuscate("abcdABCD1234"), "");
    EXPECT_EQ(SecurityUtils::deobfuscate("t3kKey0123456789ABCDEFGHIJKLmnop"), "");
}
