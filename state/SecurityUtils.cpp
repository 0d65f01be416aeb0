#include "state/SecurityUtils.h"

namespace
{
void xorWithToken(juce::MemoryBlock& bytes)
{
    const auto token = SecurityUtils::getSecurityToken();
    const auto* key = token.toRawUTF8();
    const auto keySize = token.getNumBytesAsUTF8();
    auto* data = static_cast<uint8_t*>(bytes.getData());
    const auto size = bytes.getSize();

    if (size == 0 || keySize == 0)
        return;

    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(data[i] ^ static_cast<uint8_t>(key[i % keySize]));
}

// Strict UTF-8: no overlong forms, surrogates, code points above U+10FFFF,
// truncated sequences or NUL bytes (which would cut the string short).
bool isValidUtf8(const void* data, size_t numBytes)
{
    const auto* p = static_cast<const uint8_t*>(data);
    size_t i = 0;

    while (i < numBytes)
    {
        const uint8_t lead = p[i];

        if (lead == 0)
            return false;

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra = 0;
        uint32_t codePoint = 0;
        uint32_t minimum = 0;

        if ((lead & 0xe0) == 0xc0)      { extra = 1; codePoint = lead & 0x1fu; minimum = 0x80; }
        else if ((lead & 0xf0) == 0xe0) { extra = 2; codePoint = lead & 0x0fu; minimum = 0x800; }
        else if ((lead & 0xf8) == 0xf0) { extra = 3; codePoint = lead & 0x07u; minimum = 0x10000; }
        else
            return false;

        if (numBytes - i <= extra)
            return false;

        for (size_t k = 1; k <= extra; ++k)
        {
            const uint8_t next = p[i + k];
            if ((next & 0xc0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3fu);
        }

        if (codePoint < minimum || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;

        i += extra + 1;
    }

    return true;
}
} // namespace

juce::String SecurityUtils::getSecurityToken()
{
    return "Qv7#rT2m!Kx9@Lp4$Zw8";
}

juce::String SecurityUtils::obfuscate(const juce::String& plain)
{
    if (plain.isEmpty())
        return {};

    juce::MemoryBlock bytes(plain.toRawUTF8(), plain.getNumBytesAsUTF8());
    xorWithToken(bytes);
    return juce::Base64::toBase64(bytes.getData(), bytes.getSize());
}

juce::String SecurityUtils::deobfuscate(const juce::String& scrambled)
{
    if (scrambled.isEmpty())
        return {};

    juce::MemoryOutputStream decoded;
    if (!juce::Base64::convertFromBase64(decoded, scrambled))
        return {};

    juce::MemoryBlock bytes(decoded.getData(), decoded.getDataSize());
    xorWithToken(bytes);

    // A key scrambled by another build, or a hand-edited file, decodes to
    // arbitrary bytes: treat those as no key rather than building a broken
    // string.
    if (!isValidUtf8(bytes.getData(), bytes.getSize()))
        return {};

    return juce::String::fromUTF8(static_cast<const char*>(bytes.getData()),
                                  static_cast<int>(bytes.getSize()));
}
