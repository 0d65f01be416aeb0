// Parameter reactions: reloads they queue, link copies, force-mono on a mono
// input, the loading flag, and no allocation on the host's audio thread.
#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "juce/state_test_support.h"
#include "state/PluginParameters.h"
#include "support/alloc_counter.h"

using namespace statetest;
using PluginParameters::slotChannelId;
using PluginParameters::slotId;

TEST(Reactions, QualityAndLengthFactorReloadTheirFiles)
{
    // A reload of a file deleted since it was loaded empties the channel but
    // keeps its path: that shows which channels were reloaded.
    struct Case
    {
        const char* id;
        float value;
        std::vector<int> reloaded, untouched;
    };
    const Case cases[] = {
        {"quality", 1.0f, {0, 3, 7}, {}},
        {"nam1_lengthFactor_ch1", 150.0f, {3}, {0, 7}},
        {"nam3_lengthFactor_ch0", 150.0f, {7}, {0, 3}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        slottest::TempFolder folder;
        proctest::Rig rig(256);
        for (int index : {0, 3, 7})
            rig->setPathForSlot(index, slottest::writeGainCapture(folder[juce::String(index) + ".nam"], 0.5f).getFullPathName());
        settle(*rig);
        const bool dirty = rig->isDirty();
        for (int index : {0, 3, 7})
            folder[juce::String(index) + ".nam"].deleteFile();

        set(*rig, c.id, c.value);
        EXPECT_FALSE(rig->getTransitionController().isIdle());
        settle(*rig);
        for (int index : c.reloaded)
        {
            EXPECT_TRUE(rig->getCurrentPath(index).isEmpty()) << index;
            EXPECT_EQ(rig->getPathForSlot(index), folder[juce::String(index) + ".nam"].getFullPathName());
        }
        for (int index : c.untouched)
            EXPECT_EQ(rig->getCurrentPath(index), folder[juce::String(index) + ".nam"].getFullPathName()) << index;
        if (juce::String(c.id) == "quality")
            EXPECT_EQ(rig->isDirty(), dirty);
        else
            EXPECT_TRUE(rig->isDirty());
    }
}

TEST(Reactions, LinkingInStereoCopiesChannelZeroToChannelOne)
{
    slottest::TempFolder folder;
    const auto first = slottest::writeGainCapture(folder["first.nam"], 0.5f).getFullPathName();
    const auto second = slottest::writeGainCapture(folder["second.nam"], 0.25f).getFullPathName();
    proctest::Rig rig(256);
    rig->setPathForSlot(4, first);
    rig->setPathForSlot(5, second);
    set(*rig, slotChannelId(2, "_bypass", 0), 0.0f);
    set(*rig, slotChannelId(2, "_bypass", 1), 1.0f);
    settle(*rig);

    // Linked while mono: nothing is copied yet.
    set(*rig, slotId(2, "_channelLink"), 1.0f);
    settle(*rig);
    EXPECT_EQ(rig->getCurrentPath(5), second);

    // Stereo: channel 0's file and bypass for both.
    set(*rig, "channelMode", 1.0f);
    settle(*rig);
    EXPECT_EQ(rig->getCurrentPath(5), first);
    EXPECT_EQ(raw(*rig, slotChannelId(2, "_bypass", 1)), 0.0f);
    EXPECT_FALSE(rig->getSlot(2).isBypassed(1));

    // Off again: nothing is queued, but the change still fades.
    rig->setPathForSlot(5, second);
    set(*rig, slotId(2, "_channelLink"), 0.0f);
    EXPECT_FALSE(rig->getTransitionController().isIdle());
    settle(*rig);
    EXPECT_EQ(rig->getCurrentPath(5), second);

    // On again in stereo: the reaction copies channel 0 at once.
    set(*rig, slotId(2, "_channelLink"), 1.0f);
    settle(*rig);
    EXPECT_EQ(rig->getCurrentPath(5), first);
}

TEST(Reactions, AFilePickedBeforeTheApplyPointIsNotUndoneByAReload)
{
    slottest::TempFolder folder;
    const auto old = slottest::writeGainCapture(folder["old.nam"], 0.5f).getFullPathName();
    const auto picked = slottest::writeGainCapture(folder["picked.nam"], 0.25f).getFullPathName();
    struct Case
    {
        const char* name;
        std::function<void(proctest::Rig&)> change;
        int index;
    };
    const Case cases[] = {
        {"quality", [](proctest::Rig& rig) { rig.set("quality", 1.0f); }, 0},
        {"length factor", [](proctest::Rig& rig) { rig.set(slotChannelId(0, "_lengthFactor", 0), 150.0f); }, 0},
        {"link switched on", [](proctest::Rig& rig) { rig.set(slotId(0, "_channelLink"), 1.0f); }, 1},
        {"stereo with a linked slot",
         [](proctest::Rig& rig) {
             rig.set("channelMode", 0.0f);
             rig.set(slotId(0, "_channelLink"), 1.0f);
             rig.set("channelMode", 1.0f);
         },
         1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        proctest::Rig rig(256);
        rig.set("channelMode", 1.0f);
        rig->setPathForSlot(0, old);
        rig->setPathForSlot(1, old);
        settle(*rig);

        rig->setModelForSlot(0, picked);
        c.change(rig);
        settle(*rig);
        EXPECT_EQ(rig->getCurrentPath(0), picked);
        EXPECT_EQ(rig->getCurrentPath(c.index), picked);
    }
}

namespace
{
// What the processor tells its listeners (a VST3 wrapper among them) about
// two parameters: each change, and whether it came on the message thread.
struct ChangeLog : juce::AudioProcessorListener
{
    ChangeLog(KorvaneAudioProcessor& p, const juce::String& first, const juce::String& second) : processor(p)
    {
        for (auto* parameter : p.getParameters())
        {
            const auto id = dynamic_cast<juce::AudioProcessorParameterWithID*>(parameter)->paramID;
            if (id == first || id == second)
                indices[id == first ? 0 : 1] = parameter->getParameterIndex();
        }
        p.addListener(this);
    }
    ~ChangeLog() override { processor.removeListener(this); }

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        for (size_t c = 0; c < 2; ++c)
            if (index == indices[c])
                changes[c].push_back({value, juce::MessageManager::existsAndIsCurrentThread()});
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    struct Change
    {
        float value;
        bool onMessageThread;
    };
    std::vector<Change> of(int channel)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return changes[(size_t) channel];
    }

    KorvaneAudioProcessor& processor;
    std::array<int, 2> indices {-1, -1};
    std::mutex mutex;
    std::array<std::vector<Change>, 2> changes;
};

// A stereo processor with slot A linked and both its channels active.
void linkSlotA(proctest::Rig& rig)
{
    set(*rig, "channelMode", 1.0f);
    set(*rig, slotId(0, "_channelLink"), 1.0f);
    set(*rig, slotChannelId(0, "_bypass", 0), 0.0f);
    settle(*rig);
    ASSERT_TRUE(rig->isSlotLinked(0));
    ASSERT_EQ(raw(*rig, slotChannelId(0, "_bypass", 1)), 0.0f);
}

bool bothChannelsEqual(KorvaneAudioProcessor& p)
{
    return raw(p, slotChannelId(0, "_bypass", 0)) == raw(p, slotChannelId(0, "_bypass", 1));
}
} // namespace

TEST(Reactions, TheOtherChannelOfALinkedSlotTakesTheBypassChangedLast)
{
    // Changes made before the message thread runs: the channel changed last
    // decides, the other channel follows on the message thread, which tells
    // the host, and the follower's change is not sent back.
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, float>> changes; // channel, bypass
        float result;
        int changesOfChannel0, changesOfChannel1;
    };
    const Case cases[] = {
        {"channel 0", {{0, 1.0f}}, 1.0f, 1, 1},
        {"channel 1", {{1, 1.0f}}, 1.0f, 1, 1},
        {"channel 1 last", {{0, 1.0f}, {1, 1.0f}, {1, 0.0f}}, 0.0f, 2, 2},
        {"channel 0 last", {{1, 1.0f}, {0, 1.0f}, {0, 0.0f}}, 0.0f, 2, 2},
    };
    for (const bool hostThread : {false, true})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(juce::String(c.name) + (hostThread ? " on a host thread" : " on the message thread"));
            proctest::Rig rig(256);
            linkSlotA(rig);
            ChangeLog log(*rig, slotChannelId(0, "_bypass", 0), slotChannelId(0, "_bypass", 1));

            const auto change = [&] {
                for (const auto& [channel, bypass] : c.changes)
                    set(*rig, slotChannelId(0, "_bypass", channel), bypass);
            };
            if (hostThread)
                std::thread(change).join();
            else
                change();

            ASSERT_TRUE(testsupport::pumpUntil([&] { return log.of(0).size() + log.of(1).size() == size_t(c.changesOfChannel0 + c.changesOfChannel1); }, 10000));
            settle(*rig);
            EXPECT_EQ(raw(*rig, slotChannelId(0, "_bypass", 0)), c.result);
            EXPECT_EQ(raw(*rig, slotChannelId(0, "_bypass", 1)), c.result);
            EXPECT_EQ(rig->getSlot(0).isBypassed(0), c.result > 0.5f);
            EXPECT_EQ(rig->getSlot(0).isBypassed(1), c.result > 0.5f);
            EXPECT_EQ(log.of(0).size(), (size_t) c.changesOfChannel0);
            EXPECT_EQ(log.of(1).size(), (size_t) c.changesOfChannel1);
            // The follower's change, last in its channel's list, came on the message thread.
            const int follower = c.changes.back().first == 0 ? 1 : 0;
            ASSERT_FALSE(log.of(follower).empty());
            EXPECT_EQ(log.of(follower).back().value, c.result);
            EXPECT_TRUE(log.of(follower).back().onMessageThread);
        }
}

