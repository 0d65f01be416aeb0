// The master level panels: layout and scale by tables, then the panels on a
// real processor.
#include <gtest/gtest.h>

#include "juce/editor_test_support.h"
#include "juce/panel_test_support.h"
#include "ui/look/Theme.h"
#include "ui/panels/MasterLevelComponent.h"
#include "ui/panels/MasterLevelRules.h"

// Checks the master level panels in two stages. First it checks the pure rules in MasterLevel:
// meter bounds, tooltip text, the stereo test, the outline inset and the dB scale marks. Then a
// fixture builds an input panel and an output panel on a real processor. Those tests drive the
// knob, hover tooltips, channel-mode changes and metering through that processor.
TEST(MasterLevelRules, LayoutAndScale)
{
    EXPECT_EQ(MasterLevel::leftMeterBounds(true), juce::Rectangle<int>(40, 64, 24, 200));
    // A mono meter sits 20 pixels further right than the stereo left meter (60 against 40), with
    // the same size.
    EXPECT_EQ(MasterLevel::leftMeterBounds(false), juce::Rectangle<int>(60, 64, 24, 200));
    EXPECT_EQ(MasterLevel::knobTooltip("Input"), "Input level control.");
    EXPECT_TRUE(MasterLevel::isStereo(1.0f));
    // A channel mode of 0.5 already counts as stereo; only 0 is mono here.
    EXPECT_TRUE(MasterLevel::isStereo(0.5f));
    EXPECT_FALSE(MasterLevel::isStereo(0.0f));
    // The outline is inset by 2 on every side (144 - 4 = 140, 408 - 4 = 404); a 3 x 1 panel clamps
    // to zero size instead of going negative.
    EXPECT_EQ(MasterLevel::outlineBounds(144, 408), juce::Rectangle<float>(2.0f, 2.0f, 140.0f, 404.0f));
    EXPECT_EQ(MasterLevel::outlineBounds(3, 1), juce::Rectangle<float>(2.0f, 2.0f, 0.0f, 0.0f));

    // Stereo: boxes 48 wide from x -12; 0, -12 and -60 at y 60, 98 and 250.
    const auto stereo = MasterLevel::scaleMarks(MasterLevel::leftMeterBounds(true));
    // Marks run every 12 dB from 0 to -60, and each step is 38 pixels lower.
    const int values[] = { 0, -12, -24, -36, -48, -60 };
    const int tops[] = { 60, 98, 136, 174, 212, 250 };
    for (size_t k = 0; k < 6; ++k)
    {
        EXPECT_EQ(stereo[k].value, values[k]);
        EXPECT_EQ(stereo[k].box, juce::Rectangle<int>(-12, tops[k], 48, 13)) << k;
    }
    // Mono: the column moves with the meter to x 7.
    const auto mono = MasterLevel::scaleMarks(MasterLevel::leftMeterBounds(false));
    EXPECT_EQ(mono[0].box, juce::Rectangle<int>(7, 60, 48, 13));
    EXPECT_EQ(mono[5].box, juce::Rectangle<int>(7, 250, 48, 13));

    // A meter too short for its scale piles the numbers at its top.
    const auto flat = MasterLevel::scaleMarks({ 10, 20, 4, 3 });
    EXPECT_EQ(flat[0].box, flat[5].box);
    EXPECT_EQ(flat[0].box.getWidth(), 8);
}

class MasterLevelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // channelMode is set to 1 before the panels exist, so both start stereo.
        processor = editortest::makeProcessor();
        editortest::setParameter(*processor, "channelMode", 1.0f);
        auto& tree = processor->getValueTreeState();
        // Both panels share this callback, so tooltips keeps every text either one reports, in
        // order.
        auto tooltip = [this](const juce::String& text) { tooltips.add(text); };
        input = std::make_unique<MasterLevelComponent>(0, 0, "masterInputLevel", "Input", tree, *processor, tooltip);
        output = std::make_unique<MasterLevelComponent>(1, 0, "masterOutputLevel", "Output", tree, *processor, tooltip);
        for (auto* panel : { input.get(), output.get() })
            panel->setBounds(0, 0, 144, 408);
    }
    void TearDown() override
    {
        // The panels are given the processor and its tree, so they are released first. The pump
        // then delivers anything they left posted before the processor goes.
        input.reset();
        output.reset();
        editortest::pump();
        processor.reset();
    }

    std::unique_ptr<KorvaneAudioProcessor> processor;
    std::unique_ptr<MasterLevelComponent> input, output;
    juce::StringArray tooltips;
};

