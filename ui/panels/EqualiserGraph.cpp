/*
 * Turns the global equaliser's band parameters into a drawable response and maps everything the
 * graph shows onto its inner area. readBands takes a snapshot of the parameters, bandCoefficients
 * and magnitudeAt evaluate each biquad, computeResponse multiplies their magnitudes at 256
 * log-spaced frequencies, and normalisedCurve turns those dB values into a path. For the spectrum,
 * FFT magnitudes are sampled into 4096 display bins and held with a release; spectrumPoints then
 * reduces them to every bin below 500 Hz plus 200 log points, and spectrumPath smooths those
 * points with cubics. The only state shared between calls is the lazily built table of log bin
 * ranges and the cached count of linear points.
 */
#include "ui/panels/EqualiserGraph.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/ParametricEQ.h"

namespace EqualiserGraph
{
//==============================================================================
std::array<Band, numBands> readBands(const juce::AudioProcessorValueTreeState& tree)
{
    std::array<Band, numBands> bands {};
    for (int n = 0; n < numBands; ++n)
    {
        // Builds IDs such as "eq_band_0_freq". If any of a band's five parameters is missing, the
        // band keeps its default, which is inactive.
        const auto prefix = "eq_band_" + juce::String(n);
        const auto* bypass = tree.getRawParameterValue(prefix + "_bypass");
        const auto* type = tree.getRawParameterValue(prefix + "_type");
        const auto* frequency = tree.getRawParameterValue(prefix + "_freq");
        const auto* gain = tree.getRawParameterValue(prefix + "_gain");
        const auto* q = tree.getRawParameterValue(prefix + "_q");
        if (bypass == nullptr || type == nullptr || frequency == nullptr || gain == nullptr || q == nullptr)
            continue;
        auto& band = bands[(size_t) n];
        // The bypass value is read as a switch, so anything above 0.5 counts as bypassed.
        band.active = bypass->load() <= 0.5f;
        band.type = (int) type->load();
        band.frequency = frequency->load();
        band.gain = gain->load();
        band.q = q->load();
    }
    return bands;
}

double responseSampleRate(double processorRate) noexcept
{
    // Written as a positive-and-finite test so that 0, negative values and NaN all fall back to
    // 48000.
    return processorRate > 0.0 && std::isfinite(processorRate) ? processorRate : fallbackSampleRate;
}

double curveFrequency(int j) noexcept
{
    // Spaces the points evenly in log10. Point 0 gives 10^0.69897 = 5 Hz and point 255 gives
    // 10^(0.69897 + 3.60206) = 20000 Hz.
    return std::pow(10.0, log10MinFrequency + (j / double(curvePoints - 1)) * log10FrequencySpan);
}

std::optional<Biquad::Coefficients> bandCoefficients(const Band& band, double sampleRate) noexcept
{
    if (!band.active)
        return std::nullopt;
    Biquad::Coefficients c {};
    // The engine's maker rejects types it does not build, so such a band drops out of the product
    // rather than adding a flat 0 dB.
    if (!EQBand::makeCoefficients(band.type, sampleRate, band.frequency, band.q, band.gain, c))
        return std::nullopt;
    return c;
}

double magnitudeAt(const Biquad::Coefficients& c, double frequency, double sampleRate) noexcept
{
    // Evaluates H(z) = (b0 + b1 z^-1 + b2 z^-2) / (a0 + a1 z^-1 + a2 z^-2) on the unit circle,
    // with z^-1 = e^(-jw).
    const double w = 2.0 * juce::MathConstants<double>::pi * frequency / sampleRate;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const auto numerator = c[0] + c[1] * z1 + c[2] * z2;
    const auto denominator = c[3] + c[4] * z1 + c[5] * z2;
    const double d = std::abs(denominator);
    // A zero denominator yields 0, which toDecibels turns into floorDb instead of an infinity.
    return d > 0.0 ? std::abs(numerator) / d : 0.0;
}

double toDecibels(double magnitude) noexcept
{
    // The negated test also catches NaN. For example, a magnitude of 2 gives 6.02 dB, while 1e-6
    // gives -120 dB, which is held at -100.
    if (!(magnitude > 0.0))
        return floorDb;
    const double db = 20.0 * std::log10(magnitude);
    return db > floorDb ? db : floorDb;
}

double curveTopFrequency(double sampleRate) noexcept
{
    return juce::jmin(maxFrequency, (double) EQBand::safeFrequency((float) maxFrequency, sampleRate));
}

void computeResponse(const std::array<Band, numBands>& bands, double sampleRate, std::vector<double>& out)
{
    // Filling with zeros first means that when no band is active the result is a flat 0 dB line of
    // curvePoints values.
    out.assign((size_t) curvePoints, 0.0);
    std::array<Biquad::Coefficients, numBands> sections {};
    int count = 0;
    for (const auto& band : bands)
        if (auto c = bandCoefficients(band, sampleRate))
            sections[(size_t) count++] = *c;
    if (count == 0)
        return;

    const double top = curveTopFrequency(sampleRate);
    for (int j = 0; j < curvePoints; ++j)
    {
        // Points past the top are evaluated at the top itself, so the tail of the curve is flat
        // rather than mirrored.
        const double f = juce::jmin(curveFrequency(j), top);
        // Multiplying magnitudes is equivalent to adding the sections' dB values; converting once
        // after the product keeps only the total clamped at floorDb.
        double product = 1.0;
        for (int s = 0; s < count; ++s)
            product *= magnitudeAt(sections[(size_t) s], f, sampleRate);
        out[(size_t) j] = toDecibels(product);
    }
}

juce::Path normalisedCurve(const std::vector<double>& responseDb, double topFrequency)
{
    juce::Path path;
    if (responseDb.empty())
        return path;
    const auto n = responseDb.size();
    path.preallocateSpace(3 * (int) n + 3);
    path.startNewSubPath(0.0f, (float) proportionOfLevel(responseDb[0]));
    for (size_t j = 1; j < n; ++j)
    {
        // Truncation applies only to a full 256-point response, because only then does index j
        // match curveFrequency(j). The stored value at j already equals the response at the top,
        // since computeResponse clamped f there.
        if (topFrequency < maxFrequency && n == (size_t) curvePoints && curveFrequency((int) j) >= topFrequency)
        {
            // The point at the top itself, and nothing beyond.
            path.lineTo((float) proportionOfFrequency(topFrequency), (float) proportionOfLevel(responseDb[j]));
            break;
        }
        // x steps linearly by index, which is the log-frequency axis because the points themselves
        // are log-spaced.
        path.lineTo(float(j) / float(n - 1), (float) proportionOfLevel(responseDb[j]));
    }
    return path;
}

//==============================================================================
double proportionOfFrequency(double frequency) noexcept
{
    // For example, 1 kHz gives log10(200) / log10(4000) ≈ 0.639.
    return std::log10(frequency / minFrequency) / log10FrequencySpan;
}

double proportionOfLevel(double db) noexcept
{
    // +24 dB maps to 0, 0 dB to 0.5 and -24 dB to 1. +36 dB maps to -0.25, which is above the
    // area.
    return 1.0 - (db + topDb) / dbSpan;
}

juce::Rectangle<float> innerArea(juce::Rectangle<float> bounds) noexcept
{
    // The width and height are held at 0, so bounds under 20 pixels give an empty area, which
    // pointBounds and dragTarget reject.
    return { bounds.getX() + innerMargin, bounds.getY() + innerMargin,
             std::max(0.0f, bounds.getWidth() - 2.0f * innerMargin),
             std::max(0.0f, bounds.getHeight() - 2.0f * innerMargin) };
}

float frequencyToX(double frequency, juce::Rectangle<float> inner) noexcept
{
    return inner.getX() + float(inner.getWidth() * proportionOfFrequency(frequency));
}

float levelToY(double db, juce::Rectangle<float> inner) noexcept
{
    return inner.getY() + float(inner.getHeight() * proportionOfLevel(db));
}

//==============================================================================
int gridLineX(double frequency, juce::Rectangle<float> inner) noexcept
{
    // The cast truncates toward zero, so the grid lines land on whole pixels.
    return (int) (inner.getX() + inner.getWidth() * proportionOfFrequency(frequency));
}

int gridLineY(int db, juce::Rectangle<float> inner) noexcept
{
    // This is the same mapping as levelToY, measured upward from the bottom edge by (dB + 24) / 48
    // of the height.
    return (int) (inner.getBottom() - inner.getHeight() * (float) (db + topDb) / (float) dbSpan);
}

juce::String frequencyLabel(int hz)
{
    // Integer division: 1000 reads "1kHz" and 20000 reads "20kHz".
    return hz < 1000 ? juce::String(hz) + "Hz" : juce::String(hz / 1000) + "kHz";
}

std::vector<GridLabel> frequencyLabels(juce::Rectangle<float> inner, const juce::Font& font)
{
    constexpr int gap = 2, height = 12;
    // Each label box is 12 pixels high, starting 14 pixels above the bottom edge.
    const int top = (int) (inner.getBottom() - 14.0f);
    std::vector<GridLabel> labels;
    for (int hz : gridFrequencies)
    {
        auto text = frequencyLabel(hz);
        // A pixel to spare, so the text never meets its box and turns into an ellipsis.
        const int width = (int) std::ceil(font.getStringWidthFloat(text)) + 1;
        const int x = gridLineX(hz, inner);
        juce::Rectangle<int> box(x + gap, top, width, height);
        // In practice this flips the 20 kHz label, whose line sits on the right edge, to the left
        // side of its line.
        if ((float) box.getRight() > inner.getRight())
            box.setX(x - gap - width);
        labels.push_back({ std::move(text), box, juce::Justification::centredLeft });
    }
    return labels;
}

std::vector<GridLabel> levelLabels(juce::Rectangle<float> inner)
{
    std::vector<GridLabel> labels;
    // Runs -24, -18, …, 24, giving nine labels. The grid's ±30 and ±36 dB lines get none.
    for (int db = -(int) topDb; db <= (int) topDb; db += gridStepDb)
    {
        // The top label starts 2 pixels below its line and the bottom label ends 2 pixels above
        // its line (22 − 20). All others use -10, which centres the 20-pixel box on the line.
        const int offset = db == (int) topDb ? 2 : db == -(int) topDb ? -22 : -10;
        labels.push_back({ juce::String(db) + " dB",
                           { (int) (inner.getX() + 5.0f), gridLineY(db, inner) + offset, 40, 20 },
                           juce::Justification::centredRight });
    }
    return labels;
}

std::optional<juce::Rectangle<int>> pointBounds(juce::Rectangle<float> displayArea, float frequency,
                                                float gain) noexcept
{
    const auto inner = innerArea(displayArea);
    if (!(inner.getWidth() > 0.0f && inner.getHeight() > 0.0f))
        return std::nullopt;
    const float half = pointSize / 2.0f;
    // The cast truncates toward zero, so the left and top edges can differ by a pixel from
    // rounding.
    return juce::Rectangle<int>((int) (frequencyToX(frequency, inner) - half), (int) (levelToY(gain, inner) - half),
                                pointSize, pointSize);
}

std::optional<DragTarget> dragTarget(juce::Point<float> pointer, juce::Rectangle<float> displayArea) noexcept
{
    const auto inner = innerArea(displayArea);
    const float w = inner.getWidth(), h = inner.getHeight();
    if (!(w > 0.0f && h > 0.0f))
        return std::nullopt;
    // Clamping to the inner area keeps the frequency and gain within the axes' ranges.
    const float x = juce::jlimit(inner.getX(), inner.getX() + w, pointer.x);
    const float y = juce::jlimit(inner.getY(), inner.getY() + h, pointer.y);
    // Inverts proportionOfFrequency in single precision. The left edge gives 5 Hz and the right
    // edge about 20000 Hz; jlimit absorbs float overshoot.
    const float f = std::pow(10.0f, (x - inner.getX()) / w * 3.60206f + 0.69897f);
    // The top edge sets +24 dB, the middle 0 dB and the bottom -24 dB.
    return DragTarget { juce::jlimit(5.0f, 20000.0f, f), 24.0f - 48.0f * (y - inner.getY()) / h };
}

float qAfterWheel(float normalisedQ, float deltaY) noexcept
{
    // For example, 0.5 with a delta of 1 gives 0.55.
    return juce::jlimit(0.0f, 1.0f, normalisedQ + 0.05f * deltaY);
}

//==============================================================================
double spectrumBinFrequency(int bin) noexcept
{
    // Bin 0 is 5 Hz and bin 4095 is 20000 Hz, in steps of about 4.88 Hz.
    return bin * 19995.0 / 4095.0 + 5.0;
}

int fftIndexOf(double frequency, double analyserRate) noexcept
{
    // The rate as the analyser's half-rate float gives it back.
    const double rate = 2.0 * double(float(0.5 * analyserRate));
    if (!(rate > 0.0))
        return 0;
    // For example, 1000 Hz at 48000 gives 1000 / 48000 × 16384 ≈ 341.3, which truncates to 341.
    // The clamp stops at bin 8192, the half-rate bin.
    const double index = frequency / rate * fftSize;
    return juce::jlimit(0, fftSize / 2, (int) index);
}

float levelOfMagnitude(float magnitude) noexcept
{
    if (!(magnitude > 0.0f))
        return 0.0f;
    double level = 20.0 * std::log10(double(magnitude));
    // The offset is only applied above the floor. A magnitude of 16384 gives 84.29 dB, then 0 dB
    // after the offset, then 1. A magnitude of 1 gives 0 dB, then -84.29 dB, then 0.157. A
    // magnitude of 1e-6 gives -120 dB and returns 0.
    if (level > floorDb)
        level -= fftLevelOffset;
    if (level < floorDb)
        return 0.0f;
    return level > 0.0 ? 1.0f : float((level - floorDb) / -floorDb);
}

void spectrumFromMagnitudes(const float* magnitudes, double analyserRate, float* bins) noexcept
{
    // Each display bin takes a single FFT magnitude at the truncated index; no neighbouring FFT
    // bins are averaged.
    for (int j = 0; j < spectrumBins; ++j)
        bins[j] = levelOfMagnitude(magnitudes[fftIndexOf(spectrumBinFrequency(j), analyserRate)]);
}

void releaseTowards(float* held, const float* fresh, int count) noexcept
{
    for (int j = 0; j < count; ++j)
        held[j] = fresh[j] >= held[j] ? fresh[j] : fresh[j] * (1.0f - releaseCoefficient) + held[j] * releaseCoefficient;
}

int linearSpectrumPoints() noexcept
{
    int n = 0;
    // Scans from bin 0 until the frequency reaches 500 Hz. Bin 101 is about 498 Hz and bin 102
    // about 503 Hz, so this returns 102.
    while (n < spectrumBins && spectrumBinFrequency(n) < 500.0)
        ++n;
    return n;
}

namespace
{
double logPointFrequency(double k) noexcept
{
    // Point 0 is 500 Hz and point 199 is 500 × 40 = 20000 Hz.
    return 500.0 * std::pow(40.0, k / double(logSpectrumPoints - 1));
}

int binNearest(double frequency) noexcept
{
    // The inverse of spectrumBinFrequency, rounded to the nearest bin and clamped to 0..4095.
    return juce::jlimit(0, spectrumBins - 1, (int) ((frequency - 5.0) / 19995.0 * 4095.0 + 0.5));
}

struct LogRanges
{
    LogRanges()
    {
        // Point k's range starts at the bin nearest the log midpoint k − 0.5. Point 0 has no
        // earlier neighbour, so it starts at 500 Hz itself.
        for (int k = 0; k < logSpectrumPoints; ++k)
            first[(size_t) k] = binNearest(logPointFrequency(std::max(0.0, k - 0.5)));
        // This sentinel makes the last point's range run through bin 4095.
        first[(size_t) logSpectrumPoints] = spectrumBins;
    }
    std::array<int, logSpectrumPoints + 1> first {};
};

const LogRanges& logRanges()
{
    // Function-local static: built once on first use, with initialisation that C++ makes
    // thread-safe.
    static const LogRanges ranges;
    return ranges;
}
} // namespace

int logSpectrumBin(int k) noexcept
{
    return binNearest(logPointFrequency(k));
}

BinRange logSpectrumBins(int k) noexcept
{
    const auto& first = logRanges().first;
    const int from = first[(size_t) k];
    // Near 500 Hz, neighbouring log points can start at the same bin; the max keeps each range at
    // least one bin wide.
    return { from, std::max(from, first[(size_t) k + 1] - 1) };
}

void spectrumPoints(const float* held, juce::Rectangle<float> inner, std::vector<juce::Point<float>>& out)
{
    // Computed once, since it depends only on constants.
    static const int linear = linearSpectrumPoints();
    const float bottom = inner.getBottom(), h = inner.getHeight();
    out.clear();
    out.reserve((size_t) (linear + logSpectrumPoints));
    for (int j = 0; j < linear; ++j)
        out.push_back({ frequencyToX(spectrumBinFrequency(j), inner), bottom - held[j] * h });
    for (int k = 0; k < logSpectrumPoints; ++k)
    {
        const auto bins = logSpectrumBins(k);
        // Taking the peak of the range keeps a narrow tone at its level even when it falls between
        // two log points.
        const float value = *std::max_element(held + bins.first, held + bins.last + 1);
        out.push_back({ frequencyToX(logPointFrequency(k), inner), bottom - value * h });
    }
}

juce::Path spectrumPath(const std::vector<juce::Point<float>>& p)
{
    juce::Path path;
    if (p.empty())
        return path;
    path.preallocateSpace(7 * (int) p.size() + 3);
    path.startNewSubPath(p[0]);
    // Each cubic ends at p[l−1], with control points offset from p[l−2] and p[l−1] by a twelfth of
    // their neighbours' differences. Fewer than four points leave only the starting point.
    for (size_t l = 3; l < p.size(); ++l)
        path.cubicTo(p[l - 2] + (p[l - 1] - p[l - 3]) / 12.0f, p[l - 1] - (p[l] - p[l - 2]) / 12.0f, p[l - 1]);
    return path;
}

//==============================================================================
namespace
{
// The reader keeps Q within 0.001..20 and gains within -60..+60 dB.
constexpr float readableQ = 20.0f;
// 10^(-60/40) ≈ 0.0316, so the squared gain a notch is written with never falls below -60 dB.
constexpr float deepestCutDb = -60.0f;
// A band pass is written this far above its skirts: the equaliser's own gain
// ceiling, so the written band is never louder than one the user could set.
constexpr float bandPassLiftDb = 24.0f;

ExportedBand peakWithPoles(float frequency, float q, float a)
{
    // A peak of gain A^2 and Q' = Q / A has the poles of a band pass or notch
    // of Q, and equals notch(Q) + A^2 x bandPass(Q) exactly (also after the
    // bilinear transform, which JUCE's makers share).
    return { "Peak", frequency, q / a, 40.0f * std::log10(a), true };
}
} // namespace

ExportedBand exportedBand(int type, float frequency, float q, float gain)
{
    switch (type)
    {
        // The band names swap (highCut is written as "LowPass"); cut filters carry no gain.
        case highCut: return { "LowPass", frequency, q, gain, false };
        case lowCut: return { "HighPass", frequency, q, gain, false };
        case lowShelf: return { "LowShelf", frequency, q, gain, true };
        case highShelf: return { "HighShelf", frequency, q, gain, true };
        case notch:
        {
            // As deep as the reader keeps it while Q' stays readable.
            const float a = std::max(std::pow(10.0f, deepestCutDb / 40.0f), std::min(1.0f, q / readableQ));
            return peakWithPoles(frequency, q, a);
        }
        case bandPass: return peakWithPoles(frequency, q, std::pow(10.0f, bandPassLiftDb / 40.0f));
        // Also covers any index outside the known types.
        default: return { "Peak", frequency, q, gain, true };
    }
}

juce::String configNumber(float value)
{
    // Parameter values move in steps of 0.01 or more; anything this small is
    // float noise (a gain reset to 0 dB reads back as -5e-7).
    return juce::String(std::abs(value) < 1.0e-4f ? 0.0f : value);
}
} // namespace EqualiserGraph
