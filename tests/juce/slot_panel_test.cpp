// The slot channel's page: its rules by tables, then the page itself driven
// through its controls on a real processor.
#include <array>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "juce/editor_test_support.h"
#include "juce/panel_test_support.h"
#include "juce/slot_test_support.h"
#include "juce/state_test_support.h"
#include "support/alloc_counter.h"
#include "ui/panels/NamComponent.h"
#include "ui/panels/SlotPanelRules.h"

using paneltest::GestureLog;
using SlotPanel::AdvancedItem;

// Each row gives the five channel flags and the seven enable states `enabledControls` must return
// for them. Any bypassed row turns every control off, whatever the other flags are. Among live
// rows, only linking (pan off), mono (mono/link and pan off), the tone bypass (tone off) and the
// file type (latency for a capture, length and IR mode for an impulse response) change anything.
TEST(SlotPanelRules, EnablingFollowsTheChannelState)
{
    using SlotPanel::Enabled;
    const struct
    {
        bool bypassed, eqBypassed, stereo, linked, isNam;
        Enabled expected; // levels, tone, mix/phase/delay, mono/link, pan, latency, length/IR mode
    } cases[] = {
        { false, false, true, false, true, { true, true, true, true, true, true, false } },
        { false, false, true, true, true, { true, true, true, true, false, true, false } },
        { false, false, false, false, true, { true, true, true, false, false, true, false } },
        { false, true, true, false, true, { true, false, true, true, true, true, false } },
        { false, false, true, false, false, { true, true, true, true, true, false, true } },
        { true, false, true, false, true, { false, false, false, false, false, false, false } },
        { true, true, false, true, false, { false, false, false, false, false, false, false } },
    };
    // The trace prints the five flags as one run of 0s and 1s, so a failing row can be found in
    // the table.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.bypassed << c.eqBypassed << c.stereo << c.linked << c.isNam);
        EXPECT_EQ(SlotPanel::enabledControls(c.bypassed, c.eqBypassed, c.stereo, c.linked, c.isNam), c.expected);
    }
}

// `show` false gives a default `AdvancedVisibility`, with every item hidden. When shown, the mono
// switch appears only in linked stereo, and the link switch in any stereo. Pan appears only in
// unlinked stereo with mono mode off. Latency belongs to a capture, while IR mode and length
// belong to an impulse response.
TEST(SlotPanelRules, AdvancedColumnFollowsModeLinkAndMono)
{
    using SlotPanel::AdvancedVisibility;
    const struct
    {
        bool show, stereo, linked, monoMode, isNam;
        AdvancedVisibility expected; // mix, phase, delay, latency, IR mode, length, mono, link, pan
    } cases[] = {
        { false, true, false, false, true, {} },
        { true, true, true, false, true, { true, true, true, true, false, false, true, true, false } },
        { true, true, false, false, true, { true, true, true, true, false, false, false, true, true } },
        { true, true, false, true, true, { true, true, true, true, false, false, false, true, false } },
        { true, false, true, false, true, { true, true, true, true, false, false, false, false, false } },
        { true, false, false, false, false, { true, true, true, false, true, true, false, false, false } },
        { true, true, true, true, false, { true, true, true, false, true, true, true, true, false } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.show << c.stereo << c.linked << c.monoMode << c.isNam);
        EXPECT_EQ(SlotPanel::advancedVisibility(c.show, c.stereo, c.linked, c.monoMode, c.isNam), c.expected);
    }

    // The link switch: live in stereo, column shown, slot not forced to mono.
    const auto live = SlotPanel::enabledControls(false, false, true, true, true);
    const auto bypassed = SlotPanel::enabledControls(true, false, true, true, true);
    const auto mono = SlotPanel::enabledControls(false, false, false, true, true);
    // The second argument is whether the column is shown and the third is mono mode, matching the
    // tests' own note. The switch is live only when the slot is enabled, in stereo, with the
    // column shown and mono mode off.
    EXPECT_TRUE(SlotPanel::linkEnabled(live, true, false));
    EXPECT_FALSE(SlotPanel::linkEnabled(live, true, true));
    EXPECT_FALSE(SlotPanel::linkEnabled(live, false, false));
    EXPECT_FALSE(SlotPanel::linkEnabled(bypassed, true, false));
    EXPECT_FALSE(SlotPanel::linkEnabled(mono, true, false));
}

// In linked stereo a page shows all four meters for either channel. In unlinked stereo channel 0
// shows only the left pair and channel 1 only the right pair. In mono either channel shows only
// the left pair.
TEST(SlotPanelRules, MetersAndTheirLevels)
{
    using SlotPanel::MeterVisibility;
    const struct
    {
        bool stereo, linked;
        int channel;
        MeterVisibility expected; // input left, input right, output left, output right
    } cases[] = {
        { true, true, 0, { true, true, true, true } },    { true, true, 1, { true, true, true, true } },
        { true, false, 0, { true, false, true, false } }, { true, false, 1, { false, true, false, true } },
        { false, true, 0, { true, false, true, false } }, { false, false, 1, { true, false, true, false } },
    };
    // This loop uses a streamed message rather than SCOPED_TRACE, since each check is a single
    // statement.
    for (const auto& c : cases)
        EXPECT_EQ(SlotPanel::meterVisibility(c.stereo, c.linked, c.channel), c.expected)
            << c.stereo << c.linked << c.channel;

    // The four levels follow the order input left, input right, output left, output right, as the
    // field reads below confirm.
    const SlotPanel::MeterLevels levels { -12.0f, -18.0f, -6.0f, -9.0f };
    const auto live = SlotPanel::meterLevels(false, levels);
    EXPECT_EQ(live.inputRight, -18.0f);
    EXPECT_EQ(live.outputLeft, -6.0f);
    // A bypassed slot replaces every level with -100, whatever was measured. The meter test
    // further down expects the same floor.
    const auto bypassed = SlotPanel::meterLevels(true, levels);
    for (float level : { bypassed.inputLeft, bypassed.inputRight, bypassed.outputLeft, bypassed.outputRight })
        EXPECT_EQ(level, -100.0f);
}

