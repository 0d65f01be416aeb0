#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in's own state (the bytes its getStateInformation gives) travels
// through three wrappers:
//  - the VST3 component state, which JUCE's VST3 wrapper makes by appending a
//    private trailer (bypass flag, ending in "JUCEPrivateData");
//  - JUCE's hosting side, whose AudioPluginInstance state is an XML document
//    "VST3PluginState" holding the component state in base64 (copyXmlToBinary).
// State files of this tool always hold the plug-in's own bytes.
namespace statecodec
{
// Plug-in bytes -> what AudioPluginInstance::setStateInformation of a hosted
// VST3 expects. A block that already is a hosted-VST3 state is kept as it is.
juce::MemoryBlock toHostedState(const juce::MemoryBlock& pluginState);

// AudioPluginInstance::getStateInformation of a hosted VST3 -> plug-in bytes.
bool fromHostedState(const juce::MemoryBlock& hostedState, juce::MemoryBlock& pluginState);

// VST3 component state -> plug-in bytes (drops the wrapper's private trailer
// when there is one).
juce::MemoryBlock stripWrapperTrailer(const juce::MemoryBlock& componentState);

// Describes the first difference of two blocks, or returns an empty text.
juce::String describeDifference(const juce::MemoryBlock& a, const juce::MemoryBlock& b);
} // namespace statecodec
