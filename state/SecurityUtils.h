#pragma once

#include <juce_core/juce_core.h>

// Scrambles the stored TONE3000 API key so the settings file does not show it
// as typed. This is not encryption: the key that reverses it ships with the
// program. The settings folder is kept owner-only for that reason.
class SecurityUtils
{
public:
    // The fixed 20-character scrambling key. Changing it makes keys stored by
    // earlier builds unreadable.
    static juce::String getSecurityToken();

    // Base64 of the UTF-8 bytes XORed with the repeating token; empty for an
    // empty input.
    static juce::String obfuscate(const juce::String& plain);

    // The plain key, or the empty string for empty input, text that is not
    // Base64, or bytes that do not form valid UTF-8 text.
    static juce::String deobfuscate(const juce::String& scrambled);
};
