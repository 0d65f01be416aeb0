#pragma once

// Numbers in text from outside: preset and state values, settings, database
// attributes, side-cars, web replies. JUCE's own readers (String::getIntValue,
// getDoubleValue and what var, PropertySet and XmlElement build on them) are
// undefined for some texts: an exponent of ten or more digits overflows an
// int, and the lowest integer is negated. These read the same numbers, in
// every locale, and are defined for any text: what is out of range
// saturates.

#include <optional>

#include <juce_core/juce_core.h>

namespace NumberText
{
// The number at the start of the text, read as String::getDoubleValue reads
// it: white space, a sign, digits with one '.', an exponent; "nan" and "inf";
// 0 when there is no number. Too large gives an infinity, too small 0.
double readDouble(juce::StringRef text) noexcept;

// The integer at the start of the text, read as String::getLargeIntValue
// reads it (white space, a sign, digits), saturating at the ends of the type.
juce::int64 readInteger(juce::StringRef text) noexcept;
int readInt(juce::StringRef text) noexcept;

// A number a person typed (a host's parameter field, a preferences field):
// the leading number as readDouble reads it, where "nan" counts as no number
// and reads as 0. Infinities stay, for the caller's range to clamp.
double readTyped(juce::StringRef text) noexcept;

// A text read as a flag the way juce::var reads one: its integer is not 0,
// or it is "true" or "yes" (any case, white space around it aside).
bool readBool(juce::StringRef text);

// The whole text (white space around it aside) is one decimal number, with an
// optional sign, fraction and exponent, and that number is finite.
std::optional<double> parseDouble(juce::StringRef text) noexcept;

// Past the digits (with at most one '.') and the exponent (only when digits
// follow its 'e') of a number starting at p; nullptr when it has no digit.
const char* scanDecimal(const char* p, const char* end) noexcept;

// The value of the ASCII number in [begin, end): an optional sign, digits with
// at most one '.', then optionally 'e' or 'E', a sign and at least one digit;
// the caller has checked that form. Too large gives an infinity, too small 0.
double toDouble(const char* begin, const char* end) noexcept;
} // namespace NumberText
