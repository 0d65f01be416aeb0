/*
 * Converts state blocks between three forms. These are the plug-in's own bytes, the VST3 component
 * state that adds a trailer behind them, and the binary XML in which JUCE's hosting side keeps the
 * component state in base64. toHostedState and fromHostedState are inverse directions used around
 * setStateInformation and getStateInformation. stripWrapperTrailer is the inner step of
 * fromHostedState.
 */
#include "StateCodec.h"

namespace statecodec
{
namespace
{
constexpr const char* hostedTag = "VST3PluginState";
constexpr const char* componentTag = "IComponent";
constexpr const char* trailerMagic = "JUCEPrivateData";

// Any block that parses as JUCE's binary XML with the hosted tag counts as hosted.
bool isHostedState(const juce::MemoryBlock& block)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), (int) block.getSize());
    return xml != nullptr && xml->hasTagName(hostedTag);
}
} // namespace

juce::MemoryBlock toHostedState(const juce::MemoryBlock& pluginState)
{
    if (isHostedState(pluginState))
        return pluginState;

    juce::XmlElement state(hostedTag);
    state.createNewChildElement(componentTag)->addTextElement(pluginState.toBase64Encoding());
    juce::MemoryBlock hosted;
    juce::AudioProcessor::copyXmlToBinary(state, hosted);
    return hosted;
}

bool fromHostedState(const juce::MemoryBlock& hostedState, juce::MemoryBlock& pluginState)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary(hostedState.getData(), (int) hostedState.getSize());
    if (xml == nullptr || ! xml->hasTagName(hostedTag))
        return false;

    auto* component = xml->getChildByName(componentTag);
    if (component == nullptr)
        return false;

    juce::MemoryBlock componentState;
    if (! componentState.fromBase64Encoding(component->getAllSubText()))
        return false;

    pluginState = stripWrapperTrailer(componentState);
    return true;
}

juce::MemoryBlock stripWrapperTrailer(const juce::MemoryBlock& componentState)
{
    // Layout: plug-in bytes | int64 0 | private data | int64 private size | magic
    const auto magicSize = std::strlen(trailerMagic);
    const auto size = componentState.getSize();
    const auto* bytes = static_cast<const char*>(componentState.getData());

    // A block too short to hold the fixed parts, or not ending in the magic text, is returned
    // unchanged.
    if (size < magicSize + 2 * sizeof(juce::int64) || std::memcmp(bytes + size - magicSize, trailerMagic, magicSize) != 0)
        return componentState;

    juce::uint64 privateSize = 0;
    std::memcpy(&privateSize, bytes + size - magicSize - sizeof(juce::uint64), sizeof(privateSize));
    privateSize = juce::ByteOrder::swapIfBigEndian(privateSize);

    const auto fixed = magicSize + 2 * sizeof(juce::int64);
    // A stored private size larger than the room left is treated as no trailer.
    if (privateSize > size - fixed)
        return componentState;

    // Example: 100 bytes with a 15-byte magic give fixed = 31. A private size of 4 leaves 65
    // plug-in bytes, followed by the zero marker at 65–72, private data at 73–76, the size at
    // 77–84 and the magic at 85–99.
    const auto pluginSize = size - fixed - (size_t) privateSize;
    juce::int64 marker = -1;
    std::memcpy(&marker, bytes + pluginSize, sizeof(marker));
    // A marker that is not zero means the block is not in this layout, and it is kept whole.
    if (marker != 0)
        return componentState;

    return juce::MemoryBlock(bytes, pluginSize);
}

juce::String describeDifference(const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    if (a == b)
        return {};

    const auto common = std::min(a.getSize(), b.getSize());
    size_t i = 0;
    // If one block is a prefix of the other, i stops at the shorter size. Sizes 10 and 12 sharing
    // ten bytes report byte 10.
    while (i < common && a[i] == b[i])
        ++i;

    return "sizes " + juce::String((juce::int64) a.getSize()) + " and " + juce::String((juce::int64) b.getSize())
         + ", first difference at byte " + juce::String((juce::int64) i);
}
} // namespace statecodec
