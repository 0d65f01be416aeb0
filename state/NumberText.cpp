#include "state/NumberText.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace
{
bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The white space of the "C" locale: the same in every locale.
bool isSpace(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// OR-ing 0x20 folds ASCII capitals to lowercase, so word must be given in lowercase; "INF" and
// "Inf" both match "inf".
bool startsWithIgnoringCase(const char* p, const char* end, const char* word) noexcept
{
    for (; *word != 0; ++word, ++p)
        if (p >= end || (*p | 0x20) != *word)
            return false;
    return true;
}

struct Span
{
    const char* begin;
    const char* end;
};

// sizeInBytes counts the terminating null, so end stops just before it.
Span spanOf(juce::StringRef text) noexcept
{
    const auto* begin = text.text.getAddress();
    return {begin, begin + text.text.sizeInBytes() - 1};
}
} // namespace

namespace NumberText
{
// Returns the end of the longest decimal prefix, or null when no digit stands on either side of
// the point, as in "." or "e5". An exponent is taken only when a digit follows it: "1e" ends after
// "1", and "2.5e-3x" ends before "x".
const char* scanDecimal(const char* p, const char* end) noexcept
{
    bool digits = false;
    while (p < end && isDigit(*p))
        ++p, digits = true;
    if (p < end && *p == '.')
        for (++p; p < end && isDigit(*p); ++p)
            digits = true;
    if (!digits)
        return nullptr;
    if (p < end && (*p == 'e' || *p == 'E'))
    {
        auto q = p + 1;
        if (q < end && (*q == '+' || *q == '-'))
            ++q;
        if (q < end && isDigit(*q))
        {
            while (q < end && isDigit(*q))
                ++q;
            p = q;
        }
    }
    return p;
}

// Expects a range that scanDecimal accepted, with an optional sign in front.
double toDouble(const char* begin, const char* end) noexcept
{
    constexpr auto infinity = std::numeric_limits<double>::infinity();
    const char* p = begin;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';

    // The significant digits (enough for a correctly rounded double in all
    // but pathological cases) and where the decimal point sits among them.
    char digits[48];
    int count = 0;
    long long pointShift = 0; // decimal exponent of the last kept digit's place
    bool seenPoint = false;
    for (; p < end && (isDigit(*p) || *p == '.'); ++p)
    {
        if (*p == '.')
        {
            seenPoint = true;
            continue;
        }
        // Leading zeros are dropped, but those after the point still move the point. Trace
        // "0.0012": the zeros after the point bring pointShift to -2, and "1" and "2" are kept,
        // bringing it to -4, so the digits are "12" with scale -4.
        if (count == 0 && *p == '0')
        {
            if (seenPoint)
                --pointShift;
            continue;
        }
        // Only the first 40 significant digits are kept. Later digits before the point still add a
        // power of ten, while those after it are dropped, so 45 integer digits become 40 digits
        // with pointShift 5.
        if (count < 40)
        {
            digits[count++] = *p;
            if (seenPoint)
                --pointShift;
        }
        else if (!seenPoint)
            ++pointShift;
    }

    long long exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E'))
    {
        ++p;
        bool negativeExponent = false;
        if (p < end && (*p == '+' || *p == '-'))
            negativeExponent = *p++ == '-';
        for (; p < end && isDigit(*p); ++p)
            if (exponent < 100000000)
                exponent = exponent * 10 + (*p - '0');
        if (negativeExponent)
            exponent = -exponent;
    }

    // Text made only of zeros gives a zero that keeps its sign.
    if (count == 0)
        return negative ? -0.0 : 0.0;

    // The place of the first significant digit decides overflow and underflow
    // before anything is converted.
    const long long scale = exponent + pointShift;
    // leading is the decimal exponent of the first significant digit: "12e-4" has scale -4 and
    // count 2, so leading is -3, as 0.0012 is 1.2e-3. Beyond ±400 no double can hold the value, so
    // the result is chosen without converting.
    const long long leading = scale + count - 1;
    if (leading > 400)
        return negative ? -infinity : infinity;
    if (leading < -400)
        return negative ? -0.0 : 0.0;

    // The buffer holds at most 40 digits, "e" and a long long of at most 20 characters, which fits
    // in 64.
    char buffer[64];
    int length = 0;
    for (int i = 0; i < count; ++i)
        buffer[length++] = digits[i];
    buffer[length++] = 'e';
    const auto written = std::to_chars(buffer + length, buffer + sizeof(buffer), scale);
    length = (int) (written.ptr - buffer);

    double value = 0.0;
    const auto result = std::from_chars(buffer, buffer + length, value);
    // from_chars can still report out of range inside ±400, for example around 1e309. A positive
    // leading exponent then means overflow and a negative one underflow.
    if (result.ec == std::errc::result_out_of_range)
        value = leading > 0 ? infinity : 0.0;
    return negative ? -value : value;
}

// Leading white space is skipped and trailing text is ignored; " -2.5kg" gives -2.5. A "nan" or
// "inf" prefix in any case is accepted, and text with no number gives 0.
double readDouble(juce::StringRef text) noexcept
{
    auto [p, end] = spanOf(text);
    while (p < end && isSpace(*p))
        ++p;
    const char* start = p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';

    if (startsWithIgnoringCase(p, end, "nan"))
        return std::numeric_limits<double>::quiet_NaN();
    if (startsWithIgnoringCase(p, end, "inf"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();

    const auto* numberEnd = scanDecimal(p, end);
    return numberEnd != nullptr ? toDouble(start, numberEnd) : 0.0;
}

juce::int64 readInteger(juce::StringRef text) noexcept
{
    constexpr auto limit = (juce::uint64) std::numeric_limits<juce::int64>::max() + 1;
    auto [p, end] = spanOf(text);
    while (p < end && isSpace(*p))
        ++p;
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+'))
        ++p;
    juce::uint64 magnitude = 0;
    for (; p < end && isDigit(*p); ++p)
    {
        const auto digit = (juce::uint64) (*p - '0');
        // The check keeps magnitude*10 + digit at or below 2^63. Past that point magnitude stays
        // at the limit, so "99999999999999999999" gives the int64 maximum, and
        // "-9223372036854775808" gives exactly the minimum. Reading stops at the first non-digit,
        // so "1.9" gives 1.
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    if (negative)
        return magnitude >= limit ? std::numeric_limits<juce::int64>::min() : -(juce::int64) magnitude;
    return magnitude >= limit ? std::numeric_limits<juce::int64>::max() : (juce::int64) magnitude;
}

int readInt(juce::StringRef text) noexcept
{
    return (int) juce::jlimit((juce::int64) std::numeric_limits<int>::min(),
                              (juce::int64) std::numeric_limits<int>::max(), readInteger(text));
}

// Same as readDouble, except that NaN becomes 0.
double readTyped(juce::StringRef text) noexcept
{
    const double value = readDouble(text);
    return std::isnan(value) ? 0.0 : value;
}

// A nonzero integer prefix counts as true, as in "2x" or "-3"; otherwise only "true" or "yes"
// does, in any case and with spaces around it.
bool readBool(juce::StringRef text)
{
    if (readInteger(text) != 0)
        return true;
    const auto trimmed = juce::String(text).trim();
    return trimmed.equalsIgnoreCase("true") || trimmed.equalsIgnoreCase("yes");
}

// Both ends are trimmed, and the rest must be exactly one decimal. "1.5x", "nan", "inf" and
// overflowing values such as "1e999" therefore give nullopt.
std::optional<double> parseDouble(juce::StringRef text) noexcept
{
    auto [p, end] = spanOf(text);
    while (p < end && isSpace(*p))
        ++p;
    while (end > p && isSpace(end[-1]))
        --end;
    const char* start = p;
    if (p < end && (*p == '+' || *p == '-'))
        ++p;
    const auto* numberEnd = scanDecimal(p, end);
    if (numberEnd != end)
        return std::nullopt;
    const double value = toDouble(start, end);
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}
} // namespace NumberText