TEST(Reactions, OppositeChangesOnBothChannelsOfALinkedSlotFromTwoThreads)
{
    // Automation on one channel while the other is clicked: each thread
    // sets its channel's bypass and input level, the opposite of the other
    // thread's, while the message thread applies the mirrors.
    proctest::Rig rig(256);
    linkSlotA(rig);
    constexpr int rounds = 5000;
    std::atomic<int> running {2};
    const auto drive = [&](int channel) {
        auto& tree = rig->getValueTreeState();
        auto* bypass = tree.getParameter(slotChannelId(0, "_bypass", channel));
        auto* level = tree.getParameter(slotChannelId(0, "_inputLevel", channel));
        for (int i = 0; i < rounds; ++i)
        {
            const bool on = (i + channel) % 2 == 0;
            bypass->setValueNotifyingHost(on ? 1.0f : 0.0f);
            level->setValueNotifyingHost(on ? 0.25f : 0.75f);
        }
        --running;
    };
    std::thread first(drive, 0);
    std::thread second(drive, 1);
    const bool finished = testsupport::pumpUntil([&] { return running == 0; }, 120000);
    first.join();
    second.join();
    ASSERT_TRUE(finished);

    ASSERT_TRUE(testsupport::pumpUntil([&] { return bothChannelsEqual(*rig); }, 10000));
    settle(*rig);
    EXPECT_TRUE(bothChannelsEqual(*rig));
    EXPECT_EQ(rig->getSlot(0).isBypassed(0), rig->getSlot(0).isBypassed(1));
    // Knobs are not mirrored: a linked channel 1 plays channel 0's.
    EXPECT_FLOAT_EQ(raw(*rig, slotChannelId(0, "_inputLevel", 0)), 7.5f);
    EXPECT_FLOAT_EQ(raw(*rig, slotChannelId(0, "_inputLevel", 1)), 2.5f);
}