// The extension match ignores case, so ".NAM" and ".AiFf" count. An extension that is neither a
// capture nor an audio file, including an empty one, gives no answer, and the caller keeps its
// current mode.
TEST(SlotPanelRules, ExtensionDecidesTheMode)
{
    const struct
    {
        const char* extension;
        std::optional<bool> isNam;
    } cases[] = {
        { ".nam", true },   { ".NAM", true },   { ".wav", false },        { ".WAV", false },
        { ".aif", false },  { ".aiff", false }, { ".AiFf", false },       { ".txt", std::nullopt },
        { "", std::nullopt }, { ".flac", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SlotPanel::isNamForExtension(c.extension), c.isNam) << c.extension;

    // `initialBandCaption` numbers a band from the given index. The default labels name only the
    // first three bands and hide the other three.
    EXPECT_EQ(SlotPanel::initialBandCaption(3), "Band 3");
    const SlotPanel::ControlLabels defaults;
    EXPECT_EQ(defaults.bandCaption[2], "Treble");
    EXPECT_EQ(defaults.bandCaption[5], "-");
    EXPECT_TRUE(defaults.bandVisible[2]);
    EXPECT_FALSE(defaults.bandVisible[3]);
}

// The table shows the row start falling by 65, half a 130-pixel knob, per visible knob, so the row
// stays centred. For example, three knobs start at 561 - 3 × 65 = 366.
TEST(SlotPanelRules, ToneRowIsCentredBetweenTheLevelKnobs)
{
    const struct
    {
        int visible, start;
    } rows[] = { { 0, 561 }, { 1, 496 }, { 2, 431 }, { 3, 366 }, { 4, 301 }, { 5, 236 }, { 6, 171 } };
    // Each row's visible count is in the stream, so a failing count is named.
    for (const auto& r : rows)
        EXPECT_EQ(SlotPanel::toneRowStart(r.visible), r.start) << r.visible;

    // Knobs sit side by side at the row start plus 130 per index. Band 2 of 3 is at 366 + 2 × 130
    // = 626. Label 5 of 6 is at 171 + 5 × 130 = 821, and its label row sits 42 pixels above the
    // knob row.
    EXPECT_EQ(SlotPanel::toneKnobBounds(0, 3), juce::Rectangle<int>(366, 496, 130, 154));
    EXPECT_EQ(SlotPanel::toneKnobBounds(2, 3), juce::Rectangle<int>(626, 496, 130, 154));
    EXPECT_EQ(SlotPanel::toneLabelBounds(5, 6), juce::Rectangle<int>(821, 454, 130, 28));
    // Six knobs end 5 pixels before the output knob.
    EXPECT_EQ(SlotPanel::toneKnobBounds(5, 6).getRight(), SlotPanel::outputKnobBounds.getX() - 5);

    // With the advanced column shown, the browser gives up 210 of its 1144 pixels to it.
    EXPECT_EQ(SlotPanel::browserBounds(true), juce::Rectangle<int>(0, 0, 934, 440));
    EXPECT_EQ(SlotPanel::browserBounds(false), juce::Rectangle<int>(0, 0, 1144, 440));
    // The two bypass buttons are placed relative to the level knobs, so they follow if those knobs
    // move.
    EXPECT_EQ(SlotPanel::moduleBypassBounds.getX(), SlotPanel::inputKnobBounds.getRight() - 15);
    EXPECT_EQ(SlotPanel::moduleBypassBounds.getY(), SlotPanel::inputKnobBounds.getBottom() - 40);
    EXPECT_EQ(SlotPanel::toneBypassBounds.getX(), SlotPanel::outputKnobBounds.getX() - 25);
}

// `advancedColumn` stacks only the items that `advancedVisibility` marks visible, from the top of
// the column. A hidden item gets an empty rectangle, so the positions below it move up.
TEST(SlotPanelRules, AdvancedColumnStacksTheVisibleControls)
{
    // `show` is always true here, so only the four channel flags vary the layout.
    auto column = [](bool stereo, bool linked, bool monoMode, bool isNam) {
        return SlotPanel::advancedColumn(SlotPanel::advancedVisibility(true, stereo, linked, monoMode, isNam));
    };
    // The placed items are indexed by the `AdvancedItem` value, so the helper casts the enum to an
    // index.
    auto at = [](const auto& placed, AdvancedItem item) { return placed[(size_t) item]; };

    // A capture in unlinked stereo: mix, phase, delay, latency, link, pan.
    const auto capture = column(true, false, false, true);
    // A captioned item takes a 23-pixel label followed straight after by its 32-pixel control,
    // here 56 + 23 = 79.
    EXPECT_EQ(at(capture, AdvancedItem::mix).label, juce::Rectangle<int>(969, 56, 132, 23));
    EXPECT_EQ(at(capture, AdvancedItem::mix).control, juce::Rectangle<int>(969, 79, 132, 32));
    // Switches such as phase have no caption, are inset 10 pixels on each side (979, width 112)
    // and start 6 pixels below the control above (79 + 32 + 6 = 117).
    EXPECT_EQ(at(capture, AdvancedItem::phase).control, juce::Rectangle<int>(979, 117, 112, 23));
    EXPECT_TRUE(at(capture, AdvancedItem::phase).label.isEmpty());
    EXPECT_EQ(at(capture, AdvancedItem::delay).control, juce::Rectangle<int>(969, 175, 126, 32));
    EXPECT_EQ(at(capture, AdvancedItem::latency).label, juce::Rectangle<int>(969, 213, 132, 23));
    EXPECT_EQ(at(capture, AdvancedItem::link).control, juce::Rectangle<int>(979, 274, 112, 23));
    EXPECT_EQ(at(capture, AdvancedItem::pan).label, juce::Rectangle<int>(969, 303, 132, 23));
    EXPECT_EQ(at(capture, AdvancedItem::pan).control, juce::Rectangle<int>(969, 326, 132, 32));
    for (auto hidden : { AdvancedItem::irMode, AdvancedItem::length, AdvancedItem::mono })
        EXPECT_TRUE(at(capture, hidden).control.isEmpty());

    // An impulse response in linked stereo: IR mode and length, then mono and link.
    const auto ir = column(true, true, false, false);
    // The IR mode menu is wider than the other controls (949, width 172). In the impulse-response
    // layout it takes the place latency has for a capture.
    EXPECT_EQ(at(ir, AdvancedItem::irMode).control, juce::Rectangle<int>(949, 236, 172, 32));
    EXPECT_EQ(at(ir, AdvancedItem::length).label, juce::Rectangle<int>(969, 274, 132, 23));
    EXPECT_EQ(at(ir, AdvancedItem::mono).control, juce::Rectangle<int>(979, 335, 112, 23));
    EXPECT_EQ(at(ir, AdvancedItem::link).control, juce::Rectangle<int>(979, 370, 112, 23));
    EXPECT_TRUE(at(ir, AdvancedItem::latency).control.isEmpty());
    EXPECT_TRUE(at(ir, AdvancedItem::pan).control.isEmpty());

    // Every arrangement stays inside the advanced area.
    for (int bits = 0; bits < 16; ++bits)
        for (const auto& placed : column(bits & 1, bits & 2, bits & 4, bits & 8))
            EXPECT_TRUE(placed.control.isEmpty() || SlotPanel::advancedArea.contains(placed.control)) << bits;
}

//==============================================================================
class SlotPanelTest : public ::testing::Test
{
protected:
    // Each test gets a fresh processor, so no parameter or setting carries over from another test.
    void SetUp() override { processor = editortest::makeProcessor(); }
    // The pages are built on the processor and its parameter state, so they are destroyed first.
    // The pump then delivers anything they posted before the processor itself is reset.
    void TearDown() override
    {
        panels.clear();
        editortest::pump();
        processor.reset();
    }

    // The module number chooses both the slot (module / 2) and the channel within it (module % 2).
    // The hover callback collects each tooltip into `tooltips`. Pages are kept in `panels`, so
    // references returned earlier stay valid until teardown.
    NamComponent& open(int module)
    {
        const int slot = module / 2;
        panels.push_back(std::make_unique<NamComponent>(slot, module % 2, module, slot + 1,
                                                        processor->getValueTreeState(), *processor,
                                                        [this](const juce::String& text) { tooltips.add(text); }));
        auto& panel = *panels.back();
        // This is the full page size that the layout constants above assume.
        panel.setBounds(0, 0, 1144, 680);
        return panel;
    }

    // Both helpers work in plain parameter units, not normalised ones, as the values the tests
    // pass show (80 samples, -40 %).
    void set(const juce::String& id, float value) { editortest::setParameter(*processor, id, value); }
    float get(const juce::String& id) { return editortest::plainValue(*processor, id); }
    // Lets the processor apply what its reactions queued, then delivers what
    // the pages were posted.
    void settle()
    {
        statetest::settle(*processor);
        editortest::pump();
    }
    // The setting is shared by every page of the instance, so the helper waits until each open
    // page has caught up, then pumps once more for any work those updates posted.
    void showAdvanced(bool show)
    {
        processor->getShowAdvancedControlsValue() = show;
        // A value's listeners hear of it through the message loop.
        EXPECT_TRUE(editortest::pumpUntil([&] {
            for (auto& p : panels)
                if (p != nullptr && p->isAdvancedShown() != show)
                    return false;
            return true;
        }));
        editortest::pump();
    }

    // The pages are declared after the processor, yet `TearDown` clears them explicitly, so the
    // order of member destruction is not relied on.
    std::unique_ptr<KorvaneAudioProcessor> processor;
    std::vector<std::unique_ptr<NamComponent>> panels;
    juce::StringArray tooltips;
};

// Every page control is checked in both directions: a parameter change shows in the control, and a
// move of the control writes the parameter.
TEST_F(SlotPanelTest, ControlsAreBoundToTheirParameters)
{
    // Module 3 is slot 1, channel 1, so its parameter ids carry "nam1" and "ch1".
    auto& panel = open(3); // slot B, channel 1

    struct Case
    {
        juce::Slider* slider;
        const char* id;
        float value;
        const char* text;
    };
    const Case cases[] = {
        { &panel.inputKnob, "nam1_inputLevel_ch1", 6.5f, "6.5" },
        { &panel.outputKnob, "nam1_outputLevel_ch1", 2.0f, "2.0" },
        { &panel.toneKnobs[3], "nam1_band3_ch1", 7.26f, "7.3" },
        { &panel.mixSlider, "nam1_mix_ch1", 42.0f, "42 %" },
        { &panel.delaySlider, "nam1_delay_ch1", 2.5f, "2.5 ms" },
        { &panel.latencySlider, "nam1_latency_ch1", 80.0f, "80 spls" },
        { &panel.lengthSlider, "nam1_lengthFactor_ch1", 150.0f, "150 %" },
        { &panel.panSlider, "nam1_pan_ch1", -40.0f, "-40 %" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        set(c.id, c.value);
        editortest::pump();
        // The tolerance admits small rounding between the parameter and the slider value. The text
        // check then pins the displayed format, such as 7.26 shown as "7.3".
        EXPECT_NEAR(c.slider->getValue(), c.value, 0.006);
        EXPECT_EQ(c.slider->getTextFromValue(c.slider->getValue()), c.text);
        // The page's own moves reach the parameter.
        c.slider->setValue(c.slider->getMinimum(), juce::sendNotificationSync);
        EXPECT_NEAR(get(c.id), c.slider->getMinimum(), 1e-4);
    }

    // The knobs' scales read 0 to 10; the latency bar has 80 samples at its middle.
    for (auto* knob : { &panel.inputKnob, &panel.outputKnob, &panel.toneKnobs[0] })
        for (int k = 0; k <= 10; ++k)
            EXPECT_NEAR(knob->proportionOfLengthToValue(k / 10.0), k, 1e-4);
    // The latency and length bars are skewed so that their midpoints sit at 80 samples and 100 %.
    EXPECT_NEAR(panel.latencySlider.proportionOfLengthToValue(0.5), 80.0, 0.5);
    EXPECT_NEAR(panel.lengthSlider.proportionOfLengthToValue(0.5), 100.0, 0.5);

    // Mono mode and link have no "_ch" suffix, so the whole slot shares them.
    const struct
    {
        juce::Button* button;
        const char* id;
    } switches[] = { { &panel.phaseButton, "nam1_phase_ch1" }, { &panel.monoButton, "nam1_monoMode" },
                     { &panel.linkButton, "nam1_channelLink" }, { &panel.moduleBypassButton, "nam1_bypass_ch1" },
                     { &panel.toneBypassButton, "nam1_bypassEq_ch1" } };
    for (const auto& s : switches)
    {
        SCOPED_TRACE(s.id);
        // Setting on then off tests both directions and leaves every switch off for the checks
        // that follow.
        for (float value : { 1.0f, 0.0f })
        {
            set(s.id, value);
            editortest::pump();
            EXPECT_EQ(s.button->getToggleState(), value > 0.5f);
        }
    }

    // The remaining checks pin the look of the page: slider styles, text boxes, ids, captions,
    // colours and tooltips.
    EXPECT_EQ(panel.inputKnob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ(panel.inputKnob.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_EQ(panel.inputKnob.getTextBoxWidth(), 78);
    EXPECT_EQ(panel.toneKnobs[5].getTextBoxHeight(), 23);
    EXPECT_EQ(panel.mixSlider.getSliderStyle(), juce::Slider::LinearHorizontal);
    EXPECT_EQ(panel.mixSlider.getTextBoxPosition(), juce::Slider::TextBoxLeft);
    EXPECT_EQ(panel.panSlider.getComponentID(), "panSlider");
    EXPECT_EQ(panel.panSlider.getName(), "panSlider");
    EXPECT_EQ(panel.irModeButton.getComponentID(), "popupMenu");
    EXPECT_EQ(panel.irModeButton.getButtonText(), "Low Latency");
    EXPECT_EQ(panel.advancedButton.getComponentID(), "advancedButton");
    EXPECT_EQ(panel.advancedButton.getButtonText(), "A");
    EXPECT_EQ(panel.phaseButton.getButtonText(), juce::String(juce::CharPointer_UTF8("\xc3\x98")));
    EXPECT_EQ(panel.moduleBypassButton.getButtonText(), "NAM");
    EXPECT_EQ(panel.toneBypassButton.getButtonText(), "EQ");
    EXPECT_EQ(panel.moduleBypassButton.findColour(juce::TextButton::buttonOnColourId), juce::Colour(0xff111111));
    EXPECT_EQ(panel.latencyLabel.getText(), "Model Latency");
    EXPECT_EQ(panel.irModeLabel.getText(), "IR Mode");
    EXPECT_EQ(panel.mixLabel.findColour(juce::Label::textColourId), juce::Colour(0xffe3e3e3));
    EXPECT_EQ(panel.inputKnob.getTooltip(), "Input level before processing.");
    EXPECT_EQ(panel.toneKnobs[4].getTooltip(), "This is the gain control for the current filter band.");
    EXPECT_EQ(panel.linkButton.getTooltip(),
              "Links and unlinks Left and Right channels. This control is hidden if global channel mode is mono.");
    EXPECT_EQ(panel.getBrowser().getBounds(), SlotPanel::browserBounds(false));
    EXPECT_EQ(panel.inputLeftMeter.backgroundColour, juce::Colour(0xff2b2b2b));
    EXPECT_EQ(panel.outputRightMeter.scaleColour, juce::Colour(0xff383838));
}

// A `GestureLog` records one parameter's host traffic, and `isOneGesture` requires each change to
// arrive wrapped as a single gesture. This covers drags, wheel moves, clicks, menu choices and the
// browser's load hook.
TEST_F(SlotPanelTest, EveryChangeFromThePageIsOneGesture)
{
    // The page is made live, stereo and unlinked with the column shown, so every control under
    // test is visible.
    auto& panel = open(0);
    set("nam0_bypass_ch0", 0.0f);
    set("channelMode", 1.0f);
    set("nam0_channelLink", 0.0f);
    showAdvanced(true);
    // An empty file selects capture controls, as the file test below also shows, so latency is
    // live and length is not.
    panel.setLastFile({}); // capture controls
    editortest::pump();

    // A drag on a knob, a wheel move on a bar, a drag on the length bar,
    // which reports only on release.
    const struct
    {
        juce::Slider* slider;
        const char* id;
        int action;
    } moves[] = {
        { &panel.inputKnob, "nam0_inputLevel_ch0", 0 },
        { &panel.toneKnobs[1], "nam0_band1_ch0", 1 },
        { &panel.mixSlider, "nam0_mix_ch0", 1 },
        { &panel.lengthSlider, "nam0_lengthFactor_ch0", 0 },
        { &panel.lengthSlider, "nam0_lengthFactor_ch0", 1 },
    };
    for (const auto& m : moves)
    {
        SCOPED_TRACE(testing::Message() << m.id << " action " << m.action);
        // The length bar is disabled for a capture, so this line enables it by hand. Otherwise the
        // drag and wheel would not reach it.
        m.slider->setEnabled(true); // the length bar waits for an impulse response
        GestureLog log(*processor, m.id);
        const float before = get(m.id);
        // Horizontal bars are dragged 60 pixels right and rotary knobs 60 pixels up, so each move
        // changes the value.
        if (m.action == 0)
            paneltest::drag(*m.slider, m.slider->getSliderStyle() == juce::Slider::LinearHorizontal
                                           ? juce::Point<float>(60.0f, 0.0f)
                                           : juce::Point<float>(0.0f, -60.0f));
        else
            paneltest::wheel(*m.slider, -0.5f);
        // This waits rather than checking at once, because the length bar writes its parameter
        // only when the drag is released.
        EXPECT_TRUE(editortest::pumpUntil([&] { return get(m.id) != before && log.isOneGesture(); }))
            << log.describe();
    }

    // Switches: each click is one gesture.
    const struct
    {
        juce::Button* button;
        const char* id;
    } clicks[] = { { &panel.phaseButton, "nam0_phase_ch0" },
                   { &panel.linkButton, "nam0_channelLink" },
                   { &panel.toneBypassButton, "nam0_bypassEq_ch0" },
                   { &panel.moduleBypassButton, "nam0_bypass_ch0" } };
    for (const auto& c : clicks)
    {
        SCOPED_TRACE(c.id);
        GestureLog log(*processor, c.id);
        const float before = get(c.id);
        // Each click toggles its parameter. The last one turns the module bypass back on, which
        // the load-hook block below relies on.
        c.button->triggerClick();
        editortest::pump();
        EXPECT_NE(get(c.id), before);
        EXPECT_TRUE(log.isOneGesture()) << log.describe();
    }

    // A menu choice, and the tree's load hook bringing a bypassed channel back.
    {
        GestureLog log(*processor, "nam0_mode");
        // Menu choices are 1-based: choice 2, "Efficient", writes mode 1.
        panel.applyIrModeChoice(2);
        EXPECT_EQ(get("nam0_mode"), 1.0f);
        EXPECT_TRUE(log.isOneGesture()) << log.describe();
    }
    {
        // The module bypass click above left the channel bypassed.
        ASSERT_EQ(get("nam0_bypass_ch0"), 1.0f);
        GestureLog log(*processor, "nam0_bypass_ch0");
        panel.getBrowser().onBeforeTreeLoad();
        EXPECT_EQ(get("nam0_bypass_ch0"), 0.0f);
        EXPECT_TRUE(log.isOneGesture()) << log.describe();
        // The second call must add no event, so the log keeps exactly the events of the single
        // gesture recorded by the first call.
        panel.getBrowser().onBeforeTreeLoad(); // already live: nothing
        EXPECT_EQ(log.events.size(), 3u);
    }
}

// A new processor starts each slot bypassed. While bypassed, the module bypass and advanced
// buttons stay enabled so the user can still turn the slot on and open the column.
TEST_F(SlotPanelTest, BypassesDisableTheControls)
{
    auto& panel = open(0);
    set("channelMode", 1.0f);
    editortest::pump();

    // A fresh slot is bypassed: only the module bypass and advanced buttons work.
    ASSERT_TRUE(panel.getFlags().bypassed);
    // The list holds knobs, captions and switches alike, so the checks cover the labels greyed
    // with their controls as well.
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &panel.inputKnob, &panel.inputLabel, &panel.outputKnob, &panel.toneKnobs[0], &panel.toneLabels[0],
             &panel.toneBypassButton, &panel.mixSlider, &panel.phaseButton, &panel.delaySlider, &panel.latencySlider,
             &panel.monoButton, &panel.linkButton, &panel.panSlider })
        EXPECT_FALSE(c->isEnabled()) << c->getTitle();
    EXPECT_TRUE(panel.moduleBypassButton.isEnabled());
    EXPECT_TRUE(panel.advancedButton.isEnabled());
    EXPECT_TRUE(panel.getBrowser().slotBypassed);

    // The module bypass button toggles the parameter, so one click turns the slot on.
    panel.moduleBypassButton.triggerClick();
    editortest::pump();
    EXPECT_EQ(get("nam0_bypass_ch0"), 0.0f);
    EXPECT_TRUE(panel.inputKnob.isEnabled());
    EXPECT_TRUE(panel.toneBypassButton.isEnabled());
    EXPECT_TRUE(panel.latencySlider.isEnabled());
    // With no file loaded the channel counts as a capture, so the impulse-response length control
    // stays off.
    EXPECT_FALSE(panel.lengthSlider.isEnabled()) << "an empty channel expects a capture";
    EXPECT_FALSE(panel.toneKnobs[0].isEnabled()) << "the tone stack starts bypassed";
    EXPECT_FALSE(panel.getBrowser().slotBypassed);

    // The tone bypass changes only the tone knobs and their captions.
    panel.toneBypassButton.triggerClick();
    editortest::pump();
    // All six bands are checked, hidden ones included, because the tone bypass governs every band.
    for (int band = 0; band < 6; ++band)
    {
        EXPECT_TRUE(panel.toneKnobs[(size_t) band].isEnabled());
        EXPECT_TRUE(panel.toneLabels[(size_t) band].isEnabled());
    }
    EXPECT_TRUE(panel.inputKnob.isEnabled());
    // A second click turns the tone bypass back on. Only the tone knobs and captions grey out, and
    // the mix and output stay live.
    panel.toneBypassButton.triggerClick();
    editortest::pump();
    EXPECT_FALSE(panel.toneKnobs[2].isEnabled());
    EXPECT_FALSE(panel.toneLabels[2].isEnabled());
    EXPECT_TRUE(panel.mixSlider.isEnabled());
    EXPECT_TRUE(panel.outputKnob.isEnabled());
}

// Stereo mode, the link and mono mode together decide which advanced items show and which meters
// the page shows.
TEST_F(SlotPanelTest, ModeLinkAndMonoDecideTheColumnAndTheMeters)
{
    auto& panel = open(0);
    set("nam0_bypass_ch0", 0.0f);
    set("channelMode", 1.0f);
    // `channelMode` 1 is stereo and 0 is mono. A fresh slot starts linked, so link and mono both
    // show.
    showAdvanced(true);
    editortest::pump();

    // Linked stereo: link and mono switches, no pan, all four meters.
    EXPECT_TRUE(panel.linkButton.isVisible());
    EXPECT_TRUE(panel.monoButton.isVisible());
    EXPECT_FALSE(panel.panSlider.isVisible());
    for (auto* meter :
         { &panel.inputLeftMeter, &panel.inputRightMeter, &panel.outputLeftMeter, &panel.outputRightMeter })
        EXPECT_TRUE(meter->isVisible());
    // The link switch is live here: the slot is on, in stereo, with the column shown and mono mode
    // off.
    EXPECT_TRUE(panel.linkButton.isEnabled());

    // Mono mode on: the link switch locks.
    panel.monoButton.triggerClick();
    editortest::pump();
    EXPECT_EQ(get("nam0_monoMode"), 1.0f);
    // Mono mode disables the link switch but keeps it visible, so the column layout does not move.
    EXPECT_FALSE(panel.linkButton.isEnabled());
    EXPECT_TRUE(panel.linkButton.isVisible());
    panel.monoButton.triggerClick();
    editortest::pump();
    EXPECT_TRUE(panel.linkButton.isEnabled());

    // Unlinked: pan instead of mono, channel 0's meters only.
    panel.linkButton.triggerClick();
    editortest::pump();
    EXPECT_TRUE(panel.panSlider.isVisible());
    EXPECT_TRUE(panel.panSlider.isEnabled());
    EXPECT_TRUE(panel.panLabel.isVisible());
    EXPECT_FALSE(panel.monoButton.isVisible());
    EXPECT_TRUE(panel.inputLeftMeter.isVisible());
    EXPECT_FALSE(panel.inputRightMeter.isVisible());
    // The pan slider lands where `advancedColumn` puts it for unlinked stereo.
    EXPECT_EQ(panel.panSlider.getBounds(), juce::Rectangle<int>(969, 326, 132, 32));

    // Mono: no link, mono or pan; the left meters only.
    set("channelMode", 0.0f);
    editortest::pump();
    EXPECT_FALSE(panel.linkButton.isVisible());
    EXPECT_FALSE(panel.monoButton.isVisible());
    EXPECT_FALSE(panel.panSlider.isVisible());
    // In mono the pan is both hidden and disabled, as the `enabledControls` table requires.
    EXPECT_FALSE(panel.panSlider.isEnabled());
    EXPECT_TRUE(panel.inputLeftMeter.isVisible());
    EXPECT_TRUE(panel.outputLeftMeter.isVisible());
    EXPECT_FALSE(panel.outputRightMeter.isVisible());
    EXPECT_TRUE(panel.mixSlider.isVisible());
}

// Switching the instance to mono and back must not write the link parameter or drop the second
// channel's file. The pages' flags still report the mono state while it lasts.
TEST_F(SlotPanelTest, MonoLeavesTheLinkAsTheUserSetIt)
{
    slottest::TempFolder folder;
    const auto first = slottest::writeGainCapture(folder["First.nam"], 0.5f);
    const auto second = slottest::writeGainCapture(folder["Second.nam"], 0.25f);
    set("channelMode", 1.0f);
    set("nam0_channelLink", 0.0f);
    settle();
    // Path indices 0 and 1 are the two channels of slot 0, matching modules 0 and 1 opened below.
    processor->setPathForSlot(0, first.getFullPathName());
    processor->setPathForSlot(1, second.getFullPathName());

    // Both pages of the slot are open, as in the editor.
    auto& channel0 = open(0);
    auto& channel1 = open(1);
    // Only channel 0's page is marked showing. Channel 1's page still has to pick up the mode
    // changes for its flags and meters.
    channel0.setShowing(true);
    editortest::pump();

    set("channelMode", 0.0f);
    // The processor applies its reactions to the mode change only when settled, so the checks
    // follow `settle` and not just a pump.
    settle();
    EXPECT_EQ(get("nam0_channelLink"), 0.0f);
    // The link parameter stays 0, yet the page reports the slot as unlinked only because it is no
    // longer in stereo.
    EXPECT_FALSE(channel0.getFlags().linked);
    EXPECT_FALSE(channel1.getFlags().stereo);

    // Back in stereo, channel 1 still holds its own file.
    set("channelMode", 1.0f);
    settle();
    EXPECT_EQ(get("nam0_channelLink"), 0.0f);
    EXPECT_EQ(processor->getPathForSlot(1), second.getFullPathName());
    EXPECT_EQ(processor->getPathForSlot(0), first.getFullPathName());
    // Channel 1 of an unlinked stereo slot shows only its right meters, as in the
    // `meterVisibility` table.
    EXPECT_TRUE(channel1.inputRightMeter.isVisible());
    EXPECT_FALSE(channel1.inputLeftMeter.isVisible());
}

// The advanced setting belongs to the instance, so a click on any page changes every open page and
// is written to the processor's settings.
TEST_F(SlotPanelTest, AdvancedButtonShowsTheColumnInEveryPanelOfTheInstance)
{
    // The setting is made off before any page opens, so the pages start without the column.
    showAdvanced(false);
    auto& a0 = open(0);
    auto& c1 = open(5);
    ASSERT_FALSE(a0.mixSlider.isVisible());
    ASSERT_EQ(a0.getBrowser().getWidth(), 1144);

    // Module 0 is slot 0 and module 5 is slot 2, channel 1. The click on one page must reach a
    // page of a different slot.
    a0.advancedButton.triggerClick();
    editortest::pump();
    for (auto* panel : { &a0, &c1 })
    {
        EXPECT_TRUE(panel->mixSlider.isVisible());
        EXPECT_TRUE(panel->latencySlider.isVisible());
        EXPECT_FALSE(panel->lengthSlider.isVisible());
        EXPECT_EQ(panel->getBrowser().getBounds(), SlotPanel::browserBounds(true));
        EXPECT_TRUE(panel->advancedButton.getToggleState());
    }
    // The key is read with a default opposite to the expected value here and below, so a missing
    // key fails the check.
    EXPECT_TRUE(processor->getSettings().getBoolValue("showAdvancedControls", false));
    EXPECT_EQ(a0.mixSlider.getBounds(), juce::Rectangle<int>(969, 79, 132, 32));

    // A mono-mode change elsewhere keeps the column as the setting says.
    set("nam2_monoMode", 1.0f);
    editortest::pump();
    EXPECT_TRUE(c1.mixSlider.isVisible());

    // Clicking the other page's button hides the column again everywhere.
    c1.advancedButton.triggerClick();
    editortest::pump();
    for (auto* panel : { &a0, &c1 })
    {
        EXPECT_FALSE(panel->mixSlider.isVisible());
        EXPECT_FALSE(panel->phaseButton.isVisible());
        EXPECT_EQ(panel->getBrowser().getWidth(), 1144);
    }
    EXPECT_FALSE(processor->getSettings().getBoolValue("showAdvancedControls", true));
}

// The file's extension picks capture or impulse-response controls. A file of another type keeps
// the current mode, while an empty or missing file returns the page to capture controls.
TEST_F(SlotPanelTest, FilesSwitchBetweenCaptureAndImpulseResponseControls)
{
    slottest::TempFolder folder;
    const auto capture = slottest::writeGainCapture(folder["Lead.NAM"], 0.5f);
    // The text file below has no known extension, so it tests the keep-the-current-mode case.
    const auto ir = folder["Room.wav"];
    slottest::writeWav(ir, { { 1.0f, 0.5f, 0.25f } });
    const auto other = folder["notes.txt"];
    slottest::writeText(other, "x");

    auto& panel = open(2);
    set("nam1_bypass_ch0", 0.0f);
    showAdvanced(true);

    const struct
    {
        juce::File file;
        bool isNam;
    } steps[] = { { ir, false }, { other, false }, { capture, true }, { other, true }, { ir, false },
                  { juce::File(), true }, { folder["gone.wav"], true } };
    // The steps run in order, so each row's expectation depends on the row before. For example,
    // the text file follows an impulse response and then a capture, and keeps each one's mode.
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.file.getFileName());
        // The page remembers the file it was given even when the extension decides no mode.
        panel.setLastFile(s.file);
        editortest::pump();
        EXPECT_EQ(panel.getFlags().isNam, s.isNam);
        EXPECT_EQ(panel.getCurrentFile(), s.file);
        EXPECT_EQ(panel.latencySlider.isVisible(), s.isNam);
        EXPECT_EQ(panel.latencySlider.isEnabled(), s.isNam);
        EXPECT_EQ(panel.lengthSlider.isVisible(), ! s.isNam);
        EXPECT_EQ(panel.lengthSlider.isEnabled(), ! s.isNam);
        EXPECT_EQ(panel.irModeButton.isVisible(), ! s.isNam);
        EXPECT_EQ(panel.irModeButton.isEnabled(), ! s.isNam);
        // Switching modes must not touch the tone captions, which stay at their defaults.
        EXPECT_EQ(panel.toneLabels[0].getText(), "Bass");
    }
    // The impulse response's column: IR mode, then length.
    panel.setLastFile(ir);
    editortest::pump();
    // In the impulse-response column, IR mode is followed by length, whose label starts at 274, so
    // its control is at 274 + 23 = 297.
    EXPECT_EQ(panel.irModeButton.getBounds(), juce::Rectangle<int>(949, 236, 172, 32));
    EXPECT_EQ(panel.lengthSlider.getBounds(), juce::Rectangle<int>(969, 297, 132, 32));
}

