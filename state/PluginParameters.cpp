/*
 * Builds the parameter ID strings and declares the processor's whole parameter layout.
 * createParameterLayout adds the global controls, then each slot's controls, then the global
 * equaliser. Small lambdas attach the shared typed-text parser to every float parameter and a
 * value-to-text function that carries the unit. The channel link and the slot-channel controls are
 * built as meta subclasses. The calls add 220 parameters, the numParameters count: 14 global, 35
 * per slot for 5 slots, and 31 for the equaliser.
 */
#include "state/PluginParameters.h"

#include <cmath>

#include "engine/PluginProcessor.h"
#include "state/NumberText.h"

namespace PluginParameters
{
juce::String slotId(int slot, const char* suffix)
{
    return "nam" + juce::String(slot) + suffix;
}

juce::String slotChannelId(int slot, const char* suffix, int channel)
{
    return slotId(slot, suffix) + "_ch" + juce::String(channel);
}

juce::String toneBandId(int slot, int band, int channel)
{
    return slotId(slot, "_band") + juce::String(band) + "_ch" + juce::String(channel);
}

juce::String eqBandId(int band, const char* suffix)
{
    return "eq_band_" + juce::String(band) + suffix;
}
} // namespace PluginParameters

namespace
{
// Text typed into a host's parameter field is read by its leading number
// (trailing text ignored, no digits or "nan" reads as 0, then the range
// clamps), for every float parameter.
float typedValue(const juce::String& text)
{
    // Narrowing to float keeps infinities as infinities; the parameter's range then clamps them to
    // its ends.
    return static_cast<float>(NumberText::readTyped(text));
}

// Value texts carry the unit; the parameters' unit labels stay empty.
juce::AudioParameterFloatAttributes fixedText(int decimals, const char* suffix)
{
    // Snapping to a step that is not exact in binary leaves a hair below zero
    // (0 dB reads back as -0.0000013): what rounds to zero prints unsigned.
    const float halfLastDigit = 0.5f * std::pow(10.0f, static_cast<float>(-decimals));
    return juce::AudioParameterFloatAttributes()
        .withStringFromValueFunction([decimals, suffix, halfLastDigit](float v, int) {
            // juce::String(float, decimals) prints exactly that many decimals, so 440 with 2
            // decimals reads "440.00 Hz".
            return juce::String(std::abs(v) < halfLastDigit ? 0.0f : v, decimals) + suffix;
        });
}

// Zero decimals: general notation, so 2.5 stays "2.5" and 100 is "100".
juce::AudioParameterFloatAttributes generalText(const char* suffix)
{
    return juce::AudioParameterFloatAttributes()
        .withStringFromValueFunction([suffix](float v, int) { return juce::String(v) + suffix; });
}

// Factories and not shared objects: each call returns fresh attributes, which addFloat then
// extends with the typed-text parser.
const auto dB2 = [] { return fixedText(2, " dB"); };
const auto dB1 = [] { return fixedText(1, " dB"); };
const auto hz2 = [] { return fixedText(2, " Hz"); };
const auto ms1 = [] { return fixedText(1, " ms"); };
const auto ms0 = [] { return generalText(" ms"); };
const auto pct0 = [] { return generalText(" %"); };
const auto spls0 = [] { return generalText(" spls"); };
const auto plain1 = [] { return fixedText(1, ""); };

juce::NormalisableRange<float> range(float start, float end, float step, float skew = 1.0f)
{
    // The last argument turns off symmetric skew. A skew below 1, as used for ratio, length,
    // latency, frequency and Q, gives more of the control's travel to the low end of the range.
    return { start, end, step, skew, false };
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout KorvaneAudioProcessor::createParameterLayout()
{
    using namespace PluginParameters;

    // The channel link and the slot-channel controls are meta parameters:
    // they move each other (a linked channel follows channel 0, loading a
    // file resets a channel's controls).
    struct MetaParameterFloat : juce::AudioParameterFloat
    {
        using juce::AudioParameterFloat::AudioParameterFloat;
        ~MetaParameterFloat() override = default;
        bool isMetaParameter() const override { return true; }
    };

    struct MetaParameterChoice : juce::AudioParameterChoice
    {
        using juce::AudioParameterChoice::AudioParameterChoice;
        ~MetaParameterChoice() override = default;
        bool isMetaParameter() const override { return true; }
    };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // Every parameter ID carries version hint 1.
    auto pid = [](const juce::String& id) { return juce::ParameterID { id, 1 }; };

    auto addChoice = [&](const juce::String& id, const juce::String& name, const juce::StringArray& choices, int def) {
        layout.add(std::make_unique<juce::AudioParameterChoice>(pid(id), name, choices, def));
    };
    auto addFloat = [&](const juce::String& id, const juce::String& name, juce::NormalisableRange<float> r, float def,
                        const juce::AudioParameterFloatAttributes& text) {
        // withValueFromStringFunction returns a copy of the given attributes with the parser
        // added, which is passed on to the parameter.
        layout.add(std::make_unique<juce::AudioParameterFloat>(pid(id), name, r, def,
                                                               text.withValueFromStringFunction(typedValue)));
    };
    // Same as addChoice except for the meta subclass; like every choice here it gets no typed-text
    // parser.
    auto addMetaChoice = [&](const juce::String& id, const juce::String& name, const juce::StringArray& choices, int def) {
        layout.add(std::make_unique<MetaParameterChoice>(pid(id), name, choices, def));
    };
    auto addMetaFloat = [&](const juce::String& id, const juce::String& name, juce::NormalisableRange<float> r,
                            float def, const juce::AudioParameterFloatAttributes& text) {
        layout.add(std::make_unique<MetaParameterFloat>(pid(id), name, r, def,
                                                        text.withValueFromStringFunction(typedValue)));
    };

    // Choice index 0 is Active and 1 is Bypass, so a default of 1 starts that stage bypassed.
    const juce::StringArray activeBypass { "Active", "Bypass" };

    // Global controls.
    addChoice("channelMode", "Channel Mode", { "Mono", "Stereo" }, 0);
    addFloat("masterInputLevel", "Master Input Level", range(-60.0f, 60.0f, 0.01f), 0.0f, dB2());
    addFloat("masterOutputLevel", "Master Output Level", range(-60.0f, 60.0f, 0.01f), 0.0f, dB2());
    addChoice("tuner_bypass", "Tuner Bypass", activeBypass, 1);
    addChoice("tuner_mute", "Tuner Mute", { "Mute Off", "Mute On" }, 0);
    addFloat("reference", "Reference A", range(415.0f, 465.0f, 0.01f), 440.0f, hz2());
    addChoice("gate_bypass", "Noise Gate Bypass", activeBypass, 1);
    addFloat("gate_threshold", "Gate Threshold", range(-100.0f, 0.0f, 0.01f), -60.0f, dB1());
    // Empty attributes add no value-to-text function, so this value prints without a unit.
    addFloat("gate_ratio", "Gate Ratio", range(1.0f, 20.0f, 0.01f, 0.3755213f), 4.0f, {});
    addFloat("gate_knee", "Gate Knee", range(0.0f, 30.0f, 0.01f), 0.0f, dB1());
    addFloat("gate_dry", "Gate Dry Level", range(-100.0f, 0.0f, 0.01f), -100.0f, dB1());
    addFloat("gate_attack", "Gate Attack", range(0.1f, 100.0f, 0.1f), 1.0f, ms1());
    addFloat("gate_release", "Gate Release", range(1.0f, 1000.0f, 0.1f), 10.0f, ms1());
    addChoice("quality", "Quality", { "Lite", "Full" }, 0);

    // Slots: three slot controls, then sixteen per channel (tone bands last).
    for (int k = 0; k < numSlots; ++k)
    {
        // Host names count slots from 1 while IDs count from 0: slot 0 is named "NAM 1" and its
        // IDs begin with "nam0".
        const auto slotName = "NAM " + juce::String(k + 1);

        addMetaChoice(slotId(k, "_channelLink"), slotName + " Channel Link", { "Unlinked", "Linked" }, 1);
        addChoice(slotId(k, "_mode"), slotName + " Mode", { "Low Latency", "Efficient" }, 0);
        addChoice(slotId(k, "_monoMode"), slotName + " Mono Mode", { "Off", "On" }, 0);

        for (int c = 0; c < numChannelsPerSlot; ++c)
        {
            const auto channelName = " - [Ch] " + juce::String(c + 1);
            // Gives names such as "NAM 1 Input Level - [Ch] 2" for slot 0, channel 1.
            auto name = [&](const char* part) { return slotName + part + channelName; };
            auto id = [&](const char* suffix) { return slotChannelId(k, suffix, c); };

            addMetaChoice(id("_bypass"), name(" Bypass"), activeBypass, 1);
            addMetaFloat(id("_inputLevel"), name(" Input Level"), range(0.0f, 10.0f, 0.01f), 5.0f, plain1());
            addMetaFloat(id("_outputLevel"), name(" Output Level"), range(0.0f, 10.0f, 0.01f), 5.0f, plain1());
            addMetaFloat(id("_mix"), name(" Mix"), range(0.0f, 100.0f, 1.0f), 100.0f, pct0());
            // The host-visible name keeps its historical spelling.
            addMetaFloat(id("_lengthFactor"), name(" Lenghth Factor"), range(5.0f, 400.0f, 1.0f, 0.4864160f), 100.0f,
                         pct0());
            addMetaFloat(id("_latency"), name(" Latency"), range(0.0f, 2000.0f, 1.0f, 0.2153383f), 0.0f, spls0());
            // A step of 0.001 with general notation prints 2.5 as "2.5 ms" and not "2.500 ms".
            addMetaFloat(id("_delay"), name(" Delay"), range(0.0f, 10.0f, 0.001f), 0.0f, ms0());
            addMetaChoice(id("_phase"), name(" Phase"), { "Normal", "Inverted" }, 0);
            // Channel 0 starts panned hard left and channel 1 hard right.
            addMetaFloat(id("_pan"), name(" Pan"), range(-100.0f, 100.0f, 1.0f), c == 0 ? -100.0f : 100.0f, pct0());
            addMetaChoice(id("_bypassEq"), name(" Bypass EQ"), activeBypass, 1);

            // Band names count from 0 while slot and channel count from 1.
            for (int b = 0; b < numToneBands; ++b)
                addMetaFloat(toneBandId(k, b, c), slotName + " Band " + juce::String(b) + channelName,
                             range(0.0f, 10.0f, 0.01f), 5.0f, plain1());
        }
    }

    // Global equaliser.
    addChoice("eq_bypass", "EQ Bypass", activeBypass, 1);

    const juce::StringArray bandTypes { "High Cut", "Low Cut", "Band Pass", "Notch", "Low Shelf", "High Shelf", "Peak" };
    // These are indices into bandTypes, so the bands start as Low Cut, Low Shelf, Peak, Peak, High
    // Shelf and High Cut. Reordering bandTypes changes which type each index selects.
    constexpr int defaultTypes[numEqBands] = { 1, 4, 6, 6, 5, 0 };
    // Frequencies in Hz, matched by position to defaultTypes: the first band is a Low Cut at 50 Hz
    // and the last a High Cut at 10 kHz.
    constexpr float defaultFrequencies[numEqBands] = { 50.0f, 120.0f, 400.0f, 2800.0f, 5000.0f, 10000.0f };

    for (int n = 0; n < numEqBands; ++n)
    {
        const auto bandName = "EQ Band " + juce::String(n + 1);

        addChoice(eqBandId(n, "_bypass"), bandName + " Bypass", activeBypass, 1);
        addChoice(eqBandId(n, "_type"), bandName + " Type", bandTypes, defaultTypes[n]);
        addFloat(eqBandId(n, "_freq"), bandName + " Frequency", range(5.0f, 20000.0f, 0.01f, 0.2672780f),
                 defaultFrequencies[n], hz2());
        addFloat(eqBandId(n, "_gain"), bandName + " Gain", range(-24.0f, 24.0f, 0.01f), 0.0f, dB2());
        addFloat(eqBandId(n, "_q"), bandName + " Q", range(0.05f, 20.0f, 0.001f, 0.2024371f), 0.7f, {});
    }

    // The add order above is the order the host sees, so inserting a parameter shifts the index of
    // every later one.
    return layout;
}
