// The equaliser page driven headless: band points dragged, clicked and
// scrolled, the band editors, "Clear" and "Copy XML", the display following
// the parameters and the analyser, and its refresh only while it shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "engine/ControlConfig.h"
#include "juce/editor_test_support.h"
#include "juce/processor_support.h"
#include "support/alloc_counter.h"
#include "ui/panels/EqualiserGraph.h"
#include "ui/panels/ModuleButton.h"
#include "ui/panels/ParametricEQEditorComponent.h"
#include "ui/shell/RootComponent.h"

namespace
{
// Records every gesture begin, gesture end and value change the processor reports, in arrival
// order, so tests can count them per parameter index and check how they nest.
struct GestureLog : juce::AudioProcessorListener
{
    struct Event
    {
        int index;
        char kind; // 'b' begin, 'e' end, 'c' change
    };
    std::vector<Event> events;

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        events.push_back({ index, 'c' });
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        events.push_back({ index, 'b' });
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        events.push_back({ index, 'e' });
    }

    // Counts the events of one kind for one parameter index, ignoring the events of every other
    // parameter.
    int count(int index, char kind) const
    {
        return (int) std::count_if(events.begin(), events.end(),
                                   [&](const Event& e) { return e.index == index && e.kind == kind; });
    }
    // Every change of the parameter lies inside one of its gestures.
    bool changesInsideGestures(int index) const
    {
        // open tracks whether a gesture of this parameter has begun and not yet ended; a second
        // begin just keeps it open, so nested begins are not counted separately.
        bool open = false;
        for (const auto& e : events)
        {
            if (e.index != index)
                continue;
            if (e.kind == 'b')
                open = true;
            else if (e.kind == 'e')
                open = false;
            else if (!open)
                return false;
        }
        // A gesture still open at the end also fails, so begins and ends must pair up; a parameter
        // with no events at all passes.
        return !open;
    }
};

// Builds an event whose event and originating component are both the target, with the press
// position and time equal to the current ones; the four zeros fill orientation, rotation and the
// two tilts, and the last argument says no drag happened since the press.
juce::MouseEvent mouseEvent(juce::Component& target, juce::Point<float> position,
                            juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             modifiers,
             juce::MouseInputSource::defaultPressure,
             0.0f, 0.0f, 0.0f, 0.0f,
             &target, &target, now, position, now, clicks, false };
}

// Member order matters: rig, log and tooltips are built before page, whose constructor reads the
// rig's parameter tree and captures this for the tooltip callback, and page is destroyed first.
struct PageRig
{
    // The page is built for six bands, and each tooltip text it reports is appended to tooltips.
    // Page bounds of 1144 by 680 give the display the rectangle 10, 40, 1124, 600 that displayArea
    // repeats.
    PageRig()
        : page(0, rig->getValueTreeState(), *rig, 6, [this](const juce::String& text) { tooltips.add(text); })
    {
        page.setBounds(0, 0, 1144, 680);
        // Every gesture and change sent by the page's controls lands in log; the destructor
        // removes the listener before the rig goes.
        rig->addListener(&log);
    }
    ~PageRig() { rig->removeListener(&log); }

    juce::RangedAudioParameter& parameter(const juce::String& id)
    {
        return *rig->getValueTreeState().getParameter(id);
    }
    // Reads the plain stored value, so results are in the parameter's own units such as Hz or dB,
    // not normalised.
    float value(const juce::String& id) { return rig->getValueTreeState().getRawParameterValue(id)->load(); }
    int indexOf(const juce::String& id) { return parameter(id).getParameterIndex(); }
    void set(const juce::String& id, float v) { rig.set(id, v); }

    // Presses the point and drags it so the pointer lands at `to` (page
    // coordinates), as JUCE would deliver the events.
    void drag(int band, std::initializer_list<juce::Point<float>> path,
              juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier)
    {
        // Each press lands at (13, 13), the centre of the 26 by 26 point.
        auto& point = page.getBandPoint(band);
        point.mouseDown(mouseEvent(point, { 13.0f, 13.0f }, modifiers));
        // Each target is turned into the point's own coordinates using its position at that
        // moment, because the point moves during the drag; for band 2 at x 590, a target x of 600
        // becomes 10.
        for (auto to : path)
            point.mouseDrag(mouseEvent(point, to - point.getPosition().toFloat(), modifiers));
        point.mouseUp(mouseEvent(point, { 13.0f, 13.0f }, modifiers));
    }
    void click(int band, juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier)
    {
        auto& point = page.getBandPoint(band);
        point.mouseDown(mouseEvent(point, { 13.0f, 13.0f }, modifiers));
        point.mouseUp(mouseEvent(point, { 13.0f, 13.0f }, modifiers));
    }

    proctest::Rig rig;
    GestureLog log;
    juce::StringArray tooltips;
    ParametricEQEditorComponent page;
};

// Builds a parameter ID such as eq_band_2_freq from a band index and a suffix.
juce::String id(int band, const char* suffix)
{
    return "eq_band_" + juce::String(band) + suffix;
}

