/*
 * Draws the equaliser graph: a grid, an analyser spectrum that is held and released, and the
 * filter response curve. Parameter listeners only set a flag, and a timer runs at refreshRate only
 * while the component is showing. refresh recomputes the curve when flagged. It follows eq_bypass
 * by reading its raw value. It takes a finished FFT frame from the processor's equaliser when
 * frameReady is set and hands the buffer back by clearing that flag. The curve is cached as a
 * normalised path and scaled to the inner area at paint time.
 */
#include "ui/panels/EQCurveDisplayComponent.h"

#include <cmath>

#include "engine/PluginProcessor.h"
#include "ui/look/Theme.h"

namespace
{
// Each band registers a listener for each of these five suffixes.
const char* const bandSuffixes[] = { "_freq", "_gain", "_q", "_type", "_bypass" };

const juce::Colour spectrumColour { 0xff777777 };
const juce::Colour bypassedCurveColour { 0xff585858 };
constexpr float gridFontHeight = 11.0f;

juce::String bandId(int band, const char* suffix)
{
    return "eq_band_" + juce::String(band) + suffix;
}
} // namespace

EQCurveDisplayComponent::EQCurveDisplayComponent(KorvaneAudioProcessor& p, juce::AudioProcessorValueTreeState& t)
    : processor(p), tree(t)
{
    setOpaque(false);
    // numBands times five band listeners plus eq_bypass; the destructor removes the same set.
    for (int n = 0; n < EqualiserGraph::numBands; ++n)
        for (const char* suffix : bandSuffixes)
            tree.addParameterListener(bandId(n, suffix), this);
    tree.addParameterListener("eq_bypass", this);
    // A raw atomic that is readable on any thread; when the ID is missing it is null and
    // isBypassed is false.
    bypassValue = tree.getRawParameterValue("eq_bypass");
    // Starting from the current state keeps the first refresh from seeing a false bypass change.
    shownBypassed = isBypassed();
    // Sized once; computeResponse writes into this buffer.
    response.assign((size_t) EqualiserGraph::curvePoints, 0.0);
    // Starts the timer only if already showing; otherwise parentHierarchyChanged starts it later.
    updateRefreshState();
}

EQCurveDisplayComponent::~EQCurveDisplayComponent()
{
    // The timer stops first, so no refresh runs while listeners are being removed.
    stopTimer();
    for (int n = 0; n < EqualiserGraph::numBands; ++n)
        for (const char* suffix : bandSuffixes)
            tree.removeParameterListener(bandId(n, suffix), this);
    tree.removeParameterListener("eq_bypass", this);
}

//==============================================================================
void EQCurveDisplayComponent::parameterChanged(const juce::String& parameterID, float)
{
    // Any thread, the host's audio thread included: only flags. The bypass is
    // read back from its raw value at the next refresh.
    if (parameterID.startsWith("eq_band_"))
        curveNeedsUpdate.exchange(true);
}

bool EQCurveDisplayComponent::isBypassed() const
{
    return bypassValue != nullptr && bypassValue->load() > 0.5f;
}

void EQCurveDisplayComponent::parentHierarchyChanged()
{
    updateRefreshState();
}

void EQCurveDisplayComponent::updateRefreshState()
{
    if (isShowing())
    {
        // A running timer is left alone, so repeated hierarchy changes do not restart it.
        if (!isTimerRunning())
            startTimerHz(refreshRate);
    }
    else
    {
        stopTimer();
    }
}

//==============================================================================
void EQCurveDisplayComponent::updateCurve()
{
    // The response rate is derived from the processor's sample rate, and the curve's top frequency
    // from that response rate.
    const double rate = EqualiserGraph::responseSampleRate(processor.getSampleRate());
    EqualiserGraph::computeResponse(EqualiserGraph::readBands(tree), rate, response);
    // The path is in unit coordinates; drawCurve scales it to the inner area.
    curvePath = EqualiserGraph::normalisedCurve(response, EqualiserGraph::curveTopFrequency(rate));
}

