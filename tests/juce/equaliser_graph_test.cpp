// The equaliser graph's numbers: band responses against the analogue
// prototypes they are bilinear transforms of, the axes, the band points'
// placing and dragging, the spectrum's mapping and release, the frequency
// clamp shared with the engine, and the bands as the clipboard writes them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>

#include "engine/ControlConfig.h"
#include "engine/ParametricEQ.h"
#include "ui/look/Theme.h"
#include "ui/panels/EqualiserGraph.h"

using namespace EqualiserGraph;

namespace
{
constexpr double pi = 3.14159265358979323846;

// |H| in dB of the second-order prototype of each type, evaluated at the
// frequency the bilinear transform (prewarped at f0) maps f to.
double prototypeDb(int type, double f, double f0, double q, double gainDb, double rate)
{
    const std::complex<double> s(0.0, std::tan(pi * f / rate) / std::tan(pi * f0 / rate));
    const double a = std::pow(10.0, gainDb / 40.0);
    const double ra = std::sqrt(a);
    const auto poles = s * s + s / q + 1.0;
    std::complex<double> h;
    switch (type)
    {
        case highCut: h = 1.0 / poles; break;
        case lowCut: h = s * s / poles; break;
        case bandPass: h = (s / q) / poles; break;
        case notch: h = (s * s + 1.0) / poles; break;
        case lowShelf: h = a * (s * s + ra / q * s + a) / (a * s * s + ra / q * s + 1.0); break;
        case highShelf: h = a * (a * s * s + ra / q * s + 1.0) / (s * s + ra / q * s + a); break;
        default: h = (s * s + s * (a / q) + 1.0) / (s * s + s / (a * q) + 1.0); break;
    }
    return 20.0 * std::log10(std::abs(h));
}

double bandDb(const Band& band, double f, double rate)
{
    const auto c = bandCoefficients(band, rate);
    EXPECT_TRUE(c.has_value());
    return c ? toDecibels(magnitudeAt(*c, f, rate)) : 0.0;
}

struct ResponseCase
{
    int type;
    float f0, q, gain;
    double rate;
};
} // namespace

TEST(EqualiserResponse, EveryTypeMatchesItsPrototypeAtChosenFrequencies)
{
    const ResponseCase cases[] = {
        { highCut, 1000.0f, 0.7f, 0.0f, 48000.0 },   { highCut, 8000.0f, 2.0f, 0.0f, 44100.0 },
        { lowCut, 50.0f, 0.7f, 0.0f, 48000.0 },      { lowCut, 2000.0f, 5.0f, 0.0f, 96000.0 },
        { bandPass, 400.0f, 0.7f, 0.0f, 48000.0 },   { bandPass, 3000.0f, 4.0f, 0.0f, 44100.0 },
        { notch, 1000.0f, 0.7f, 0.0f, 48000.0 },     { notch, 150.0f, 3.0f, 0.0f, 44100.0 },
        { lowShelf, 120.0f, 0.7f, 6.0f, 48000.0 },   { lowShelf, 500.0f, 1.5f, -12.0f, 44100.0 },
        { highShelf, 5000.0f, 0.7f, -6.0f, 48000.0 }, { highShelf, 2000.0f, 0.5f, 18.0f, 96000.0 },
        { peak, 1000.0f, 0.7f, 6.0f, 48000.0 },      { peak, 250.0f, 8.0f, -24.0f, 44100.0 },
        { peak, 12000.0f, 1.0f, 24.0f, 48000.0 },
    };
    for (const auto& c : cases)
    {
        const Band band { true, c.type, c.f0, c.gain, c.q };
        for (double ratio : { 0.1, 0.25, 0.5, 0.8, 1.0, 1.25, 2.0, 4.0, 10.0 })
        {
            const double f = c.f0 * ratio;
            if (f < 5.0 || f > 20000.0 || f >= 0.5 * c.rate)
                continue;
            const double expected = prototypeDb(c.type, f, c.f0, c.q, c.gain, c.rate);
            if (expected < -60.0)
                continue; // single-precision coefficients end there
            SCOPED_TRACE(testing::Message() << "type " << c.type << " f0 " << c.f0 << " at " << f << " Hz");
            EXPECT_NEAR(bandDb(band, f, c.rate), expected, 0.02);
        }
    }
}