// Modules 8 and 9 are both channels of slot 4. Its IR mode is one slot-wide parameter, so a choice
// on either page is shown on both.
TEST_F(SlotPanelTest, IrModeMenuSetsTheSlotWideModeForBothChannels)
{
    auto& channel0 = open(8);
    auto& channel1 = open(9);

    // The tick follows the current mode. With the default mode 0, "Low Latency" is ticked.
    auto menu = channel0.createIrModeMenu();
    std::vector<std::pair<juce::String, bool>> items;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        items.emplace_back(it.getItem().text, it.getItem().isTicked);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], std::make_pair(juce::String("Low Latency"), true));
    EXPECT_EQ(items[1], std::make_pair(juce::String("Efficient"), false));

    // Opened and dismissed: nothing changes.
    channel0.irModeButton.setEnabled(true);
    // The button is enabled by hand because IR mode is disabled for a capture. The click opens the
    // menu asynchronously.
    channel0.irModeButton.onClick();
    // This returns true only if a menu was open, which confirms that the click showed one.
    ASSERT_TRUE(juce::PopupMenu::dismissAllActiveMenus());
    editortest::pump(); // the menu's callback, with nothing chosen
    EXPECT_EQ(get("nam4_mode"), 0.0f);

    channel0.applyIrModeChoice(2);
    editortest::pump();
    EXPECT_EQ(get("nam4_mode"), 1.0f);
    EXPECT_EQ(channel0.irModeButton.getButtonText(), "Efficient");
    EXPECT_EQ(channel1.irModeButton.getButtonText(), "Efficient");
    // Choice 0, a dismissed menu, and choice 3, past the two items, both leave the mode unchanged.
    channel1.applyIrModeChoice(0);
    channel1.applyIrModeChoice(3);
    EXPECT_EQ(get("nam4_mode"), 1.0f);
}