// The display's bounds inside the page, as the layout test asserts; dragTarget and the band points
// map positions through this rectangle.
const juce::Rectangle<float> displayArea(10.0f, 40.0f, 1124.0f, 600.0f);
} // namespace

TEST(EqualiserPage, LaysOutItsPartsAndPlacesThePoints)
{
    PageRig p;
    auto& page = p.page;
    EXPECT_EQ(page.getEqSwitch().getBounds(), juce::Rectangle<int>(25, 5, 40, 40));
    EXPECT_EQ(page.getClearButton().getBounds(), juce::Rectangle<int>(1054, 5, 80, 40));
    EXPECT_EQ(page.getCopyButton().getBounds(), juce::Rectangle<int>(894, 5, 155, 40));
    EXPECT_FALSE(page.getCopyButton().isVisible());
    EXPECT_EQ(page.getDisplay().getBounds(), juce::Rectangle<int>(10, 40, 1124, 600));
    EXPECT_EQ(page.getSelectedBand(), -1);

    // Default bands: 50, 120, 400, 2800, 5000, 10000 Hz at 0 dB.
    const int xs[] = { 313, 430, 590, 849, 926, 1018 };
    // Worked for band 0 at 50 Hz: the inner area starts at x 20 and is 1104 wide on a log axis
    // from 5 Hz to 20 kHz, so the centre is 20 + 1104 × log10(50 / 5) / log10(4000) = 326.5 and
    // the left edge 313. At 0 dB the centre y is 50 + 580 / 2 = 340, so the top is 327.
    for (int b = 0; b < 6; ++b)
    {
        EXPECT_EQ(page.getBandPoint(b).getBounds(), juce::Rectangle<int>(xs[b], 327, 26, 26)) << b;
        EXPECT_FALSE(page.getBandEditor(b).isVisible());
        EXPECT_FALSE(page.getBandPoint(b).selected);
    }
    // A band editor's parts: 588 pixels of content centred in 1104.
    page.selectBand(0);
    auto& editor = page.getBandEditor(0);
    EXPECT_EQ(editor.getBounds(), juce::Rectangle<int>(20, 510, 1104, 150));
    // Centring 588 in 1104 leaves 258 each side; after the 40-wide switch and a 16-pixel gap the
    // type button starts at 314, and the knobs run from 462 in 128-wide columns to 846, which is
    // 258 + 588.
    EXPECT_EQ(editor.getBandSwitch().getBounds(), juce::Rectangle<int>(258, 50, 40, 40));
    EXPECT_EQ(editor.getTypeButton().getBounds(), juce::Rectangle<int>(314, 55, 140, 30));
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ(editor.getKnob(k).getBounds(), juce::Rectangle<int>(462 + 128 * k, -4, 128, 122)) << k;
        EXPECT_EQ(editor.getCaption(k).getBounds(), juce::Rectangle<int>(462 + 128 * k, 118, 128, 26)) << k;
    }
    // Deselecting hides the editor again before the stacking check.
    page.selectBand(-1);

    // The points lie above the display.
    EXPECT_GT(page.getIndexOfChildComponent(&page.getBandPoint(0)),
              page.getIndexOfChildComponent(&page.getDisplay()));
}

