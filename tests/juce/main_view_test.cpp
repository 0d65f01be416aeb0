// The main view: its module table and layout, the reactions to parameters set
// on any thread, the module order, the tooltip bar and the slot files.
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "juce/editor_test_support.h"
#include "juce/slot_test_support.h"
#include "support/alloc_counter.h"
#include "ui/panels/MasterLevelComponent.h"
#include "ui/panels/NamComponent.h"
#include "ui/panels/NoiseGateComponent.h"
#include "ui/panels/ParametricEQEditorComponent.h"
#include "ui/panels/PlaceholderPanels.h"
#include "ui/panels/TunerComponent.h"
#include "ui/shell/MainViewRules.h"

using editortest::openEditor;
using MainView::Reaction;

namespace
{
// Whether a page runs its timers, for every kind of page the view holds.
bool isRunning(ModulePage* page)
{
    // Tried in this order. A slot page counts as running only when it is both showing and has its
    // timer going; the other kinds rely on showing or visibility alone.
    if (auto* slot = dynamic_cast<NamComponent*>(page))
        return slot->isShowingPage() && slot->isTimerRunning();
    if (auto* placeholder = dynamic_cast<PlaceholderPage*>(page))
        return placeholder->isShowingPage();
    // The equaliser refreshes only while on screen (its own tests show it);
    // this editor is not on the desktop, so only its visibility tells here.
    if (auto* equaliser = dynamic_cast<ParametricEQEditorComponent*>(page))
        return equaliser->isVisible();
    if (auto* gate = dynamic_cast<NoiseGateComponent*>(page))
        return gate->isShowingPage();
    if (auto* tuner = dynamic_cast<TunerComponent*>(page))
        return tuner->isShowingPage();
    // A page type not listed above fails the test and is reported as not running, so adding a new
    // page kind forces this helper to be extended.
    ADD_FAILURE() << "a page of an unknown kind";
    return false;
}
} // namespace

TEST(MainViewRules, ParametersAndTheirReactions)
{
    const struct
    {
        const char* id;
        Reaction reaction;
        // The slot number from the id for a channelLink reaction (nam4 gives 4), and -1 otherwise,
        // including for per-channel bypasses.
        int slot;
    } cases[] = {
        { "eq_bypass", Reaction::buttonStates, -1 },     { "eq_band_0_freq", Reaction::equaliser, -1 },
        { "eq_band_5_bypass", Reaction::equaliser, -1 }, { "eq_band_3_type", Reaction::equaliser, -1 },
        { "gate_bypass", Reaction::buttonStates, -1 },   { "tuner_bypass", Reaction::buttonStates, -1 },
        { "nam0_channelLink", Reaction::channelLink, 0 }, { "nam4_channelLink", Reaction::channelLink, 4 },
        { "channelMode", Reaction::channelMode, -1 },    { "nam2_monoMode", Reaction::monoMode, -1 },
        { "nam1_bypass_ch1", Reaction::buttonStates, -1 }, { "nam4_bypass_ch0", Reaction::buttonStates, -1 },
        { "nam0_mix_ch0", Reaction::none, -1 },          { "masterInputLevel", Reaction::none, -1 },
        { "reference", Reaction::none, -1 },             { "gate_threshold", Reaction::none, -1 },
    };
    for (const auto& c : cases)
    {
        // classifyParameter works from the id string alone; no processor is needed for these
        // cases.
        const auto classified = MainView::classifyParameter(c.id);
        EXPECT_EQ(classified.reaction, c.reaction) << c.id;
        EXPECT_EQ(classified.slot, c.slot) << c.id;
    }
}