// A configuration sets captions and visibility for the six bands and the two level knobs. Hidden
// bands take no space in the centred row. With no tone band visible, the tone bypass hides too.
TEST_F(SlotPanelTest, KnobCaptionsAndVisibilityAreSettable)
{
    auto& panel = open(4);

    // An empty channel: Bass, Mid and Treble centred, three bands hidden.
    const char* captions[] = { "Bass", "Mid", "Treble" };
    // Visible bands are checked against the layout for three knobs, so the defaults are centred as
    // a group of three.
    for (int band = 0; band < 6; ++band)
    {
        EXPECT_EQ(panel.toneKnobs[(size_t) band].isVisible(), band < 3) << band;
        if (band < 3)
        {
            EXPECT_EQ(panel.toneLabels[(size_t) band].getText(), captions[band]);
            EXPECT_EQ(panel.toneKnobs[(size_t) band].getBounds(), SlotPanel::toneKnobBounds(band, 3));
        }
    }
    EXPECT_TRUE(panel.toneBypassButton.isVisible());

    SlotPanel::ControlLabels labels;
    labels.bandVisible = { false, true, false, false, true, false };
    labels.bandCaption = { "-", "Gain", "-", "-", "Tone", "-" };
    labels.inputVisible = false;
    labels.outputCaption = "Volume";
    panel.setControlLabels(labels);
    // Two bands are visible, so the row starts at 561 - 2 × 65 = 431. Band 1 takes the first place
    // and band 4 the next, at 431 + 130 = 561.
    EXPECT_EQ(panel.toneKnobs[1].getBounds(), juce::Rectangle<int>(431, 496, 130, 154));
    EXPECT_EQ(panel.toneLabels[4].getBounds(), juce::Rectangle<int>(561, 454, 130, 28));
    EXPECT_EQ(panel.toneLabels[4].getText(), "Tone");
    EXPECT_FALSE(panel.toneKnobs[0].isVisible());
    EXPECT_FALSE(panel.inputKnob.isVisible());
    EXPECT_FALSE(panel.inputLabel.isVisible());
    EXPECT_EQ(panel.outputLabel.getText(), "Volume");
    EXPECT_TRUE(panel.toneBypassButton.isVisible());

    // With every band hidden, the tone bypass hides as well.
    labels.bandVisible = {};
    panel.setControlLabels(labels);
    EXPECT_FALSE(panel.toneBypassButton.isVisible()) << "no tone knob, no tone bypass";

    // Loading the default configuration restores the visible bands, the input knob and the output
    // caption in one call.
    panel.loadDefaultEqSlidersConfig();
    EXPECT_TRUE(panel.toneBypassButton.isVisible());
    EXPECT_TRUE(panel.inputKnob.isVisible());
    EXPECT_EQ(panel.outputLabel.getText(), "Output");
}

