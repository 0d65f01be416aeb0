// The slot's audio chain: knob mapping, levels, mix law and phase, dry-path
// alignment, delay, pan, mono and link rules, tone stack, and the audio path's
// allocation behaviour.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "juce/slot_test_support.h"
#include "support/alloc_counter.h"

using namespace slottest;

namespace
{
// A block of one repeated value; with steady input the last output sample shows the settled gain
// alone.
std::vector<float> constant(int length, float value) { return std::vector<float>((size_t) length, value); }

// Amplitude of a steady sine after the slot, relative to its input.
double sineGainDb(Rig& rig, double hz, double sampleRate = rate)
{
    // One second of samples at the given rate; only the second half goes into the fit, so the
    // filters' start-up ringing is left out.
    const int length = static_cast<int>(sampleRate); // 1 s; the last half is measured
    auto x = capturetest::sine(hz, sampleRate, (size_t) length, 0.1);
    // The same sine feeds both inputs, and only channel 0's output is measured.
    auto y = rig.run({x, x}, blockSize, sampleRate)[0];
    const auto fit = capturetest::fitSine(y, (size_t) length / 2, (size_t) length, hz, sampleRate);
    // The fitted amplitude against the 0.1 input, in decibels: a fitted 0.05 gives about -6.02 dB.
    return 20.0 * std::log10(fit.amplitude / 0.1);
}
} // namespace

//==============================================================================
struct KnobCase
{
    // A knob position on the 0 .. 10 scale, the values it must give at 0, 5 and 10, and the value
    // expected for this position.
    float position, min, centre, max, expected;
};

// Lets a failing parameterised case print its position and three anchor values.
std::ostream& operator<<(std::ostream& os, const KnobCase& c)
{
    return os << "p=" << c.position << " (" << c.min << ", " << c.centre << ", " << c.max << ")";
}

class KnobMapping : public testing::TestWithParam<KnobCase>
{
};

TEST_P(KnobMapping, PiecewiseLinearThroughCentreAndClamped)
{
    const auto c = GetParam();
    EXPECT_FLOAT_EQ(mapKnob(c.position, c.min, c.centre, c.max), c.expected);
}

// Position 0 .. 5 runs from min to centre and 5 .. 10 from centre to max, with positions outside
// clamped. With (-60, -10, 6), 2.5 gives -60 + 0.5 * 50 = -35 and 7.5 gives -10 + 0.5 * 16 = -2.
// With (100, 1000, 20000), 9 gives 1000 + 0.8 * 19000 = 16200.
INSTANTIATE_TEST_SUITE_P(Table, KnobMapping,
                         testing::Values(KnobCase {-1.0f, -24.0f, 0.0f, 24.0f, -24.0f},
                                         KnobCase {0.0f, -24.0f, 0.0f, 24.0f, -24.0f},
                                         KnobCase {2.5f, -24.0f, 0.0f, 24.0f, -12.0f},
                                         KnobCase {5.0f, -24.0f, 0.0f, 24.0f, 0.0f},
                                         KnobCase {7.5f, -24.0f, 0.0f, 24.0f, 12.0f},
                                         KnobCase {10.0f, -24.0f, 0.0f, 24.0f, 24.0f},
                                         KnobCase {11.0f, -24.0f, 0.0f, 24.0f, 24.0f},
                                         // uneven halves: each half has its own slope
                                         KnobCase {2.5f, -60.0f, -10.0f, 6.0f, -35.0f},
                                         KnobCase {7.5f, -60.0f, -10.0f, 6.0f, -2.0f},
                                         KnobCase {9.0f, 100.0f, 1000.0f, 20000.0f, 16200.0f}));

