/*
 * Draws the noise gate's page: a graph across the top and, below it, a row of rotary knobs with
 * captions and a bypass switch, each bound to a gate parameter. The graph plots the gate's static
 * transfer curve from four cached parameter values over a scrolling history of the processor's
 * input level, both mapped to one dB scale by the GateGraph helpers. Parameter callbacks may
 * arrive off the message thread, so the graph and the page only set atomic flags there. The
 * graph's 30 Hz timer repaints for those flags and, through onTick, lets the page apply a pending
 * bypass change. The timer runs only after setShowing(true) and stops on setShowing(false).
 */
#include "ui/panels/NoiseGateComponent.h"

#include <cmath>

#include "engine/NoiseGate.h"
#include "engine/PluginProcessor.h"
#include "ui/look/Theme.h"

namespace
{
// One row per knob, in layout order: the caption text, the parameter id its binding attaches to,
// and the tooltip sent on hover.
struct KnobInfo
{
    const char* caption;
    const char* parameter;
    const char* tooltip;
};

constexpr KnobInfo knobInfo[NoiseGateComponent::numKnobs] = {
    {"Threshold", "gate_threshold", "Gate threshold level. Signals below this will be attenuated."},
    {"Ratio", "gate_ratio", "Gate ratio. Determines how much the signal is reduced."},
    {"Knee", "gate_knee", "Knee ratio. Determines knee."},
    {"Attack", "gate_attack", "Time for the gate to open after input exceeds threshold."},
    {"Release", "gate_release", "Time for the gate to close after input falls below threshold."},
    {"Dry", "gate_dry", "Dry level control for unprocessed signal."},
};

// Only these four feed plottedLevel, so the graph listens to them alone; attack and release move
// no point of the plotted curve.
const char* const curveParameters[] = {"gate_threshold", "gate_ratio", "gate_knee", "gate_dry"};

// Reads the parameter's atomic value; an id missing from the tree yields the fallback instead of a
// null dereference.
float rawValue(juce::AudioProcessorValueTreeState& parameters, const char* id, float fallback)
{
    const auto* value = parameters.getRawParameterValue(id);
    return value != nullptr ? value->load() : fallback;
}

// False when no MessageManager exists, so callers then take the flag path rather than touching
// components.
bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}
} // namespace