// Captions are each file's own: where a file's configuration gives none, the
// knob shows its default caption, never that of a file loaded before it.
TEST_F(SlotPanelTest, EachFileShowsItsOwnCaptions)
{
    // Every file for this test sits under "rigs", with any configuration in "rigs/metadata".
    slottest::TempFolder folder;
    // A non-empty configuration is written to metadata/<name without extension>.xml. Either way
    // the helper returns the file's own path under "rigs".
    auto withConfig = [&](const juce::String& name, const juce::String& config) {
        if (config.isNotEmpty())
            slottest::writeText(folder["rigs/metadata/" + name.upToLastOccurrenceOf(".", false, false) + ".xml"],
                                config);
        return folder["rigs/" + name];
    };
    slottest::writeGainCapture(withConfig("A.nam",
                                          "<EQConfig><ControlsConfig>"
                                          "<Band0Slider><Visible>true</Visible><LabelName>Gain</LabelName></Band0Slider>"
                                          "<Band4Slider><Visible>true</Visible><LabelName>Air</LabelName></Band4Slider>"
                                          "</ControlsConfig><IOConfig>"
                                          "<InputGain><Visible>true</Visible><LabelName>Drive</LabelName></InputGain>"
                                          "<OutputGain><Visible>true</Visible><LabelName>Volume</LabelName></OutputGain>"
                                          "</IOConfig></EQConfig>"),
                               0.5f);
    // B has no configuration file at all, C has entries without captions, D has no controls
    // section, and Broken holds cut-off XML. Each must show the defaults even right after A.
    slottest::writeGainCapture(withConfig("B.nam", {}), 0.5f);
    slottest::writeGainCapture(withConfig("C.nam", "<EQConfig><ControlsConfig><Band0Slider><Visible>true</Visible>"
                                                   "</Band0Slider></ControlsConfig><IOConfig><InputGain><Visible>true"
                                                   "</Visible></InputGain></IOConfig></EQConfig>"),
                               0.5f);
    slottest::writeGainCapture(withConfig("D.nam", "<EQConfig><DefaultMix>50</DefaultMix></EQConfig>"), 0.5f);
    slottest::writeGainCapture(withConfig("Broken.nam", "<EQConfig><ControlsConfig><Band0Slider>"), 0.5f);
    // An impulse response reads configuration the same way as a capture. It names band 1 only, and
    // the other bands keep their defaults.
    slottest::writeWav(withConfig("Room.wav", "<EQConfig><ControlsConfig><Band1Slider><Visible>true</Visible>"
                                              "<LabelName>Room</LabelName></Band1Slider></ControlsConfig></EQConfig>"),
                       { { 1.0f, 0.5f } });

    // Six tone knobs, then input and output.
    using Captions = std::array<const char*, 8>;
    // The array holds six band captions followed by the input and output captions, the order the
    // checks below read.
    const Captions defaults { "Bass", "Mid", "Treble", "-", "-", "-", "Input", "Output" };
    const std::map<juce::String, Captions> captionsOf {
        { "A.nam", { "Gain", "Mid", "Treble", "-", "Air", "-", "Drive", "Volume" } },
        { "Room.wav", { "Bass", "Room", "Treble", "-", "-", "-", "Input", "Output" } },
        { "B.nam", defaults },
        { "C.nam", defaults },
        { "D.nam", defaults },
        { "Broken.nam", defaults },
        { "", defaults }, // the channel emptied
    };
    // Each sequence starts from A's custom captions and then loads a file that gives none, so a
    // caption left over from A would fail the check.
    const std::vector<juce::StringArray> sequences {
        { "A.nam", "B.nam", "C.nam" }, { "A.nam", "C.nam" },           { "A.nam", "D.nam" },
        { "A.nam", "Broken.nam" },     { "A.nam", "Room.wav", "A.nam", "C.nam" }, { "A.nam", "", "C.nam" },
    };

    // Each sequence gets its own module, so no page state carries from one sequence to the next.
    for (int module = 0; module < (int) sequences.size(); ++module)
    {
        auto& panel = open(module);
        for (const auto& name : sequences[(size_t) module])
        {
            SCOPED_TRACE(sequences[(size_t) module].joinIntoString(", ") + ": " + name);
            const auto file = name.isEmpty() ? juce::File() : folder["rigs/" + name];
            // The processor loads the file and the page is then told of it, so the page can read
            // that file's configuration.
            processor->getSlot(module / 2).loadFile(module % 2, file.getFullPathName(), true);
            panel.setLastFile(file);
            editortest::pump();

            const auto& expected = captionsOf.at(name);
            for (size_t band = 0; band < 6; ++band)
                EXPECT_EQ(panel.toneLabels[band].getText(), expected[band]) << "band " << band;
            EXPECT_EQ(panel.inputLabel.getText(), expected[6]);
            EXPECT_EQ(panel.outputLabel.getText(), expected[7]);
        }
    }
}