TEST(SlotGain, DecibelsToGainCutsOffAtMinus100)
{
    // -100 dB and anything below give exactly zero, not 1e-5. Just above the cut-off the usual
    // 10^(dB / 20) holds.
    EXPECT_EQ(decibelsToGain(-100.0f), 0.0f);
    EXPECT_EQ(decibelsToGain(-140.0f), 0.0f);
    EXPECT_FLOAT_EQ(decibelsToGain(-99.0f), std::pow(10.0f, -99.0f / 20.0f));
    EXPECT_FLOAT_EQ(decibelsToGain(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(decibelsToGain(20.0f), 10.0f);
}

//==============================================================================
struct LevelCase
{
    float input, output;
    double expectedDb;
};

class SlotLevels : public testing::TestWithParam<LevelCase>
{
};

TEST_P(SlotLevels, KnobsSetTheGainThroughTheConfiguration)
{
    const auto c = GetParam();
    // Linked stereo: channel 1 follows channel 0's knobs and has no pan stage.
    Rig rig(true, true);
    rig.setChannel("_inputLevel", 0, c.input);
    rig.setChannel("_outputLevel", 0, c.output);
    // Channel 1's own knobs sit at unity. If channel 1 obeyed them instead of following channel 0,
    // its output would differ from the expected gain.
    rig.setChannel("_inputLevel", 1, 5.0f);
    rig.setChannel("_outputLevel", 1, 5.0f);
    rig.warmUp();

    // Steady inputs of different sign and size, so a swapped or shared channel would show.
    const auto out = rig.run({constant(1024, 0.01f), constant(1024, -0.02f)});
    const double gain = std::pow(10.0, c.expectedDb / 20.0);
    // The tolerance scales with the gain, so the +24 dB cases are held to the same relative
    // accuracy.
    EXPECT_NEAR(out[0].back(), 0.01 * gain, 1e-6 * gain);
    EXPECT_NEAR(out[1].back(), -0.02 * gain, 2e-6 * gain);
}

// Both knobs map through -24 .. 0 .. 24 dB and add. 7.5 and 2.5 give +12 - 12 = 0, and 10 and 5
// give +24. 6 gives 4.8 dB, so two of them give 9.6.
INSTANTIATE_TEST_SUITE_P(Table, SlotLevels,
                         testing::Values(LevelCase {5.0f, 5.0f, 0.0}, LevelCase {7.5f, 2.5f, 0.0},
                                         LevelCase {10.0f, 5.0f, 24.0}, LevelCase {5.0f, 0.0f, -24.0},
                                         LevelCase {2.5f, 7.5f, 0.0}, LevelCase {6.0f, 6.0f, 9.6}));

TEST(SlotLevels, FirstBlockAfterPrepareRampsUpOverFiftyMilliseconds)
{
    Rig rig(true, true);
    const auto out = rig.run({constant(4800, 1.0f), constant(4800, 1.0f)});
    // The first sample after prepare starts almost silent, because both gains start their ramp
    // near zero.
    EXPECT_LT(out[0][0], 0.01f);
    // Half way through 2400 samples both the input and the output gain are at 0.5.
    EXPECT_NEAR(out[0][1199], 0.25f, 0.01f);
    // By the last of 4800 samples both 2400-sample ramps are over, so unity gain reads exactly 1.
    EXPECT_FLOAT_EQ(out[0][4799], 1.0f);
}

TEST(SlotLevels, MetersShowTheBlockPeakInDecibels)
{
    Rig rig(true, false);
    rig.setChannel("_inputLevel", 0, 7.5f); // +12 dB before the meter copy
    rig.warmUp();
    auto left = constant(512, 0.0f);
    // A single negative peak; the meter reads its size, 20 log10(0.5), about -6.02 dB, plus the 12
    // dB input gain.
    left[100] = -0.5f;
    rig.run({left, constant(512, 0.0f)});
    EXPECT_NEAR(rig.slot.getInputLevel(0), 20.0 * std::log10(0.5) + 12.0, 1e-3);
    EXPECT_NEAR(rig.slot.getOutputLevel(0), 20.0 * std::log10(0.5) + 12.0, 1e-3);
    // The silent channel reads the -100 dB floor, which matches the cut-off of decibelsToGain.
    EXPECT_EQ(rig.slot.getInputLevel(1), -100.0f);
    EXPECT_EQ(rig.slot.getOutputLevel(1), -100.0f);
}

TEST(SlotChain, DefaultEmptyStereoSlotLeavesTheSignalAlone)
{
    Rig rig(true, false);
    rig.warmUp();
    // Different seeds for the two sides, so swapped channels would fail the comparison.
    const auto a = noise(2048, 1);
    const auto b = noise(2048, 2);
    const auto out = rig.run({a, b});
    EXPECT_LT(maxDifference(out[0], a), 1e-6);
    EXPECT_LT(maxDifference(out[1], b), 1e-6);
}

//==============================================================================
namespace
{
// Channel 0 with a 0.5x capture, mono mode, the dry path undelayed.
std::vector<float> runCaptureMix(const juce::File& capture, float mix, float phase, const std::vector<float>& x)
{
    Rig rig(false, false);
    // Checking the model load here makes a failed read show up as the cause, not as a mismatch in
    // the mix.
    EXPECT_TRUE(rig.slot.loadModelFromFile(0, capture.getFullPathName(), false));
    rig.slot.loadFile(0, capture.getFullPathName(), false);
    rig.setChannel("_mix", 0, mix);
    rig.setChannel("_phase", 0, phase);
    rig.warmUp();
    // Only channel 0 is returned, because the mono rig feeds the same signal to both inputs.
    return rig.run({x, x})[0];
}
} // namespace

struct MixCase
{
    // The weights expected for the wet-only run and for the untouched input at this mix and phase.
    float mix, phase, wet, dry;
};

std::ostream& operator<<(std::ostream& os, const MixCase& c)
{
    return os << "mix " << c.mix << (c.phase > 0 ? " inverted" : "");
}

class SlotMix : public testing::TestWithParam<MixCase>
{
};

TEST_P(SlotMix, BlendsWetAndDryAndInvertsOnlyTheWetPart)
{
    const auto c = GetParam();
    TempFolder folder;
    const auto capture = writeGainCapture(folder["half.nam"], 0.5f);
    const auto x = noise(4096, 3);

    const auto wetOnly = runCaptureMix(capture, 100.0f, 0.0f, x);
    // The capture really processed the signal (not a pass-through).
    ASSERT_GT(maxDifference(wetOnly, x), 0.1);

    const auto out = runCaptureMix(capture, c.mix, c.phase, x);
    std::vector<float> expected(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        expected[i] = c.wet * wetOnly[i] + c.dry * x[i];
    EXPECT_LT(maxDifference(out, expected), 1e-5);
}

// Dry stays at 1 up to mix 50 while wet rises. Above 50, wet stays at 1 while dry falls. So 25
// gives wet 0.5 and dry 1, and 75 gives wet 1 and dry 0.5. Phase 1 negates only the wet weight, so
// mix 0 inverted is still the plain dry signal.
INSTANTIATE_TEST_SUITE_P(Table, SlotMix,
                         testing::Values(MixCase {0.0f, 0.0f, 0.0f, 1.0f}, MixCase {25.0f, 0.0f, 0.5f, 1.0f},
                                         MixCase {50.0f, 0.0f, 1.0f, 1.0f}, MixCase {75.0f, 0.0f, 1.0f, 0.5f},
                                         MixCase {100.0f, 0.0f, 1.0f, 0.0f}, MixCase {50.0f, 1.0f, -1.0f, 1.0f},
                                         MixCase {100.0f, 1.0f, -1.0f, 0.0f}, MixCase {0.0f, 1.0f, 0.0f, 1.0f}));

//==============================================================================
struct DryLagCase
{
    int latency, block;
};

class SlotCaptureDryPath : public testing::TestWithParam<DryLagCase>
{
};

TEST_P(SlotCaptureDryPath, IsDelayedByExactlyTheLatencyParameter)
{
    const auto c = GetParam();
    TempFolder folder;
    const auto capture = writeGainCapture(folder["c.nam"], 0.5f);
    Rig rig(false, false);
    rig.slot.loadFile(0, capture.getFullPathName(), false);
    rig.setChannel("_mix", 0, 0.0f);
    rig.setChannel("_latency", 0, (float) c.latency);
    // The latency parameter reads back as the same whole number of samples, so the delay the test
    // expects is the one that was set.
    ASSERT_EQ((int) rig.get("nam0_latency_ch0"), c.latency);
    rig.warmUp();

    const auto x = noise(8192, 4);
    const auto out = rig.run({x, x}, c.block)[0];
    // The comparison demands exact equality, so the dry path is shifted by whole samples with no
    // interpolation.
    EXPECT_EQ(maxDifference(out, delayed(x, c.latency)), 0.0);
}

// Latencies of 2000 outrun both the 512 and 97 sample blocks, so the delay has to carry across
// block edges. 97 also leaves the block edges out of step with the delay.
INSTANTIATE_TEST_SUITE_P(Table, SlotCaptureDryPath,
                         testing::Values(DryLagCase {0, 512}, DryLagCase {1, 512}, DryLagCase {37, 64},
                                         DryLagCase {2000, 512}, DryLagCase {2000, 97}));

//==============================================================================
struct DelayCase
{
    float ms;
    double sampleRate;
    int samples;
};

class SlotDelay : public testing::TestWithParam<DelayCase>
{
};

TEST_P(SlotDelay, DelaysTheChannelByMillisecondsAtTheRate)
{
    const auto c = GetParam();
    Rig rig(true, false);
    // Prepares at the case's rate, so the millisecond knob is converted at that rate.
    rig.prepare(c.sampleRate);
    rig.setChannel("_delay", 0, c.ms);
    // A long run of silence first, so the measured run starts from an empty delay line and settled
    // parameters.
    rig.run({std::vector<float>(8192), std::vector<float>(8192)}, blockSize, c.sampleRate);

    const auto x = noise(4096, 5);
    // Channel 1 stays silent; in this unlinked stereo rig, its output could otherwise add to
    // channel 0's.
    const auto out = rig.run({x, std::vector<float>(x.size())}, blockSize, c.sampleRate)[0];
    EXPECT_LT(maxDifference(out, delayed(x, c.samples)), 1e-6);
}

// The expected delay is ms times rate over 1000: 10 ms at 44100 Hz is 441 samples, and 5 ms at
// 96000 Hz is 480.
INSTANTIATE_TEST_SUITE_P(Table, SlotDelay,
                         testing::Values(DelayCase {10.0f, 48000.0, 480}, DelayCase {1.0f, 48000.0, 48},
                                         DelayCase {0.0f, 48000.0, 0}, DelayCase {10.0f, 44100.0, 441},
                                         DelayCase {5.0f, 96000.0, 480}));

//==============================================================================
struct PanCase
{
    float pan0, pan1;
};

class SlotPan : public testing::TestWithParam<PanCase>
{
};

TEST_P(SlotPan, ConstantPowerPerChannel)
{
    const auto c = GetParam();
    Rig rig(true, false);
    rig.setChannel("_pan", 0, c.pan0);
    rig.setChannel("_pan", 1, c.pan1);
    rig.warmUp();
    const float a = 0.3f, b = -0.2f;
    const auto out = rig.run({constant(512, a), constant(512, b)});

    // Pan -100 .. 100 maps to 0 .. pi / 2. Each input goes left by cos and right by sin, and the
    // two inputs' shares add. Pan -50 gives pi / 8, which is about 0.924 left and 0.383 right;
    // -100 sends everything left.
    auto theta = [](float x) { return ((x + 100.0) / 200.0) * juce::MathConstants<double>::halfPi; };
    EXPECT_NEAR(out[0].back(), a * std::cos(theta(c.pan0)) + b * std::cos(theta(c.pan1)), 1e-6);
    EXPECT_NEAR(out[1].back(), a * std::sin(theta(c.pan0)) + b * std::sin(theta(c.pan1)), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Table, SlotPan,
                         testing::Values(PanCase {-100.0f, 100.0f}, PanCase {0.0f, 0.0f}, PanCase {100.0f, -100.0f},
                                         PanCase {-50.0f, 50.0f}, PanCase {-100.0f, -100.0f}));

TEST(SlotPan, CentredChannelsFeedBothSidesAtMinusThreeDecibels)
{
    Rig rig(true, false);
    rig.setChannel("_pan", 0, 0.0f);
    rig.setChannel("_pan", 1, 0.0f);
    rig.warmUp();
    const auto out = rig.run({constant(512, 1.0f), constant(512, 0.0f)});
    // Pan 0 gives pi / 4, so cos and sin are both sqrt(0.5), about 0.707 or -3 dB, and a lone left
    // input reaches both sides.
    EXPECT_NEAR(out[0].back(), std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(out[1].back(), std::sqrt(0.5), 1e-6);
}

TEST(SlotPan, LinkedStereoHasNoPanStage)
{
    Rig rig(true, true);
    rig.setChannel("_pan", 0, 0.0f);
    rig.setChannel("_pan", 1, 0.0f);
    rig.warmUp();
    const auto out = rig.run({constant(512, 0.4f), constant(512, -0.1f)});
    // With the link on, both pans at centre leave each side exactly as it came in; no -3 dB split
    // appears.
    EXPECT_FLOAT_EQ(out[0].back(), 0.4f);
    EXPECT_FLOAT_EQ(out[1].back(), -0.1f);
}

//==============================================================================
TEST(SlotMono, FoldsAndDuplicatesEvenWithBothChannelsBypassed)
{
    Rig rig(false, false);
    rig.slot.setBypassed(0, true);
    rig.slot.setBypassed(1, true);
    const auto out = rig.run({constant(256, 0.4f), constant(256, 0.2f)});
    // The two inputs are averaged, (0.4 + 0.2) / 2 = 0.3, and the average goes to both outputs.
    EXPECT_FLOAT_EQ(out[0].back(), 0.3f);
    EXPECT_FLOAT_EQ(out[1].back(), 0.3f);
}

TEST(SlotMono, MonoModeOfTheSlotFoldsAStereoSession)
{
    Rig rig(true, false);
    rig.setSlot("_monoMode", 1.0f);
    rig.setChannel("_inputLevel", 0, 7.5f); // channel 0's chain serves both outputs
    // Channel 1's input knob at 0 would mean -24 dB, so the expected result shows its chain is not
    // used.
    rig.setChannel("_inputLevel", 1, 0.0f);
    rig.warmUp();
    const auto out = rig.run({constant(512, 0.4f), constant(512, 0.2f)});
    // 0.3 raised by 12 dB is about 1.194.
    const float expected = 0.3f * std::pow(10.0f, 12.0f / 20.0f);
    EXPECT_NEAR(out[0].back(), expected, 1e-5);
    EXPECT_NEAR(out[1].back(), expected, 1e-5);
}

TEST(SlotBypass, BypassedChannelPassesItsAudioUnchanged)
{
    TempFolder folder;
    const auto capture = writeGainCapture(folder["c.nam"], 0.5f);
    Rig rig(true, true);
    rig.slot.loadFile(0, capture.getFullPathName(), false);
    // A +24 dB input level that bypass must ignore on channel 0; the exact equality below leaves
    // no room for any gain.
    rig.setChannel("_inputLevel", 0, 10.0f);
    rig.slot.setBypassed(0, true);
    rig.warmUp();
    const auto x = noise(1024, 6);
    const auto out = rig.run({x, x});
    EXPECT_EQ(maxDifference(out[0], x), 0.0);
    // Channel 1 is not bypassed and gets channel 0's +24 dB input level.
    EXPECT_GT(maxDifference(out[1], x), 0.5);
}

TEST(SlotBypass, UnbypassingClearsTheDelayLine)
{
    Rig rig(true, false);
    rig.setChannel("_delay", 0, 10.0f);
    rig.warmUp();
    rig.run({constant(200, 1.0f), constant(200, 0.0f)}); // the delay line now holds ones
    rig.slot.setBypassed(0, true);
    rig.run({constant(512, 0.0f), constant(512, 0.0f)});
    rig.slot.setBypassed(0, false);
    // 480 samples are 10 ms at 48 kHz, the full delay length. Any ones left over from before the
    // bypass would surface in this run.
    const auto out = rig.run({constant(480, 0.0f), constant(480, 0.0f)});
    EXPECT_EQ(*std::max_element(out[0].begin(), out[0].end()), 0.0f);
}

//==============================================================================
struct TiltCase
{
    float knob;
    double lowDb, highDb;
};

class SlotTilt : public testing::TestWithParam<TiltCase>
{
};

TEST_P(SlotTilt, LowsDownAndHighsUpBySameAmount)
{
    const auto c = GetParam();
    TempFolder folder;
    Rig rig(false, false);
    // A tilt band at 1000 Hz with Q 0.707 and a -12 .. 0 .. 12 knob.
    useConfig(rig, folder, singleBandXml("Tilt", 1000.0f, 0.707f, sliderXml(-12.0f, 0.0f, 12.0f)));
    // 0 turns the tone stack on; its default is Bypass.
    rig.setChannel("_bypassEq", 0, 0.0f);
    // 7.5 maps to +6, 2.5 to -6 and 5 to 0. The lows move by minus that amount and the highs by
    // plus it.
    rig.setBand(0, 0, c.knob);
    rig.warmUp();
    EXPECT_NEAR(sineGainDb(rig, 40.0), c.lowDb, 0.3);
    EXPECT_NEAR(sineGainDb(rig, 16000.0), c.highDb, 0.3);
}

INSTANTIATE_TEST_SUITE_P(Table, SlotTilt,
                         testing::Values(TiltCase {7.5f, -6.0, 6.0}, TiltCase {2.5f, 6.0, -6.0},
                                         TiltCase {5.0f, 0.0, 0.0}));

TEST(SlotToneStack, PeakBandAndMasterLevelShapeTheResponse)
{
    TempFolder folder;
    Rig rig(false, false);
    useConfig(rig, folder,
              singleBandXml("Peak", 1000.0f, 0.707f, {}, "<ToneStackMasterLevel>-6</ToneStackMasterLevel>"));
    rig.setChannel("_bypassEq", 0, 0.0f);
    // At 1000 Hz the peak adds +12 dB on top of the -6 dB master level. At 40 Hz, far from the
    // peak, only the master level is left.
    rig.setBand(0, 0, 7.5f); // +12 dB on the default -24..24 knob
    rig.warmUp();
    EXPECT_NEAR(sineGainDb(rig, 1000.0), 12.0 - 6.0, 0.1);
    EXPECT_NEAR(sineGainDb(rig, 40.0), -6.0, 0.3);
}

TEST(SlotToneStack, LowPassKnobSetsTheCutOffInHertz)
{
    TempFolder folder;
    Rig rig(false, false);
    useConfig(rig, folder, singleBandXml("LowPass", 1000.0f, 0.707f, sliderXml(200.0f, 1000.0f, 20000.0f)));
    rig.setChannel("_bypassEq", 0, 0.0f);
    rig.setBand(0, 0, 5.0f);
    rig.warmUp();
    // Knob 5 puts the cut-off at the 1000 Hz centre. With Q 0.707 the response there is -3.01 dB.
    EXPECT_NEAR(sineGainDb(rig, 1000.0), -3.01, 0.1);
    // 8 kHz is three octaves above the cut-off.
    EXPECT_LT(sineGainDb(rig, 8000.0), -30.0);
}

TEST(SlotToneStack, BypassEqSkipsTheBands)
{
    TempFolder folder;
    Rig rig(false, false);
    useConfig(rig, folder, singleBandXml("Peak", 1000.0f, 0.707f));
    rig.setBand(0, 0, 10.0f); // _bypassEq stays at its default, Bypass
    rig.warmUp();
    // Even with the band knob at its maximum, the bypassed stack leaves the 1000 Hz sine within
    // 0.001 dB.
    EXPECT_NEAR(sineGainDb(rig, 1000.0), 0.0, 1e-3);
}

// Every band type at the ends of every range, at low and high rates, with
// knob values that a configuration for the other unit (Hz or dB) left behind.
TEST(SlotToneStack, OutputStaysFiniteForEveryValueInRange)
{
    const char* types[] = {"LowPass", "HighPass", "LowShelf", "HighShelf", "Peak", "Tilt"};
    const auto x = noise(4096, 7, 1.0f);
    TempFolder folder;
    for (double sampleRate : {22050.0, 44100.0, 96000.0})
    {
        Rig rig(false, false);
        rig.setChannel("_bypassEq", 0, 0.0f);
        for (const char* type : types)
        {
            // Pass types take their knob in hertz; the others take decibels.
            const bool hertz = juce::String(type).endsWith("Pass");
            for (float frequency : {5.0f, 20000.0f})
                for (float q : {0.001f, 20.0f})
                    for (float extreme : {-60.0f, 60.0f, 20000.0f})
                        for (float knob : {0.0f, 10.0f})
                        {
                            // The first configuration uses a band type of the other unit (Peak for
                            // a pass type, LowPass otherwise) with every slider value at an
                            // extreme. The second configuration has no slider values of its own.
                            useConfig(rig, folder, singleBandXml(hertz ? "Peak" : "LowPass", frequency, q,
                                                                 sliderXml(extreme, extreme, extreme)));
                            useConfig(rig, folder, singleBandXml(type, frequency, q));
                            rig.setBand(0, 0, knob);
                            rig.prepare(sampleRate);
                            auto out = rig.run({x, x}, blockSize, sampleRate)[0];
                            // 24000 samples of silence after the noise catch filters that grow on
                            // their own after the input stops.
                            const auto tail = rig.run({std::vector<float>(24000), std::vector<float>(24000)},
                                                      blockSize, sampleRate)[0];
                            out.insert(out.end(), tail.begin(), tail.end());
                            const bool finite = std::all_of(out.begin(), out.end(), [](float v) {
                                // A bound of 1e5 also fails output that is still finite but
                                // growing.
                                return std::isfinite(v) && std::abs(v) < 1.0e5f;
                            });
                            // ASSERT stops at the first bad combination, so a failure does not
                            // repeat for every loop after it.
                            ASSERT_TRUE(finite) << type << " f=" << frequency << " q=" << q << " v=" << extreme
                                                << " knob=" << knob << " fs=" << sampleRate;
                        }
        }
    }
}

//==============================================================================
TEST(SlotRealTime, AudioPathAllocatesNothing)
{
    TempFolder folder;
    const auto capture = writeGainCapture(folder["c.nam"], 0.5f);
    const auto ir = folder["ir.wav"];
    writeWav(ir, {{1.0f, 0.5f, 0.25f, 0.125f}});

    Rig rig(true, false);
    rig.slot.loadFile(0, capture.getFullPathName(), false);
    rig.slot.loadFile(1, ir.getFullPathName(), false);
    rig.setChannel("_bypassEq", 0, 0.0f);
    rig.setChannel("_bypassEq", 1, 0.0f);
    rig.setBand(0, 0, 7.0f);
    rig.setChannel("_delay", 0, 3.3f);
    rig.setChannel("_pan", 0, 20.0f);
    rig.setChannel("_mix", 1, 60.0f);
    rig.setSlot("_mode", 1.0f);

    std::vector<float> left = noise(blockSize, 8), right = noise(blockSize, 9);
    float* channels[2] = {left.data(), right.data()};
    // The buffer points into the two vectors, and every call reuses it. Nothing is allocated for
    // it inside the counted calls.
    juce::AudioBuffer<float> buffer(channels, 2, blockSize);
    size_t allocated = 0, freed = 0;
    auto blocks = [&](int count) {
        for (int i = 0; i < count; ++i)
        {
            {
                // The counter only lives around the process call, so the test's own allocations
                // and the sleeps are not counted.
                testsupport::AllocationCounter counter;
                rig.slot.process(buffer, rate);
                allocated += counter.count();
                freed += counter.releases();
            }
            // Time for the engines' background thread to build what was loaded.
            if (i % 8 == 7)
                juce::Thread::sleep(1);
        }
    };
    blocks(40);

    // New material while audio runs: the blocks that take it over (model
    // swap, engine hand-over and cross-fade, removal) stay clean too.
    const auto other = folder["other.wav"];
    writeWav(other, {{0.5f, 0.5f, 0.25f}});
    // Both channels get new material while the blocks run; the next 120 blocks take it over.
    rig.slot.loadFile(1, other.getFullPathName(), false);
    rig.slot.loadFile(0, writeGainCapture(folder["d.nam"], 0.25f).getFullPathName(), false);
    blocks(120);
    // An empty path unloads each channel, and the following blocks must stay free of allocations
    // as well.
    rig.slot.loadFile(0, {}, false);
    rig.slot.loadFile(1, {}, false);
    blocks(40);
    EXPECT_EQ(allocated, 0u);
    EXPECT_EQ(freed, 0u);
    // Retired material is released only after the counts are taken, outside the counted blocks.
    rig.slot.releaseRetired();
}

TEST(SlotRealTime, BlocksLongerThanPreparedAreProcessedWhole)
{
    Rig rig(true, false);
    rig.setChannel("_delay", 0, 1.0f);
    rig.warmUp();
    const auto x = noise(3000, 10);
    // One block of 3000 samples. The 1 ms delay is 48 samples at 48 kHz, and it must apply across
    // the whole block.
    const auto out = rig.run({x, std::vector<float>(x.size())}, 3000)[0];
    EXPECT_LT(maxDifference(out, delayed(x, 48)), 1e-6);
}