TEST(EqualiserResponse, CurveSumsTheActiveBandsInDecibels)
{
    std::array<Band, numBands> bands {};
    std::vector<double> response;
    computeResponse(bands, 48000.0, response);
    ASSERT_EQ(response.size(), (size_t) curvePoints);
    for (double db : response)
        EXPECT_EQ(db, 0.0);

    // A peak and a shelf, and two bands that add nothing (bypassed, unknown type).
    bands[0] = { true, peak, 1000.0f, 6.0f, 0.7f };
    bands[1] = { true, highShelf, 5000.0f, -4.0f, 0.7f };
    bands[2] = { false, peak, 300.0f, 12.0f, 1.0f };
    bands[3] = { true, 9, 300.0f, 12.0f, 1.0f };
    computeResponse(bands, 48000.0, response);
    for (int j : { 0, 60, 128, 163, 200, 255 })
    {
        const double f = curveFrequency(j);
        const double expected = prototypeDb(peak, f, 1000.0, 0.7, 6.0, 48000.0)
                                + prototypeDb(highShelf, f, 5000.0, 0.7, -4.0, 48000.0);
        EXPECT_NEAR(response[(size_t) j], expected, 0.02) << j;
    }
    // The curve point nearest 1 kHz reads about +6 dB.
    EXPECT_NEAR(curveFrequency(163), 1000.0, 10.0);
    EXPECT_NEAR(response[163], 6.0, 0.1);
}

TEST(EqualiserResponse, CurveCoordinates)
{
    EXPECT_DOUBLE_EQ(curveFrequency(0), 5.0);
    EXPECT_NEAR(curveFrequency(255), 20000.0, 1e-9);
    EXPECT_NEAR(curveFrequency(128), 5.0 * std::pow(4000.0, 128.0 / 255.0), 1e-9);

    std::vector<double> flat((size_t) curvePoints, 0.0);
    const auto path = normalisedCurve(flat);
    const auto box = path.getBounds();
    EXPECT_FLOAT_EQ(box.getX(), 0.0f);
    EXPECT_FLOAT_EQ(box.getRight(), 1.0f);
    EXPECT_FLOAT_EQ(box.getY(), 0.5f);
    EXPECT_FLOAT_EQ(box.getHeight(), 0.0f);

    // A low cut at 50 Hz is far below -24 dB at 5 Hz: drawn below the area.
    std::array<Band, numBands> bands {};
    bands[0] = { true, lowCut, 50.0f, 0.0f, 0.7f };
    std::vector<double> response;
    computeResponse(bands, 48000.0, response);
    EXPECT_LT(response[0], -24.0);
    EXPECT_GT(proportionOfLevel(response[0]), 1.0);
    EXPECT_DOUBLE_EQ(proportionOfLevel(24.0), 0.0);
    EXPECT_DOUBLE_EQ(proportionOfLevel(-24.0), 1.0);

    EXPECT_DOUBLE_EQ(toDecibels(0.0), -100.0);
    EXPECT_DOUBLE_EQ(toDecibels(1e-6), -100.0);
    EXPECT_NEAR(toDecibels(2.0), 6.0206, 1e-4);
    EXPECT_EQ(responseSampleRate(0.0), 48000.0);
    EXPECT_EQ(responseSampleRate(-1.0), 48000.0);
    EXPECT_EQ(responseSampleRate(44100.0), 44100.0);
}