TEST_F(MasterLevelTest, KnobEditsTheMasterGainInOneGesture)
{
    auto& knob = input->getKnob();
    EXPECT_EQ(knob.getComponentID(), "masterLevel");
    EXPECT_EQ(knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ(knob.getTextBoxWidth(), 78);
    // Both panels name their knob "masterLevel", whatever parameter it drives.
    EXPECT_EQ(knob.getBounds(), juce::Rectangle<int>(8, 252, 128, 122));
    EXPECT_EQ(knob.getTooltip(), "Input level control.");
    EXPECT_EQ(output->getKnob().getTooltip(), "Output level control.");
    EXPECT_EQ(input->getCaption().getText(), "Input");
    EXPECT_EQ(input->getCaption().getBounds(), juce::Rectangle<int>(28, 16, 88, 26));
    EXPECT_EQ(input->getCaption().getFont().getHeight(), getThemeFontHeight(ModuleLabel));
    EXPECT_EQ(knob.getTextFromValue(knob.getValue()), "0.00 dB");

    for (const char* id : { "masterInputLevel", "masterOutputLevel" })
    {
        SCOPED_TRACE(id);
        auto& k = juce::String(id) == "masterInputLevel" ? input->getKnob() : output->getKnob();
        paneltest::GestureLog log(*processor, id);
        // One negative wheel step must lower the parameter below 0 dB and be logged as a single
        // gesture.
        paneltest::wheel(k, -0.5f);
        EXPECT_LT(editortest::plainValue(*processor, id), 0.0f);
        EXPECT_TRUE(log.isOneGesture()) << log.describe();
    }

    // Hovering the knob, and its value box, then leaving.
    input->mouseEnter(editortest::mouseEventFor(knob, knob));
    EXPECT_EQ(tooltips.strings.getLast(), "Input level control.");
    auto* valueBox = knob.getChildComponent(0);
    ASSERT_NE(valueBox, nullptr);
    input->mouseEnter(editortest::mouseEventFor(*valueBox, *valueBox));
    // Entering the knob's value box reports an empty tooltip, and so does leaving the knob.
    EXPECT_EQ(tooltips.strings.getLast(), "");
    input->mouseEnter(editortest::mouseEventFor(knob, knob));
    input->mouseExit(editortest::mouseEventFor(knob, knob));
    EXPECT_EQ(tooltips.strings.getLast(), "");
}

TEST_F(MasterLevelTest, ChannelModeFromAnyThreadSetsTheMeters)
{
    EXPECT_TRUE(input->isStereo());
    EXPECT_EQ(input->getMeter(0).getBounds(), juce::Rectangle<int>(40, 64, 24, 200));
    EXPECT_EQ(input->getMeter(1).getBounds(), juce::Rectangle<int>(80, 64, 24, 200));
    EXPECT_TRUE(input->getMeter(1).isVisible());

    // From a host's thread: the next tick applies it.
    editortest::setParameterFromAnotherThread(*processor, "channelMode", 0.0f);
    // A change from another thread shows only after a timer tick, so the test pumps until the
    // meter hides. It does not assert at once.
    ASSERT_TRUE(editortest::pumpUntil([&] { return ! output->getMeter(1).isVisible(); }));
    EXPECT_FALSE(output->isStereo());
    // In mono the left meter moves to the mono position, x 60.
    EXPECT_EQ(output->getMeter(0).getBounds(), juce::Rectangle<int>(60, 64, 24, 200));
    ASSERT_TRUE(editortest::pumpUntil([&] { return ! input->getMeter(1).isVisible(); }));

    editortest::setParameter(*processor, "channelMode", 1.0f);
    // Set on the message thread, one pump is enough to apply it.
    editortest::pump();
    EXPECT_TRUE(input->getMeter(1).isVisible());
    EXPECT_EQ(input->getMeter(0).getX(), 40);
}

TEST_F(MasterLevelTest, PanelsFollowTheirOwnMeters)
{
    editortest::setParameter(*processor, "masterOutputLevel", -12.0f);
    paneltest::Player player(*processor);
    // Played well past the level ramps, then one tick of each panel.
    player.play(20, -6.0f, -18.0f);
    // Calling the timers directly takes exactly one meter reading from each panel after playback.
    input->timerCallback();
    output->timerCallback();
    EXPECT_NEAR(input->getMeter(0).level, -6.0f, 1.0f);
    EXPECT_NEAR(input->getMeter(1).level, -18.0f, 1.0f);
    // The output meters read the played levels minus the 12 dB output gain: -6 becomes -18 and -18
    // becomes -30.
    EXPECT_NEAR(output->getMeter(0).level, -18.0f, 1.0f);
    EXPECT_NEAR(output->getMeter(1).level, -30.0f, 1.0f);
}
