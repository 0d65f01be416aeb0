#pragma once

#include <cstddef>

// Text from outside (files, the clipboard, host state, web replies) is checked
// with this before a juce::String is made of it: JUCE's UTF-8 reading assumes
// valid sequences and steps past the end of a cut or malformed one.
// Strict: no overlong forms, surrogates, code points above U+10FFFF,
// truncated sequences or NUL bytes (which would cut the string short).
bool isValidUtf8(const void* data, std::size_t numBytes) noexcept;