// A real capture that halves the signal, about -6 dB, is played through the processor. The page's
// timer tick must then show the input and output levels per side.
TEST_F(SlotPanelTest, MetersFollowAProcessedSignal)
{
    slottest::TempFolder folder;
    const auto capture = slottest::writeGainCapture(folder["Half.nam"], 0.5f);
    set("channelMode", 1.0f);
    set("nam0_bypass_ch0", 0.0f);
    settle();
    // The file is set on channel 0 of slot 0 after the bypass and mode have settled, so the page
    // below opens on a live stereo slot.
    processor->setPathForSlot(0, capture.getFullPathName());

    auto& panel = open(0);
    panel.setShowing(true);
    paneltest::Player player(*processor);

    // A -6 dB tone on the left, -12 dB on the right; the capture halves it.
    // Played well past the slot gains' 50 ms ramp, then one tick of the page.
    player.play(20, -6.0f, -12.0f);
    // The test calls the timer callback directly rather than waiting for it, so the meters are
    // read right after a known tick.
    panel.timerCallback();
    EXPECT_NEAR(panel.inputLeftMeter.level, -6.0f, 1.0f);
    EXPECT_NEAR(panel.inputRightMeter.level, -12.0f, 1.0f);
    // The output is the input less about 6 dB: -6 becomes -12 on the left and -12 becomes -18 on
    // the right.
    EXPECT_NEAR(panel.outputLeftMeter.level, -12.0f, 1.0f);
    EXPECT_NEAR(panel.outputRightMeter.level, -18.0f, 1.0f);

    // Bypassed, every meter drops to silence at the next tick.
    panel.moduleBypassButton.triggerClick();
    editortest::pump();
    ASSERT_EQ(get("nam0_bypass_ch0"), 1.0f);
    player.play(1, -6.0f, -12.0f);
    panel.timerCallback();
    // Every meter reads the -100 floor, input meters included, as `meterLevels` gives for a
    // bypassed slot.
    for (auto* meter : { &panel.inputLeftMeter, &panel.inputRightMeter, &panel.outputLeftMeter, &panel.outputRightMeter })
        EXPECT_EQ(meter->level, -100.0f);

    // A hidden page stops feeding its meters.
    panel.setShowing(false);
    // Hiding the page stops its timer, so the meters are no longer fed.
    EXPECT_FALSE(panel.isTimerRunning());
}

