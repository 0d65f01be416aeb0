#pragma once

// The numbers behind the global equaliser's graph: the response of its bands,
// the axes (5 Hz to 20 kHz on a log scale, +24 dB at the top to -24 dB at the
// bottom), the band points' placing and dragging, the spectrum's mapping from
// FFT bins to the display and its release, and the bands as the clipboard
// export writes them. Pure functions; the equaliser page, its display, its
// band points and the module tile's mini curve use them.

#include <array>
#include <optional>
#include <vector>

#include <juce_graphics/juce_graphics.h>

#include "engine/Biquad.h"

namespace juce
{
class AudioProcessorValueTreeState;
}

namespace EqualiserGraph
{
constexpr int numBands = 6;

// Band types by the global equaliser's choice index.
enum BandType
{
    highCut = 0, // low-pass
    lowCut,      // high-pass
    bandPass,
    notch,
    lowShelf,
    highShelf,
    peak
};

//==============================================================================
// Response

constexpr int curvePoints = 256;
constexpr double minFrequency = 5.0;
constexpr double maxFrequency = 20000.0;
constexpr double log10MinFrequency = 0.6989700043360189; // log10(5)
constexpr double log10FrequencySpan = 3.6020599913279625; // log10(4000)
constexpr double topDb = 24.0;
constexpr double dbSpan = 48.0;
// The rate the curve is drawn at before the host has prepared the processor.
constexpr double fallbackSampleRate = 48000.0;
// Levels at or below this are silence.
constexpr double floorDb = -100.0;

// One band as the parameters hold it (raw values).
struct Band
{
    bool active = false; // not bypassed
    int type = peak;     // choice index; others add nothing
    float frequency = 1000.0f;
    float gain = 0.0f; // dB
    float q = 0.7f;
};

// The six bands as the global equaliser's parameters hold them now (a band
// whose parameters are missing stays inactive). Any thread.
std::array<Band, numBands> readBands(const juce::AudioProcessorValueTreeState& tree);

// The rate the response is computed at: the processor's, or 48000 while it
// has none.
double responseSampleRate(double processorRate) noexcept;

// The frequency of curve point j (0 to 255): 5 x 4000^(j / 255) Hz.
double curveFrequency(int j) noexcept;

// Biquad coefficients (b0 b1 b2 a0 a1 a2) of an active band of a known type,
// exactly as the audio engine builds them (its clamps included: the frequency
// stays below 0.5 x the rate).
std::optional<Biquad::Coefficients> bandCoefficients(const Band& band, double sampleRate) noexcept;

// |H| of a biquad at a frequency, evaluated in double precision.
double magnitudeAt(const Biquad::Coefficients& coefficients, double frequency, double sampleRate) noexcept;

// The level in dB of a product of magnitudes; floorDb when it is not
// positive or lies at or below floorDb.
double toDecibels(double magnitude) noexcept;

// The highest frequency the curve reaches at a rate: 20 kHz, or the highest
// frequency the filters can have (just under half the rate) when that is
// lower. Above it a digital filter's response only mirrors what lies below.
double curveTopFrequency(double sampleRate) noexcept;

// The combined response of the bands in dB at the 256 curve frequencies
// (all 0 when no band is active); points above the curve's top frequency
// hold the response at the top. `out` is resized to curvePoints.
void computeResponse(const std::array<Band, numBands>& bands, double sampleRate, std::vector<double>& out);

// The response in normalised coordinates: x = j / 255, y = 1 - (dB + 24) / 48
// (0 dB at y = 0.5; values beyond +-24 dB lie outside 0..1, unclamped). The
// path ends at the top frequency: its last point lies there, at x below 1
// when the top is under 20 kHz.
juce::Path normalisedCurve(const std::vector<double>& responseDb, double topFrequency = maxFrequency);

//==============================================================================
// Axes and band points

// The area the graph draws into: the bounds less a 10-pixel margin.
constexpr float innerMargin = 10.0f;
constexpr int pointSize = 26;

// 0 at 5 Hz, 1 at 20 kHz.
double proportionOfFrequency(double frequency) noexcept;
// 0 at +24 dB, 1 at -24 dB.
double proportionOfLevel(double db) noexcept;

juce::Rectangle<float> innerArea(juce::Rectangle<float> bounds) noexcept;
float frequencyToX(double frequency, juce::Rectangle<float> inner) noexcept;
float levelToY(double db, juce::Rectangle<float> inner) noexcept;

// Where a band point of the given frequency and gain sits over a display
// occupying `displayArea`: 26 x 26 centred on the graph position, edges
// truncated to whole pixels. None when the inner area has no size.
std::optional<juce::Rectangle<int>> pointBounds(juce::Rectangle<float> displayArea, float frequency,
                                                float gain) noexcept;

// What dragging a band point to `pointer` (same coordinates as the display
// area) sets: the pointer is held inside the inner area, the frequency is
// 10^((x - left) / W x 3.60206 + 0.69897) in single precision within 5 to
// 20000 Hz, the gain 24 - 48 x (y - top) / H. None when the inner area has no
// size.
struct DragTarget
{
    float frequency;
    float gain;
};
std::optional<DragTarget> dragTarget(juce::Point<float> pointer, juce::Rectangle<float> displayArea) noexcept;

// The normalised Q after a wheel move: 0.05 per unit of vertical delta,
// held within 0..1. Up raises Q.
float qAfterWheel(float normalisedQ, float deltaY) noexcept;

//==============================================================================
// Grid

// The frequencies of the grid's vertical lines, each labelled. The axis ends
// at 20 kHz at every host rate (only the curve may stop short of it).
constexpr std::array<int, 10> gridFrequencies { 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000 };
// The levels of the grid's horizontal lines, every 6 dB; those beyond
// +-24 dB lie outside the graph and carry no label.
constexpr int gridLowestDb = -36;
constexpr int gridHighestDb = 36;
constexpr int gridStepDb = 6;

// Where the grid lines are drawn, in whole pixels.
int gridLineX(double frequency, juce::Rectangle<float> inner) noexcept;
int gridLineY(int db, juce::Rectangle<float> inner) noexcept;

// "20Hz" .. "500Hz", "1kHz" .. "20kHz".
juce::String frequencyLabel(int hz);

// A label of the grid: its text and the box it is drawn in.
struct GridLabel
{
    juce::String text;
    juce::Rectangle<int> box;
    juce::Justification justification;
};

// The frequency labels along the graph's bottom, each as wide as its text in
// `font` and starting 2 pixels right of its line; a label that would pass the
// graph's right edge ends 2 pixels left of its line instead, so that every
// label shows whole inside the graph.
std::vector<GridLabel> frequencyLabels(juce::Rectangle<float> inner, const juce::Font& font);
// The level labels ("-24 dB" .. "24 dB") at the graph's left, each 40 x 20
// beside its line: below the top line, above the bottom one, centred on the
// others.
std::vector<GridLabel> levelLabels(juce::Rectangle<float> inner);

//==============================================================================
// Spectrum

constexpr int spectrumBins = 4096;
constexpr int fftSize = 16384;
// Lowers 20 log10 of an FFT magnitude so a full-scale sine reads about 0 dB.
constexpr double fftLevelOffset = 84.2884; // 20 log10(16384)
constexpr float releaseCoefficient = 0.885846f; // exp(-30.303 ms / 250 ms)
constexpr int logSpectrumPoints = 200;

// Display bin j (0 to 4095) stands for j x 19995 / 4095 + 5 Hz.
double spectrumBinFrequency(int bin) noexcept;
// The FFT index of a frequency at the analyser's rate, within 0..8192.
int fftIndexOf(double frequency, double analyserRate) noexcept;
// An FFT magnitude as a display value: 0 at -100 dB and below, 1 at 0 dB and
// above, linear in dB between (after the offset).
float levelOfMagnitude(float magnitude) noexcept;
// Fills the 4096 display bins from FFT magnitudes (at least 8193 of them).
void spectrumFromMagnitudes(const float* magnitudes, double analyserRate, float* bins) noexcept;
// Instant rise, exponential release: each held value below its fresh value
// jumps to it; each above falls by the release coefficient of the distance.
void releaseTowards(float* held, const float* fresh, int count) noexcept;

// The display bins drawn: every bin below 500 Hz, then 200 points from 500 Hz
// to 20 kHz on a log scale.
int linearSpectrumPoints() noexcept;
// The bin nearest log point k's frequency, 500 x 40^(k / 199) Hz.
int logSpectrumBin(int k) noexcept;
// The bins log point k stands for: from halfway (on the log axis) to the
// previous point to just before halfway to the next. The ranges follow one
// another from 500 Hz to bin 4095, so no bin falls between two points.
struct BinRange
{
    int first, last;
};
BinRange logSpectrumBins(int k) noexcept;
// The points of the spectrum over the inner area (held values 0..1). A log
// point shows the highest of its bins: a tone between two points still
// shows at its level.
void spectrumPoints(const float* held, juce::Rectangle<float> inner, std::vector<juce::Point<float>>& out);
// The smoothed line through the points as the display strokes it.
juce::Path spectrumPath(const std::vector<juce::Point<float>>& points);

//==============================================================================
// Clipboard export

// A band as an equaliser control configuration writes it: the reader of those
// files knows no band pass or notch, so those two are written as the peak
// band with the same poles (see the .cpp).
struct ExportedBand
{
    juce::String filterType;
    float frequency;
    float q;
    float gain;
    bool writesGain; // only shelves and peaks carry a gain
};
ExportedBand exportedBand(int type, float frequency, float q, float gain);

// A number as the export writes it: JUCE's text of the float, with rounding
// noise near zero written as 0 (the reader takes plain decimals only, no
// exponent).
juce::String configNumber(float value);
} // namespace EqualiserGraph
