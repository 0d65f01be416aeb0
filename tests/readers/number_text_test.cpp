// Numbers in text from outside: the same values as JUCE's readers where those
// are defined, saturation where JUCE's readers overflow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "state/NumberText.h"
#include "support/decimal_comma_locale.h"

// Each text must give the same value as juce::String's reader. This covers leading spaces,
// trailing junk, a bare or signed exponent marker, empty text, long digit runs and nan or inf
// spellings.
TEST(NumberText, ReadsWhatJuceReadsWhereJuceIsDefined)
{
    const char* texts[] = {"0", "12", "-3.5", "+7", "  4.25xyz", "1e3", "1E-3", "2.5e+2", ".5", "5.", "-.25e1",
                           "1e", "1e+", "abc", "", "-", "0.1", "123456789012345678901234567890", "1.7976931348623157e308",
                           "007", "3.14159265358979323846264338327950288", "nan", "-inf", "Infinity"};
    for (const char* text : texts)
    {
        SCOPED_TRACE(text);
        const double ours = NumberText::readDouble(text);
        const double juces = juce::String(text).getDoubleValue();
        // NaN never equals itself, so it is matched with isnan rather than by comparing values.
        if (std::isnan(juces))
            EXPECT_TRUE(std::isnan(ours));
        else
            EXPECT_DOUBLE_EQ(ours, juces); // JUCE rounds past 18 digits itself
        if (std::strlen(text) < 10) // longer ones wrap around in JUCE
        {
            // The 64-bit and int readers are compared only on texts shorter than ten characters.
            EXPECT_EQ(NumberText::readInteger(text), juce::String(text).getLargeIntValue());
            EXPECT_EQ(NumberText::readInt(text), juce::String(text).getIntValue());
        }
    }
}

// Where JUCE's reader overflows or wraps, these readers clamp instead. An exponent too large gives
// plus or minus infinity, and one too negative gives zero. The same holds for 100,000 nines, or a
// 1 after 100,000 zeros.
TEST(NumberText, SaturatesWhereJuceOverflows)
{
    constexpr auto infinity = std::numeric_limits<double>::infinity();
    // An exponent of ten or more digits overflows an int inside JUCE's reader.
    EXPECT_EQ(NumberText::readDouble("1e9999999999"), infinity);
    EXPECT_EQ(NumberText::readDouble("-1e99999999999999999999"), -infinity);
    EXPECT_EQ(NumberText::readDouble("1e-9999999999"), 0.0);
    EXPECT_EQ(NumberText::readDouble(juce::String::repeatedString("9", 100000)), infinity);
    EXPECT_EQ(NumberText::readDouble("0." + juce::String::repeatedString("0", 100000) + "1"), 0.0);
    // JUCE negates the lowest integer, and wraps past the ends.
    EXPECT_EQ(NumberText::readInteger("-9223372036854775808"), std::numeric_limits<juce::int64>::min());
    EXPECT_EQ(NumberText::readInteger("99999999999999999999"), std::numeric_limits<juce::int64>::max());
    EXPECT_EQ(NumberText::readInteger("-99999999999999999999"), std::numeric_limits<juce::int64>::min());
    EXPECT_EQ(NumberText::readInt("-2147483648"), std::numeric_limits<int>::min());
    // 4294967297 is 2^32 + 1, which would wrap to 1 in 32 bits. Here it clamps to the int maximum.
    EXPECT_EQ(NumberText::readInt("4294967297"), std::numeric_limits<int>::max());
}

// parseDouble accepts only text that is wholly a finite decimal number, with surrounding spaces
// allowed. 1e309 overflows and is refused, while 1e-400 underflows and is accepted as 0. A comma,
// hex, nan, inf, a lone dot and an exponent with no digits are refused.
TEST(NumberText, WholeTextNumbersAreFiniteOrRefused)
{
    const struct
    {
        const char* text;
        bool accepted;
        double value;
    } cases[] = {
        {"0.5", true, 0.5},       {" -100.0 ", true, -100.0}, {"1e-05", true, 1e-05},  {"+3", true, 3.0},
        {".5", true, 0.5},        {"2.", true, 2.0},          {"1e308", true, 1e308},  {"1e-400", true, 0.0},
        {"nan", false, 0},        {"inf", false, 0},          {"-inf", false, 0},      {"1e309", false, 0},
        {"1e9999999999", false, 0}, {"", false, 0},           {"0.5x", false, 0},      {"1,5", false, 0},
        {"- 1", false, 0},        {"1e", false, 0},           {".", false, 0},         {"0x10", false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const auto value = NumberText::parseDouble(c.text);
        EXPECT_EQ(value.has_value(), c.accepted);
        // Checking value as well keeps a wrong acceptance from being dereferenced. The mismatch
        // itself is already reported on the line above.
        if (value && c.accepted)
            EXPECT_EQ(*value, c.value);
    }
    EXPECT_TRUE(NumberText::readBool(" yes "));
    EXPECT_TRUE(NumberText::readBool("TRUE"));
    // Any nonzero number reads as true, including the lowest int.
    EXPECT_TRUE(NumberText::readBool("-2147483648"));
    EXPECT_FALSE(NumberText::readBool("0"));
    EXPECT_FALSE(NumberText::readBool("no"));
}

// readTyped reads a leading number and ignores a trailing unit. NaN spellings give 0, and
// infinities and overflows keep their sign. "2,5" reads as 2 because the comma ends the number.
// The results must not change under any locale that inEachLocale switches to.
TEST(NumberText, TypedNumbersAreNeverNaN)
{
    constexpr auto infinity = std::numeric_limits<double>::infinity();
    const auto nines = juce::String::repeatedString("9", 400);
    const struct
    {
        juce::String text;
        double value;
    } cases[] = {
        {"12.5 dB", 12.5},      {" -3", -3.0},         {"abc", 0.0},        {"", 0.0},
        {"nan", 0.0},           {"-NaN %", 0.0},       {"inf", infinity},   {"1e9999999999", infinity},
        {"-1e9999999999", -infinity}, {"5e-4294967297", 0.0}, {nines, infinity}, {"-" + nines + " dB", -infinity},
        {"2,5", 2.0},           {"0.000001e6", 1.0},
    };
    testsupport::inEachLocale([&] {
        for (const auto& c : cases)
            EXPECT_EQ(NumberText::readTyped(c.text), c.value) << c.text.substring(0, 40);
    });
}