TEST(EqualiserResponse, CurveEndsAtTheHighestFrequencyTheFiltersCanHave)
{
    struct Case
    {
        double rate;
        double top;
    };
    // At 40 kHz and above the curve runs to 20 kHz; below, to just under half the rate.
    for (const auto c : { Case { 48000.0, 20000.0 }, Case { 44100.0, 20000.0 }, Case { 40020.0, 20000.0 },
                          Case { 32000.0, 15996.8 }, Case { 22050.0, 11022.795 }, Case { 8000.0, 3999.2 } })
    {
        SCOPED_TRACE(c.rate);
        EXPECT_NEAR(curveTopFrequency(c.rate), c.top, 0.01);

        // A high shelf: the response still rises at the top.
        std::array<Band, numBands> bands {};
        bands[0] = { true, highShelf, 2000.0f, 9.0f, 0.7f };
        std::vector<double> response;
        computeResponse(bands, c.rate, response);
        const auto path = normalisedCurve(response, curveTopFrequency(c.rate));
        const auto box = path.getBounds();
        EXPECT_NEAR(box.getRight(), proportionOfFrequency(c.top), 1e-5) << "no point beyond the top";

        // The last point is the response at the top; every point below the
        // top is the response at its own frequency.
        juce::Path::Iterator it(path);
        juce::Point<float> last;
        int points = 0;
        while (it.next())
        {
            last = { it.x1, it.y1 };
            const double f = points < curvePoints ? curveFrequency(points) : 0.0;
            if (f < c.top)
            {
                EXPECT_NEAR(it.x1, points / 255.0, 1e-6);
            }
            ++points;
        }
        const auto shelf = *bandCoefficients(bands[0], c.rate);
        EXPECT_NEAR(last.y, proportionOfLevel(toDecibels(magnitudeAt(shelf, c.top, c.rate))), 1e-4);
        // The mirror image above half the rate would bend back down: no point lies below the top's level.
        EXPECT_NEAR(box.getY(), last.y, 1e-4);
    }
}

TEST(EqualiserResponse, BandsStayBelowHalfTheRateLikeTheEngine)
{
    struct ClampCase
    {
        double rate;
        float asked, runs;
    };
    const ClampCase cases[] = {
        { 44100.0, 20000.0f, 20000.0f }, { 44100.0, 15000.0f, 15000.0f }, { 44100.0, 5.0f, 5.0f },
        { 22050.0, 20000.0f, 11022.795f }, { 22050.0, 15000.0f, 11022.795f }, { 22050.0, 11025.0f, 11022.795f },
        { 22050.0, 11000.0f, 11000.0f },   { 22050.0, 5.0f, 5.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.asked << " Hz at " << c.rate);
        EXPECT_NEAR(EQBand::safeFrequency(c.asked, c.rate), c.runs, 0.01f);
        for (int type = 0; type <= peak; ++type)
        {
            const Band asked { true, type, c.asked, 6.0f, 2.0f };
            const auto coefficients = bandCoefficients(asked, c.rate);
            ASSERT_TRUE(coefficients.has_value());
            // Stable: both poles inside the unit circle.
            const auto& k = *coefficients;
            const double a1 = k[4] / k[3], a2 = k[5] / k[3];
            EXPECT_LT(std::abs(a2), 1.0);
            EXPECT_LT(std::abs(a1), 1.0 + a2);
            // Drawn as the band the engine runs: the clamped one.
            for (double f : { 100.0, 1000.0, 5000.0, 9000.0 })
            {
                const double expected = prototypeDb(type, f, c.runs, 2.0, 6.0, c.rate);
                if (expected > -60.0)
                {
                    EXPECT_NEAR(bandDb(asked, f, c.rate), expected, 0.05) << f;
                }
            }
        }
    }
}