// Parameter changes from a host thread update the page's flags at once. The controls change later,
// on the message thread, when the page is showing. The change callback itself must not allocate or
// free memory.
TEST_F(SlotPanelTest, ChangesFromAHostThreadWaitForTheMessageThreadWithoutAllocating)
{
    auto& panel = open(0);
    set("channelMode", 1.0f);
    editortest::pump();
    // A fresh slot starts bypassed, so the input knob starts disabled.
    ASSERT_FALSE(panel.inputKnob.isEnabled());

    // Hidden: the flags follow at once, the controls when the page shows.
    editortest::setParameterFromAnotherThread(*processor, "nam0_bypass_ch0", 0.0f);
    // The pump shows that the controls stay as they were while the page is hidden, even after the
    // message loop runs.
    editortest::pump();
    EXPECT_FALSE(panel.getFlags().bypassed);
    EXPECT_FALSE(panel.inputKnob.isEnabled());
    // Showing the page applies the pending flags at once, without waiting for a tick.
    panel.setShowing(true);
    EXPECT_TRUE(panel.inputKnob.isEnabled());

    // Shown: the next tick applies them.
    editortest::setParameterFromAnotherThread(*processor, "nam0_channelLink", 0.0f);
    // Unlinking makes channel 0 drop its right meters, which shows that the tick applied the
    // host's change.
    EXPECT_TRUE(editortest::pumpUntil([&] { return ! panel.inputRightMeter.isVisible(); }));
    editortest::setParameterFromAnotherThread(*processor, "nam0_mode", 1.0f);
    EXPECT_TRUE(editortest::pumpUntil([&] { return panel.irModeButton.getButtonText() == "Efficient"; }));

    // The callbacks themselves neither allocate nor free.
    std::size_t allocations = 1, releases = 1;
    // The list covers the link, channel mode, mono mode, tone bypass, module bypass, IR mode and a
    // plain mix parameter.
    const juce::String ids[] = { "nam0_channelLink", "channelMode", "nam0_monoMode", "nam0_bypassEq_ch0",
                                 "nam0_bypass_ch0", "nam0_mode", "nam0_mix_ch0" };
    // The counts start at 1, so the checks fail if the thread never stores its counter's result.
    std::thread audio([&] {
        testsupport::AllocationCounter counter;
        for (const auto& id : ids)
            panel.parameterChanged(id, 1.0f);
        allocations = counter.count();
        releases = counter.releases();
    });
    // After the join the counts can be read without any further synchronisation.
    audio.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(releases, 0u);
    // Every id was set to 1.0, so mono mode ends on and the slot ends bypassed, which disables the
    // input knob.
    EXPECT_TRUE(editortest::pumpUntil([&] { return panel.getFlags().monoMode && ! panel.inputKnob.isEnabled(); }));
}

