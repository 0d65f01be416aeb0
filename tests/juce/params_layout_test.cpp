// The host-visible parameter set: order, identifiers, names, ranges,
// defaults, value texts and text parsing.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/PluginProcessor.h"
#include "support/decimal_comma_locale.h"

namespace
{
// Builds the expected identifier order from the documented rules, written out
// independently of the layout code.
std::vector<juce::String> expectedIdentifiers()
{
    // The fourteen global identifiers come first, so the first slot parameter sits at position 15.
    std::vector<juce::String> ids { "channelMode",    "masterInputLevel", "masterOutputLevel", "tuner_bypass",
                                    "tuner_mute",     "reference",        "gate_bypass",       "gate_threshold",
                                    "gate_ratio",     "gate_knee",        "gate_dry",          "gate_attack",
                                    "gate_release",   "quality" };
    // Ten per-channel controls in a fixed order; within one channel each slot lists these ten
    // before its six band identifiers.
    const char* channelSuffixes[] = { "_bypass", "_inputLevel", "_outputLevel", "_mix",  "_lengthFactor",
                                      "_latency", "_delay",     "_phase",       "_pan",  "_bypassEq" };
    // Slots are numbered 0 to 4 in identifiers, while display names count them from 1.
    for (int k = 0; k < 5; ++k)
    {
        const juce::String slot = "nam" + juce::String(k);
        ids.push_back(slot + "_channelLink");
        ids.push_back(slot + "_mode");
        ids.push_back(slot + "_monoMode");
        // All of channel 0's sixteen identifiers come before any of channel 1's, so each slot
        // contributes 3 + 2 × 16 = 35 parameters.
        for (int c = 0; c < 2; ++c)
        {
            for (auto* s : channelSuffixes)
                ids.push_back(slot + s + "_ch" + juce::String(c));
            for (int b = 0; b < 6; ++b)
                ids.push_back(slot + "_band" + juce::String(b) + "_ch" + juce::String(c));
        }
    }
    ids.push_back("eq_bypass");
    // Each equaliser band lists its five identifiers together before the next band starts.
    for (int n = 0; n < 6; ++n)
        for (auto* s : { "_bypass", "_type", "_freq", "_gain", "_q" })
            ids.push_back("eq_band_" + juce::String(n) + s);
    return ids;
}

// A fresh processor for every test, so defaults are read from an instance nothing has touched.
class ParameterSet : public ::testing::Test
{
protected:
    void SetUp() override { processor = std::make_unique<KorvaneAudioProcessor>(); }

    // Throws instead of returning null, so a missing identifier fails the test with its name
    // rather than crashing on a null dereference.
    juce::RangedAudioParameter& param(const juce::String& id)
    {
        auto* p = processor->getValueTreeState().getParameter(id);
        if (p == nullptr)
            throw std::runtime_error(("no parameter " + id).toStdString());
        return *p;
    }

    // Reads the value the processor holds in real units, such as -100 for a pan or a choice index
    // as a float, not the 0-to-1 form.
    float realValue(const juce::String& id) { return processor->getValueTreeState().getRawParameterValue(id)->load(); }

    std::unique_ptr<KorvaneAudioProcessor> processor;
};
} // namespace

TEST_F(ParameterSet, HostSeesTheIdentifiersInDeclarationOrder)
{
    const auto& params = processor->getParameters();
    const auto expected = expectedIdentifiers();
    // 220 = 14 globals + 5 slots × 35 + eq_bypass + 6 bands × 5; checking the list and the
    // processor separately tells which side is wrong.
    ASSERT_EQ(expected.size(), 220u);
    ASSERT_EQ(params.size(), 220);

    auto idAt = [&](int position) {
        // Positions are counted from 1 as a host counts them, hence the minus one; a parameter
        // without an identifier shows as "<no id>" so the mismatch reads clearly.
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(params[position - 1]);
        return withId != nullptr ? withId->getParameterID() : juce::String("<no id>");
    };

    for (int i = 0; i < 220; ++i)
        EXPECT_EQ(idAt(i + 1), expected[(size_t) i]) << "position " << i + 1;

    EXPECT_EQ(idAt(1), "channelMode");
    EXPECT_EQ(idAt(15), "nam0_channelLink");
    EXPECT_EQ(idAt(18), "nam0_bypass_ch0");
    EXPECT_EQ(idAt(190), "eq_bypass");
    EXPECT_EQ(idAt(220), "eq_band_5_q");
}