//==============================================================================
TEST(EqualiserAxes, PointsSitOnTheGraphAndDragsComeBack)
{
    const juce::Rectangle<float> display(10.0f, 40.0f, 1124.0f, 600.0f);
    const auto inner = innerArea(display);
    EXPECT_EQ(inner, juce::Rectangle<float>(20.0f, 50.0f, 1104.0f, 580.0f));

    struct PointCase
    {
        float f, g;
        int x, y; // expected top-left of the 26 x 26 point
    };
    // x = 20 + 1104 log10(f / 5) / log10(4000) - 13, y = 50 + 580 (1 - (g + 24) / 48) - 13.
    const PointCase cases[] = {
        { 5.0f, 24.0f, 7, 37 },         { 20000.0f, -24.0f, 1111, 617 }, { 50.0f, 0.0f, 313, 327 },
        { 1000.0f, 6.0f, 712, 254 },    { 400.0f, -3.0f, 590, 363 },     { 10000.0f, 12.0f, 1018, 182 },
    };
    for (const auto& c : cases)
    {
        const auto bounds = pointBounds(display, c.f, c.g);
        ASSERT_TRUE(bounds.has_value());
        EXPECT_EQ(*bounds, juce::Rectangle<int>(c.x, c.y, pointSize, pointSize)) << c.f << " Hz " << c.g << " dB";
    }

    // Pointer -> band -> pointer, everywhere in the area.
    for (float px : { 0.0f, 0.1f, 0.37f, 0.5f, 0.9f, 1.0f })
        for (float py : { 0.0f, 0.25f, 0.5f, 0.81f, 1.0f })
        {
            const juce::Point<float> pointer(inner.getX() + px * inner.getWidth(), inner.getY() + py * inner.getHeight());
            const auto target = dragTarget(pointer, display);
            ASSERT_TRUE(target.has_value());
            EXPECT_NEAR(frequencyToX(target->frequency, inner), pointer.x, 0.01f);
            EXPECT_NEAR(levelToY(target->gain, inner), pointer.y, 0.001f);
        }
}

TEST(EqualiserAxes, DragFormulaPinsAtTheEdges)
{
    const juce::Rectangle<float> display(10.0f, 40.0f, 1124.0f, 600.0f);
    struct DragCase
    {
        float x, y, f, g;
    };
    const DragCase cases[] = {
        { 20.0f + 552.0f, 50.0f + 290.0f, 316.23f, 0.0f }, // middle: 5 x 4000^0.5
        { -500.0f, -500.0f, 5.0f, 24.0f },                  // beyond the top left
        { 5000.0f, 5000.0f, 20000.0f, -24.0f },             // beyond the bottom right
        { 20.0f, 630.0f, 5.0f, -24.0f },
        { 1124.0f, 50.0f, 20000.0f, 24.0f },
        { 20.0f + 1104.0f * 0.25f, 50.0f + 145.0f, 39.76f, 12.0f },
    };
    for (const auto& c : cases)
    {
        const auto t = dragTarget({ c.x, c.y }, display);
        ASSERT_TRUE(t.has_value());
        EXPECT_NEAR(t->frequency, c.f, c.f * 1e-4f) << c.x << "," << c.y;
        EXPECT_NEAR(t->gain, c.g, 1e-4f) << c.x << "," << c.y;
    }
    // A display of 20 pixels or less has no inner area: nothing to drag to.
    EXPECT_FALSE(dragTarget({ 5.0f, 5.0f }, { 0.0f, 0.0f, 20.0f, 300.0f }).has_value());
    EXPECT_FALSE(pointBounds({ 0.0f, 0.0f, 300.0f, 15.0f }, 100.0f, 0.0f).has_value());
}

