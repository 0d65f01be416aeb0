// Restores of every kind (host state on the message thread and on a host
// thread, preset file, clipboard, first-run preset) into an instance whose
// loading parameters differ from the incoming ones: afterwards the slots hold
// exactly the incoming files, the saved state names them, and knobs keep the
// incoming values. Also: presets that leave a slot out, files that cannot be
// played, and a restore on a host thread, which records nothing for undo.
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "juce/settings_temp_home.h"
#include "juce/state_test_support.h"
#include "state/PluginParameters.h"
#include "state/PresetManager.h"

using namespace statetest;
using PluginParameters::slotChannelId;
using PluginParameters::slotId;

namespace
{
struct Files
{
    slottest::TempFolder folder;
    juce::String oldIr, oldCapture, oldOther;
    juce::String ampA, ir, ampB, ampC;

    Files()
    {
        auto wav = [&](const char* name, std::vector<float> taps) {
            slottest::writeWav(folder[name], {std::move(taps)});
            return folder[name].getFullPathName();
        };
        auto nam = [&](const char* name, float gain) {
            return slottest::writeGainCapture(folder[name], gain).getFullPathName();
        };
        oldIr = wav("old-cab.wav", {0.9f, 0.1f});
        oldCapture = nam("old-amp.nam", 0.75f);
        oldOther = nam("old-other.nam", 0.6f);
        ampA = nam("amp-a.nam", 0.5f);
        ir = wav("cab.wav", {0.5f, 0.25f, 0.125f});
        ampB = nam("amp-b.nam", 0.25f);
        ampC = nam("amp-c.nam", 0.4f);
    }
};

// What the instance holds before: an impulse response where a capture comes
// (a reload of it after the restore would also reset the knobs), "Lite",
// slot A at 100 %, slot B unlinked, and files everywhere the incoming
// document empties.
void setUpInstance(KorvaneAudioProcessor& p, const Files& f)
{
    set(p, "channelMode", 1.0f);
    set(p, "quality", 0.0f);
    set(p, slotChannelId(0, "_lengthFactor", 0), 100.0f);
    set(p, slotChannelId(0, "_lengthFactor", 1), 100.0f);
    set(p, slotId(1, "_channelLink"), 0.0f);
    const std::pair<int, juce::String> files[] = {
        {0, f.oldIr}, {1, f.oldCapture}, {2, f.oldCapture}, {3, f.oldOther}, {8, f.oldCapture}};
    for (const auto& [index, path] : files)
    {
        p.setPathForSlot(index, path);
        set(p, slotChannelId(index / 2, "_bypass", index % 2), 0.0f);
    }
}

// The incoming document: "Full", slot A's length factors at 150 %, slot B
// linked in stereo, a knob away from its default, and a file (or an empty
// path) for every slot channel.
std::vector<juce::String> incomingFiles(const Files& f)
{
    return {f.ampA, f.ir, f.ampB, f.ampB, {}, {}, {}, {}, {}, {}};
}

juce::XmlElement incoming(const Files& f, bool preset)
{
    auto xml = preset ? presetXml() : juce::XmlElement("Parameters");
    auto param = [&](const juce::String& id, float value) {
        auto* e = xml.createNewChildElement("PARAM");
        e->setAttribute("id", id);
        e->setAttribute("value", value);
    };
    param("channelMode", 1.0f);
    param("quality", 1.0f);
    param(slotChannelId(0, "_lengthFactor", 0), 150.0f);
    param(slotChannelId(0, "_lengthFactor", 1), 150.0f);
    param(slotId(1, "_channelLink"), 1.0f);
    param(slotChannelId(0, "_inputLevel", 0), 7.5f);
    for (int index : {0, 1, 2, 3})
        param(slotChannelId(index / 2, "_bypass", index % 2), 0.0f);
    const auto files = incomingFiles(f);
    for (int i = 0; i < KorvaneAudioProcessor::numSlotChannels; ++i)
        xml.setAttribute("slot" + juce::String(i) + "_path", files[(size_t) i]);
    xml.setAttribute("isFirstTime", 1);
    return xml;
}

void expectExactly(KorvaneAudioProcessor& p, const std::vector<juce::String>& expected)
{
    auto saved = xmlOf(saveState(p));
    ASSERT_NE(saved, nullptr);
    for (int i = 0; i < KorvaneAudioProcessor::numSlotChannels; ++i)
    {
        SCOPED_TRACE("slot channel " + juce::String(i));
        EXPECT_EQ(p.getCurrentPath(i), expected[(size_t) i]);
        EXPECT_EQ(p.getPathForSlot(i), expected[(size_t) i]);
        EXPECT_EQ(saved->getStringAttribute("slot" + juce::String(i) + "_path"), expected[(size_t) i]);
    }
    EXPECT_FLOAT_EQ(raw(p, "quality"), 1.0f);
    EXPECT_FLOAT_EQ(raw(p, slotChannelId(0, "_lengthFactor", 0)), 150.0f);
    EXPECT_FLOAT_EQ(raw(p, slotId(1, "_channelLink")), 1.0f);
    EXPECT_FLOAT_EQ(raw(p, slotChannelId(0, "_inputLevel", 0)), 7.5f);
    EXPECT_FALSE(p.isLoadingState());
}
} // namespace

