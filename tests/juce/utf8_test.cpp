/*
 * isValidUtf8 is checked over a table of byte strings. The empty string and well-formed one- to
 * four-byte sequences up to the highest code point pass. Stray or invalid bytes, overlong and
 * truncated forms, surrogates, values above the limit, five-byte leads and an embedded NUL fail.
 */
#include <gtest/gtest.h>

#include <string>

#include "state/Utf8.h"

TEST(Utf8, StrictValidation)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool valid;
    };
    // Splitting "\xca" "A" keeps the A out of the hex escape. The NUL case is built with an
    // explicit length of 3.
    const Case cases[] = {
        {"empty", "", true},
        {"ascii", "Plexi 1959", true},
        {"two-byte", "caf\xc3\xa9", true},
        {"three-byte", "\xe2\x82\xac", true},
        {"four-byte", "\xf0\x9f\x8e\xb8", true},
        {"highest code point", "\xf4\x8f\xbf\xbf", true},
        {"lone continuation byte", "a\x80z", false},
        {"0xFF", "\xff", false},
        {"0xCA then ASCII", "\xca" "A", false},
        {"overlong slash", "\xc0\xaf", false},
        {"overlong three-byte", "\xe0\x80\xaf", false},
        {"lead byte at the very end", "abc\xe2\x82", false},
        {"lone lead at the end", "abc\xc3", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false},
        {"five-byte lead", "\xf8\x88\x80\x80\x80", false},
        {"NUL inside", std::string("a\0b", 3), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidUtf8(c.bytes.data(), c.bytes.size()), c.valid) << c.name;
}