TEST(EqualiserAxes, EveryGridLabelShowsWholeInsideTheGraph)
{
    // The frequency axis ends at 20 kHz at every host rate (the curve alone
    // stops short of it below 40 kHz), so the graph's right edge is the
    // 20 kHz line at 22.05, 44.1, 48, 88.2, 96 and 192 kHz alike.
    for (double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
        EXPECT_LE(curveTopFrequency(rate), (double) gridFrequencies.back()) << rate;

    const struct
    {
        const char* what;
        juce::Rectangle<float> display;
        float fontHeight;
        std::vector<int> endingAtTheirLines; // labels that would pass the right edge
    } cases[] = {
        { "the page's graph", { 10.0f, 40.0f, 1124.0f, 600.0f }, 11.0f, { 20000 } },
        { "a larger font", { 10.0f, 40.0f, 1124.0f, 600.0f }, 16.0f, { 20000 } },
        { "a narrower graph", { 30.0f, 0.0f, 900.0f, 300.0f }, 11.0f, { 20000 } },
    };
    const juce::StringArray texts { "20Hz", "50Hz", "100Hz", "200Hz", "500Hz", "1kHz", "2kHz", "5kHz", "10kHz", "20kHz" };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto inner = innerArea(c.display);
        const auto font = getThemeFont(Detail).withHeight(c.fontHeight);
        const auto labels = frequencyLabels(inner, font);
        ASSERT_EQ(labels.size(), gridFrequencies.size());
        for (size_t n = 0; n < labels.size(); ++n)
        {
            const int hz = gridFrequencies[n];
            const auto& label = labels[n];
            SCOPED_TRACE(hz);
            EXPECT_EQ(label.text, texts[(int) n]);
            EXPECT_TRUE(inner.contains(label.box.toFloat())) << label.box.toString() << " in " << inner.toString();
            EXPECT_GE((float) label.box.getWidth(), font.getStringWidthFloat(label.text)) << "whole, no ellipsis";
            EXPECT_EQ(label.box.getBottom(), (int) (inner.getBottom() - 14.0f) + 12);
            // Beside its line with 2 pixels between: right of it, or left of
            // it where the right edge leaves no room.
            const int line = gridLineX(hz, inner);
            const bool endsAtLine = std::find(c.endingAtTheirLines.begin(), c.endingAtTheirLines.end(), hz)
                                    != c.endingAtTheirLines.end();
            EXPECT_EQ(endsAtLine ? label.box.getRight() : label.box.getX(), endsAtLine ? line - 2 : line + 2);
            if (n > 0)
            {
                EXPECT_FALSE(label.box.intersects(labels[n - 1].box)) << "runs into " << labels[n - 1].text;
            }
        }

        const auto levels = levelLabels(inner);
        ASSERT_EQ(levels.size(), 9u);
        for (const auto& label : levels)
            EXPECT_TRUE(inner.contains(label.box.toFloat())) << label.text << " at " << label.box.toString();
        EXPECT_EQ(levels.front().text, "-24 dB");
        EXPECT_EQ(levels.back().text, "24 dB");
    }
}

