// Latency after loads and restores, the host state, the slot files, the
// parameter reactions the engine relies on, and the first-run preset.
#include <gtest/gtest.h>

#include <filesystem>

#include "juce/processor_support.h"
#include "juce/settings_temp_home.h"
#include "state/LibraryDatabase.h"
#include "state/PluginParameters.h"

namespace
{
using proctest::Rig;
using PluginParameters::slotChannelId;
using PluginParameters::slotId;

// Latency of a capture at the capture's own rate, hosted at 48 kHz.
const int captureLatency = NeuralAmpModeler::extraLatencyForRate(proctest::rate);

// Wraps the attributes in a "Parameters" element with no PARAM children and encodes it as
// AudioProcessor::copyXmlToBinary does, the form setStateInformation reads. Any parameter a test
// needs is added afterwards as a PARAM child, as the restore test does for nam0_bypass_ch0.
juce::MemoryBlock stateWith(const std::map<juce::String, juce::String>& properties)
{
    juce::XmlElement xml("Parameters");
    for (const auto& [name, value] : properties)
        xml.setAttribute(name, value);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    return block;
}
} // namespace

// Paths 2 and 3 are taken here as slot 1's channels 0 and 1, the pairing the linked tests show for
// paths 0 and 1. The expected figures are the larger channel's capture latency plus its latency
// setting. In the first case channel 0 gives c + 0 and channel 1 gives c + 100, so c + 100 is
// expected, not the sum 2c + 100.
TEST(ProcessorLatency, SumFollowsTheChain)
{
    slottest::TempFolder folder;
    const auto capture = slottest::writeGainCapture(folder["a.nam"], 0.5f).getFullPathName();

    struct Case
    {
        const char* name;
        bool stereo, linked, monoMode;
        bool bypass0, bypass1;
        float latency0, latency1;
        int expected;
    };
    // c is the capture's extra latency when hosted at 48 kHz, the rate each Rig is prepared at.
    const int c = captureLatency;
    const Case cases[] = {
        {"stereo unlinked, both active", true, false, false, false, false, 0, 100, c + 100},
        {"only channel 1 bypassed: channel 0's", true, false, false, false, true, 7, 100, c + 7},
        {"linked with channel 0 bypassed: nothing", true, true, false, true, false, 0, 100, 0},
        {"linked: channel 1 runs on channel 0's settings", true, true, false, false, false, 5, 100, c + 5},
        {"mono skips channel 1", false, false, false, false, false, 0, 300, c},
        {"a slot's mono mode skips channel 1", true, false, true, false, false, 3, 300, c + 3},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        Rig rig(256);
        rig.set("channelMode", k.stereo ? 1.0f : 0.0f);
        // Link is forced off first so that each bypass, latency and path below lands on its own
        // channel. Only the final link setting then decides whether channel 1 follows channel 0.
        rig.set(slotId(1, "_channelLink"), 0.0f);
        rig.set(slotId(1, "_monoMode"), k.monoMode ? 1.0f : 0.0f);
        rig.set(slotChannelId(1, "_bypass", 0), k.bypass0 ? 1.0f : 0.0f);
        rig.set(slotChannelId(1, "_bypass", 1), k.bypass1 ? 1.0f : 0.0f);
        rig.set(slotChannelId(1, "_latency", 0), k.latency0);
        rig.set(slotChannelId(1, "_latency", 1), k.latency1);
        rig->setPathForSlot(2, capture);
        rig->setPathForSlot(3, capture);
        // Linking in stereo copies channel 0's file and bypass to channel 1.
        rig.set(slotId(1, "_channelLink"), k.linked ? 1.0f : 0.0f);
        // No block runs in this test, so the latency is recomputed by hand before it is read.
        rig->updateLatency();
        EXPECT_EQ(rig->getLatencySamples(), k.expected);
    }
}

// Slot 0's channel 0 is made active, yet nothing is counted until a capture is actually loaded.
TEST(ProcessorLatency, IsReportedRightAfterAQueuedLoadBeforeAnyBlock)
{
    slottest::TempFolder folder;
    const auto capture = slottest::writeGainCapture(folder["a.nam"], 0.5f).getFullPathName();
    Rig rig(256);
    rig.set(slotChannelId(0, "_bypass", 0), 0.0f);
    EXPECT_EQ(rig->getLatencySamples(), 0);

    rig->setModelForSlot(0, capture);
    // With no audio running, each tick advances the fade by 512 samples. Five ticks pass the
    // 2400-sample fade-out (2048 after four, 2560 after five), and the pump then lets the queued
    // load apply.
    for (int t = 0; t < 6; ++t)
        rig->getTransitionController().tick();
    slottest::pumpMessages();
    ASSERT_EQ(rig->getCurrentPath(0), capture);
    // The model waits for the audio thread, and is counted already.
    EXPECT_EQ(rig->getSlot(0).getCaptureHost(0).GetLatency(), 0);
    EXPECT_EQ(rig->getLatencySamples(), captureLatency);

    // An empty path unloads the channel and goes through the same fade, after which nothing is
    // counted.
    rig->setModelForSlot(0, {});
    for (int t = 0; t < 6; ++t)
        rig->getTransitionController().tick();
    slottest::pumpMessages();
    EXPECT_EQ(rig->getLatencySamples(), 0);
}

