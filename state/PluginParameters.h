#pragma once

#include <juce_core/juce_core.h>

// Identifiers of the host-visible parameter set. The set itself is declared
// by KorvaneAudioProcessor::createParameterLayout, in the order the host sees.
namespace PluginParameters
{
constexpr int numSlots = 5;
constexpr int numChannelsPerSlot = 2;
constexpr int numToneBands = 6;
constexpr int numEqBands = 6;
constexpr int numParameters = 220;

// "nam" + slot + suffix, e.g. slotId(2, "_mode") is "nam2_mode".
juce::String slotId(int slot, const char* suffix);

// "nam" + slot + suffix + "_ch" + channel, e.g. "nam0_bypass_ch1".
juce::String slotChannelId(int slot, const char* suffix, int channel);

// "nam" + slot + "_band" + band + "_ch" + channel, e.g. "nam4_band5_ch1".
juce::String toneBandId(int slot, int band, int channel);

// "eq_band_" + band + suffix, e.g. "eq_band_3_freq".
juce::String eqBandId(int band, const char* suffix);
} // namespace PluginParameters
