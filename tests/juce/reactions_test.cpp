// Parameter reactions: reloads they queue, link copies, force-mono on a mono
// input, the loading flag, and no allocation on the host's audio thread.
#include <functional>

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
    // automation can do while the message thread is busy.
    testsupport::AllocationCounter allocations;
    for (int round = 0; round < 50; ++round)
        for (const auto& change : changes)
            rig->parameterChanged(change.id, change.value);
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_EQ(allocations.releases(), 0u);
}