TEST(ProcessorState, RestoreLoadsTheSlotFilesAndReportsTheLatencyAtOnce)
{
    slottest::TempFolder folder;
    const auto capture = slottest::writeGainCapture(folder["amp.nam"], 0.5f).getFullPathName();
    Rig rig(256);
    // The order "C,A,B,E,D" puts C first, so slotAt for position 0 gives 2, counting A as 0.
    // isFirstTime "1" marks a project that has had its first run, so isFirstRun must read false.
    // The missing file keeps its stored path while nothing loads.
    const auto block = stateWith({{"slot0_path", capture},
                                  {"slot3_path", folder["missing.nam"].getFullPathName()},
                                  {"namOrder", "C,A,B,E,D"},
                                  {"isFirstTime", "1"}});

    // Work queued before the restore is dropped.
    rig->setModelForSlot(4, capture);
    // Loading happens inside this call: the current paths and the loading flag are checked right
    // after it, with no pump in between.
    rig->setStateInformation(block.getData(), (int) block.getSize());
    EXPECT_EQ(rig->getCurrentPath(0), capture);
    EXPECT_TRUE(rig->getCurrentPath(3).isEmpty());
    EXPECT_EQ(rig->getPathForSlot(3), folder["missing.nam"].getFullPathName()); // kept for a later relocation
    EXPECT_EQ(KorvaneAudioProcessor::slotAt(rig->getValidatedModuleOrder(), 0), 2);
    EXPECT_FALSE(rig->isFirstRun());
    EXPECT_FALSE(rig->isLoadingState());
    // Slot A is bypassed by default: the restore's own bypass decides.
    EXPECT_EQ(rig->getLatencySamples(), 0);

    // The same state with slot 0's channel 0 explicitly active. The decoded XML gets a PARAM child
    // and is encoded again into the emptied block.
    auto active = stateWith({{"slot0_path", capture}});
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary(active.getData(), (int) active.getSize());
        auto* param = xml->createNewChildElement("PARAM");
        param->setAttribute("id", "nam0_bypass_ch0");
        param->setAttribute("value", 0.0);
        active.reset();
        juce::AudioProcessor::copyXmlToBinary(*xml, active);
    }
    rig->setStateInformation(active.getData(), (int) active.getSize());
    EXPECT_FALSE(rig->getSlot(0).isBypassed(0));
    EXPECT_EQ(rig->getLatencySamples(), captureLatency);

    // Blocks and a pump give the assignment queued before the first restore a chance to surface.
    // Path 4 staying empty shows the restore dropped it.
    rig.run(4 * 256, proctest::constant(0.1f, 0.1f));
    slottest::pumpMessages();
    EXPECT_TRUE(rig->getCurrentPath(4).isEmpty());
}

// Path 6 is slot 3's channel 0 under the two-paths-per-slot pairing. The order is stored as one
// comma-joined attribute.
TEST(ProcessorState, SaveAndRestoreRoundTrip)
{
    slottest::TempFolder folder;
    const auto capture = slottest::writeGainCapture(folder["amp.nam"], 0.5f).getFullPathName();
    juce::MemoryBlock saved;
    {
        Rig rig(256);
        rig.set("gate_threshold", -33.0f);
        rig->setPathForSlot(6, capture);
        rig->setNamOrder({"B", "A", "C", "D", "E"});
        rig->getStateInformation(saved);
        auto xml = juce::AudioProcessor::getXmlFromBinary(saved.getData(), (int) saved.getSize());
        ASSERT_NE(xml, nullptr);
        EXPECT_EQ(xml->getStringAttribute("slot6_path"), capture);
        EXPECT_EQ(xml->getStringAttribute("namOrder"), "B,A,C,D,E");
        // The first update has run, so the state says so.
        EXPECT_TRUE(xml->getBoolAttribute("isFirstTime"));
    }
    Rig other(256);
    // A fresh processor must take the path, the parameter and the order from the block alone.
    other->setStateInformation(saved.getData(), (int) saved.getSize());
    EXPECT_EQ(other->getCurrentPath(6), capture);
    EXPECT_FLOAT_EQ(other->getValueTreeState().getRawParameterValue("gate_threshold")->load(), -33.0f);
    EXPECT_EQ(other->getNamOrder().joinIntoString(","), "B,A,C,D,E");
}