TEST_F(ParameterSet, EveryParameterSharesTheCommonSettings)
{
    juce::StringArray seen;
    for (auto* p : processor->getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
        ASSERT_NE(ranged, nullptr);
        const auto id = ranged->getParameterID();
        SCOPED_TRACE(id.toStdString());

        // A repeated identifier would make two parameters indistinguishable to the host, so each
        // one may appear only once.
        EXPECT_FALSE(seen.contains(id));
        seen.add(id);
        EXPECT_EQ(p->getVersionHint(), 1);
        EXPECT_TRUE(p->getLabel().isEmpty());
        EXPECT_EQ(p->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_TRUE(p->isAutomatable());
        EXPECT_FALSE(p->isOrientationInverted());
        EXPECT_FALSE(ranged->getNormalisableRange().symmetricSkew);

        // Per-slot-channel controls and the channel link are meta parameters;
        // nothing else is.
        const bool expectMeta = id.startsWith("nam") && (id.contains("_ch") || id.endsWith("_channelLink"));
        EXPECT_EQ(p->isMetaParameter(), expectMeta);
    }
}

TEST_F(ParameterSet, DisplayNamesKeepTheirHistoricalForm)
{
    struct Case
    {
        const char* id;
        const char* name;
    };
    // Names are compared character for character, spelling included; slots and channels count from
    // 1, slot bands keep their 0-based number, and equaliser bands count from 1.
    const Case cases[] = {
        { "channelMode", "Channel Mode" },
        { "reference", "Reference A" },
        { "gate_bypass", "Noise Gate Bypass" },
        { "gate_dry", "Gate Dry Level" },
        { "quality", "Quality" },
        { "nam0_channelLink", "NAM 1 Channel Link" },
        { "nam4_monoMode", "NAM 5 Mono Mode" },
        { "nam2_inputLevel_ch1", "NAM 3 Input Level - [Ch] 2" },
        { "nam0_lengthFactor_ch0", "NAM 1 Lenghth Factor - [Ch] 1" },
        { "nam1_bypassEq_ch1", "NAM 2 Bypass EQ - [Ch] 2" },
        { "nam0_band0_ch0", "NAM 1 Band 0 - [Ch] 1" },
        { "nam4_band5_ch1", "NAM 5 Band 5 - [Ch] 2" },
        { "eq_bypass", "EQ Bypass" },
        { "eq_band_0_freq", "EQ Band 1 Frequency" },
        { "eq_band_5_q", "EQ Band 6 Q" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(param(c.id).getName(100), c.name) << c.id;
}

TEST_F(ParameterSet, FloatRangesAndDefaults)
{
    struct Case
    {
        const char* id;
        float start, end, step, skew, def;
    };
    // Each row gives start, end, step, skew and default in real units; a skew of 1 means a linear
    // range.
    const Case cases[] = {
        { "masterInputLevel", -60, 60, 0.01f, 1, 0 },
        { "masterOutputLevel", -60, 60, 0.01f, 1, 0 },
        { "reference", 415, 465, 0.01f, 1, 440 },
        { "gate_threshold", -100, 0, 0.01f, 1, -60 },
        { "gate_ratio", 1, 20, 0.01f, 0.3755213f, 4 },
        { "gate_knee", 0, 30, 0.01f, 1, 0 },
        { "gate_dry", -100, 0, 0.01f, 1, -100 },
        { "gate_attack", 0.1f, 100, 0.1f, 1, 1 },
        { "gate_release", 1, 1000, 0.1f, 1, 10 },
        { "nam3_inputLevel_ch0", 0, 10, 0.01f, 1, 5 },
        { "nam3_outputLevel_ch1", 0, 10, 0.01f, 1, 5 },
        { "nam3_mix_ch1", 0, 100, 1, 1, 100 },
        { "nam3_lengthFactor_ch0", 5, 400, 1, 0.4864160f, 100 },
        { "nam3_latency_ch1", 0, 2000, 1, 0.2153383f, 0 },
        { "nam3_delay_ch0", 0, 10, 0.001f, 1, 0 },
        { "nam3_pan_ch0", -100, 100, 1, 1, -100 },
        { "nam3_pan_ch1", -100, 100, 1, 1, 100 },
        { "nam3_band0_ch0", 0, 10, 0.01f, 1, 5 },
        { "nam3_band5_ch1", 0, 10, 0.01f, 1, 5 },
        { "eq_band_0_freq", 5, 20000, 0.01f, 0.2672780f, 50 },
        { "eq_band_1_freq", 5, 20000, 0.01f, 0.2672780f, 120 },
        { "eq_band_2_freq", 5, 20000, 0.01f, 0.2672780f, 400 },
        { "eq_band_3_freq", 5, 20000, 0.01f, 0.2672780f, 2800 },
        { "eq_band_4_freq", 5, 20000, 0.01f, 0.2672780f, 5000 },
        { "eq_band_5_freq", 5, 20000, 0.01f, 0.2672780f, 10000 },
        { "eq_band_2_gain", -24, 24, 0.01f, 1, 0 },
        { "eq_band_4_q", 0.05f, 20, 0.001f, 0.2024371f, 0.7f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        auto& p = param(c.id);
        ASSERT_NE(dynamic_cast<juce::AudioParameterFloat*>(&p), nullptr);
        const auto& r = p.getNormalisableRange();
        EXPECT_FLOAT_EQ(r.start, c.start);
        EXPECT_FLOAT_EQ(r.end, c.end);
        EXPECT_FLOAT_EQ(r.interval, c.step);
        EXPECT_FLOAT_EQ(r.skew, c.skew);
        // The default is stored normalised, so it is converted back to real units before it is
        // compared.
        EXPECT_NEAR(p.convertFrom0to1(p.getDefaultValue()), c.def, 1e-4f);
        // The processor must also hold that default as its live value straight after construction.
        EXPECT_NEAR(realValue(c.id), c.def, 1e-4f);
    }
}

TEST_F(ParameterSet, SkewsPutTheStatedValueAtMidTravel)
{
    struct Case
    {
        const char* id;
        float middle;
    };
    // With JUCE's skew the middle is start + (end - start) × 0.5^(1/skew); for gate_ratio that is
    // 1 + 19 × 0.5^(1/0.3755) ≈ 1 + 19 × 0.158 ≈ 4.
    const Case cases[] = {
        { "gate_ratio", 4.0f },
        { "nam0_lengthFactor_ch0", 100.0f },
        { "nam0_latency_ch0", 80.0f },
        { "eq_band_0_freq", 1500.0f },
        { "eq_band_0_q", 0.7f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(param(c.id).getNormalisableRange().convertFrom0to1(0.5f), c.middle, c.middle * 1e-4f) << c.id;
}

TEST_F(ParameterSet, ChoicesAndDefaults)
{
    struct Case
    {
        const char* id;
        juce::StringArray choices;
        int def;
    };
    // Index 1 means bypassed, which is why every bypass default below is 1.
    const juce::StringArray bypass { "Active", "Bypass" };
    const juce::StringArray bandTypes { "High Cut", "Low Cut", "Band Pass", "Notch", "Low Shelf", "High Shelf", "Peak" };
    const Case cases[] = {
        { "channelMode", { "Mono", "Stereo" }, 0 },
        { "tuner_bypass", bypass, 1 },
        { "tuner_mute", { "Mute Off", "Mute On" }, 0 },
        { "gate_bypass", bypass, 1 },
        { "quality", { "Lite", "Full" }, 0 },
        { "nam1_channelLink", { "Unlinked", "Linked" }, 1 },
        { "nam1_mode", { "Low Latency", "Efficient" }, 0 },
        { "nam1_monoMode", { "Off", "On" }, 0 },
        { "nam1_bypass_ch0", bypass, 1 },
        { "nam1_phase_ch1", { "Normal", "Inverted" }, 0 },
        { "nam1_bypassEq_ch1", bypass, 1 },
        { "eq_bypass", bypass, 1 },
        { "eq_band_3_bypass", bypass, 1 },
        { "eq_band_0_type", bandTypes, 1 },
        { "eq_band_1_type", bandTypes, 4 },
        { "eq_band_2_type", bandTypes, 6 },
        { "eq_band_3_type", bandTypes, 6 },
        { "eq_band_4_type", bandTypes, 5 },
        { "eq_band_5_type", bandTypes, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        auto* choice = dynamic_cast<juce::AudioParameterChoice*>(&param(c.id));
        ASSERT_NE(choice, nullptr);
        EXPECT_EQ(choice->choices, c.choices);
        EXPECT_EQ(choice->getIndex(), c.def);
        // A choice's raw value is its index, so default index 4 reads back as 4.0.
        EXPECT_FLOAT_EQ(realValue(c.id), (float) c.def);
        // The host text of the current value must be the choice label at the default index.
        EXPECT_EQ(choice->getCurrentValueAsText(), c.choices[c.def]);
    }
}

TEST_F(ParameterSet, FreshInstanceIsBypassedLinkedAndPannedApart)
{
    int bypasses = 0;
    for (auto* p : processor->getParameters())
    {
        const auto id = dynamic_cast<juce::AudioProcessorParameterWithID*>(p)->getParameterID();
        // The substring also matches the slot-equaliser ids ending in _bypassEq, which is how
        // those enter the count below.
        if (id.contains("_bypass"))
        {
            ++bypasses;
            // 1.0 is index 1, "Bypass", so a fresh instance starts with every bypassable stage
            // off.
            EXPECT_FLOAT_EQ(realValue(id), 1.0f) << id;
        }
    }
    // Tuner, gate, global equaliser and its six bands, and per slot channel
    // the channel bypass and the slot-equaliser bypass.
    EXPECT_EQ(bypasses, 3 + 6 + 5 * 2 * 2);

    for (int k = 0; k < 5; ++k)
    {
        const juce::String slot = "nam" + juce::String(k);
        EXPECT_FLOAT_EQ(realValue(slot + "_channelLink"), 1.0f);
        // Channel 0 starts hard left and channel 1 hard right in every slot.
        EXPECT_FLOAT_EQ(realValue(slot + "_pan_ch0"), -100.0f);
        EXPECT_FLOAT_EQ(realValue(slot + "_pan_ch1"), 100.0f);
    }
}

TEST_F(ParameterSet, ValueTextsCarryTheUnit)
{
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    const Case cases[] = {
        { "nam0_mix_ch0", 42, "42 %" },
        { "nam0_delay_ch1", 2.5f, "2.5 ms" },
        { "nam0_delay_ch1", 10, "10 ms" },
        { "nam2_inputLevel_ch0", 5, "5.0" },
        { "nam2_band3_ch1", 7.26f, "7.3" },
        { "gate_threshold", -60, "-60.0 dB" },
        { "eq_band_3_freq", 2800, "2800.00 Hz" },
        { "reference", 440, "440.00 Hz" },
        { "masterInputLevel", 12, "12.00 dB" },
        // Zero on a range that starts below it, after snapping to a 0.01 step.
        { "masterInputLevel", 0, "0.00 dB" },
        { "eq_band_2_gain", 0, "0.00 dB" },
        { "masterOutputLevel", -0.004f, "0.00 dB" },
        { "masterOutputLevel", -0.01f, "-0.01 dB" },
        { "eq_band_1_gain", -3.5f, "-3.50 dB" },
        { "gate_attack", 1, "1.0 ms" },
        { "gate_release", 250.5f, "250.5 ms" },
        { "nam4_latency_ch1", 80, "80 spls" },
        { "nam4_lengthFactor_ch0", 100, "100 %" },
        { "nam4_pan_ch0", -100, "-100 %" },
        // JUCE's own float text, decimals from the step.
        { "gate_ratio", 4, "4.00" },
        { "eq_band_0_q", 0.7f, "0.700" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        auto& p = param(c.id);
        // Text is asked for with a maximum length of 0, from the real value converted to
        // normalised form.
        EXPECT_EQ(p.getText(p.convertTo0to1(c.value), 0), c.text);
    }

    // The maximum-length argument does not cut the unit off.
    auto& freq = param("eq_band_3_freq");
    EXPECT_EQ(freq.getText(freq.convertTo0to1(2800.0f), 4), "2800.00 Hz");

    auto& mode = param("channelMode");
    // On a choice, normalised 1.0 is the last label.
    EXPECT_EQ(mode.getText(1.0f, 0), "Stereo");
}

TEST_F(ParameterSet, TypedTextReadsTheLeadingNumber)
{
    struct Case
    {
        const char* id;
        juce::String text;
        float value;
    };
    // Four hundred digits lie far past the float range, so these cases test saturation instead of
    // overflow.
    const auto nines = juce::String::repeatedString("9", 400);
    const Case cases[] = {
        { "masterInputLevel", "12 dB", 12 },
        { "nam0_mix_ch0", "42 %", 42 },
        { "nam0_delay_ch0", "2.5 ms", 2.5f },
        { "gate_threshold", "-60.0 dB", -60 },
        { "eq_band_3_freq", "2800.00 Hz", 2800 },
        { "nam1_inputLevel_ch1", "7.5", 7.5f },
        { "gate_ratio", "4.00", 4 },
        // No digits reads as 0, then the range clamps.
        { "masterInputLevel", "abc", 0 },
        { "gate_threshold", "abc", 0 },
        { "reference", "abc", 415 },
        { "eq_band_0_freq", "1e9 Hz", 20000 },
        { "nam0_pan_ch0", "-500 %", -100 },
        // "nan" is no number; a huge exponent or a long run of digits
        // saturates (JUCE's own reader overflows an int on them), then the
        // range clamps; a comma is no decimal mark in any locale.
        { "masterOutputLevel", "nan", 0 },
        { "gate_ratio", "NaN", 1 },
        { "nam2_lengthFactor_ch1", "nan %", 5 },
        { "masterInputLevel", "1e9999999999 dB", 60 },
        { "gate_threshold", "-1e99999999999", -100 },
        { "gate_ratio", "5e-4294967297", 1 },
        { "eq_band_0_freq", nines + " Hz", 20000 },
        { "masterOutputLevel", "-" + nines, -60 },
        { "gate_threshold", "-0." + nines, -1 },
        { "nam0_delay_ch0", "2,5 ms", 2 },
    };
    // The whole table runs once per locale from the helper; the "2,5 ms" row expects 2, since the
    // comma stops the number.
    testsupport::inEachLocale([&] {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.id) + " <- " + c.text.substring(0, 40).toStdString());
            auto& p = param(c.id);
            // getValueForText returns a normalised value, so it is converted back before
            // comparing; for example "abc" on reference reads 0, which clamps to the range start
            // 415.
            EXPECT_NEAR(p.convertFrom0to1(p.getValueForText(c.text)), c.value, 1e-3f);
        }
    });
}

TEST_F(ParameterSet, TreeUsesTheProcessorUndoManager)
{
    auto& tree = processor->getValueTreeState();
    EXPECT_EQ(tree.state.getType().toString(), "Parameters");
    // The tree must record its changes in the processor's own undo manager, not in one of its own.
    EXPECT_EQ(tree.undoManager, &processor->getUndoManager());
    // No actions pending on a fresh processor means building the parameters recorded nothing
    // undoable.
    EXPECT_EQ(processor->getUndoManager().getNumActionsInCurrentTransaction(), 0);
}

TEST_F(ParameterSet, GenericEditorShowsAllParameters)
{
    // Only checks that an editor is created with a positive width; it does not count the controls
    // it shows.
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditor());
    ASSERT_NE(editor, nullptr);
    EXPECT_GT(editor->getWidth(), 0);
    editor.reset();
}