// Entering a control sends its tooltip through the page's callback, and leaving sends an empty
// string.
TEST_F(SlotPanelTest, HoveringAControlSendsItsTooltip)
{
    auto& panel = open(0);
    // The event is built for the control itself, so the page finds the tooltip of the component
    // under the mouse.
    auto enter = [&](juce::Component& under) { panel.mouseEnter(editortest::mouseEventFor(under, under)); };

    enter(panel.inputKnob);
    EXPECT_EQ(tooltips.strings.getLast(), "Input level before processing.");
    enter(panel.irModeButton);
    EXPECT_EQ(tooltips.strings.getLast(), panel.irModeButton.getTooltip());
    panel.mouseExit(editortest::mouseEventFor(panel.irModeButton, panel.irModeButton));
    EXPECT_EQ(tooltips.strings.getLast(), "");

    // A knob's value box is a part of it with a tooltip of its own (none).
    auto* valueBox = dynamic_cast<juce::Label*>(panel.mixSlider.getChildComponent(0));
    ASSERT_NE(valueBox, nullptr);
    // The list is cleared so the check can count the tooltips sent for this one entry.
    tooltips.clear();
    enter(*valueBox);
    // The value box sends exactly one tooltip, an empty one, and does not send the slider's own.
    ASSERT_EQ(tooltips.size(), 1);
    EXPECT_EQ(tooltips[0], "");
}