//==============================================================================
namespace GateGraph
{
// The input's linear amplitude is scaled by the summed dry and curve gains and converted back to
// dB. The negated comparisons also send NaN to the floor. E.g. -20 dB is amplitude 0.1; with a
// summed gain of 0.5 the output is 0.05, about -26 dB.
float plottedLevel(float inputDb, const Settings& s) noexcept
{
    if (!(inputDb > minimumDb))
        return minimumDb;
    const float gain = NoiseGate::dryGain(s.dry) + NoiseGate::curveGain(inputDb, s.threshold, s.knee, s.ratio);
    const float sum = std::pow(10.0f, inputDb / 20.0f) * gain;
    if (!(sum > 0.0f))
        return minimumDb;
    const float level = 20.0f * std::log10(sum);
    return level > minimumDb ? level : minimumDb;
}

// Both ends are included: k = 0 gives minimumDb and k = curvePointCount - 1 gives maximumDb.
float curveInput(int k) noexcept
{
    return minimumDb + (float) k * (maximumDb - minimumDb) / (float) (curvePointCount - 1);
}

// Insets the graph 10 px on every side; the size is clamped at zero so a tiny component never
// yields a negative rectangle.
juce::Rectangle<float> plotArea(juce::Rectangle<int> bounds) noexcept
{
    const auto inner = bounds.withZeroOrigin();
    return juce::Rectangle<int>(inner.getX() + 10, inner.getY() + 10, juce::jmax(0, inner.getWidth() - 20),
                                juce::jmax(0, inner.getHeight() - 20))
        .toFloat();
}

// Both axes share one dB range, so a gain of one traces the diagonal from bottom left to top
// right.
float xOfInput(float inputDb, juce::Rectangle<float> area) noexcept
{
    return area.getX() + area.getWidth() * (inputDb - minimumDb) / (maximumDb - minimumDb);
}

// Screen y grows downward, so minimumDb lands on the bottom edge and maximumDb on the top.
float yOfOutput(float outputDb, juce::Rectangle<float> area) noexcept
{
    return area.getBottom() - area.getHeight() * (outputDb - minimumDb) / (maximumDb - minimumDb);
}

juce::Path transferCurve(const Settings& settings, juce::Rectangle<float> area)
{
    juce::Path path;
    path.preallocateSpace(curvePointCount * 3);
    for (int k = 0; k < curvePointCount; ++k)
    {
        const float in = curveInput(k);
        const juce::Point<float> p {xOfInput(in, area), yOfOutput(plottedLevel(in, settings), area)};
        if (k == 0)
            path.startNewSubPath(p);
        else
            path.lineTo(p);
    }
    return path;
}

// Spreads the samples evenly across the full width, oldest at the left edge and newest at the
// right; fewer than two give an empty path, which paint then leaves unfilled.
juce::Path historyLine(const juce::Array<float>& history, juce::Rectangle<float> area)
{
    juce::Path path;
    const int n = history.size();
    if (n < 2)
        return path;
    for (int j = 0; j < n; ++j)
    {
        const juce::Point<float> p {area.getX() + (float) j * area.getWidth() / (float) (n - 1),
                                    yOfOutput(history[j], area)};
        if (j == 0)
            path.startNewSubPath(p);
        else
            path.lineTo(p);
    }
    return path;
}
} // namespace GateGraph

//==============================================================================
NoiseGateCurve::NoiseGateCurve(KorvaneAudioProcessor& p, juce::AudioProcessorValueTreeState& tree)
    : processor(p), parameters(tree)
{
    // Listeners go in before the first reads, so a change made in between still reaches the cached
    // values.
    for (auto* id : curveParameters)
        parameters.addParameterListener(id, this);
    threshold = rawValue(parameters, "gate_threshold", -60.0f);
    ratio = rawValue(parameters, "gate_ratio", 4.0f);
    knee = rawValue(parameters, "gate_knee", 0.0f);
    dry = rawValue(parameters, "gate_dry", -100.0f);
    // Prefilled with floor levels so the line spans the whole width from the first paint.
    history.insertMultiple(0, GateGraph::minimumDb, GateGraph::historyLength);
    // Clicks and hovers over the graph fall through to the page beneath it.
    setInterceptsMouseClicks(false, false);
}

NoiseGateCurve::~NoiseGateCurve()
{
    // The timer stops first so no tick runs during the rest of teardown.
    stopTimer();
    for (auto* id : curveParameters)
        parameters.removeParameterListener(id, this);
}

GateGraph::Settings NoiseGateCurve::getSettings() const noexcept
{
    return {threshold.load(), ratio.load(), knee.load(), dry.load()};
}

void NoiseGateCurve::start()
{
    startTimerHz(30);
}

void NoiseGateCurve::stop()
{
    stopTimer();
}

void NoiseGateCurve::setBypassed(bool shouldBeBypassed)
{
    // Bypass drops the history to the floor and repaints, so no stale level shows while ticks stop
    // appending.
    bypassed = shouldBeBypassed;
    if (bypassed)
    {
        for (auto& level : history)
            level = GateGraph::minimumDb;
        repaint();
    }
}

void NoiseGateCurve::timerCallback()
{
    // Runs first so the page can apply a pending bypass, which may clear the history, before this
    // tick appends or repaints.
    if (onTick)
        onTick();

    if (!bypassed)
    {
        // The trim keeps the history at historyLength samples, dropping the oldest.
        history.add(processor.getInputLevel(0));
        while (history.size() > GateGraph::historyLength)
            history.remove(0);
        // This repaint already draws the latest parameters, so a flag raised off the message
        // thread is cleared here.
        curveChanged = false;
        repaint();
    }
    else if (curveChanged.exchange(false))
    {
        // Bypassed, the history is frozen, so the graph repaints only when a flagged parameter
        // change moved the curve.
        repaint();
    }
}

