/*
 * Walks the bytes one UTF-8 sequence at a time: the lead byte gives the count of continuation
 * bytes, those rebuild the code point, and the first bad byte, cut-off sequence, overlong form,
 * surrogate or value past U+10FFFF refuses the whole buffer.
 */
#include "state/Utf8.h"

#include <cstdint>

bool isValidUtf8(const void* data, std::size_t numBytes) noexcept
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::size_t i = 0;

    while (i < numBytes)
    {
        const std::uint8_t lead = p[i];

        if (lead == 0)
            return false;

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        std::size_t extra = 0;
        std::uint32_t codePoint = 0;
        std::uint32_t minimum = 0;

        if ((lead & 0xe0) == 0xc0)      { extra = 1; codePoint = lead & 0x1fu; minimum = 0x80; }
        else if ((lead & 0xf0) == 0xe0) { extra = 2; codePoint = lead & 0x0fu; minimum = 0x800; }
        else if ((lead & 0xf8) == 0xf0) { extra = 3; codePoint = lead & 0x07u; minimum = 0x10000; }
        else
            return false;

        // numBytes - i counts the lead byte too, so a three-byte lead with only two bytes left is
        // refused; i < numBytes keeps the subtraction from wrapping.
        if (numBytes - i <= extra)
            return false;

        for (std::size_t k = 1; k <= extra; ++k)
        {
            const std::uint8_t next = p[i + k];
            if ((next & 0xc0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3fu);
        }

        // An overlong form decodes below its minimum: C0 80 gives 0, under 0x80, and is refused.
        if (codePoint < minimum || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;

        i += extra + 1;
    }

    return true;
}