TEST(Reactions, AnUnlinkAtTheSamePointOfAutomationLeavesEachChannelItsOwnBypass)
{
    // One point of host automation, all of it before the message thread's
    // next turn: Stereo on while slot A is linked (so channel 1 is to take
    // channel 0's bypass), then the link off and the two bypasses set apart.
    // The mirror asked for first must not overwrite what the host set last.
    struct Case
    {
        float channel0, channel1;
    };
    const Case cases[] = {{0.0f, 1.0f}, {1.0f, 0.0f}};
    for (const bool hostThread : {false, true})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(juce::String("bypasses ") + juce::String(c.channel0) + " and " + juce::String(c.channel1)
                         + (hostThread ? " on a host thread" : " on the message thread"));
            proctest::Rig rig(256);
            set(*rig, slotId(0, "_channelLink"), 1.0f);
            settle(*rig);

            const auto point = [&] {
                set(*rig, "channelMode", 1.0f);
                set(*rig, slotId(0, "_channelLink"), 0.0f);
                set(*rig, slotChannelId(0, "_bypass", 0), c.channel0);
                set(*rig, slotChannelId(0, "_bypass", 1), c.channel1);
            };
            if (hostThread)
                std::thread(point).join();
            else
                point();

            ASSERT_TRUE(testsupport::pumpUntil([&] { return !rig->isLinkMirrorPending(); }, 10000));
            settle(*rig);
            EXPECT_EQ(raw(*rig, slotChannelId(0, "_bypass", 0)), c.channel0);
            EXPECT_EQ(raw(*rig, slotChannelId(0, "_bypass", 1)), c.channel1);
            EXPECT_EQ(rig->getSlot(0).isBypassed(0), c.channel0 > 0.5f);
            EXPECT_EQ(rig->getSlot(0).isBypassed(1), c.channel1 > 0.5f);
        }
}

