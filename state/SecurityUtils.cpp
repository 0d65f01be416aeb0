#include "state/SecurityUtils.h"

#include "state/Utf8.h"

namespace
{
void xorWithToken(juce::MemoryBlock& bytes)
{
    const auto token = SecurityUtils::getSecurityToken();
    const auto* key = token.toRawUTF8();
    const auto keySize = token.getNumBytesAsUTF8();
    auto* data = static_cast<uint8_t*>(bytes.getData());
    const auto size = bytes.getSize();

    // An empty key would make i % keySize divide by zero.
    if (size == 0 || keySize == 0)
        return;

    // The key repeats: with its 20 bytes, data byte 25 uses key byte 5.
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(data[i] ^ static_cast<uint8_t>(key[i % keySize]));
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
    // Text that is not Base64 reads as no key.
    if (!juce::Base64::convertFromBase64(decoded, scrambled))
        return {};

    juce::MemoryBlock bytes(decoded.getData(), decoded.getDataSize());
    xorWithToken(bytes);

    // A key scrambled by another build, or a hand-edited file, decodes to
    // arbitrary bytes: treat those as no key rather than building a broken
    // string.
    if (!isValidUtf8(bytes.getData(), bytes.getSize()))
        return {};

    // The length is passed because the decoded bytes carry no terminating zero.
    return juce::String::fromUTF8(static_cast<const char*>(bytes.getData()),
                                  static_cast<int>(bytes.getSize()));
}