// Three inputs are tried: text that is not an encoded state, a valid encoding whose root is not
// "Parameters", and a null pointer with size 0. None may alter parameters, replace the tree or
// leave a load flagged.
TEST(ProcessorState, BlocksThatAreNotAStateChangeNothing)
{
    Rig rig(256);
    rig.set("gate_threshold", -33.0f);
    const std::string junk = "not a state at all";
    rig->setStateInformation(junk.data(), (int) junk.size());
    juce::XmlElement foreign("SomethingElse");
    foreign.setAttribute("slot0_path", "/nowhere.nam");
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(foreign, block);
    rig->setStateInformation(block.getData(), (int) block.getSize());
    rig->setStateInformation(nullptr, 0);

    EXPECT_FLOAT_EQ(rig->getValueTreeState().getRawParameterValue("gate_threshold")->load(), -33.0f);
    EXPECT_EQ(rig->getValueTreeState().state.getType().toString(), "Parameters");
    EXPECT_FALSE(rig->isLoadingState());
}

TEST(ProcessorSlots, PathsOutsideTheRangeOrMissingFiles)
{
    slottest::TempFolder folder;
    const auto capture = slottest::writeGainCapture(folder["amp.nam"], 0.5f).getFullPathName();
    Rig rig(256);
    // Valid path indices are 0 to 9. Both ends just outside that range are ignored.
    rig->setPathForSlot(-1, capture);
    rig->setPathForSlot(10, capture);
    EXPECT_TRUE(rig->getCurrentPath(-1).isEmpty());
    EXPECT_TRUE(rig->getCurrentPath(10).isEmpty());

    // Linked in stereo: channel 1 gets what channel 0 actually loaded.
    rig.set("channelMode", 1.0f);
    rig.set(slotId(0, "_channelLink"), 1.0f);
    rig->setPathForSlot(0, capture);
    EXPECT_EQ(rig->getCurrentPath(1), capture);
    const auto missing = folder["gone.nam"].getFullPathName();
    // A file that is gone leaves nothing loaded on either channel. The path stays stored on both,
    // so finding the file later can reload the pair.
    rig->setPathForSlot(0, missing);
    EXPECT_TRUE(rig->getCurrentPath(0).isEmpty());
    EXPECT_EQ(rig->getPathForSlot(0), missing);
    // Both channels remember the missing file, so relocating it restores the pair.
    EXPECT_EQ(rig->getPathForSlot(1), missing);
    EXPECT_TRUE(rig->getCurrentPath(1).isEmpty());
    // Relative or odd texts never reach the file system as paths.
    rig->setPathForSlot(2, "relative/amp.nam");
    EXPECT_TRUE(rig->getCurrentPath(2).isEmpty());
    // The rig starts clean, so the assignments above have left it dirty.
    EXPECT_TRUE(rig->isDirty());
}

// A refusal is kept for the slot's page until it is taken or the channel's
// next file settles it; a missing file is none (the page offers to find it).
TEST(ProcessorSlots, ARefusalWaitsForThePageUntilTheNextFile)
{
    slottest::TempFolder folder;
    const auto capture = slottest::writeGainCapture(folder["amp.nam"], 0.5f).getFullPathName();
    const auto broken = folder["broken.wav"];
    slottest::writeText(broken, "not audio");
    Rig rig(256);
    rig.set("channelMode", 1.0f);
    rig.set(slotId(1, "_channelLink"), 1.0f);

    // Path 2 is slot 1's channel 0, whose linked twin is path 3. Path 4 gets its own refusal,
    // which stays pending into the loop below.
    rig->setPathForSlot(2, broken.getFullPathName());
    rig->setPathForSlot(4, broken.getFullPathName());
    // Told on the page of the channel it was handed to, not its linked twin's.
    EXPECT_FALSE(rig->takeLoadFailure(3).has_value());
    // Taking the notice hands it over: the path and the reason come from the load that refused the
    // text file.
    const auto notice = rig->takeLoadFailure(2);
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->path, broken.getFullPathName());
    EXPECT_EQ(notice->reason, "it is not a WAV file");

    const std::pair<const char*, juce::String> next[] = {
        {"a capture that loads", capture},
        {"a missing file", folder["gone.nam"].getFullPathName()},
        {"nothing", {}},
    };
    // Each round first leaves a fresh refusal on path 4. Then another assignment must clear it,
    // whether a capture that loads, a missing file or an empty path.
    for (const auto& [what, path] : next)
    {
        SCOPED_TRACE(what);
        rig->setPathForSlot(4, broken.getFullPathName());
        rig->setPathForSlot(4, path);
        EXPECT_FALSE(rig->takeLoadFailure(4).has_value());
    }
    // Out-of-range indices give no notice rather than failing.
    EXPECT_FALSE(rig->takeLoadFailure(-1).has_value());
    EXPECT_FALSE(rig->takeLoadFailure(10).has_value());
}