TEST(EqualiserPage, ClicksSelectAndRightClicksSwitchTheBypass)
{
    PageRig p;
    auto& page = p.page;

    // A left click on an unselected point selects it and shows only its own editor, at the same
    // bounds whichever band it is.
    p.click(3);
    EXPECT_EQ(page.getSelectedBand(), 3);
    EXPECT_TRUE(page.getBandEditor(3).isVisible());
    EXPECT_EQ(page.getBandEditor(3).getBounds(), juce::Rectangle<int>(20, 510, 1104, 150));
    EXPECT_TRUE(page.getBandPoint(3).selected);

    p.click(1);
    EXPECT_EQ(page.getSelectedBand(), 1);
    EXPECT_FALSE(page.getBandEditor(3).isVisible());
    EXPECT_TRUE(page.getBandEditor(1).isVisible());
    EXPECT_FALSE(page.getBandPoint(3).selected);

    p.click(1); // the selected point: nothing selected
    EXPECT_EQ(page.getSelectedBand(), -1);
    for (int b = 0; b < 6; ++b)
        EXPECT_FALSE(page.getBandEditor(b).isVisible());

    // A double click is two clicks: selected, then not; no parameter moves.
    auto& point = page.getBandPoint(4);
    // The second press carries a click count of 2 and mouseDoubleClick arrives before its release;
    // the selection ends where it started and the log stays empty, so not even a gesture begins.
    point.mouseDown(mouseEvent(point, { 13.0f, 13.0f }));
    point.mouseUp(mouseEvent(point, { 13.0f, 13.0f }));
    point.mouseDown(mouseEvent(point, { 13.0f, 13.0f }, juce::ModifierKeys::leftButtonModifier, 2));
    point.mouseDoubleClick(mouseEvent(point, { 13.0f, 13.0f }, juce::ModifierKeys::leftButtonModifier, 2));
    point.mouseUp(mouseEvent(point, { 13.0f, 13.0f }, juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_EQ(page.getSelectedBand(), -1);
    EXPECT_TRUE(p.log.events.empty());

    // Right clicks switch the bypass, each one recorded change, and leave the selection.
    p.click(2);
    const auto bypass = id(0, "_bypass");
    // A band's bypass value of 1 means bypassed: the default bands start at 1, and at 0 the point
    // reports that it is not bypassed.
    EXPECT_EQ(p.value(bypass), 1.0f);
    p.click(0, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ(p.value(bypass), 0.0f);
    EXPECT_FALSE(page.getBandPoint(0).isBandBypassed());
    p.click(0, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ(p.value(bypass), 1.0f);
    // The selection stays on band 2 although band 0 was right-clicked twice.
    EXPECT_EQ(page.getSelectedBand(), 2);
    EXPECT_TRUE(page.getBandEditor(2).isVisible());
    // Two right clicks give two begin events for band 0's bypass, each change inside its own
    // gesture.
    EXPECT_EQ(p.log.count(p.indexOf(bypass), 'b'), 2);
    EXPECT_TRUE(p.log.changesInsideGestures(p.indexOf(bypass)));
}

TEST(EqualiserPage, DragSetsFrequencyAndGainByTheFormulaInOneGesture)
{
    PageRig p;
    auto& page = p.page;
    const auto freq = id(2, "_freq"), gain = id(2, "_gain");

    const juce::Point<float> last(700.0f, 200.0f);
    p.drag(2, { { 600.0f, 330.0f }, { 650.0f, 250.0f }, last });
    // The expected values come from the graph's own mapping of the final pointer position in
    // displayArea, so this checks the page hands it the same rectangle.
    const auto expected = EqualiserGraph::dragTarget(last, displayArea);
    ASSERT_TRUE(expected.has_value());
    // The parameter keeps what its range makes of the value (0.01 steps).
    auto& f = p.parameter(freq);
    auto& g = p.parameter(gain);
    // Round-tripping through the normalised range applies the parameter's snapping, so the stored
    // value matches the mapped one only after that step.
    EXPECT_FLOAT_EQ(p.value(freq), f.convertFrom0to1(f.convertTo0to1(expected->frequency)));
    EXPECT_FLOAT_EQ(p.value(gain), g.convertFrom0to1(g.convertTo0to1(expected->gain)));
    // Frequency is log-linear in x over the 1104-wide inner area from x 20: log10 5 plus the
    // fraction times log10 4000. For x 700 the fraction is 680 / 1104 = 0.616, giving about 828
    // Hz.
    EXPECT_NEAR(p.value(freq), std::pow(10.0f, (700.0f - 20.0f) / 1104.0f * 3.60206f + 0.69897f), 0.01f);
    // Gain is linear in y from +24 dB at y 50 to −24 dB at y 630, so y 200 gives 24 − 48 × 150 /
    // 580 ≈ 11.59 dB.
    EXPECT_NEAR(p.value(gain), 24.0f - 48.0f * (200.0f - 50.0f) / 580.0f, 0.005f);

    // The point followed: its centre under the pointer (to the pixel).
    EXPECT_NEAR(page.getBandPoint(2).getBounds().getCentreX(), 700, 1);
    EXPECT_NEAR(page.getBandPoint(2).getBounds().getCentreY(), 200, 1);
    // A drag selects its band.
    EXPECT_EQ(page.getSelectedBand(), 2);

    // Three path points give three changes for each of the two parameters, all inside a single
    // begin and end pair.
    for (const auto& parameterId : { freq, gain })
    {
        const int index = p.indexOf(parameterId);
        EXPECT_EQ(p.log.count(index, 'b'), 1);
        EXPECT_EQ(p.log.count(index, 'e'), 1);
        EXPECT_EQ(p.log.count(index, 'c'), 3);
        EXPECT_TRUE(p.log.changesInsideGestures(index));
    }

    // Beyond the inner area the band pins at the ends of both axes.
    p.drag(2, { { -100.0f, 900.0f } });
    EXPECT_FLOAT_EQ(p.value(freq), 5.0f);
    EXPECT_FLOAT_EQ(p.value(gain), -24.0f);
    p.drag(2, { { 2000.0f, -40.0f } });
    EXPECT_FLOAT_EQ(p.value(freq), 20000.0f);
    EXPECT_FLOAT_EQ(p.value(gain), 24.0f);
    // The middle of the inner area: about 316 Hz and 0 dB.
    p.drag(2, { { 572.0f, 340.0f } });
    EXPECT_NEAR(p.value(freq), 316.23f, 0.02f);
    EXPECT_NEAR(p.value(gain), 0.0f, 0.005f);
}

TEST(EqualiserPage, RightDragSwitchesTheBypassThenMovesTheBand)
{
    PageRig p;
    // With the right button held, the press toggles band 4's bypass from its default 1 to 0, and
    // the drag still moves the band and selects it.
    p.drag(4, { { 300.0f, 300.0f } }, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ(p.value(id(4, "_bypass")), 0.0f);
    EXPECT_EQ(p.page.getSelectedBand(), 4);
    EXPECT_NEAR(p.value(id(4, "_freq")), std::pow(10.0f, (300.0f - 20.0f) / 1104.0f * 3.60206f + 0.69897f), 0.01f);
}

TEST(EqualiserPage, WheelStepsQInsideItsRange)
{
    PageRig p;
    auto& point = p.page.getBandPoint(1);
    const auto qId = id(1, "_q");
    auto& q = p.parameter(qId);
    // Fields are deltaX, deltaY, then the reversed, smooth and inertial flags, all off.
    juce::MouseWheelDetails wheel { 0.0f, 0.5f, false, false, false };

    // getValue is normalised from 0 to 1, so the steps checked below are normalised too.
    const float before = q.getValue();
    point.mouseWheelMove(mouseEvent(point, { 13.0f, 13.0f }), wheel);
    EXPECT_NEAR(q.getValue(), before + 0.025f, 1e-3f); // 0.05 x 0.5, then snapped to 0.001 steps
    wheel.deltaY = -0.2f;
    point.mouseWheelMove(mouseEvent(point, { 13.0f, 13.0f }), wheel);
    // The −0.2 step takes 0.05 × 0.2 = 0.01 off, leaving +0.015 from the start; each wheel event
    // is a gesture of its own, hence two begins.
    EXPECT_NEAR(q.getValue(), before + 0.015f, 1e-3f);
    EXPECT_EQ(p.log.count(p.indexOf(qId), 'b'), 2);
    EXPECT_TRUE(p.log.changesInsideGestures(p.indexOf(qId)));

    // Large deltas clamp Q at its plain range ends, 20 at the top and 0.05 at the bottom.
    wheel.deltaY = 100.0f;
    point.mouseWheelMove(mouseEvent(point, { 13.0f, 13.0f }), wheel);
    EXPECT_FLOAT_EQ(p.value(qId), 20.0f);
    wheel.deltaY = -100.0f;
    point.mouseWheelMove(mouseEvent(point, { 13.0f, 13.0f }), wheel);
    EXPECT_FLOAT_EQ(p.value(qId), 0.05f);
    // A Q change does not move the point.
    EXPECT_EQ(point.getBounds(), juce::Rectangle<int>(430, 327, 26, 26));
}

TEST(EqualiserPage, ClearResetsEveryBandAndKeepsBypassAndSelection)
{
    PageRig p;
    // Every band gets non-default values and is unbypassed, and the global bypass is cleared, so
    // Clear has something to restore on each parameter.
    for (int b = 0; b < 6; ++b)
    {
        p.set(id(b, "_freq"), 777.0f);
        p.set(id(b, "_gain"), -9.0f);
        p.set(id(b, "_q"), 3.0f);
        p.set(id(b, "_type"), 2.0f);
        p.set(id(b, "_bypass"), 0.0f);
    }
    p.set("eq_bypass", 0.0f);
    p.click(5);
    // Events from setup and the click are dropped, so the gesture checks below see only what Clear
    // sent.
    p.log.events.clear();

    p.page.getClearButton().triggerClick();
    // triggerClick delivers the click asynchronously, so the message queue is pumped before the
    // values are read.
    slottest::pumpMessages();

    // Each band's default type after Clear; every band returns to bypassed (1) while the global
    // eq_bypass keeps its 0.
    const float types[] = { 1, 4, 6, 6, 5, 0 };
    const float freqs[] = { 50, 120, 400, 2800, 5000, 10000 };
    for (int b = 0; b < 6; ++b)
    {
        SCOPED_TRACE(b);
        EXPECT_EQ(p.value(id(b, "_type")), types[b]);
        EXPECT_NEAR(p.value(id(b, "_freq")), freqs[b], 0.01f);
        EXPECT_NEAR(p.value(id(b, "_gain")), 0.0f, 1e-5f);
        EXPECT_NEAR(p.value(id(b, "_q")), 0.7f, 1e-5f);
        EXPECT_EQ(p.value(id(b, "_bypass")), 1.0f);
        for (const char* suffix : { "_freq", "_gain", "_q", "_type", "_bypass" })
            EXPECT_TRUE(p.log.changesInsideGestures(p.indexOf(id(b, suffix)))) << suffix;
    }
    EXPECT_EQ(p.value("eq_bypass"), 0.0f);
    EXPECT_EQ(p.page.getSelectedBand(), 5);
    EXPECT_TRUE(p.page.getBandEditor(5).isVisible());
    // The points went back with their bands.
    EXPECT_EQ(p.page.getBandPoint(0).getBounds(), juce::Rectangle<int>(313, 327, 26, 26));
}

TEST(EqualiserPage, CopyXmlWritesTheBandsAsAControlConfiguration)
{
    PageRig p;
    // Band 2 becomes an enabled type-6 band at 400 Hz, +3 dB and Q 0.7; band 3 becomes an enabled
    // notch that keeps its default 2800 Hz.
    p.set(id(2, "_type"), 6.0f);
    p.set(id(2, "_freq"), 400.0f);
    p.set(id(2, "_gain"), 3.0f);
    p.set(id(2, "_q"), 0.7f);
    p.set(id(2, "_bypass"), 0.0f);
    p.set(id(3, "_type"), 3.0f); // notch
    p.set(id(3, "_bypass"), 0.0f);

    const auto text = p.page.generateEQConfigXMLString();
    EXPECT_TRUE(text.startsWith("<?xml"));
    // The clipboard is first filled with other text, so equality afterwards shows the Copy button
    // wrote the generated string.
    juce::SystemClipboard::copyTextToClipboard("something else");
    p.page.getCopyButton().triggerClick();
    slottest::pumpMessages();
    EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), text);
    const auto root = juce::XmlDocument::parse(text);
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->hasTagName("EQConfig"));
    // The document holds only the Bands element, which has one child per band named Band0 to
    // Band5.
    EXPECT_EQ(root->getNumChildElements(), 1);
    const auto* bands = root->getChildByName("Bands");
    ASSERT_NE(bands, nullptr);
    EXPECT_EQ(bands->getNumChildElements(), 6);

    // Joins the tag names of an element's children in document order, so the assertions also fix
    // that order.
    auto childTags = [](const juce::XmlElement& e) {
        juce::StringArray tags;
        for (auto* c : e.getChildIterator())
            tags.add(c->getTagName());
        return tags.joinIntoString(",");
    };
    const auto* band2 = bands->getChildByName("Band2");
    ASSERT_NE(band2, nullptr);
    EXPECT_EQ(childTags(*band2), "Enable,Frequency,Q,Gain,FilterType");
    EXPECT_EQ(band2->getChildElementAllSubText("Enable", {}), "true");
    EXPECT_EQ(band2->getChildElementAllSubText("Frequency", {}), "400");
    EXPECT_EQ(band2->getChildElementAllSubText("Q", {}), "0.7");
    EXPECT_EQ(band2->getChildElementAllSubText("Gain", {}), "3");
    EXPECT_EQ(band2->getChildElementAllSubText("FilterType", {}), "Peak");

    const auto* band0 = bands->getChildByName("Band0"); // low cut, bypassed
    // The high-pass band has no Gain element, and its Enable is false because the default bands
    // are bypassed.
    EXPECT_EQ(childTags(*band0), "Enable,Frequency,Q,FilterType");
    EXPECT_EQ(band0->getChildElementAllSubText("Enable", {}), "false");
    EXPECT_EQ(band0->getChildElementAllSubText("FilterType", {}), "HighPass");
    EXPECT_EQ(bands->getChildByName("Band5")->getChildElementAllSubText("FilterType", {}), "LowPass");

    // Read back as a capture's configuration, the notch is still a deep cut
    // at 2800 Hz, not a flat band.
    ControlConfig config;
    // Reads the XML back with the engine's configuration parser; the notch returns as a peak with
    // a deep negative gain rather than as a type of its own.
    ASSERT_TRUE(config.applyXml(*root));
    const auto& notch = config.bandConfig[3];
    EXPECT_TRUE(notch.enabled);
    EXPECT_EQ(notch.filterType, ToneStackFilterType::peak);
    EXPECT_FLOAT_EQ(notch.frequency, 2800.0f);
    EXPECT_LT(notch.gain, -50.0f);
    const auto& peak = config.bandConfig[2];
    EXPECT_TRUE(peak.enabled);
    EXPECT_EQ(peak.filterType, ToneStackFilterType::peak);
    EXPECT_FLOAT_EQ(peak.frequency, 400.0f);
    EXPECT_FLOAT_EQ(peak.q, 0.7f);
    EXPECT_FLOAT_EQ(peak.gain, 3.0f);
}

TEST(EqualiserPage, BandEditorTypeMenuAndHostChanges)
{
    PageRig p;
    // Band 2's default type is 6, which the button shows as Peak.
    auto& editor = p.page.getBandEditor(2);
    const auto typeId = id(2, "_type");
    EXPECT_EQ(editor.getTypeButton().getButtonText(), "Peak");
    EXPECT_EQ(editor.getTypeButton().getComponentID(), "popupMenu");
    EXPECT_EQ(editor.getKnob(0).getComponentID(), "eqSlider");
    EXPECT_EQ(editor.getCaption(2).getText(), "Q");

    // The button opens the menu; dismissing it changes nothing.
    p.page.selectBand(2);
    // Once the band is selected the button is 140 wide, and the menu it opens must be at least 40
    // wider.
    EXPECT_EQ(editor.getTypeButton().getWidth(), 140);
    // Nothing is pumped while it is open: without a focused window a menu's
    // own timer closes it.
    editor.getTypeButton().onClick();
    ASSERT_EQ(juce::Component::getNumCurrentlyModalComponents(), 1);
    EXPECT_GE(juce::Component::getCurrentlyModalComponent()->getWidth(), 140 + 40);
    // dismissAllActiveMenus returns true only when a menu was open; the pump then lets it close,
    // leaving no modal component.
    EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus());
    slottest::pumpMessages();
    EXPECT_EQ(juce::Component::getNumCurrentlyModalComponents(), 0);

    // Menu results are the type index plus one: 0 is a dismissal and 7 is type 6, already set, so
    // neither sends a gesture or change.
    editor.applyTypeMenuResult(0); // dismissed
    editor.applyTypeMenuResult(7); // the ticked type
    EXPECT_TRUE(p.log.events.empty());
    EXPECT_EQ(p.value(typeId), 6.0f);

    // Result 4 sets type 3, Notch, inside one gesture.
    editor.applyTypeMenuResult(4);
    EXPECT_EQ(p.value(typeId), 3.0f);
    EXPECT_EQ(editor.getTypeButton().getButtonText(), "Notch");
    EXPECT_EQ(p.log.count(p.indexOf(typeId), 'b'), 1);
    EXPECT_TRUE(p.log.changesInsideGestures(p.indexOf(typeId)));

    // From the host's audio thread: nothing but flags there; the page's next
    // refresh shows the change.
    std::thread host([&] {
        // The thread is joined before any check, so the assertions below see the state immediately
        // after these calls return on another thread.
        auto& parameter = p.parameter(typeId);
        parameter.setValueNotifyingHost(parameter.convertTo0to1(4.0f));
        auto& freq = p.parameter(id(2, "_freq"));
        freq.setValueNotifyingHost(freq.convertTo0to1(1000.0f));
    });
    host.join();
    // Straight after the host thread neither the type button nor the point has moved; 590 is still
    // the left edge for 400 Hz.
    EXPECT_EQ(editor.getTypeButton().getButtonText(), "Notch");
    EXPECT_EQ(p.page.getBandPoint(2).getX(), 590);
    // refresh picks the flags up: type 4 shows Low Shelf, and 1000 Hz puts the point's centre at
    // 20 + 1104 × log10(200) / log10(4000) ≈ 725, its left edge at 712.
    p.page.getDisplay().refresh();
    EXPECT_EQ(editor.getTypeButton().getButtonText(), "Low Shelf");
    EXPECT_EQ(p.page.getBandPoint(2).getX(), 712);

    // The knobs are bound to the band.
    editor.getKnob(1).setValue(-6.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(p.value(id(2, "_gain")), -6.0f);
    EXPECT_EQ(p.page.getBandPoint(2).getY(), (int) (50 + 580 * (1 - 18.0 / 48) - 13));
}

TEST(EqualiserPage, TooltipsFollowThePointer)
{
    PageRig p;
    auto& page = p.page;
    // Each enter makes the page report the hovered component's tooltip and each exit reports an
    // empty string, hence the pairs in the expected list.
    auto enter = [&](juce::Component& c) {
        page.mouseEnter(mouseEvent(c, { 1.0f, 1.0f }));
        page.mouseExit(mouseEvent(c, { 1.0f, 1.0f }));
    };
    enter(page.getEqSwitch());
    enter(page.getClearButton());
    enter(page.getBandPoint(0));
    enter(page.getBandEditor(1).getTypeButton());
    // The knob's first child is its text box, and hovering it still gives the knob's tooltip.
    enter(*page.getBandEditor(1).getKnob(2).getChildComponent(0)); // the knob's text box
    enter(page.getBandEditor(1).getBandSwitch());
    // Tooltips number bands from 1: band point 0 reads Band 1 and band editor 1 reads Band 2.
    const juce::StringArray expected { "Bypass Global EQ.", "",
                                       "Resets all bands to default value.", "",
                                       "Band 1 Point (Drag: Freq/Gain | Scroll: Q | Right-Click: Bypass)", "",
                                       "Band 2 Filter Type.", "",
                                       "Band 2 Q (Resonance).", "",
                                       "Band 2 Bypass.", "" };
    EXPECT_EQ(p.tooltips, expected);
}

TEST(EqualiserPage, RefreshRunsOnlyWhileThePageShows)
{
    PageRig p;
    auto& display = p.page.getDisplay();
    // A page never added to a window does not refresh.
    EXPECT_FALSE(display.isRefreshing()); // not on screen

    juce::Component window;
    window.setBounds(0, 0, 1144, 680);
    // addChildComponent adds the page hidden, so showing the window alone leaves the refresh off.
    window.addChildComponent(p.page);
    window.addToDesktop(0);
    window.setVisible(true);
    EXPECT_FALSE(display.isRefreshing()); // the page is hidden
    p.page.setVisible(true);
    EXPECT_TRUE(display.isRefreshing());

    // Bypassing the equaliser does not start a hidden page's refresh.
    p.page.setVisible(false);
    EXPECT_FALSE(display.isRefreshing());
    // Toggling the global bypass while hidden, and pumping the resulting messages, must not start
    // the refresh.
    p.set("eq_bypass", 0.0f);
    p.set("eq_bypass", 1.0f);
    p.set("eq_bypass", 0.0f);
    slottest::pumpMessages();
    EXPECT_FALSE(display.isRefreshing());

    p.page.setVisible(true);
    EXPECT_TRUE(display.isRefreshing());
    // Hiding the whole window stops it although the page is still set visible; removing the page
    // from the window stops it too.
    window.setVisible(false); // the whole window hidden
    EXPECT_FALSE(display.isRefreshing());
    window.setVisible(true);
    EXPECT_TRUE(display.isRefreshing());
    window.removeChildComponent(&p.page);
    EXPECT_FALSE(display.isRefreshing());
}

TEST(EqualiserPage, SpectrumOfAProcessedSinePeaksInItsBin)
{
    PageRig p;
    p.rig.pumping = true;
    auto& analyser = p.rig->getEqualiser();
    auto& display = p.page.getDisplay();
    // The global bypass is turned off so the analyser sees processed audio.
    p.set("eq_bypass", 0.0f);

    // 20000 samples of a half-amplitude 1 kHz sine; afterwards a frame must be waiting for the
    // display.
    p.rig.run(20000, proctest::sine(1000.0, 0.5f));
    ASSERT_TRUE(analyser.frameReady.load());
    display.refresh();
    EXPECT_FALSE(analyser.frameReady.load()); // handed back to the audio thread

    // The transform's strongest index is the one of 1 kHz.
    const auto* magnitudes = analyser.analysisBuffer.data();
    // 8193 magnitudes is half a 16384-point transform plus one; at 48 kHz, 1000 / 48000 × 16384 ≈
    // 341.3, which rounds to bin 341, as fftIndexOf agrees.
    EXPECT_EQ(std::max_element(magnitudes, magnitudes + 8193) - magnitudes, 341);
    EXPECT_EQ(EqualiserGraph::fftIndexOf(1000.0, 48000.0), 341);

    const auto& spectrum = analyser.displaySpectrum;
    const auto peak = std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin();
    EXPECT_EQ(peak, 204); // 1001 Hz, the display bin nearest 1 kHz
    EXPECT_GT(spectrum[(size_t) peak], 0.85f); // a half-scale sine: about -12 dB
    EXPECT_LT(spectrum[1000], 0.3f);           // 4.9 kHz: window leakage only
    const auto& held = display.getHeldSpectrum();
    // After the first frame the held value equals the new one.
    EXPECT_EQ(held[(size_t) peak], spectrum[(size_t) peak]);

    // Silence: the held spectrum releases by its coefficient, frame by frame.
    // (The first frame after the hand-back still holds the sine.)
    p.rig.run(20000, proctest::constant(0.0f, 0.0f));
    display.refresh();
    // The second silent frame gives a current value of zero, so the held one only releases: its
    // previous value times the release coefficient.
    p.rig.run(20000, proctest::constant(0.0f, 0.0f));
    const float before = held[(size_t) peak];
    display.refresh();
    EXPECT_EQ(analyser.displaySpectrum[(size_t) peak], 0.0f);
    EXPECT_NEAR(held[(size_t) peak], before * 0.885846f, 1e-6f);
    // A repaint between frames changes nothing.
    juce::Image image(juce::Image::ARGB, 1124, 600, true);
    juce::Graphics g(image);
    display.paint(g);
    EXPECT_NEAR(held[(size_t) peak], before * 0.885846f, 1e-6f);

    // Bypassed, it drops to the bottom line at once and stays there.
    p.set("eq_bypass", 1.0f);
    display.refresh();
    // Every held value is zero after a single refresh.
    for (float v : held)
        ASSERT_EQ(v, 0.0f);
}

TEST(EqualiserPage, CurveFollowsTheBandsAndAgreesWithTheEngineAtLowRates)
{
    // A processor of its own at 22050 Hz, so a band frequency above half the rate is exercised.
    KorvaneAudioProcessor processor;
    constexpr double rate = 22050.0;
    processor.setRateAndBufferSizeDetails(rate, 512);
    processor.prepareToPlay(rate, 512);
    slottest::pumpMessages();
    // No tooltip callback is passed here.
    ParametricEQEditorComponent page(0, processor.getValueTreeState(), processor, 6, {});
    page.setBounds(0, 0, 1144, 680);
    auto& display = page.getDisplay();

    // Every band bypassed: a flat line at 0 dB.
    for (double db : display.getResponse())
        ASSERT_EQ(db, 0.0);
    EXPECT_FLOAT_EQ(display.curvePath.getBounds().getY(), 0.5f);

    // Sets a plain value through the normalised range and notifies the host, as automation would.
    auto set = [&](const juce::String& parameterId, float v) {
        auto* parameter = processor.getValueTreeState().getParameter(parameterId);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(v));
    };
    set("eq_bypass", 0.0f);
    set(id(2, "_type"), 4.0f);     // low shelf
    set(id(2, "_freq"), 15000.0f); // above half the rate: runs at 0.4999 x 22050
    set(id(2, "_gain"), 12.0f);
    set(id(2, "_q"), 1.0f);
    set(id(2, "_bypass"), 0.0f);
    display.refresh();

    const int j = 225; // about 6.7 kHz
    // curveFrequency gives the frequency drawn at curve index 225; the shelf must lift the drawn
    // response there above 6 dB.
    const double f = EqualiserGraph::curveFrequency(j);
    const double drawn = display.getResponse()[(size_t) j];
    EXPECT_GT(drawn, 6.0);

    // What the engine plays at that frequency.
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    float peakOut = 0.0f;
    // 80 blocks of 512 samples of a 0.1-amplitude sine at that frequency, with n carrying the
    // phase across blocks; only the last 20 blocks are measured, leaving out the start-up
    // transient.
    for (int block = 0, n = 0; block < 80; ++block)
    {
        for (int i = 0; i < 512; ++i, ++n)
        {
            const float x = 0.1f * (float) std::sin(2.0 * juce::MathConstants<double>::pi * f * n / rate);
            buffer.setSample(0, i, x);
            buffer.setSample(1, i, x);
        }
        processor.processBlock(buffer, midi);
        slottest::pumpMessages();
        if (block >= 60)
            peakOut = std::max(peakOut, buffer.getMagnitude(0, 0, 512));
    }
    // The measured gain in dB, 20 × log10(peak / 0.1), must match the drawn curve within 0.1 dB.
    EXPECT_NEAR(20.0 * std::log10(peakOut / 0.1), drawn, 0.1);
}

TEST(EqualiserPage, IsTheMainViewsPageOfTheEqualiserAndFeedsItsTile)
{
    auto processor = editortest::makeProcessor();
    auto editor = editortest::openEditor(*processor);
    auto& view = editor->getMainView();
    // The main view's page at this index is the equaliser page, sized as in PageRig.
    auto* page = dynamic_cast<ParametricEQEditorComponent*>(view.getPage(12));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->getBounds().getWidth(), 1144);
    EXPECT_EQ(page->getBounds().getHeight(), 680);

    // The tile's click is asynchronous; the pump delivers it and shows the page.
    view.getTile(12)->triggerClick();
    editortest::pump();
    EXPECT_TRUE(page->isVisible());

    // A band change reaches the tile's curve through the main view.
    editortest::setParameter(*processor, "eq_band_2_bypass", 0.0f);
    editortest::setParameter(*processor, "eq_band_2_gain", 12.0f);
    ASSERT_TRUE(editortest::pumpUntil([&] { return view.getTile(12)->curve.getBounds().getY() < 0.3f; }));
    EXPECT_EQ(view.getTile(12)->curve.getBounds(), page->getDisplay().curvePath.getBounds());

    // Clicking another tile hides the equaliser page.
    view.getTile(3)->triggerClick();
    editortest::pump();
    EXPECT_FALSE(page->isVisible());
}

