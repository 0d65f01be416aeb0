#pragma once
// A host state block framed as JUCE's AudioProcessor::copyXmlToBinary frames
// it (magic, stated length, the text, a closing zero), from raw bytes, so
// that a test can hand the readers text that is not UTF-8 or whose stated
// length lies.
#include <string>

#include <juce_core/juce_core.h>

namespace testsupport
{
inline juce::MemoryBlock stateBlock(const std::string& bytes, juce::uint32 statedLength, bool closingZero = true)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    out.writeInt(0x21324356);
    out.writeInt((int) statedLength);
    out.write(bytes.data(), bytes.size());
    if (closingZero)
        out.writeByte(0);
    out.flush();
    return block;
}

inline juce::MemoryBlock stateBlock(const std::string& bytes)
{
    return stateBlock(bytes, (juce::uint32) bytes.size());
}
} // namespace testsupport