TEST(Reactions, AProjectOrPresetTakenWhileTheAudioThreadAutomatesKeepsItsBypasses)
{
    // A mono project (slot A linked, channel 0 on, channel 1 bypassed)
    // restored on a host thread, or loaded as a preset, while the audio
    // thread automates channel 1's bypass of the linked stereo slot it
    // replaces. A mirror asked for before the project came in must not
    // bypass channel 0 after it. The automation's last point, after the
    // project, bypasses channel 1, as the project does.
    slottest::TempFolder folder;
    const auto presetFile = folder["project.korvane"];
    constexpr int trials = 20;
    for (const bool preset : {false, true})
        for (int trial = 0; trial < trials; ++trial)
        {
            SCOPED_TRACE(juce::String(preset ? "preset" : "host state") + ", trial " + juce::String(trial));
            proctest::Rig rig(256);
            set(*rig, "channelMode", 0.0f);
            set(*rig, slotId(0, "_channelLink"), 1.0f);
            set(*rig, slotChannelId(0, "_bypass", 0), 0.0f);
            set(*rig, slotChannelId(0, "_bypass", 1), 1.0f);
            settle(*rig);
            const auto project = saveState(*rig);
            ASSERT_TRUE(rig->savePresetToFile(presetFile));
            linkSlotA(rig);

            std::atomic<int> points {0};
            std::atomic<bool> taken {false};
            std::thread audio([&] {
                auto* bypass = rig->getValueTreeState().getParameter(slotChannelId(0, "_bypass", 1));
                for (int i = 0; !taken; ++i)
                {
                    bypass->setValueNotifyingHost(i % 2 == 0 ? 1.0f : 0.0f);
                    ++points;
                }
                bypass->setValueNotifyingHost(1.0f);
            });

            // The project comes while the automation runs, and the message
            // thread goes on applying mirrors meanwhile.
            EXPECT_TRUE(testsupport::pumpUntil([&] { return points >= 50; }, 10000));
            if (preset)
            {
                EXPECT_TRUE(rig->loadPresetFromFile(presetFile));
                rig.pumping = true;
                for (int block = 0; block < 1000 && rig->isLoadingState(); ++block)
                    rig.run(256, proctest::constant(0.0f, 0.0f));
                EXPECT_FALSE(rig->isLoadingState());
            }
            else
            {
                std::atomic<bool> restored {false};
                std::thread host([&] {
                    restore(*rig, project);
                    restored = true;
                });
                EXPECT_TRUE(testsupport::pumpUntil([&] { return restored.load(); }, 60000));
                host.join();
            }
            taken = true;
            audio.join();

            ASSERT_TRUE(testsupport::pumpUntil([&] { return !rig->isLinkMirrorPending(); }, 10000));
            settle(*rig);
            EXPECT_EQ(raw(*rig, "channelMode"), 0.0f);
            EXPECT_EQ(raw(*rig, slotChannelId(0, "_bypass", 0)), 0.0f);
            EXPECT_EQ(raw(*rig, slotChannelId(0, "_bypass", 1)), 1.0f);
            EXPECT_FALSE(rig->getSlot(0).isBypassed(0));
            EXPECT_TRUE(rig->getSlot(0).isBypassed(1));
        }
}

