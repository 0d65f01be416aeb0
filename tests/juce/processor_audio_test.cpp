// The audio loop: gate, master levels and meters, mono copy, tuner mute,
// equaliser and analyser, module order, and a block that allocates nothing.
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures/linear_fixture.h"
#include "juce/processor_support.h"
#include "support/alloc_counter.h"

namespace
{
using proctest::Rig;

float db(float gain)
{
    return 20.0f * std::log10(gain);
}

// Blocks of a stereo sine through processBlock, counting its heap calls
// alone: what the message thread does between blocks is not counted.
struct CountedBlocks
{
    explicit CountedBlocks(int blockSize) : buffer(2, blockSize) {}

    void process(KorvaneAudioProcessor& processor)
    {
        const int n = buffer.getNumSamples();
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < n; ++s)
                buffer.setSample(c, s, 0.3f * std::sin(0.03f * (float) (position * n + s)));
        ++position;
        testsupport::AllocationCounter counter;
        processor.processBlock(buffer, midi);
        allocated += counter.count();
        freed += counter.releases();
    }

    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    size_t allocated = 0, freed = 0;
    int position = 0;
};
} // namespace

TEST(ProcessorGate, SteadyLevelsGetTheStaticCurveGainPlusTheDryPath)
{
    struct Case
    {
        const char* name;
        float level, threshold, knee, ratio, dry;
    };
    const Case cases[] = {
        {"above the threshold: open", 0.5f, -40.0f, 0.0f, 4.0f, -100.0f},
        {"above, with the dry path at 0 dB", 0.5f, -40.0f, 0.0f, 4.0f, 0.0f},
        {"below: hard expander", 0.01f, -20.0f, 0.0f, 4.0f, -100.0f},
        {"below, inside a soft knee", 0.05f, -20.0f, 12.0f, 3.0f, -100.0f},
        {"below, dry at -99.9 dB counts as none", 0.01f, -20.0f, 0.0f, 2.0f, -99.9f},
        {"below, dry at -20 dB", 0.01f, -20.0f, 0.0f, 2.0f, -20.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig(512);
        rig.pumping = true;
        rig.set("gate_bypass", 0.0f);
        rig.set("gate_threshold", c.threshold);
        rig.set("gate_knee", c.knee);
        rig.set("gate_ratio", c.ratio);
        rig.set("gate_dry", c.dry);
        rig.set("gate_attack", 1.0f);
        rig.set("gate_release", 10.0f);

        // DC settles the 10 Hz detector and the follower at the level itself.
        const auto out = rig.run(96000, proctest::constant(c.level, c.level))[0];

        const float detected = db(c.level) + 4.0f;
        const float gainDb = NoiseGate::staticCurve(detected, c.threshold, c.knee, c.ratio) - detected;
        const float dryGain = c.dry > -99.9f ? std::pow(10.0f, c.dry / 20.0f) : 0.0f;
        const float expected = c.level * (dryGain + std::pow(10.0f, gainDb / 20.0f));
        EXPECT_NEAR(out.back(), expected, std::abs(expected) * 1e-3f + 1e-7f);
    }
}

TEST(ProcessorGate, StaticCurveHasItsKneeWhollyBelowTheThreshold)
{
    // T -20, K 10, R 4: knee from -30 to -20, C = -25.
    EXPECT_FLOAT_EQ(NoiseGate::staticCurve(-20.0f, -20.0f, 10.0f, 4.0f), -20.0f);
    EXPECT_FLOAT_EQ(NoiseGate::staticCurve(-10.0f, -20.0f, 10.0f, 4.0f), -10.0f);
    EXPECT_FLOAT_EQ(NoiseGate::staticCurve(-30.0f, -20.0f, 10.0f, 4.0f), -25.0f + 4.0f * -5.0f);
    EXPECT_FLOAT_EQ(NoiseGate::staticCurve(-40.0f, -20.0f, 10.0f, 4.0f), -25.0f + 4.0f * -15.0f);
    // Continuous at both ends of the knee.
    EXPECT_NEAR(NoiseGate::staticCurve(-20.001f, -20.0f, 10.0f, 4.0f), -20.0f, 1e-2f);
    EXPECT_NEAR(NoiseGate::staticCurve(-29.999f, -20.0f, 10.0f, 4.0f), -45.0f, 1e-2f);
    // No knee: a hard corner at the threshold.
    EXPECT_FLOAT_EQ(NoiseGate::staticCurve(-21.0f, -20.0f, 0.0f, 4.0f), -24.0f);
}

TEST(ProcessorLevels, MasterGainsAndMetersFollowTheLevels)
{
    Rig rig(480);
    rig.pumping = true;
    rig.set("channelMode", 1.0f);
    rig.set("masterInputLevel", -6.0f);
    rig.set("masterOutputLevel", -12.0f);
    // Past the ramps, the mode change's fade and the gate meter's glide.
    const auto out = rig.run(24000, proctest::constant(0.5f, 0.25f));

    const float in = std::pow(10.0f, -6.0f / 20.0f);
    const float total = std::pow(10.0f, -18.0f / 20.0f);
    EXPECT_NEAR(out[0].back(), 0.5f * total, 1e-5f);
    EXPECT_NEAR(out[1].back(), 0.25f * total, 1e-5f);
    EXPECT_NEAR(rig->getInLevel(0, 0), db(0.5f * in), 1e-3f);
    EXPECT_NEAR(rig->getInLevel(1, 0), db(0.25f * in), 1e-3f);
    EXPECT_NEAR(rig->getOutLevel(0, 0), db(0.5f * total), 1e-3f);
    EXPECT_NEAR(rig->getInputLevel(0), db(0.5f * in), 1e-3f);

    // Silence: the master meters drop at once, the gate page's over 0.2 s.
    rig.run(480, proctest::constant(0.0f, 0.0f));
    EXPECT_EQ(rig->getInLevel(0, 0), -100.0f);
    EXPECT_EQ(rig->getOutLevel(1, 0), -100.0f);
    const float falling = rig->getInputLevel(0);
    EXPECT_LT(falling, db(0.5f * in));
    EXPECT_GT(falling, -100.0f);
    rig.run(9600, proctest::constant(0.0f, 0.0f));
    EXPECT_EQ(rig->getInputLevel(0), -100.0f);

    // Outside the meters.
    EXPECT_EQ(rig->getInLevel(2, 0), -100.0f);
    EXPECT_EQ(rig->getInLevel(0, 6), 0.0f);
    EXPECT_EQ(rig->getOutLevel(0, -1), 0.0f);
    EXPECT_EQ(rig->getInLevel(0, 1), -100.0f); // slot A, silent
}

TEST(ProcessorLevels, InputAtMinus100DbFallsSilentAfterTheRamp)
{
    Rig rig(480);
    rig.set("masterInputLevel", -60.0f);
    auto* p = rig->getValueTreeState().getParameter("masterInputLevel");
    // Below the parameter's range: only reachable through the raw value.
    rig->getValueTreeState().getRawParameterValue("masterInputLevel")->store(-100.0f);
    (void) p;
    const auto out = rig.run(4800, proctest::constant(0.5f, 0.5f));
    EXPECT_EQ(out[0].back(), 0.0f);
}

TEST(ProcessorMono, MonoModeCopiesChannelZeroAfterTheMetersMeasuredBoth)
{
    Rig rig(256);
    rig.pumping = true;
    const auto mono = rig.run(2048, proctest::constant(0.5f, 0.125f));
    EXPECT_EQ(mono[0], mono[1]);
    EXPECT_NEAR(rig->getInLevel(1, 0), db(0.125f), 1e-3f);

    rig.set("channelMode", 1.0f);
    EXPECT_EQ(rig->getStereoFlag(), 1);
    rig.run(9600, proctest::constant(0.5f, 0.125f)); // past the mode change's fade
    const auto stereo = rig.run(512, proctest::constant(0.5f, 0.125f));
    EXPECT_NEAR(stereo[0].back(), 0.5f, 1e-5f);
    EXPECT_NEAR(stereo[1].back(), 0.125f, 1e-5f);
}

TEST(ProcessorMono, StereoOnAMonoBusIsPutBackToMono)
{
    Rig rig(256, 1);
    rig.pumping = true;
    rig.set("channelMode", 1.0f);
    EXPECT_EQ(rig->getStereoFlag(), 0);
    rig.run(4800, proctest::constant(0.5f, 0.5f)); // to the mode change's apply point
    EXPECT_EQ(rig->getValueTreeState().getRawParameterValue("channelMode")->load(), 0.0f);
    const auto out = rig.run(512, proctest::constant(0.5f, 0.5f));
    EXPECT_EQ(out.size(), 1u);
}

TEST(ProcessorTuner, MuteSilencesOnlyWhileTheTunerListens)
{
    Rig rig(512);
    rig.pumping = true;
    rig.set("tuner_mute", 1.0f);
    EXPECT_NEAR(rig.run(1024, proctest::constant(0.5f, 0.5f))[0].back(), 0.5f, 1e-5f);

    rig.set("tuner_bypass", 0.0f);
    rig.run(4800, proctest::sine(110.0, 0.5f)); // the fade of the bypass change
    const auto meterBefore = rig->getInLevel(0, 0);
    const auto out = rig.run(8192, proctest::sine(110.0, 0.5f));
    for (float x : out[0])
        ASSERT_EQ(x, 0.0f);
    // The meters saw nothing of the muted blocks.
    EXPECT_EQ(rig->getInLevel(0, 0), meterBefore);
    // ...but the tuner heard them.
    EXPECT_NEAR(rig->getTuner().frequency.load(), 110.0f, 1.0f);

    rig.set("tuner_bypass", 1.0f);
    EXPECT_EQ(rig->getTuner().frequency.load(), 0.0f);
}

TEST(ProcessorEqualiser, BandShapesTheSoundAndFeedsTheAnalyserOnlyWhileOn)
{
    Rig rig(512);
    rig.pumping = true;
    auto& eq = rig->getEqualiser();
    rig.run(20000, proctest::sine(1000.0, 0.1f));
    EXPECT_FALSE(eq.frameReady.load()); // bypassed by default

    rig.set("eq_bypass", 0.0f);
    rig.set("eq_band_2_type", 6.0f); // peak
    rig.set("eq_band_2_freq", 1000.0f);
    rig.set("eq_band_2_gain", 12.0f);
    rig.set("eq_band_2_q", 1.0f);
    rig.set("eq_band_2_bypass", 0.0f);
    const auto out = rig.run(24000, proctest::sine(1000.0, 0.1f))[0];
    float peak = 0.0f;
    for (size_t i = out.size() - 4800; i < out.size(); ++i)
        peak = std::max(peak, std::abs(out[i]));
    EXPECT_NEAR(db(peak / 0.1f), 12.0f, 0.2f);

    ASSERT_TRUE(eq.frameReady.load());
    EXPECT_EQ(eq.analysisBuffer[(size_t) ParametricEQ::fftSize], 0.0f);
    EXPECT_NE(eq.analysisBuffer[100], 0.0f);
    // The editor takes the frame; a new one follows within 1024 samples.
    eq.frameReady.store(false);
    rig.run(1024, proctest::sine(1000.0, 0.1f));
    EXPECT_TRUE(eq.frameReady.load());
}

TEST(ProcessorEqualiser, UnknownTypeKeepsThePreviousResponse)
{
    EQBand band;
    band.type = EQBand::peak;
    band.gain = 6.0f;
    band.frequency = 1000.0f;
    band.update(48000.0);
    std::vector<float> x(64, 0.0f);
    x[0] = 1.0f;
    band.process(x.data(), 64);
    const std::vector<float> first = x;

    band.type = static_cast<EQBand::Type>(EQBand::numTypes); // names no type
    band.update(48000.0);
    band.filter.reset();
    std::fill(x.begin(), x.end(), 0.0f);
    x[0] = 1.0f;
    band.process(x.data(), 64);
    EXPECT_EQ(x, first);
}

TEST(ProcessorOrder, OnlyPermutationsOfTheFiveSlotsAreRun)
{
    auto order = [](const char* text) {
        const auto packed = KorvaneAudioProcessor::parseModuleOrder(text);
        juce::String s;
        for (int i = 0; i < 5; ++i)
            s << juce::String::charToString((juce::juce_wchar) ('A' + KorvaneAudioProcessor::slotAt(packed, i)));
        return s;
    };
    EXPECT_EQ(order("A,B,C,D,E"), "ABCDE");
    EXPECT_EQ(order("E,C,A,D,B"), "ECADB");
    EXPECT_EQ(order(" B, A ,C,D,E"), "BACDE");
    for (const char* bad : {"", "C,A", "A,A,B,C,D", "A,B,C,D,Z", "A,B,C,D,E,A", "A,B,,C,D,E", "AB,C,D,E", "a,b,c,d,e"})
        EXPECT_EQ(order(bad), "ABCDE") << bad;
}

TEST(ProcessorOrder, AudioCopyFollowsTheStateTree)
{
    Rig rig(256);
    auto name = [&](int position) { return KorvaneAudioProcessor::slotAt(rig->getValidatedModuleOrder(), position); };
    EXPECT_EQ(rig->getNamOrder().joinIntoString(","), "A,B,C,D,E");

    rig->setNamOrder({"E", "D", "C", "B", "A"});
    EXPECT_EQ(name(0), 4);
    rig->getUndoManager().undo();
    EXPECT_EQ(name(0), 0);

    auto state = rig->getValueTreeState().copyState();
    state.setProperty("namOrder", "B,C,D,E,A", nullptr);
    rig->getValueTreeState().replaceState(state);
    EXPECT_EQ(name(0), 1);
    EXPECT_EQ(name(4), 0);

    rig->getValueTreeState().state.setProperty("namOrder", "B,B", nullptr);
    EXPECT_EQ(name(0), 0);
}

TEST(ProcessorRealTime, FirstBlocksOfANewInstanceNeitherAllocateNorFree)
{
    // The first block builds every equaliser band from the parameters: with
    // the equaliser on and every band type in use, as a restored project has it.
    Rig rig(256);
    rig.set("eq_bypass", 0.0f);
    for (int b = 0; b < ParametricEQ::numBands; ++b)
    {
        rig.set(PluginParameters::eqBandId(b, "_type"), (float) b);
        rig.set(PluginParameters::eqBandId(b, "_bypass"), 0.0f);
    }

    CountedBlocks counted(256);
    for (int i = 0; i < 20; ++i)
        counted.process(*rig);
    EXPECT_EQ(counted.allocated, 0u);
    EXPECT_EQ(counted.freed, 0u);
    // The bands took their types: the last one is a high shelf, not a peak.
    EXPECT_EQ(rig->getEqualiser().bands[0][5].type, EQBand::highshelf);
}

TEST(ProcessorRealTime, BlocksNeitherAllocateNorFreeWithEverythingOnAndMaterialChanging)
{
    slottest::TempFolder folder;
    Rig rig(128);
    rig.pumping = true;
    rig.set("channelMode", 1.0f);
    rig.set("gate_bypass", 0.0f);
    rig.set("eq_bypass", 0.0f);
    rig.set("tuner_bypass", 0.0f);
    for (int b = 0; b < 6; ++b)
        rig.set(PluginParameters::eqBandId(b, "_bypass"), 0.0f);
    for (int k = 0; k < KorvaneAudioProcessor::numSlots; ++k)
        rig.set(PluginParameters::slotId(k, "_channelLink"), 0.0f);
    rig.run(9600, proctest::constant(0.0f, 0.0f)); // the mode change's queued work is done
    for (int k = 0; k < KorvaneAudioProcessor::numSlots; ++k)
    {
        for (int c = 0; c < 2; ++c)
        {
            const auto file = folder["capture" + juce::String(k * 2 + c) + ".nam"];
            fixtures::linear({32, true}, (std::uint64_t) (k * 2 + c + 1)).save(file.getFullPathName().toStdString());
            rig->setPathForSlot(k * 2 + c, file.getFullPathName());
            rig.set(PluginParameters::slotChannelId(k, "_bypass", c), 0.0f);
        }
    }
    slottest::pumpMessages();
    rig.run(48000, proctest::sine(220.0, 0.3f)); // models installed, fades done
    for (int i = 0; i < KorvaneAudioProcessor::numSlotChannels; ++i)
        ASSERT_EQ(rig->getSlot(i / 2).getContentType(i % 2), NamDsp::contentCapture) << i;

    // Only processBlock is counted; the message thread's work (the timer,
    // the queued loads) runs between blocks, as in a host.
    CountedBlocks counted(128);
    auto blocks = [&](int count) {
        for (int i = 0; i < count; ++i)
        {
            counted.process(*rig);
            rig.deliver();
            if (i % 16 == 15)
                juce::Thread::sleep(1); // the convolution engines' background thread
        }
    };

    rig.set("eq_band_1_gain", 3.0f); // the first counted block rebuilds all bands
    blocks(200);
    rig->getTransitionController().startTransition(2400, 2400);
    blocks(200);

    // New material behind transitions: captures replaced and removed, an
    // impulse response loaded and then replaced.
    const auto ir = folder["cab.wav"];
    slottest::writeWav(ir, {slottest::noise(600, 3)});
    const auto otherIr = folder["room.wav"];
    slottest::writeWav(otherIr, {slottest::noise(900, 4)});
    const auto other = folder["other.nam"];
    fixtures::linear({32, true}, 77).save(other.getFullPathName().toStdString());
    rig->setModelForSlot(0, other.getFullPathName());
    rig->setModelForSlot(3, {});
    rig->setModelForSlot(4, ir.getFullPathName());
    blocks(400);
    EXPECT_EQ(rig->getCurrentPath(0), other.getFullPathName());
    EXPECT_EQ(rig->getCurrentPath(4), ir.getFullPathName());
    EXPECT_TRUE(rig->getCurrentPath(3).isEmpty());
    rig->setModelForSlot(4, otherIr.getFullPathName());
    rig->setModelForSlot(9, {});
    blocks(400);
    EXPECT_EQ(rig->getCurrentPath(4), otherIr.getFullPathName());
    EXPECT_TRUE(rig->getTransitionController().isIdle());

    EXPECT_EQ(counted.allocated, 0u);
    EXPECT_EQ(counted.freed, 0u);
}