TEST(StateRestore, EveryRestoreLeavesExactlyTheIncomingFiles)
{
    struct Case
    {
        const char* name;
        // Brings the incoming document in; the instance has been set up.
        std::function<void(KorvaneAudioProcessor&, const Files&)> apply;
        bool firstRun = false;
    };
    const Case cases[] = {
        {"host state", [](KorvaneAudioProcessor& p, const Files& f) { restore(p, blockOf(incoming(f, false))); }},
        {"host state on a host thread",
         [](KorvaneAudioProcessor& p, const Files& f) {
             const auto block = blockOf(incoming(f, false));
             std::thread host([&] { restore(p, block); });
             host.join();
         }},
        {"preset file",
         [](KorvaneAudioProcessor& p, const Files& f) {
             const auto file = f.folder["Incoming.korvane"];
             ASSERT_TRUE(incoming(f, true).writeTo(file));
             ASSERT_TRUE(p.loadPresetFromFile(file));
         }},
        {"pasted preset",
         [](KorvaneAudioProcessor& p, const Files& f) {
             auto clipboard = std::make_shared<MemoryClipboard>();
             clipboard->copyText(incoming(f, true).toString());
             p.setClipboard(clipboard);
             ASSERT_TRUE(p.pastePreset());
         }},
        // The first update of the instance applies it.
        {"first-run preset", [](KorvaneAudioProcessor&, const Files&) { slottest::pumpMessages(); }, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScopedTempHome home;
        Files f;
        auto p = std::make_unique<KorvaneAudioProcessor>();
        if (c.firstRun)
        {
            // In place before the first update, which applies it.
            const auto file = p->getFactoryPresetsFolder().getChildFile("Default.korvane");
            file.getParentDirectory().createDirectory();
            ASSERT_TRUE(incoming(f, true).writeTo(file));
        }
        else
        {
            slottest::pumpMessages();
        }
        setUpInstance(*p, f);
        p->setRateAndBufferSizeDetails(proctest::rate, 256);
        p->prepareToPlay(proctest::rate, 256);
        if (!c.firstRun)
            settle(*p);
        c.apply(*p, f);
        settle(*p);
        {
            SCOPED_TRACE("right after");
            expectExactly(*p, incomingFiles(f));
        }

        // Later updates and transitions (a file picked elsewhere, a bypass
        // toggled, audio running) bring nothing old back.
        p->setModelForSlot(6, f.ampC);
        set(*p, "gate_bypass", 0.0f);
        settle(*p);
        for (int i = 0; i < 4; ++i)
            settle(*p);
        auto expected = incomingFiles(f);
        expected[6] = expected[7] = f.ampC; // slot D is linked, as by default
        expectExactly(*p, expected);

        // The capture plays: the audio thread installed it.
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        buffer.clear();
        p->processBlock(buffer, midi);
        EXPECT_EQ(p->getSlot(0).getContentType(0), NamDsp::contentCapture);
        EXPECT_GT(p->getSlot(0).getCaptureHost(0).GetLatency(), 0);
        EXPECT_EQ(p->getSlot(1).getContentType(1), NamDsp::contentCapture);
        EXPECT_EQ(p->getSlot(0).getContentType(1), NamDsp::contentImpulseResponse);

        p.reset();
        slottest::pumpMessages();
    }
}

TEST(StateRestore, APresetThatLeavesASlotOutKeepsItPlayingAndRecorded)
{
    ScopedTempHome home;
    Files f;
    proctest::Rig rig(256);
    set(*rig, slotChannelId(2, "_bypass", 0), 0.0f);
    rig->setPathForSlot(0, f.oldCapture);
    rig->setPathForSlot(4, f.oldOther);
    set(*rig, "quality", 0.0f);
    settle(*rig);

    // Names slot A only, and changes the quality.
    auto preset = presetXml({{"quality", 1.0f}});
    preset.setAttribute("slot0_path", f.ampA);
    const auto file = f.folder["OnlyA.korvane"];
    ASSERT_TRUE(preset.writeTo(file));
    ASSERT_TRUE(rig->loadPresetFromFile(file));
    // Until the preset is applied a save still names what plays.
    EXPECT_EQ(xmlOf(saveState(*rig))->getStringAttribute("slot4_path"), f.oldOther);
    settle(*rig);

    EXPECT_EQ(rig->getCurrentPath(0), f.ampA);
    EXPECT_EQ(rig->getCurrentPath(4), f.oldOther);
    EXPECT_EQ(rig->getPathForSlot(4), f.oldOther);
    EXPECT_EQ(xmlOf(saveState(*rig))->getStringAttribute("slot4_path"), f.oldOther);

    // And a copy of the preset names it too.
    auto clipboard = std::make_shared<MemoryClipboard>();
    rig->setClipboard(clipboard);
    rig->copyPreset();
    EXPECT_EQ(juce::parseXML(clipboard->getText().toString())->getStringAttribute("slot4_path"), f.oldOther);
}

TEST(StateRestore, AFileThatCannotBePlayedNeverLeavesThePreviousProjectPlaying)
{
    ScopedTempHome home;
    Files f;
    const auto broken = f.folder["broken.nam"];
    slottest::writeText(broken, "{\"version\": \"0.5.0\", \"architecture\": \"Nothing\"}");
    proctest::Rig rig(256);
    rig->setPathForSlot(0, f.oldCapture);

    auto expectNotice = [&](const std::optional<KorvaneAudioProcessor::LoadFailureNotice>& notice) {
        ASSERT_TRUE(notice.has_value());
        EXPECT_EQ(notice->path, broken.getFullPathName());
        EXPECT_EQ(notice->reason, "the model file is incomplete or damaged");
    };
    // A pick's refusal waits for the slot's page, which takes it once.
    auto expectRefusalOnce = [&] {
        expectNotice(rig->takeLoadFailure(0));
        EXPECT_FALSE(rig->takeLoadFailure(0).has_value());
    };
    // A state's or a preset's stands, for every editor, until the next file.
    auto expectStandingRefusal = [&] {
        expectNotice(rig->getStandingLoadFailure(0));
        expectNotice(rig->getStandingLoadFailure(0));
        EXPECT_FALSE(rig->takeLoadFailure(0).has_value());
    };

    // Picked by the user: the capture in use keeps playing, and stays recorded.
    rig->setModelForSlot(0, broken.getFullPathName());
    settle(*rig);
    EXPECT_EQ(rig->getCurrentPath(0), f.oldCapture);
    EXPECT_EQ(rig->getPathForSlot(0), f.oldCapture);
    expectRefusalOnce();
    EXPECT_FALSE(rig->getStandingLoadFailure(0).has_value());

    // Named by a state: treated as missing, the channel is empty.
    juce::XmlElement xml("Parameters");
    xml.setAttribute("slot0_path", broken.getFullPathName());
    restore(*rig, blockOf(xml));
    EXPECT_TRUE(rig->getCurrentPath(0).isEmpty());
    EXPECT_EQ(rig->getPathForSlot(0), broken.getFullPathName());
    expectStandingRefusal();

    // A refused pick leaves the channel empty, and the refusal standing.
    rig->setModelForSlot(0, broken.getFullPathName());
    settle(*rig);
    expectRefusalOnce();
    expectStandingRefusal();
    // A file that loads ends it.
    rig->setModelForSlot(0, f.oldCapture);
    settle(*rig);
    EXPECT_EQ(rig->getCurrentPath(0), f.oldCapture);
    EXPECT_FALSE(rig->getStandingLoadFailure(0).has_value());

    // And by a preset, applied at its transition's apply point.
    auto preset = presetXml();
    preset.setAttribute("slot0_path", broken.getFullPathName());
    const auto file = f.folder["Broken.korvane"];
    ASSERT_TRUE(preset.writeTo(file));
    ASSERT_TRUE(rig->loadPresetFromFile(file));
    settle(*rig);
    EXPECT_TRUE(rig->getCurrentPath(0).isEmpty());
    expectStandingRefusal();
    // Emptying the channel ends it too.
    rig->setModelForSlot(0, {});
    settle(*rig);
    EXPECT_FALSE(rig->getStandingLoadFailure(0).has_value());
}

TEST(StateRestore, ARestoreOnAHostThreadRecordsNothingForUndo)
{
    ScopedTempHome home;
    Files f;
    proctest::Rig rig(256);
    rig->setNamOrder({"B", "A", "C", "D", "E"});
    ASSERT_TRUE(rig->getUndoManager().canUndo());

    auto xml = incoming(f, false);
    xml.setAttribute("namOrder", "E,D,C,B,A");
    const auto block = blockOf(xml);
    std::thread host([&] { restore(*rig, block); });
    host.join();
    EXPECT_EQ(rig->getNamOrder().joinIntoString(","), "E,D,C,B,A");
    EXPECT_EQ(KorvaneAudioProcessor::slotAt(rig->getValidatedModuleOrder(), 0), 4);
    EXPECT_EQ(rig->getCurrentPath(0), f.ampA);
    // The module order and the slot files came with the state, not as steps
    // the message thread's undo could take back.
    EXPECT_FALSE(rig->getUndoManager().canUndo());
    EXPECT_EQ(rig->getUndoManager().getNumActionsInCurrentTransaction(), 0);
    slottest::pumpMessages();
}

// A host restoring on its own thread while the message thread applies queued
// work and the audio runs: whatever interleaving, the slots and what the
// processor records (and saves) agree, and nothing hangs.
TEST(StateRestore, RestoresOnAHostThreadAndQueuedWorkStayInStep)
{
    ScopedTempHome home;
    Files f;
    proctest::Rig rig(256);
    rig.pumping = true;
    set(*rig, "channelMode", 1.0f);
    juce::XmlElement first("Parameters"), second("Parameters");
    first.setAttribute("slot0_path", f.ampA);
    first.setAttribute("slot2_path", f.ir);
    second.setAttribute("slot0_path", f.ampB);
    second.setAttribute("slot4_path", f.ampC);
    const juce::MemoryBlock states[] = {blockOf(first), blockOf(second)};

    std::atomic<bool> done {false};
    std::thread host([&] {
        for (int i = 0; i < 30; ++i)
        {
            restore(*rig, states[i % 2]);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        done = true;
    });
    const juce::String picks[] = {f.oldCapture, f.oldIr, f.oldOther, {}};
    for (int i = 0; !done.load(); ++i)
    {
        rig->setModelForSlot((i * 2) % 6, picks[i % 4]);
        set(*rig, "quality", (float) (i % 2));
        rig.run(1024, proctest::constant(0.1f, 0.1f));
    }
    host.join();
    settle(*rig);

    auto saved = xmlOf(saveState(*rig));
    ASSERT_NE(saved, nullptr);
    for (int i = 0; i < KorvaneAudioProcessor::numSlotChannels; ++i)
    {
        SCOPED_TRACE("slot channel " + juce::String(i));
        EXPECT_EQ(rig->getCurrentPath(i), rig->getPathForSlot(i));
        EXPECT_EQ(saved->getStringAttribute("slot" + juce::String(i) + "_path"), rig->getPathForSlot(i));
    }
}