void EQCurveDisplayComponent::refresh()
{
    bool changed = false;
    // exchange clears the flag as it reads it, so a band change flagged while the curve is
    // computing triggers another update.
    if (curveNeedsUpdate.exchange(false))
    {
        updateCurve();
        changed = true;
    }

    const bool bypassed = isBypassed();
    if (bypassed != shownBypassed)
    {
        shownBypassed = bypassed;
        // Bypassed, the spectrum drops to the bottom line at once.
        if (bypassed)
            std::fill(heldSpectrum.begin(), heldSpectrum.end(), 0.0f);
        changed = true;
    }

    auto& analyser = processor.getEqualiser();
    // The acquire load makes the buffer writes done before the flag was set visible here.
    if (analyser.frameReady.load(std::memory_order_acquire))
    {
        // Bypassed, the audio thread captures nothing new; a frame it handed
        // over before is stale and only given back.
        if (!bypassed)
        {
            float* frame = analyser.analysisBuffer.data();
            // The frame is windowed and transformed in place, so the analysis buffer holds
            // magnitudes afterwards.
            analyser.window.multiplyWithWindowingTable(frame, (size_t) ParametricEQ::fftSize);
            analyser.fft.performFrequencyOnlyForwardTransform(frame);
            EqualiserGraph::spectrumFromMagnitudes(frame, analyser.sampleRate, freshSpectrum.data());
            // The fresh magnitudes are also copied into the analyser's displaySpectrum.
            std::copy(freshSpectrum.begin(), freshSpectrum.end(), analyser.displaySpectrum.begin());
            // Once per frame, not per paint: repaints for other reasons (a
            // band point moving over the graph) must not speed the release.
            EqualiserGraph::releaseTowards(heldSpectrum.data(), freshSpectrum.data(), EqualiserGraph::spectrumBins);
            changed = true;
        }
        // The release store hands the buffer back only after every read of it above.
        analyser.frameReady.store(false, std::memory_order_release);
    }

    // Repaints only on a real change; onRefresh is called on every refresh.
    if (changed)
        repaint();
    if (onRefresh)
        onRefresh();
}

//==============================================================================
void EQCurveDisplayComponent::paint(juce::Graphics& g)
{
    const auto inner = EqualiserGraph::innerArea(getLocalBounds().toFloat());
    g.setColour(juce::Colours::white);
    g.drawRoundedRectangle(inner, 4.0f, 1.0f);
    drawGrid(g, inner);

    // The clip is restored when this scope ends.
    juce::Graphics::ScopedSaveState clip(g);
    g.reduceClipRegion(inner.getSmallestIntegerContainer());
    // An empty inner area still gets its border and grid, but no spectrum or curve.
    if (inner.isEmpty())
        return;
    drawSpectrum(g, inner);
    drawCurve(g, inner, isBypassed());
}

void EQCurveDisplayComponent::drawGrid(juce::Graphics& g, juce::Rectangle<float> inner)
{
    // getThemeFont returns the shared object, so a copy is taken at 11 pixels.
    const auto font = getThemeFont(Detail).withHeight(gridFontHeight);
    g.setFont(font);

    g.setColour(juce::Colours::dimgrey);
    for (int hz : EqualiserGraph::gridFrequencies)
        g.drawVerticalLine(EqualiserGraph::gridLineX(hz, inner), inner.getY(), inner.getBottom());
    for (const auto& label : EqualiserGraph::frequencyLabels(inner, font))
        g.drawText(label.text, label.box, label.justification, true);

    g.setColour(juce::Colours::darkgrey);
    // Horizontal lines run from the lowest to the highest grid level in gridStepDb steps, starting
    // 50 pixels in from the left edge.
    for (int db = EqualiserGraph::gridLowestDb; db <= EqualiserGraph::gridHighestDb; db += EqualiserGraph::gridStepDb)
        g.drawHorizontalLine(EqualiserGraph::gridLineY(db, inner), inner.getX() + 50.0f, inner.getRight());
    for (const auto& label : EqualiserGraph::levelLabels(inner))
        g.drawText(label.text, label.box, label.justification, true);
}

void EQCurveDisplayComponent::drawSpectrum(juce::Graphics& g, juce::Rectangle<float> inner)
{
    EqualiserGraph::spectrumPoints(heldSpectrum.data(), inner, spectrumScratch);
    auto path = EqualiserGraph::spectrumPath(spectrumScratch);
    if (path.isEmpty())
        return;
    g.setColour(spectrumColour);
    g.strokePath(path, juce::PathStrokeType(3.0f));

    // The stroked outline is closed along the bottom edge so the fill covers the area under the
    // spectrum.
    path.lineTo(spectrumScratch.back().x, inner.getBottom());
    path.lineTo(spectrumScratch.front().x, inner.getBottom());
    path.closeSubPath();
    g.setColour(spectrumColour.withAlpha(0.4f));
    g.fillPath(path);
}

void EQCurveDisplayComponent::drawCurve(juce::Graphics& g, juce::Rectangle<float> inner, bool bypassed)
{
    const auto colour = bypassed ? bypassedCurveColour : juce::Colours::cyan;
    // A copy, so the cached unit path is unchanged; x 0.5 in an inner area 800 wide at x 20 maps
    // to 420.
    auto path = curvePath;
    path.applyTransform(juce::AffineTransform::scale(inner.getWidth(), inner.getHeight())
                            .translated(inner.getX(), inner.getY()));
    // Glow passes from wide to narrow: n = 5 draws 14.25 pixels at alpha 0.125 and n = 1 draws
    // 5.25 pixels at alpha 0.025, then a solid 3-pixel line is drawn on top.
    for (int n = 5; n >= 1; --n)
    {
        g.setColour(colour.withAlpha(0.025f * n));
        g.strokePath(path, juce::PathStrokeType(2.25f * n + 3.0f));
    }
    g.setColour(colour);
    g.strokePath(path, juce::PathStrokeType(3.0f));
}