void NoiseGateCurve::parameterChanged(const juce::String& id, float value)
{
    // An id outside the four registered ones leaves every cached value unchanged.
    if (id == "gate_threshold")
        threshold = value;
    else if (id == "gate_ratio")
        ratio = value;
    else if (id == "gate_knee")
        knee = value;
    else if (id == "gate_dry")
        dry = value;

    // Host automation may call from the audio thread: only a flag there.
    if (onMessageThread())
        repaint();
    else
        curveChanged = true;
}

void NoiseGateCurve::paint(juce::Graphics& g)
{
    const auto area = GateGraph::plotArea(getLocalBounds());

    g.setColour(juce::Colours::white);
    g.drawRoundedRectangle(area, 4.0f, 1.0f);

    const auto line = GateGraph::historyLine(history, area);
    const juce::Colour historyColour {0xff777777};
    g.setColour(historyColour);
    g.strokePath(line, juce::PathStrokeType(3.0f));
    // The history line's last point already sits on the right edge, so the fill drops straight
    // down from it to close the band.
    if (!line.isEmpty())
    {
        auto fill = line;
        const float lastX = area.getRight();
        fill.lineTo(lastX, area.getBottom());
        fill.lineTo(area.getX(), area.getBottom());
        fill.closeSubPath();
        g.setColour(historyColour.withAlpha(0.4f));
        g.fillPath(fill);
    }

    g.setColour(juce::Colours::darkgrey);
    g.setFont(getThemeFont(Detail).withHeight(14.0f));
    // Each 10 dB step draws a horizontal line at that output level with its label and a vertical
    // line at the same input level, with the mapping yOfOutput and xOfInput use.
    for (int w = -100; w <= 0; w += 10)
    {
        const float p = ((float) w - GateGraph::minimumDb) / (GateGraph::maximumDb - GateGraph::minimumDb);
        const int y = (int) (area.getY() + (1.0f - p) * area.getHeight());
        g.drawHorizontalLine(y, area.getX(), area.getRight());
        g.drawText(juce::String(w) + " dB", (int) (area.getX() + 5.0f), y - 7, 40, 14,
                   juce::Justification::centredLeft, true);
        const int x = (int) (area.getX() + p * area.getWidth());
        g.drawVerticalLine(x, area.getY(), area.getBottom());
    }

    // Drawn last so the curve and threshold line sit over the grid and history.
    drawGateCurve(g, area);
}

void NoiseGateCurve::drawGateCurve(juce::Graphics& g, juce::Rectangle<float> area)
{
    const auto settings = getSettings();
    const auto curvePath = GateGraph::transferCurve(settings, area);

    // The threshold is marked on the output axis as a dashed horizontal line.
    const float y = GateGraph::yOfOutput(settings.threshold, area);
    const float dashes[] = {4.0f, 4.0f};
    g.setColour(juce::Colours::orange.withAlpha(0.85f));
    g.drawDashedLine(juce::Line<float>(area.getX(), y, area.getRight(), y), dashes, 2, 1.0f);

    // A soft glow under the line.
    for (int n = 5; n >= 1; --n)
    {
        g.setColour(juce::Colours::cyan.withAlpha(0.025f * (float) n));
        g.strokePath(curvePath, juce::PathStrokeType(2.25f * (float) n + 3.0f));
    }
    g.setColour(juce::Colours::cyan);
    g.strokePath(curvePath, juce::PathStrokeType(3.0f));
}