TEST(Reactions, StereoOnAMonoInputFallsBackToMonoAfterTheLinkCopies)
{
    slottest::TempFolder folder;
    const auto first = slottest::writeGainCapture(folder["first.nam"], 0.5f).getFullPathName();
    proctest::Rig rig(256, 1);
    rig->setPathForSlot(0, first);
    set(*rig, slotId(0, "_channelLink"), 1.0f);
    settle(*rig);

    set(*rig, "channelMode", 1.0f);
    EXPECT_EQ(rig->getStereoFlag(), 0);
    settle(*rig);
    EXPECT_EQ(raw(*rig, "channelMode"), 0.0f);
    EXPECT_EQ(rig->getStereoFlag(), 0);
    EXPECT_EQ(rig->getCurrentPath(1), first);
}

TEST(Reactions, WhileAPresetIsBeingAppliedNothingIsMarkedDirty)
{
    slottest::TempFolder folder;
    const auto file = folder["p.korvane"];
    ASSERT_TRUE(presetXml({{"gate_threshold", -44.0f}}).writeTo(file));
    proctest::Rig rig(256);
    ASSERT_TRUE(rig->loadPresetFromFile(file));
    const int presetSilence = rig->getTransitionController().getSilenceLength();

    set(*rig, "gate_ratio", 0.25f);
    set(*rig, slotChannelId(0, "_bypass", 0), 0.0f);
    EXPECT_FALSE(rig->isDirty());
    // No restart of the preset's transition, except by `quality`.
    EXPECT_EQ(rig->getTransitionController().getSilenceLength(), presetSilence);
    set(*rig, "quality", 1.0f);
    EXPECT_EQ(rig->getTransitionController().getSilenceLength(), static_cast<int>(0.05 * proctest::rate));
    settle(*rig);
    EXPECT_FLOAT_EQ(raw(*rig, "gate_threshold"), -44.0f);
}

TEST(Reactions, OnTheAudioThreadNothingIsAllocatedOrFreed)
{
    slottest::TempFolder folder;
    const auto first = slottest::writeGainCapture(folder["first.nam"], 0.5f).getFullPathName();
    proctest::Rig rig(256);
    for (int index : {0, 2, 5})
        rig->setPathForSlot(index, first);
    set(*rig, "channelMode", 1.0f);
    set(*rig, slotId(1, "_channelLink"), 1.0f);
    settle(*rig);

    // Identifiers as a host hands them over, made before the block starts.
    struct Change
    {
        juce::String id;
        float value;
    };
    const std::vector<Change> changes = {
        {"quality", 0.5f},
        {slotChannelId(1, "_bypass", 0), 0.0f},
        {slotChannelId(1, "_bypass", 1), 1.0f},
        {slotChannelId(2, "_lengthFactor", 1), 120.0f},
        {slotId(1, "_channelLink"), 1.0f},
        {"channelMode", 1.0f},
        {"eq_band_2_gain", 3.0f},
        {"tuner_bypass", 1.0f},
        {"gate_threshold", -30.0f},
        {slotChannelId(3, "_latency", 0), 10.0f},
    };

    // Many rounds before the message thread takes the requests, as
    // automation can do while the message thread is busy. A thread of its
    // own stands for the audio thread.
    std::size_t allocated = 1, released = 1;
    std::thread audio([&] {
        testsupport::AllocationCounter allocations;
        for (int round = 0; round < 50; ++round)
            for (const auto& change : changes)
                rig->parameterChanged(change.id, change.value);
        allocated = allocations.count();
        released = allocations.releases();
    });
    audio.join();
    EXPECT_EQ(allocated, 0u);
    EXPECT_EQ(released, 0u);
}