TEST(MainViewRules, TheFiftyFourObservedParametersExist)
{
    const auto layout = KorvaneAudioProcessor::createParameterLayout();
    auto processor = editortest::makeProcessor();
    const auto& ids = MainView::observedParameterIds();
    // Putting the ids into a set checks both the count of 54 and that none repeats.
    EXPECT_EQ(std::set<juce::String>(ids.begin(), ids.end()).size(), 54u);
    for (const auto& id : ids)
    {
        EXPECT_NE(processor->getValueTreeState().getParameter(id), nullptr) << id;
        // Every observed id must also map to a reaction other than none, so the list and the
        // classifier agree.
        EXPECT_NE(MainView::classifyParameter(id).reaction, Reaction::none) << id;
    }
    // The order is fixed: tuner_bypass comes first, nam0_bypass_ch0 is fifth (index 4), and
    // eq_band_5_bypass comes last.
    EXPECT_EQ(ids.front(), "tuner_bypass");
    EXPECT_EQ(ids[4], "nam0_bypass_ch0");
    EXPECT_EQ(ids.back(), "eq_band_5_bypass");
}

TEST(MainViewRules, ModuleTable)
{
    const struct
    {
        int module;
        const char* name;
        const char* bypass;
    } cases[] = {
        { 0, "NAM A0", "nam0_bypass_ch0" }, { 3, "NAM B1", "nam1_bypass_ch1" }, { 9, "NAM E1", "nam4_bypass_ch1" },
        { 10, "Tuner", "tuner_bypass" },    { 11, "Gate", "gate_bypass" },      { 12, "Global EQ", "eq_bypass" },
        { 13, "", "" },                     { -1, "", "" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(MainView::moduleName(c.module), c.name);
        EXPECT_EQ(MainView::bypassParameterId(c.module), c.bypass);
    }
    EXPECT_EQ(MainView::moduleTooltip(4),
              "NAM C module. This module can load NAM model files or audio files to use as IR (wav, aif or aiff).");
    // Both channels of a slot share one tooltip; modules 4 and 5 are C0 and C1.
    EXPECT_EQ(MainView::moduleTooltip(5), MainView::moduleTooltip(4));
    EXPECT_EQ(MainView::moduleTooltip(11), "Noise Gate");
}

TEST(MainViewRules, StripGeometry)
{
    // Columns are 178 apart: 302 + 178 = 480, and so on up to 1014.
    const int columnX[] = { 302, 480, 658, 836, 1014 };
    for (int j = 0; j < 5; ++j)
    {
        // A column is 200 high from y 64. Unlinked tiles sit at y 65 and 165, each 98 high. A
        // linked tile is 100 high at y 114, centred because 64 + (200 - 100) / 2 = 114. The
        // 20-pixel insets on each side give 20 + 138 + 20 = 178.
        EXPECT_EQ(MainView::slotColumn(j), juce::Rectangle<int>(columnX[j], 64, 178, 200));
        const auto unlinked = MainView::slotTileBounds(j, false);
        EXPECT_EQ(unlinked.channel0, juce::Rectangle<int>(columnX[j] + 20, 65, 138, 98));
        EXPECT_EQ(unlinked.channel1, juce::Rectangle<int>(columnX[j] + 20, 165, 138, 98));
        const auto linked = MainView::slotTileBounds(j, true);
        EXPECT_EQ(linked.channel0, juce::Rectangle<int>(columnX[j] + 20, 114, 138, 100));
        EXPECT_TRUE(linked.channel1.isEmpty());
    }
    EXPECT_EQ(MainView::fixedTileBounds(10), juce::Rectangle<int>(16, 442, 144, 88));
    EXPECT_EQ(MainView::fixedTileBounds(11), juce::Rectangle<int>(16, 344, 144, 88));
    EXPECT_EQ(MainView::fixedTileBounds(12), juce::Rectangle<int>(1336, 344, 144, 88));
    EXPECT_EQ(MainView::rightEmblemBounds(1500), juce::Rectangle<int>(1310, 80, 140, 80));

    // The reversed letters come back as slot indices with A as 0, so "E,D,C,B,A" gives 4,3,2,1,0.
    const auto order = MainView::orderFromPacked(KorvaneAudioProcessor::parseModuleOrder("E,D,C,B,A"));
    EXPECT_EQ(order, (std::array<int, 5> { 4, 3, 2, 1, 0 }));
}

//==============================================================================
class MainViewTest : public editortest::OpenEditorTest
{
};

TEST_F(MainViewTest, OpensOnSlotA0)
{
    EXPECT_EQ(view().getSelectedModule(), 0);
    for (int module = 0; module < 13; ++module)
    {
        EXPECT_EQ(tile(module).selected, module == 0) << module;
        EXPECT_EQ(view().getPage(module)->isVisible(), module == 0) << module;
        EXPECT_EQ(view().getPage(module)->getBounds(), MainView::pageArea);
        // Slot tiles with no file show no text, while the fixed tiles show their module name.
        EXPECT_EQ(tile(module).getButtonText(), module < 10 ? juce::String() : MainView::moduleName(module))
            << "an empty slot tile shows nothing";
    }
    EXPECT_EQ(view().getTooltipBar().getBounds(), MainView::tooltipBarBounds);
    EXPECT_EQ(view().getChannelModeButton().getBounds(), MainView::channelModeButtonBounds);
    EXPECT_EQ(view().getChannelModeButton().getComponentID(), "popupMenuButton");
    // Slots start linked: one tile per slot, centred in its column.
    EXPECT_EQ(tile(0).getBounds(), juce::Rectangle<int>(322, 114, 138, 100));
    EXPECT_FALSE(tile(1).isVisible());
    EXPECT_EQ(tile(8).getBounds(), juce::Rectangle<int>(1034, 114, 138, 100));

    // A value of 1 is stereo, as the channel-mode button test shows. Unlinking slot E in stereo
    // splits module 8's tile into 8 and 9 in column 4 (1014 + 20 = 1034).
    editortest::setParameter(*processor, "channelMode", 1.0f);
    editortest::setParameter(*processor, "nam4_channelLink", 0.0f);
    editortest::pump();
    EXPECT_EQ(tile(8).getBounds(), juce::Rectangle<int>(1034, 65, 138, 98));
    EXPECT_EQ(tile(9).getBounds(), juce::Rectangle<int>(1034, 165, 138, 98));
    EXPECT_TRUE(tile(9).isVisible());
}

TEST_F(MainViewTest, ATileClickShowsOnlyItsPage)
{
    editortest::setParameter(*processor, "channelMode", 1.0f);
    editortest::setParameter(*processor, "nam3_channelLink", 0.0f);
    editortest::pump();
    // Mixes fixed modules with module 7, slot D's second channel, which can be clicked only
    // because slot D was unlinked in stereo above.
    for (int module : { 11, 7, 12, 10 })
    {
        tile(module).triggerClick();
        editortest::pump();
        EXPECT_EQ(view().getSelectedModule(), module);
        for (int other = 0; other < 13; ++other)
        {
            auto* page = view().getPage(other);
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(page->isVisible(), other == module);
            EXPECT_EQ(isRunning(page), other == module) << "only the shown page runs";
            EXPECT_EQ(tile(other).selected, other == module);
        }
    }

    // 13 is past the last module, so every page ends up hidden and none runs.
    view().showEditorForModule(13);
    for (int module = 0; module < 13; ++module)
    {
        EXPECT_FALSE(view().getPage(module)->isVisible());
        EXPECT_FALSE(isRunning(view().getPage(module)));
    }
}

TEST_F(MainViewTest, FollowsBypassesSetOnAnotherThread)
{
    const struct
    {
        const char* id;
        int module;
    } cases[] = { { "nam2_bypass_ch1", 5 }, { "tuner_bypass", 10 }, { "gate_bypass", 11 }, { "eq_bypass", 12 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        // Read first, so each case flips the bypass whichever way it starts. The change comes from
        // another thread, so pumpUntil waits for the view to catch up.
        const bool wasBypassed = tile(c.module).bypassed;
        editortest::setParameterFromAnotherThread(*processor, c.id, wasBypassed ? 0.0f : 1.0f);
        EXPECT_TRUE(editortest::pumpUntil([&] { return tile(c.module).bypassed != wasBypassed; }));
    }
}

TEST_F(MainViewTest, LinkingASlotSelectsItsFirstChannel)
{
    editortest::setParameter(*processor, "channelMode", 1.0f);
    for (const char* id : { "nam2_channelLink", "nam4_channelLink" })
        editortest::setParameter(*processor, id, 0.0f);
    editortest::pump();
    ASSERT_TRUE(tile(9).isVisible());
    // Module 9 (E1) is selected first, so the jump to module 4 below comes from linking slot C and
    // not from a selection already in that slot.
    tile(9).triggerClick();
    editortest::pump();
    ASSERT_EQ(view().getSelectedModule(), 9);

    // Slot C linked from a host's thread.
    editortest::setParameterFromAnotherThread(*processor, "nam2_channelLink", 1.0f);
    ASSERT_TRUE(editortest::pumpUntil([&] { return view().getSelectedModule() == 4; }));
    EXPECT_TRUE(view().getPage(4)->isVisible());
    EXPECT_FALSE(view().getPage(9)->isVisible());
    EXPECT_FALSE(tile(5).isVisible());
    EXPECT_EQ(tile(4).getBounds(), juce::Rectangle<int>(658 + 20, 114, 138, 100));
    EXPECT_TRUE(tile(4).selected);

    // Unlinking selects it again, and the second tile comes back.
    tile(9).triggerClick();
    editortest::pump();
    editortest::setParameter(*processor, "nam2_channelLink", 0.0f);
    ASSERT_TRUE(editortest::pumpUntil([&] { return view().getSelectedModule() == 4; }));
    EXPECT_TRUE(tile(5).isVisible());
    EXPECT_EQ(tile(5).getBounds(), juce::Rectangle<int>(678, 165, 138, 98));
}

TEST(MainViewRules, MonoShowsEachSlotsChannelZeroOnly)
{
    const struct
    {
        bool stereo, linked;
        bool second;
    } cases[] = { { true, false, true }, { true, true, false }, { false, false, false }, { false, true, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.stereo ? "stereo" : "mono") + (c.linked ? " linked" : " unlinked"));
        // The second channel shows only in stereo when unlinked. Otherwise shownModule maps an odd
        // module to its even partner (5 to 4), and modules outside 0 to 9 pass through unchanged.
        EXPECT_EQ(MainView::showsSecondChannel(c.stereo, c.linked), c.second);
        for (int slot = 0; slot < 5; ++slot)
        {
            EXPECT_EQ(MainView::shownModule(2 * slot, c.stereo, c.linked), 2 * slot);
            EXPECT_EQ(MainView::shownModule(2 * slot + 1, c.stereo, c.linked), c.second ? 2 * slot + 1 : 2 * slot);
        }
        for (int module : { 10, 11, 12, 13, -1 })
            EXPECT_EQ(MainView::shownModule(module, c.stereo, c.linked), module);
    }
}

TEST_F(MainViewTest, MonoShowsChannelZeroOnlyAndStereoBringsBothBack)
{
    const auto link = [this] { return editortest::plainValue(*processor, "nam2_channelLink"); };
    editortest::setParameter(*processor, "channelMode", 1.0f);
    editortest::setParameter(*processor, "nam2_channelLink", 0.0f);
    editortest::pump();
    tile(5).triggerClick();
    editortest::pump();
    ASSERT_EQ(view().getSelectedModule(), 5);
    ASSERT_TRUE(tile(5).isVisible());

    // Mono from a host's thread: slot C shows channel 0 alone, as if linked,
    // and its page takes over from channel 1's; the link stays off.
    editortest::setParameterFromAnotherThread(*processor, "channelMode", 0.0f);
    // Going to mono moves the selection from 5 to 4 and hides every odd tile, while the slot's
    // link parameter stays at 0.
    ASSERT_TRUE(editortest::pumpUntil([&] { return ! tile(5).isVisible(); }));
    EXPECT_EQ(view().getSelectedModule(), 4);
    EXPECT_TRUE(view().getPage(4)->isVisible());
    EXPECT_FALSE(view().getPage(5)->isVisible());
    EXPECT_TRUE(tile(4).selected);
    EXPECT_EQ(tile(4).getBounds(), juce::Rectangle<int>(678, 114, 138, 100));
    EXPECT_EQ(link(), 0.0f);
    for (int module = 1; module < 10; module += 2)
        EXPECT_FALSE(tile(module).isVisible()) << module;

    // Channel 1 cannot be chosen in mono.
    tile(5).triggerClick();
    editortest::pump();
    EXPECT_EQ(view().getSelectedModule(), 4);
    EXPECT_FALSE(view().getPage(5)->isVisible());

    // Stereo: both tiles come back as they were.
    editortest::setParameter(*processor, "channelMode", 1.0f);
    editortest::pump();
    EXPECT_TRUE(tile(5).isVisible());
    // Back in stereo, slot C returns to its unlinked positions at y 65 and 165, because its link
    // was never changed.
    EXPECT_EQ(tile(4).getBounds(), juce::Rectangle<int>(678, 65, 138, 98));
    EXPECT_EQ(tile(5).getBounds(), juce::Rectangle<int>(678, 165, 138, 98));
    EXPECT_FALSE(tile(1).isVisible()) << "slot A is still linked";
    EXPECT_EQ(link(), 0.0f);
    tile(5).triggerClick();
    editortest::pump();
    EXPECT_EQ(view().getSelectedModule(), 5);
}

TEST_F(MainViewTest, ChannelModeButtonFollowsTheParameter)
{
    editortest::setParameterFromAnotherThread(*processor, "channelMode", 1.0f);
    // One change made from another thread and one made on the message thread, each reaching the
    // button text.
    EXPECT_TRUE(editortest::pumpUntil([&] { return view().getChannelModeButton().getButtonText() == "Stereo"; }));
    editortest::setParameter(*processor, "channelMode", 0.0f);
    EXPECT_TRUE(editortest::pumpUntil([&] { return view().getChannelModeButton().getButtonText() == "Mono"; }));
    EXPECT_TRUE(view().getChannelModeButton().isEnabled());
}

TEST_F(MainViewTest, ChannelModeMenu)
{
    editortest::setParameter(*processor, "channelMode", 0.0f);
    auto menu = view().createChannelModeMenu();
    std::vector<std::pair<juce::String, bool>> items;
    // The menu is read back item by item; with channelMode at 0, Mono is ticked.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        items.emplace_back(it.getItem().text, it.getItem().isTicked);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], std::make_pair(juce::String("Mono"), true));
    EXPECT_EQ(items[1], std::make_pair(juce::String("Stereo"), false));

    // Opened and dismissed: nothing changes.
    view().getChannelModeButton().onClick();
    // True only if a menu was open, which shows that onClick opened one.
    ASSERT_TRUE(juce::PopupMenu::dismissAllActiveMenus());
    editortest::pump(); // the menu's callback, with nothing chosen
    EXPECT_EQ(editortest::plainValue(*processor, "channelMode"), 0.0f);

    // Choice 2 sets stereo. Choice 0, which a popup menu returns when nothing is chosen, and
    // choice 3, which is not an item, both leave the value as it is.
    view().applyChannelModeChoice(2);
    EXPECT_EQ(editortest::plainValue(*processor, "channelMode"), 1.0f);
    view().applyChannelModeChoice(0);
    view().applyChannelModeChoice(3);
    EXPECT_EQ(editortest::plainValue(*processor, "channelMode"), 1.0f);
}

TEST_F(MainViewTest, FollowsTheModuleOrder)
{
    processor->setNamOrder(juce::StringArray { "E", "D", "C", "B", "A" });
    ASSERT_TRUE(editortest::pumpUntil([&] { return view().getCommittedOrder()[0] == 4; }));
    EXPECT_EQ(view().getCommittedOrder(), (std::array<int, 5> { 4, 3, 2, 1, 0 }));
    // After the reversal, module 8 (E0) takes the first column and module 0 (A0) the last.
    EXPECT_EQ(tile(8).getBounds(), juce::Rectangle<int>(322, 114, 138, 100));
    EXPECT_EQ(tile(0).getBounds(), juce::Rectangle<int>(1034, 114, 138, 100));

    // A state from a host's thread with a damaged order shows the order the audio runs.
    const auto state = processor->getValueTreeState().copyState();
    auto damaged = state.createCopy();
    // A duplicate and an unknown letter. The view falls back to 0 to 4 rather than showing
    // anything built from the damaged text.
    damaged.setProperty("namOrder", "B,B,x", nullptr);
    std::thread host([&] { processor->getValueTreeState().replaceState(damaged); });
    // Joined before pumping, so the replaced state is complete when the view's tick runs.
    host.join();
    ASSERT_TRUE(editortest::pumpUntil([&] { return view().getCommittedOrder()[0] == 0; }));
    EXPECT_EQ(view().getCommittedOrder(), (std::array<int, 5> { 0, 1, 2, 3, 4 }));
}

TEST_F(MainViewTest, ListenerCallbacksOffTheMessageThreadAllocateNothing)
{
    // Starts at 1, so the check fails if the thread never gets to store its count.
    std::size_t allocations = 1;
    const juce::String unobserved("nam3_mix_ch1");
    const juce::Identifier order("namOrder");
    // A juce::ValueTree handle to the processor's state, used only as the argument the listener
    // callbacks expect.
    auto state = processor->getValueTreeState().state;
    std::thread audio([&] {
        testsupport::AllocationCounter counter;
        for (const auto& id : MainView::observedParameterIds())
            view().parameterChanged(id, 1.0f);
        view().parameterChanged(unobserved, 0.5f);
        view().valueTreePropertyChanged(state, order);
        view().valueTreeRedirected(state);
        allocations = counter.count();
    });
    audio.join();
    EXPECT_EQ(allocations, 0u);
    // What the flags ask for, as the view's next tick does it.
    view().applyPendingChanges();
}

TEST_F(MainViewTest, TooltipBar)
{
    auto& bar = view().getTooltipBar();
    // The tile's own tooltip is passed through its callback, which puts the text on the bar.
    tile(4).tooltipCallback(tile(4).getTooltip());
    EXPECT_EQ(bar.getText(), MainView::moduleTooltip(4));

    // Hiding the bar does not stop text from being set, so it shows the latest text when shown
    // again.
    view().showTooltips(false);
    EXPECT_FALSE(bar.isVisible());
    view().setTooltipText("Input level control.");
    EXPECT_EQ(bar.getText(), "Input level control.") << "hovering still sets the text";
    view().showTooltips(true);
    EXPECT_TRUE(bar.isVisible());
    EXPECT_EQ(bar.getText(), "Input level control.");

    // Hovering the channel-mode button, then leaving it.
    auto& button = view().getChannelModeButton();
    view().mouseEnter(editortest::mouseEventFor(button, button));
    EXPECT_EQ(bar.getText(), MainView::channelModeTooltip);
    view().mouseExit(editortest::mouseEventFor(button, button));
    // Leaving the button clears the bar rather than restoring the earlier text.
    EXPECT_EQ(bar.getText(), "");

    // A tile sends its tooltip on entering and clears the bar on leaving;
    // its clear button has its own.
    tile(12).mouseEnter(editortest::mouseEventFor(tile(12), tile(12)));
    EXPECT_EQ(bar.getText(), "Global EQ");
    tile(12).mouseExit(editortest::mouseEventFor(tile(12), tile(12)));
    EXPECT_EQ(bar.getText(), "");
    tile(2).mouseEnter(editortest::mouseEventFor(tile(2).clearButton, tile(2).clearButton));
    EXPECT_EQ(bar.getText(), "Clear model");
}

TEST_F(MainViewTest, SlotFilesReachTilesAndPages)
{
    slottest::TempFolder folder;
    const auto capture = slottest::writeGainCapture(folder["Clean Amp.nam"], 0.5f);
    // The slot index here is the module number, so the file reaches tile 3 (B1). The tile shows
    // the file name without its extension.
    processor->setPathForSlot(3, capture.getFullPathName());

    // The next tick sees the new path.
    ASSERT_TRUE(editortest::pumpUntil([&] { return tile(3).getButtonText() == "Clean Amp"; }));
    EXPECT_EQ(view().getPage(3)->getCurrentFile(), capture);
    EXPECT_TRUE(tile(3).clearButton.isVisible());
    for (int module : { 0, 2, 10, 11, 12 })
        EXPECT_FALSE(tile(module).clearButton.isVisible()) << module;
    EXPECT_TRUE(tile(3).bypassSwitch.isVisible());

    // The file vanishes: the next refresh hides the clear button.
    ASSERT_TRUE(capture.deleteFile());
    // The clear button depends on the file existing on disk, not only on a path being set.
    view().updateButtonStates();
    EXPECT_FALSE(tile(3).clearButton.isVisible());
}

TEST_F(MainViewTest, ClearButtonEmptiesTheSlotChannel)
{
    slottest::TempFolder folder;
    const auto capture = slottest::writeGainCapture(folder["Lead.nam"], 0.5f);
    processor->setPathForSlot(6, capture.getFullPathName());
    ASSERT_TRUE(editortest::pumpUntil([&] { return tile(6).clearButton.isVisible(); }));

    tile(6).clearButton.triggerClick();
    // The queued change is applied behind a fade; with no audio running the
    // transition's own timer moves it on.
    EXPECT_TRUE(editortest::pumpUntil([&] { return processor->getPathForSlot(6).isEmpty(); }, 20000));
    EXPECT_TRUE(editortest::pumpUntil([&] { return ! tile(6).clearButton.isVisible(); }));
    EXPECT_EQ(tile(6).getButtonText(), "");
}

TEST_F(MainViewTest, BypassSwitchTogglesInsideAGesture)
{
    auto* parameter = processor->getValueTreeState().getParameter("gate_bypass");
    struct Gestures : juce::AudioProcessorParameter::Listener
    {
        int begins = 0, ends = 0;
        void parameterValueChanged(int, float) override {}
        void parameterGestureChanged(int, bool starting) override { ++(starting ? begins : ends); }
    } gestures;
    parameter->addListener(&gestures);
    const float before = parameter->getValue();

    tile(11).bypassSwitch.triggerClick();
    editortest::pump();
    EXPECT_NE(parameter->getValue(), before);
    tile(11).bypassSwitch.triggerClick();
    editortest::pump();
    EXPECT_EQ(parameter->getValue(), before);
    EXPECT_EQ(gestures.begins, 2);
    EXPECT_EQ(gestures.ends, 2);
    // Removed before the listener goes out of scope at the end of the test.
    parameter->removeListener(&gestures);
}

TEST(MainViewMono, SingleInputChannelForcesMonoAndLocksTheButton)
{
    // One input channel. Stereo is set before the editor opens, and opening it forces mono and
    // disables the button.
    auto processor = editortest::makeProcessor(1);
    editortest::setParameter(*processor, "channelMode", 1.0f);
    {
        auto editor = openEditor(*processor);
        EXPECT_EQ(editortest::plainValue(*processor, "channelMode"), 0.0f);
        EXPECT_FALSE(editor->getMainView().getChannelModeButton().isEnabled());
        editortest::pump();
        EXPECT_EQ(editor->getMainView().getChannelModeButton().getButtonText(), "Mono");
    }
    // Delivers messages left from the editor's destruction while the processor still exists.
    editortest::pump();
}

TEST_F(MainViewTest, MasterMetersFollowTheProcessor)
{
    auto* input = dynamic_cast<MasterLevelComponent*>(view().findChildWithID("masterInputPanel"));
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->getBounds(), MainView::inputPanelBounds);

    editortest::setParameter(*processor, "channelMode", 1.0f);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    // Twenty blocks of 512 samples, each with one impulse per channel (0.5 and 0.25), enough to
    // lift the input meter above -60.
    for (int i = 0; i < 20; ++i)
    {
        buffer.clear();
        buffer.setSample(0, 10, 0.5f);
        buffer.setSample(1, 10, 0.25f);
        processor->processBlock(buffer, midi);
    }
    ASSERT_TRUE(editortest::pumpUntil([&] { return input->getMeter(0).level > -60.0f; }));
    // Within 3 of the processor's own level for input channel 0, since the meter and the processor
    // read the level at different moments.
    EXPECT_NEAR(input->getMeter(0).level, processor->getInLevel(0, 0), 3.0f);
    EXPECT_TRUE(input->getMeter(1).isVisible());
    EXPECT_EQ(input->getMeter(0).getBounds(), juce::Rectangle<int>(40, 64, 24, 200));

    editortest::setParameter(*processor, "channelMode", 0.0f);
    ASSERT_TRUE(editortest::pumpUntil([&] { return ! input->getMeter(1).isVisible(); }));
    // In mono the second meter hides and the first moves from x 40 to 60.
    EXPECT_EQ(input->getMeter(0).getBounds(), juce::Rectangle<int>(60, 64, 24, 200));
}