TEST(EqualiserPage, HostChangesOffTheMessageThreadOnlySetFlagsWithoutAllocating)
{
    // The display and the band points alone: JUCE's own knob and switch
    // attachments post from any thread and may grow JUCE's message queue.
    proctest::Rig rig;
    auto& tree = rig->getValueTreeState();
    // Only the display and the band points are built, without the page.
    EQCurveDisplayComponent display(*rig, tree);
    display.setBounds(displayArea.toNearestInt());
    std::vector<std::unique_ptr<EQBandPointComponent>> points;
    for (int b = 0; b < 6; ++b)
    {
        // Each point gets a fixed display area and a selection callback that does nothing;
        // updatePosition places it from the current values.
        points.push_back(std::make_unique<EQBandPointComponent>(
            b, tree, [] { return displayArea; }, [](int) {}));
        points.back()->updatePosition();
    }
    // The global bypass plus five parameters for each band, 31 in all.
    std::vector<juce::RangedAudioParameter*> parameters { tree.getParameter("eq_bypass") };
    for (int b = 0; b < 6; ++b)
        for (const char* suffix : { "_freq", "_gain", "_q", "_type", "_bypass" })
            parameters.push_back(tree.getParameter(id(b, suffix)));

    // On a fresh thread, sets each parameter to 1 minus its normalised value while an
    // AllocationCounter created on that thread counts; allocations starts at 1, so only the
    // counter's own reading can make it 0.
    auto automate = [&](const std::vector<juce::RangedAudioParameter*>& which) {
        std::size_t allocations = 1;
        std::thread host([&] {
            testsupport::AllocationCounter counter;
            for (auto* parameter : which)
                parameter->setValueNotifyingHost(1.0f - parameter->getValue());
            allocations = counter.count();
        });
        host.join();
        return allocations;
    };
    EXPECT_EQ(automate(parameters), 0u);

    // Nothing was posted: the points catch up when the refresh takes the flags.
    const auto before = points[0]->getBounds();
    slottest::pumpMessages();
    EXPECT_EQ(points[0]->getBounds(), before);
    for (auto& point : points)
        point->syncWithParameters();
    EXPECT_NE(points[0]->getBounds(), before);

    // The band editors' own listener (the type, which no attachment shows).
    ParametricEQEditorComponent page(0, tree, *rig, 6, {});
    std::vector<juce::RangedAudioParameter*> types;
    for (int b = 0; b < 6; ++b)
        types.push_back(tree.getParameter(id(b, "_type")));
    EXPECT_EQ(automate(types), 0u);
}