// Each case uses a fresh Rig, which starts clean and with the transition idle. This shows which
// parameters mark the project dirty and which need a click-free fade. The EQ changes need neither,
// "quality" only fades, and the input level and gate only mark dirty.
TEST(ProcessorReactions, FlagsDirtyMarkAndTransitions)
{
    struct Case
    {
        const char* id;
        float value;
        bool dirty, transition;
    };
    const Case cases[] = {
        {"eq_band_3_gain", 5.0f, false, false},
        {"eq_bypass", 0.0f, false, false},
        {"nam1_inputLevel_ch0", 7.0f, true, false},
        {"nam1_bypass_ch1", 0.0f, true, true},
        {"nam2_latency_ch0", 12.0f, true, true},
        {"nam3_mode", 1.0f, true, true},
        {"gate_threshold", -20.0f, true, false},
        {"quality", 1.0f, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        Rig rig(256);
        ASSERT_FALSE(rig->isDirty());
        rig.set(c.id, c.value);
        EXPECT_EQ(rig->isDirty(), c.dirty);
        EXPECT_EQ(!rig->getTransitionController().isIdle(), c.transition);
    }
}

TEST(ProcessorReactions, LinkedBypassIsMirroredAndQueuedForBothChannels)
{
    Rig rig(256);
    // With pumping on, the message thread's work is delivered after every 256-sample block.
    rig.pumping = true;
    rig.set("channelMode", 1.0f);
    rig.set(slotId(0, "_channelLink"), 1.0f);
    rig.set(slotChannelId(0, "_bypass", 1), 0.0f);
    // Channel 0 follows on the message thread, which runs between blocks.
    rig.run(9600, proctest::constant(0.1f, 0.1f));
    // Setting channel 1's bypass on the linked slot is mirrored into channel 0's parameter, and
    // both channels end up active.
    EXPECT_EQ(rig->getValueTreeState().getRawParameterValue(slotChannelId(0, "_bypass", 0))->load(), 0.0f);
    EXPECT_FALSE(rig->getSlot(0).isBypassed(0));
    EXPECT_FALSE(rig->getSlot(0).isBypassed(1));
    EXPECT_TRUE(rig->isSlotLinked(0));
    // Linking slot 0 leaves slot 1's own link untouched.
    EXPECT_FALSE(rig->isSlotLinked(1));
}

TEST(ProcessorFirstRun, DefaultFactoryPresetIsLoadedOnceUnlessAStateSaysOtherwise)
{
    // A temporary home keeps the preset folder and settings away from the user's own.
    ScopedTempHome home;
    slottest::TempFolder folder;
    const auto capture = slottest::writeGainCapture(folder["amp.nam"], 0.5f).getFullPathName();
    juce::File presetFile;
    {
        // A short-lived processor only supplies the factory preset folder. The preset written
        // there sets path 4 and a gate of -42.
        KorvaneAudioProcessor probe;
        presetFile = probe.getFactoryPresetsFolder().getChildFile("Default.korvane");
        slottest::pumpMessages();
    }
    juce::XmlElement preset("Parameters");
    preset.setAttribute("projectName", "Korvane");
    preset.setAttribute("version", 256);
    preset.setAttribute("slot4_path", capture);
    auto* param = preset.createNewChildElement("PARAM");
    param->setAttribute("id", "gate_threshold");
    param->setAttribute("value", -42.0);
    presetFile.getParentDirectory().createDirectory();
    ASSERT_TRUE(preset.writeTo(presetFile));

    {
        // A processor with no restored state takes the default preset during construction. That
        // uses up the first run and sets the gate at once.
        Rig rig(256);
        rig.pumping = true;
        EXPECT_FALSE(rig->isFirstRun());
        EXPECT_EQ(rig->getLoadedPresetFile(), presetFile);
        EXPECT_FLOAT_EQ(rig->getValueTreeState().getRawParameterValue("gate_threshold")->load(), -42.0f);
        // One second at 48 kHz, delivered block by block, covers the 2400-sample fade-out, the
        // apply and the 12000-sample silence before path 4 is checked. Loading the preset must not
        // leave the project dirty.
        rig.run(48000, proctest::constant(0.1f, 0.1f));
        EXPECT_EQ(rig->getCurrentPath(4), capture);
        EXPECT_FALSE(rig->isLoadingState());
        EXPECT_FALSE(rig->isDirty());
    }
    {
        // A project saved after its first run is restored as it was.
        auto processor = std::make_unique<KorvaneAudioProcessor>();
        const auto block = stateWith({{"isFirstTime", "1"}});
        // A state flagged as past its first run overrides the preset: the gate stays at -60
        // instead of -42, and path 4 stays empty.
        processor->setStateInformation(block.getData(), (int) block.getSize());
        slottest::pumpMessages();
        EXPECT_FLOAT_EQ(processor->getValueTreeState().getRawParameterValue("gate_threshold")->load(), -60.0f);
        EXPECT_TRUE(processor->getCurrentPath(4).isEmpty());
    }
}

TEST(ProcessorBasics, LayoutsProgramsAndIdentity)
{
    KorvaneAudioProcessor p;
    using Set = juce::AudioChannelSet;
    // Builds a one-input, one-output bus layout. Only matching mono or matching stereo pairs are
    // accepted.
    auto layout = [](Set in, Set out) {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add(in);
        l.outputBuses.add(out);
        return l;
    };
    EXPECT_TRUE(p.checkBusesLayoutSupported(layout(Set::mono(), Set::mono())));
    EXPECT_TRUE(p.checkBusesLayoutSupported(layout(Set::stereo(), Set::stereo())));
    EXPECT_FALSE(p.checkBusesLayoutSupported(layout(Set::mono(), Set::stereo())));
    EXPECT_FALSE(p.checkBusesLayoutSupported(layout(Set::stereo(), Set::mono())));
    EXPECT_FALSE(p.checkBusesLayoutSupported(layout(Set::create5point1(), Set::create5point1())));
    EXPECT_FALSE(p.checkBusesLayoutSupported(layout(Set::disabled(), Set::disabled())));
    EXPECT_EQ(p.getName(), "Korvane");
    EXPECT_EQ(p.getProgramName(5), "Default");
    EXPECT_EQ(p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE(p.producesMidi());
    EXPECT_TRUE(p.hasEditor());
    slottest::pumpMessages();
}

TEST(ProcessorBasics, AnInstanceAddsOneBackgroundThreadForItsConvolutionEngines)
{
    // On Linux, /proc/self/task holds one directory per thread of this process, so counting
    // directories counts threads.
    auto threads = [] {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
            n += entry.is_directory() ? 1 : 0;
        return n;
    };
    // The first instance starts what all instances share (timers, the
    // library scanner); a second one adds only its own threads.
    KorvaneAudioProcessor first;
    // Pumping lets the first instance finish its start-up before the baseline is taken.
    slottest::pumpMessages();
    const int before = threads();
    {
        KorvaneAudioProcessor second;
        EXPECT_LE(threads() - before, 1);
        slottest::pumpMessages();
    }
}

TEST(ProcessorSettings, TheCaptureSettingsTheAudioThreadReadsFollowTheirValues)
{
    ScopedTempHome home;
    KorvaneAudioProcessor p;
    // The start-up scan ends by having every instance read the settings
    // again: past it, only this test changes them.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !p.getLibraryDatabase().isThreadRunning(); }, 30000));
    slottest::pumpMessages();
    // These are the atomics the audio thread reads; each check below loads them directly.
    const auto& audio = p.getCaptureSettings();

    // Another instance's preferences, announced through the event bus.
    p.getSettings().setValue("dbuInput", 18.0);
    p.getSettings().setValue("outputMode", juce::var(0)); // a bare 0 would pick the XmlElement* overload
    p.getSettings().setValue("calibrateInput", true);
    // Values written to the settings file reach the atomics only through this reload.
    p.reloadSettingsFromProperties();
    EXPECT_EQ(audio.dbuInput.load(), 18.0);
    EXPECT_EQ(audio.outputMode.load(), 0);
    EXPECT_TRUE(audio.calibrateInput.load());

    // A panel bound to the value.
    p.getDbuInputValue() = 6.0;
    p.getCalibrateInputValue() = false;
    slottest::pumpMessages();
    EXPECT_EQ(audio.dbuInput.load(), 6.0);
    EXPECT_FALSE(audio.calibrateInput.load());
}