TEST(EqualiserAxes, WheelStepsTheNormalisedQ)
{
    EXPECT_FLOAT_EQ(qAfterWheel(0.5f, 1.0f), 0.55f);
    EXPECT_FLOAT_EQ(qAfterWheel(0.5f, -0.5f), 0.475f);
    EXPECT_FLOAT_EQ(qAfterWheel(0.98f, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(qAfterWheel(0.01f, -1.0f), 0.0f);
}

//==============================================================================
TEST(EqualiserSpectrum, BinsMagnitudesAndLevels)
{
    EXPECT_DOUBLE_EQ(spectrumBinFrequency(0), 5.0);
    EXPECT_DOUBLE_EQ(spectrumBinFrequency(4095), 20000.0);
    // f / rate x 16384, truncated and held within 0..8192.
    EXPECT_EQ(fftIndexOf(1000.0, 48000.0), 341);
    EXPECT_EQ(fftIndexOf(1000.0, 44100.0), 371);
    EXPECT_EQ(fftIndexOf(20000.0, 22050.0), 8192);
    EXPECT_EQ(fftIndexOf(5.0, 48000.0), 1);

    struct LevelCase
    {
        float magnitude, value;
    };
    const LevelCase levels[] = {
        { 16384.0f, 1.0f }, { 1.0e9f, 1.0f }, { 163.84f, 0.6f }, { 1638.4f, 0.8f },
        { 0.16384f, 0.0f }, { 0.1f, 0.0f },   { 0.0f, 0.0f },    { -3.0f, 0.0f },
    };
    for (const auto& c : levels)
        EXPECT_NEAR(levelOfMagnitude(c.magnitude), c.value, 1e-5f) << c.magnitude;

    // A magnitude spike at one FFT index lights exactly the display bins mapped to it.
    std::vector<float> magnitudes(8193, 0.0f);
    magnitudes[341] = 16384.0f;
    std::vector<float> bins(spectrumBins);
    spectrumFromMagnitudes(magnitudes.data(), 48000.0, bins.data());
    for (int j = 0; j < spectrumBins; ++j)
        EXPECT_EQ(bins[(size_t) j], fftIndexOf(spectrumBinFrequency(j), 48000.0) == 341 ? 1.0f : 0.0f) << j;
    EXPECT_EQ(bins[204], 1.0f); // 1001 Hz
}

TEST(EqualiserSpectrum, RisesAtOnceAndReleasesByTheCoefficient)
{
    float held[] = { 0.0f, 0.5f, 1.0f, 0.2f };
    const float fresh[] = { 0.7f, 0.5f, 0.0f, 0.1f };
    releaseTowards(held, fresh, 4);
    EXPECT_FLOAT_EQ(held[0], 0.7f);
    EXPECT_FLOAT_EQ(held[1], 0.5f);
    EXPECT_NEAR(held[2], 0.885846f, 1e-6f);
    EXPECT_NEAR(held[3], 0.1f + 0.1f * 0.885846f, 1e-6f);
    // 250 ms of 30.303 ms frames take a drop to e^-1 of its distance.
    float value = 1.0f;
    const float zero = 0.0f;
    for (int i = 0; i < 8; ++i)
        releaseTowards(&value, &zero, 1);
    EXPECT_NEAR(value, std::exp(-8 * 30.303 / 250.0), 1e-4);
}

TEST(EqualiserSpectrum, PathPointsAreDenseBelow500HzAndLogarithmicAbove)
{
    EXPECT_EQ(linearSpectrumPoints(), 102);
    EXPECT_EQ(logSpectrumBin(0), 101);
    EXPECT_EQ(logSpectrumBin(199), 4095);

    std::vector<float> held(spectrumBins, 0.5f);
    held[0] = 1.0f;
    const juce::Rectangle<float> inner(20.0f, 50.0f, 1104.0f, 580.0f);
    std::vector<juce::Point<float>> points;
    spectrumPoints(held.data(), inner, points);
    ASSERT_EQ(points.size(), 302u);
    EXPECT_FLOAT_EQ(points[0].x, 20.0f);
    EXPECT_FLOAT_EQ(points[0].y, 50.0f);
    EXPECT_FLOAT_EQ(points[1].y, 340.0f);
    EXPECT_NEAR(points[102].x, frequencyToX(500.0, inner), 1e-3f);
    EXPECT_NEAR(points.back().x, 1124.0f, 1e-3f);
    for (size_t i = 1; i < points.size(); ++i)
        EXPECT_GE(points[i].x, points[i - 1].x - 1e-3f) << i;

    // Smoothed: it starts at the first point and ends at the next-to-last.
    const auto path = spectrumPath(points);
    juce::Path::Iterator it(path);
    ASSERT_TRUE(it.next());
    EXPECT_EQ(it.elementType, juce::Path::Iterator::startNewSubPath);
    int cubics = 0;
    juce::Point<float> end;
    while (it.next())
    {
        EXPECT_EQ(it.elementType, juce::Path::Iterator::cubicTo);
        end = { it.x3, it.y3 };
        ++cubics;
    }
    EXPECT_EQ(cubics, 299);
    EXPECT_EQ(end, points[300]);
}

TEST(EqualiserSpectrum, EveryBinAbove500HzBelongsToOneLogPoint)
{
    // The ranges follow one another and hold the point's own bin.
    EXPECT_EQ(logSpectrumBins(0).first, 101);
    EXPECT_EQ(logSpectrumBins(logSpectrumPoints - 1).last, spectrumBins - 1);
    for (int k = 0; k < logSpectrumPoints; ++k)
    {
        const auto range = logSpectrumBins(k);
        EXPECT_LE(range.first, logSpectrumBin(k)) << k;
        EXPECT_GE(range.last, logSpectrumBin(k)) << k;
        if (k > 0)
        {
            EXPECT_EQ(range.first, logSpectrumBins(k - 1).last + 1) << k;
        }
    }

    // A tone in any one bin shows at its full level: none falls between points
    // (at 10 kHz the points lie 38 bins apart).
    const juce::Rectangle<float> inner(20.0f, 50.0f, 1104.0f, 580.0f);
    std::vector<float> held(spectrumBins, 0.0f);
    std::vector<juce::Point<float>> points;
    for (int bin = 0; bin < spectrumBins; ++bin)
    {
        held[(size_t) bin] = 0.8f;
        spectrumPoints(held.data(), inner, points);
        const auto top = std::min_element(points.begin(), points.end(),
                                          [](auto a, auto b) { return a.y < b.y; });
        ASSERT_FLOAT_EQ(top->y, inner.getBottom() - 0.8f * inner.getHeight()) << bin;
        // ...at the point nearest its frequency.
        ASSERT_NEAR(top->x, frequencyToX(spectrumBinFrequency(bin), inner), bin < 102 ? 0.01f : 3.0f) << bin;
        held[(size_t) bin] = 0.0f;
    }
}

//==============================================================================
namespace
{
// Writes one band as the page does and reads it back as a capture's control
// configuration file would be read.
ToneStackBandConfig roundTrip(const ExportedBand& band)
{
    juce::XmlElement root("EQConfig");
    auto* element = root.createNewChildElement("Bands")->createNewChildElement("Band0");
    element->createNewChildElement("Enable")->addTextElement("true");
    element->createNewChildElement("Frequency")->addTextElement(configNumber(band.frequency));
    element->createNewChildElement("Q")->addTextElement(configNumber(band.q));
    if (band.writesGain)
        element->createNewChildElement("Gain")->addTextElement(configNumber(band.gain));
    element->createNewChildElement("FilterType")->addTextElement(band.filterType);
    for (const char* number : { "Frequency", "Q", "Gain" })
    {
        if (const auto* child = element->getChildByName(number)) // plain decimals only
        {
            EXPECT_TRUE(child->getAllSubText().containsOnly("0123456789.-")) << child->getAllSubText();
        }
    }
    ControlConfig config;
    EXPECT_TRUE(config.applyXml(*juce::XmlDocument::parse(root.toString())));
    return config.bandConfig[0];
}

int globalTypeOf(int toneStackType)
{
    switch (toneStackType)
    {
        case ToneStackFilterType::lowPass: return highCut;
        case ToneStackFilterType::highPass: return lowCut;
        case ToneStackFilterType::lowShelf: return lowShelf;
        case ToneStackFilterType::highShelf: return highShelf;
        default: return peak;
    }
}
} // namespace

TEST(EqualiserExport, TypesTheReaderKnowsReadBackUnchanged)
{
    struct TypeCase
    {
        int type;
        const char* word;
        int readBack;
        bool gain;
    };
    const TypeCase cases[] = {
        { highCut, "LowPass", ToneStackFilterType::lowPass, false },
        { lowCut, "HighPass", ToneStackFilterType::highPass, false },
        { lowShelf, "LowShelf", ToneStackFilterType::lowShelf, true },
        { highShelf, "HighShelf", ToneStackFilterType::highShelf, true },
        { peak, "Peak", ToneStackFilterType::peak, true },
    };
    for (const auto& c : cases)
    {
        const auto written = exportedBand(c.type, 2800.0f, 1.407f, -7.5f);
        EXPECT_EQ(written.filterType, c.word);
        EXPECT_EQ(written.writesGain, c.gain);
        const auto band = roundTrip(written);
        EXPECT_TRUE(band.enabled);
        EXPECT_EQ(band.filterType, c.readBack);
        EXPECT_FLOAT_EQ(band.frequency, 2800.0f);
        EXPECT_FLOAT_EQ(band.q, 1.407f);
        EXPECT_FLOAT_EQ(band.gain, c.gain ? -7.5f : 0.0f);
    }
}

TEST(EqualiserExport, NotchAndBandPassReadBackAsThePeakWithTheirPoles)
{
    for (float q : { 0.05f, 0.7f, 3.0f, 10.0f })
        for (float f0 : { 120.0f, 1000.0f, 6000.0f })
        {
            SCOPED_TRACE(testing::Message() << f0 << " Hz, Q " << q);
            const double rate = 48000.0;

            // Notch: the same everywhere but at its very centre, where the
            // written peak bottoms out at -60 dB (-24 dB for Q 5, 0 at Q 20).
            const auto notchBand = roundTrip(exportedBand(notch, f0, q, 3.0f));
            EXPECT_TRUE(notchBand.enabled);
            EXPECT_EQ(notchBand.filterType, ToneStackFilterType::peak);
            EXPECT_FLOAT_EQ(notchBand.frequency, f0);
            const Band readNotch { true, globalTypeOf(notchBand.filterType), notchBand.frequency, notchBand.gain,
                                   notchBand.q };
            const double depth = 40.0 * std::log10(std::max(0.001 * std::sqrt(1000.0), q / 20.0));
            EXPECT_NEAR(bandDb(readNotch, f0, rate), depth, 0.1);
            for (double ratio : { 0.25, 0.5, 0.8, 1.25, 2.0, 4.0 })
            {
                const double f = f0 * ratio;
                if (f < 5.0 || f > 20000.0)
                    continue;
                const double expected = prototypeDb(notch, f, f0, q, 0.0, rate);
                // Where the notch itself is deeper than the written floor, the floor shows.
                if (expected > depth + 12.0)
                {
                    EXPECT_NEAR(bandDb(readNotch, f, rate), expected, 0.3) << f;
                }
            }

            // Band pass: the same shape, 24 dB up, down to 12 dB below its top.
            const auto bandPassBand = roundTrip(exportedBand(bandPass, f0, q, 3.0f));
            EXPECT_EQ(bandPassBand.filterType, ToneStackFilterType::peak);
            EXPECT_FLOAT_EQ(bandPassBand.gain, 24.0f);
            const Band readBandPass { true, peak, bandPassBand.frequency, bandPassBand.gain, bandPassBand.q };
            for (double ratio : { 0.5, 0.8, 1.0, 1.25, 2.0 })
            {
                const double f = f0 * ratio;
                const double expected = prototypeDb(bandPass, f, f0, q, 0.0, rate);
                if (expected > -12.0)
                {
                    EXPECT_NEAR(bandDb(readBandPass, f, rate) - 24.0, expected, 2.0) << f;
                }
            }
            EXPECT_NEAR(bandDb(readBandPass, f0, rate), 24.0, 0.05);
        }
}

TEST(EqualiserExport, NumbersAreDecimalsTheReaderTakes)
{
    struct NumberCase
    {
        float value;
        const char* text;
    };
    // -5.36442e-07 is what a gain reset to its 0 dB default holds.
    const NumberCase cases[] = {
        { 400.0f, "400" }, { 0.7f, "0.7" }, { 3.0f, "3" }, { -24.0f, "-24" }, { 0.01f, "0.01" },
        { 20000.0f, "20000" }, { -5.36442e-7f, "0" }, { 3.0e-5f, "0" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(configNumber(c.value), c.text) << c.value;
}