//==============================================================================
NoiseGateComponent::NoiseGateComponent(juce::AudioProcessorValueTreeState& tree, KorvaneAudioProcessor& p,
                                       TooltipCallback callback)
    : tooltipCallback(std::move(callback)), processor(p), parameters(tree), curve(p, tree)
{
    bypassButton.setLookAndFeel(&switchLook);
    bypassButton.setClickingTogglesState(true);
    addAndMakeVisible(bypassButton);
    bypassBinding = std::make_unique<ButtonBinding>(parameters, "gate_bypass",
                                                                                             bypassButton);

    for (int j = 0; j < numKnobs; ++j)
    {
        setupSlider(knobs[(size_t) j], captions[(size_t) j], knobInfo[j].caption);
        knobBindings[(size_t) j] = std::make_unique<SliderBinding>(
            parameters, knobInfo[j].parameter, knobs[(size_t) j]);
    }

    // Added after the knobs, so it sits above them in z-order; hence the button's toFront call.
    addAndMakeVisible(curve);
    // Above the Threshold knob's area, which reaches under it.
    bypassButton.toFront(false);
    // While the page shows, the graph's tick applies any bypass change flagged off the message
    // thread.
    curve.onTick = [this] { applyPendingBypass(); };
    // A click re-reads the bypass parameter rather than the button, so the controls follow the
    // parameter.
    bypassButton.onClick = [this] { setSlidersEnable(); };

    bypassButton.setTooltip("Bypass gate module.");
    // Listening to nested children lets hovers over a knob's inner parts, such as its text box,
    // reach mouseEnter.
    bypassButton.addMouseListener(this, true);
    for (int j = 0; j < numKnobs; ++j)
    {
        knobs[(size_t) j].setTooltip(knobInfo[j].tooltip);
        knobs[(size_t) j].addMouseListener(this, true);
    }

    parameters.addParameterListener("gate_bypass", this);
    // Sets the initial enabled state; the graph's timer starts here only if showing is already
    // set.
    setSlidersEnable();
}

NoiseGateComponent::~NoiseGateComponent()
{
    // The listener goes first so no callback reaches a page being torn down; the looks are then
    // detached from every control.
    parameters.removeParameterListener("gate_bypass", this);
    curve.stop();
    bypassButton.setLookAndFeel(nullptr);
    for (int j = 0; j < numKnobs; ++j)
    {
        knobs[(size_t) j].setLookAndFeel(nullptr);
        captions[(size_t) j].setLookAndFeel(nullptr);
    }
}

void NoiseGateComponent::setupSlider(juce::Slider& slider, juce::Label& caption, const juce::String& text)
{
    slider.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 60, 20);
    addAndMakeVisible(slider);
    slider.setLookAndFeel(&knobLook);

    caption.setText(text, juce::dontSendNotification);
    caption.setColour(juce::Label::textColourId, Palette::text);
    caption.setJustificationType(juce::Justification::centred);
    caption.setLookAndFeel(&captionLook);
    addAndMakeVisible(caption);
}

void NoiseGateComponent::setSlidersEnable()
{
    const auto* parameter = parameters.getParameter("gate_bypass");
    // A missing parameter counts as not bypassed; otherwise a normalised value above 0.5 means
    // bypassed.
    const bool bypassed = parameter != nullptr && parameter->getValue() > 0.5f;
    for (int j = 0; j < numKnobs; ++j)
    {
        knobs[(size_t) j].setEnabled(!bypassed);
        captions[(size_t) j].setEnabled(!bypassed);
    }
    curve.setBypassed(bypassed);
    // The history runs only while the page shows; the tick also picks up a
    // bypass change from the host while bypassed.
    if (showing)
        curve.start();
}

void NoiseGateComponent::applyPendingBypass()
{
    // exchange clears the flag as it reads it, so each flagged change is applied once.
    if (bypassChanged.exchange(false))
        setSlidersEnable();
}

void NoiseGateComponent::parameterChanged(const juce::String& id, float)
{
    if (id != "gate_bypass")
        return;
    // Host automation may call from the audio thread: only a flag there; the
    // graph's tick, or the page's next showing, applies it.
    if (onMessageThread())
        setSlidersEnable();
    else
        bypassChanged = true;
}