TEST_F(MainViewTest, FirstTickShowsFilesLoadedBeforeOpening)
{
    slottest::TempFolder folder;
    const auto capture = slottest::writeGainCapture(folder["Crunch.nam"], 0.5f);
    editor.reset();
    processor->setPathForSlot(8, capture.getFullPathName());
    editor = openEditor(*processor);
    // Checked before any pump, so the first tick after opening must already show the file set
    // while no editor existed.
    EXPECT_EQ(tile(8).getButtonText(), "Crunch") << "the tile shows the file at once";
    EXPECT_TRUE(editortest::pumpUntil([&] { return tile(8).clearButton.isVisible(); }));
    EXPECT_EQ(view().getPage(8)->getCurrentFile(), capture);
}

TEST_F(MainViewTest, TunerTileFollowsThePitch)
{
    auto& tuner = tile(MainView::tunerModule);
    // 2^(0.1/12) is a tenth of a semitone above 440, which is 10 cents.
    processor->getTuner().frequency.store(440.0f * std::pow(2.0f, 0.1f / 12.0f)); // A4 + 10 cents
    ASSERT_TRUE(editortest::pumpUntil([&] { return tuner.tunerNote == "A4"; }));
    EXPECT_TRUE(editortest::pumpUntil([&] { return std::abs(tuner.tunerCents - 10.0f) < 0.5f; }));

    // The pitch goes: the note shows "-" and the cents decay towards 0.
    processor->getTuner().frequency.store(0.0f);
    ASSERT_TRUE(editortest::pumpUntil([&] { return tuner.tunerNote == "-"; }));
    // A frequency of 0 gives "-" at once, while the cents fall below 1 only gradually, hence the
    // longer wait.
    EXPECT_TRUE(editortest::pumpUntil([&] { return std::abs(tuner.tunerCents) < 1.0f; }, 20000));
}
