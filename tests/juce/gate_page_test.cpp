// The noise gate page: the transfer curve against the engine's gain law, the
// input history, the bypass handling and the layout.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "engine/NoiseGate.h"
#include "juce/processor_support.h"
#include "juce/ui_test_support.h"
#include "ui/panels/NoiseGateComponent.h"

namespace
{
using proctest::Rig;

// Converts a linear gain to decibels, e.g. 0.5 gives about -6.02 dB; a gain of zero gives minus
// infinity, so callers check for a positive level first.
float db(float gain)
{
    return 20.0f * std::log10(gain);
}

// Writes a parameter as a plain value through the processor's value tree state, the way a host
// would.
void setParameter(KorvaneAudioProcessor& p, const juce::String& id, float value)
{
    slottest::setPlain(p.getValueTreeState(), id, value);
}
} // namespace

// Settings are threshold, ratio, knee and dry in dB. The knee rows fit out = in − (ratio −
// 1)·d²/(2·knee) with d = threshold − in: at -45 that is -45 − 3·25/20 = -48.75, and at -50 it is
// -65, after which the slope-4 line continues. Wet and dry add as amplitudes: for -40 in, the wet
// -60 dB and the dry -40 − 20 = -60 dB sum to 2e-3, about -53.98 dB.
TEST(GateGraph, PlottedLevelsFollowTheGateLaw)
{
    struct Case
    {
        const char* name;
        GateGraph::Settings settings;
        float input, expected;
    };
    const GateGraph::Settings defaults;
    const GateGraph::Settings softKnee {-40.0f, 4.0f, 10.0f, -100.0f};
    const Case cases[] = {
        {"default: open above the threshold", defaults, -50.0f, -50.0f},
        {"default: at the threshold", defaults, -60.0f, -60.0f},
        {"default: slope 4 below", defaults, -65.0f, -80.0f},
        {"default: the bottom at -70", defaults, -70.0f, -100.0f},
        {"default: held at the bottom", defaults, -90.0f, -100.0f},
        {"default: full scale", defaults, 0.0f, 0.0f},
        {"silence", defaults, -100.0f, -100.0f},
        {"ratio 1: identity", {-30.0f, 1.0f, 10.0f, -100.0f}, -80.0f, -80.0f},
        {"ratio 1: identity in the knee", {-30.0f, 1.0f, 10.0f, -100.0f}, -35.0f, -35.0f},
        {"knee: identity from the threshold", softKnee, -40.0f, -40.0f},
        {"knee: identity above", softKnee, -30.0f, -30.0f},
        {"knee: straight line at its foot", softKnee, -50.0f, -65.0f},
        {"knee: straight line below", softKnee, -55.0f, -85.0f},
        {"knee: parabola inside", softKnee, -45.0f, -48.75f},
        {"dry 0 dB keeps the input", {-60.0f, 4.0f, 0.0f, 0.0f}, -80.0f, -79.99131f},
        {"dry -20 dB beside the closed gate", {-20.0f, 2.0f, 0.0f, -20.0f}, -40.0f, -53.97940f},
        {"dry -99.95 dB counts as none", {-60.0f, 4.0f, 0.0f, -99.95f}, -65.0f, -80.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(GateGraph::plottedLevel(c.input, c.settings), c.expected, 2e-3f);
    }
}

// With dry at 0 dB the input passes unchanged beside the wet path, so the summed level should
// never fall below the input at any point on the curve.
TEST(GateGraph, DryAtFullLevelNeverDrawsBelowTheIdentity)
{
    const GateGraph::Settings s {-30.0f, 20.0f, 12.0f, 0.0f};
    for (int k = 1; k < GateGraph::curvePointCount; ++k)
    {
        const float in = GateGraph::curveInput(k);
        EXPECT_GE(GateGraph::plottedLevel(in, s), in - 1e-4f) << in;
    }
}

// The curve is what the engine does to a steady signal: DC settles the gate's
// detector at the signal's level (plus the detector's 4 dB), and the output
// level must be the curve's value there.
TEST(GateGraph, CurveMatchesTheEngineOnSteadySignals)
{
    // Each level is a linear DC value fed to both channels.
    struct Case
    {
        const char* name;
        GateGraph::Settings settings;
        float level;
    };
    const Case cases[] = {
        {"open", {-40.0f, 4.0f, 0.0f, -100.0f}, 0.5f},
        {"hard expander", {-20.0f, 4.0f, 0.0f, -100.0f}, 0.03f},
        {"soft knee", {-20.0f, 3.0f, 12.0f, -100.0f}, 0.05f},
        {"dry path", {-20.0f, 2.0f, 0.0f, -20.0f}, 0.01f},
        {"dry path and knee", {-30.0f, 6.0f, 20.0f, -40.0f}, 0.02f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig(512);
        rig.pumping = true;
        rig.set("gate_bypass", 0.0f);
        rig.set("gate_threshold", c.settings.threshold);
        rig.set("gate_knee", c.settings.knee);
        rig.set("gate_ratio", c.settings.ratio);
        rig.set("gate_dry", c.settings.dry);
        // Short attack and release, so the detector settles well within the 96000 samples run.
        rig.set("gate_attack", 1.0f);
        rig.set("gate_release", 10.0f);
        const auto out = rig.run(96000, proctest::constant(c.level, c.level))[0];

        // The detector reads 4 dB above the signal; 0.03 is about -30.46 dB, so it detects about
        // -26.46 dB.
        const float detected = db(c.level) + 4.0f;
        // Takes the gain the curve applies at the detected level and applies it to the real level.
        // For the hard expander, -26.46 is 6.46 dB under -20, giving -45.84 on the curve, a gain
        // of -19.38 dB, and -49.84 dB expected.
        const float expectedDb = db(c.level) + GateGraph::plottedLevel(detected, c.settings) - detected;
        // The last sample must be positive before its logarithm is taken.
        ASSERT_GT(out.back(), 0.0f);
        EXPECT_NEAR(db(out.back()), expectedDb, 0.01f);
    }
}

TEST(GateGraph, ScalesAndPaths)
{
    // The plot is inset 10 px on every side, and a box too small for that collapses to zero size
    // at (10, 10).
    const auto area = GateGraph::plotArea({0, 0, 1144, 440});
    EXPECT_EQ(area, juce::Rectangle<float>(10.0f, 10.0f, 1124.0f, 420.0f));
    EXPECT_EQ(GateGraph::plotArea({0, 0, 15, 8}), juce::Rectangle<float>(10.0f, 10.0f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(GateGraph::xOfInput(-100.0f, area), 10.0f);
    // Half the range maps to the middle: 10 + 1124 / 2 = 572.
    EXPECT_FLOAT_EQ(GateGraph::xOfInput(-50.0f, area), 572.0f);
    EXPECT_FLOAT_EQ(GateGraph::yOfOutput(0.0f, area), 10.0f);
    EXPECT_FLOAT_EQ(GateGraph::yOfOutput(-100.0f, area), 430.0f);
    EXPECT_FLOAT_EQ(GateGraph::curveInput(0), -100.0f);
    EXPECT_FLOAT_EQ(GateGraph::curveInput(GateGraph::curvePointCount - 1), 0.0f);

    // With default settings the curve spans the whole plot area, corner to corner.
    const auto curve = GateGraph::transferCurve({}, area);
    const auto box = curve.getBounds();
    EXPECT_FLOAT_EQ(box.getX(), 10.0f);
    EXPECT_FLOAT_EQ(box.getRight(), 1134.0f);
    EXPECT_FLOAT_EQ(box.getY(), 10.0f);
    EXPECT_FLOAT_EQ(box.getBottom(), 430.0f);

    // A flat silent history lies on the bottom edge; a level over 0 dB above the top.
    juce::Array<float> history;
    history.insertMultiple(0, -100.0f, GateGraph::historyLength);
    EXPECT_FLOAT_EQ(GateGraph::historyLine(history, area).getBounds().getHeight(), 0.0f);
    EXPECT_FLOAT_EQ(GateGraph::historyLine(history, area).getBounds().getY(), 430.0f);
    // A level above 0 dB is drawn above the plot's top edge rather than held at it.
    history.set(75, 6.0f);
    EXPECT_LT(GateGraph::historyLine(history, area).getBounds().getY(), 10.0f);
    // A single value draws no line.
    EXPECT_TRUE(GateGraph::historyLine({-10.0f}, area).isEmpty());
}

//==============================================================================
namespace
{
// Members are built in declaration order, so the rig and the tooltip list exist before the page
// that takes the rig's state and a lambda appending to that list.
struct GatePage
{
    GatePage() : page(rig->getValueTreeState(), *rig, [this](const juce::String& t) { tooltips.add(t); })
    {
        page.setBounds(0, 0, 1144, 680);
    }
    Rig rig;
    juce::StringArray tooltips;
    NoiseGateComponent page;
};
} // namespace

TEST(GatePage, LayoutPlacesGraphKnobsAndSwitch)
{
    GatePage p;
    EXPECT_EQ(p.page.getCurve().getBounds(), juce::Rectangle<int>(0, 0, 1144, 440));
    // Captions sit about 182 px apart under the 440 px graph; each knob starts 20 px to the left
    // of its caption and is 40 px wider.
    const int xs[] = {40, 222, 404, 587, 769, 952};
    const char* names[] = {"Threshold", "Ratio", "Knee", "Attack", "Release", "Dry"};
    for (int j = 0; j < NoiseGateComponent::numKnobs; ++j)
    {
        EXPECT_EQ(p.page.getCaption(j).getBounds(), juce::Rectangle<int>(xs[j], 454, 130, 28)) << j;
        EXPECT_EQ(p.page.getKnob(j).getBounds(), juce::Rectangle<int>(xs[j] - 20, 496, 170, 154)) << j;
        EXPECT_EQ(p.page.getCaption(j).getText(), names[j]);
    }
    EXPECT_EQ(p.page.getBypassButton().getBounds(), juce::Rectangle<int>(170, 610, 40, 40));
}

TEST(GatePage, KnobsDriveTheirParametersAndTheCurve)
{
    GatePage p;
    // Knob 0 is the threshold and knob 5 the dry level; synchronous notification puts the value in
    // the parameter before the checks.
    p.page.getKnob(0).setValue(-35.0, juce::sendNotificationSync);
    p.page.getKnob(5).setValue(-12.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(p.rig->getValueTreeState().getRawParameterValue("gate_threshold")->load(), -35.0f);
    EXPECT_FLOAT_EQ(p.page.getCurve().getSettings().threshold, -35.0f);
    EXPECT_FLOAT_EQ(p.page.getCurve().getSettings().dry, -12.0f);

    // Changes made on the parameter side also reach the curve's settings.
    setParameter(*p.rig, "gate_ratio", 8.0f);
    setParameter(*p.rig, "gate_knee", 6.0f);
    EXPECT_FLOAT_EQ(p.page.getCurve().getSettings().ratio, 8.0f);
    EXPECT_FLOAT_EQ(p.page.getCurve().getSettings().knee, 6.0f);
}

TEST(GatePage, BypassDisablesKnobsAndFlattensTheHistory)
{
    GatePage p;
    // Starts bypassed (the parameter's default).
    EXPECT_FALSE(p.page.getKnob(0).isEnabled());
    p.page.setShowing(true);

    // The click un-bypasses the gate; pumping messages lets the queued updates run before the
    // knobs are checked.
    p.page.getBypassButton().triggerClick();
    slottest::pumpMessages();
    EXPECT_EQ(p.rig->getValueTreeState().getRawParameterValue("gate_bypass")->load(), 0.0f);
    for (int j = 0; j < NoiseGateComponent::numKnobs; ++j)
    {
        EXPECT_TRUE(p.page.getKnob(j).isEnabled());
        EXPECT_TRUE(p.page.getCaption(j).isEnabled());
    }
    EXPECT_TRUE(p.page.getCurve().isRunning());

    // The history takes the gate input meter at every tick and keeps 150 values.
    p.rig.run(24000, proctest::constant(0.5f, 0.5f));
    p.page.getCurve().tick();
    p.page.getCurve().tick();
    const auto& history = p.page.getCurve().getHistory();
    ASSERT_EQ(history.size(), GateGraph::historyLength);
    EXPECT_FLOAT_EQ(history.getLast(), p.rig->getInputLevel(0));
    EXPECT_NEAR(history.getLast(), db(0.5f), 0.01f);
    EXPECT_EQ(history[0], -100.0f);

    // The host bypasses from its own thread: only a flag there; the next tick applies it.
    std::thread host([&] { setParameter(*p.rig, "gate_bypass", 1.0f); });
    host.join();
    EXPECT_TRUE(p.page.getKnob(0).isEnabled());
    // The tick disables every control, refills the history with -100, and later ticks append only
    // -100 while bypassed.
    p.page.getCurve().tick();
    EXPECT_FALSE(p.page.getKnob(0).isEnabled());
    EXPECT_FALSE(p.page.getCaption(5).isEnabled());
    for (float level : p.page.getCurve().getHistory())
        EXPECT_EQ(level, -100.0f);
    p.page.getCurve().tick();
    EXPECT_EQ(p.page.getCurve().getHistory().getLast(), -100.0f);
}

// The history runs only while the page is showing and the gate is not bypassed.
TEST(GatePage, HistoryRunsOnlyWhileThePageShows)
{
    GatePage p;
    setParameter(*p.rig, "gate_bypass", 0.0f);
    EXPECT_FALSE(p.page.getCurve().isRunning());
    p.page.setShowing(true);
    EXPECT_TRUE(p.page.getCurve().isRunning());
    p.page.setShowing(false);
    EXPECT_FALSE(p.page.getCurve().isRunning());
    // Un-bypassing while hidden starts nothing.
    setParameter(*p.rig, "gate_bypass", 1.0f);
    setParameter(*p.rig, "gate_bypass", 0.0f);
    EXPECT_FALSE(p.page.getCurve().isRunning());
}

TEST(GatePage, HoveringAControlSendsItsTooltip)
{
    GatePage p;
    // Entering a control sends its tooltip and leaving it sends an empty string, so the three
    // calls give three strings.
    auto hover = [&](juce::Component& c, bool enter) {
        const auto e = uitest::mouseEvent(c);
        if (enter)
            p.page.mouseEnter(e);
        else
            p.page.mouseExit(e);
    };
    hover(p.page.getKnob(1), true);
    hover(p.page.getKnob(1), false);
    hover(p.page.getBypassButton(), true);
    ASSERT_EQ(p.tooltips.size(), 3);
    EXPECT_EQ(p.tooltips[0], "Gate ratio. Determines how much the signal is reduced.");
    EXPECT_EQ(p.tooltips[1], "");
    EXPECT_EQ(p.tooltips[2], "Bypass gate module.");
}