void NoiseGateComponent::setShowing(bool shouldShow)
{
    showing = shouldShow;
    if (showing)
    {
        // Cleared first because setSlidersEnable reads the parameter itself, which already covers
        // any flagged change.
        bypassChanged = false;
        setSlidersEnable();
    }
    else
    {
        // Hiding stops the ticks, so a flag raised meanwhile waits for the next showing.
        curve.stop();
    }
}

void NoiseGateComponent::mouseEnter(const juce::MouseEvent& event)
{
    if (!tooltipCallback)
        return;
    auto* target = event.eventComponent;
    // True when the hovered component is this control or inside it, even with an empty tooltip, so
    // the search stops at the first owner; the bypass button is checked before the knobs.
    auto sendIfOwner = [&](juce::Component& control, const juce::String& tip) {
        if (target == &control || control.isParentOf(target))
        {
            if (tip.isNotEmpty())
                tooltipCallback(tip);
            return true;
        }
        return false;
    };
    if (sendIfOwner(bypassButton, bypassButton.getTooltip()))
        return;
    for (auto& knob : knobs)
        if (sendIfOwner(knob, knob.getTooltip()))
            return;
}

void NoiseGateComponent::mouseExit(const juce::MouseEvent& event)
{
    // Leaving any child clears the tooltip; the page's own exit is skipped.
    if (tooltipCallback && event.eventComponent != this)
        tooltipCallback({});
}

void NoiseGateComponent::paint(juce::Graphics& g)
{
    // Only the knob row's backing panel; the graph paints itself.
    g.setColour(Palette::window);
    g.fillRoundedRectangle(panelRectangle.toFloat(), 7.0f);
}

void NoiseGateComponent::resized()
{
    // Fixed layout: the graph takes the top 440 px and the rounded panel sits below it.
    curve.setBounds(0, 0, 1144, 440);
    panelRectangle = {8, 448, 1128, 224};
    // Each knob sits where a 130-wide knob sits and keeps its size, but its
    // area reaches `numberRoom` further to either side: the gate's numbers
    // ("-100", "800", "1.0k") then fit beside the ticks without shrinking the
    // knob.
    constexpr int knobWidth = 130, numberRoom = 20;
    for (int j = 0; j < numKnobs; ++j)
    {
        // Columns step 182.4 px and truncate: j = 0 at 40, j = 1 at 222, j = 2 at 404.
        const int x = 40 + (int) ((float) j * 182.4f);
        captions[(size_t) j].setBounds(x, 454, knobWidth, 28);
        knobs[(size_t) j].setBounds(x - numberRoom, 496, knobWidth + 2 * numberRoom, 154);
    }
    // The row's knobs match: each takes the radius the widest numbers of any
    // of them leave, at most that of a knob of its own width.
    std::vector<juce::Slider*> row;
    for (auto& knob : knobs)
        row.push_back(&knob);
    // Must follow the setBounds calls, since the slider layout comes from the knobs' new bounds;
    // removing the number room leaves the radius a 130-wide knob would get.
    const auto area = knobs[0].getLookAndFeel().getSliderLayout(knobs[0]).sliderBounds.toFloat();
    const float ownRadius = SliderLook::knobGeometry(0.0f, 0.0f, area.getWidth() - 2.0f * numberRoom,
                                                     area.getHeight()).radius;
    knobLook.radiusLimit = juce::jmin(ownRadius, SliderLook::sharedKnobRadius(row));
    const auto& threshold = knobs[0].getBounds();
    // Works out to x + 130, the caption column's right edge, so the 40 px button sits inside the
    // Threshold knob's widened area, bottom-aligned with it.
    bypassButton.setBounds(threshold.getX() + numberRoom + knobWidth, threshold.getBottom() - 40, 40, 40);
}
