// Equaliser and tone-stack bands with corners near DC, at every host rate: a
// corner of a few hertz is a tiny fraction of 192 or 384 kHz, where filters
// held in single precision missed their response by decibels, drifted or ran
// away. Also: a band swept while it plays moves without a step.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/ParametricEQ.h"
#include "juce/slot_test_support.h"

using namespace slottest;

namespace
{
enum class Chain
{
    equaliser,
    toneStack
};

struct BandCase
{
    const char* name;
    Chain chain;
    const char* type; // the equaliser's type word or the tone stack's filter type
    float frequency, q, gainDb;
    double cornerDb; // the design's level at `frequency`
    double dcGain; // and at DC
};

std::ostream& operator<<(std::ostream& os, const BandCase& c) { return os << c.name; }

// One band of the global equaliser, or a mono slot channel whose tone stack
// holds only this band (its knob range pinned to the case's value).
class BandUnderTest
{
public:
    BandUnderTest(const BandCase& c, double rateIn) : sampleRate(rateIn)
    {
        if (c.chain == Chain::equaliser)
        {
            band.type = static_cast<EQBand::Type>(EQBand::typeIndexOf(c.type));
            band.frequency = c.frequency;
            band.q = c.q;
            band.gain = c.gainDb;
            band.update(sampleRate);
            return;
        }
        rig = std::make_unique<Rig>(false, false);
        const bool hertz = juce::String(c.type).endsWith("Pass");
        const float knob = hertz ? c.frequency : c.gainDb;
        useConfig(*rig, folder, singleBandXml(c.type, c.frequency, c.q, sliderXml(knob, knob, knob)));
        rig->setChannel("_bypassEq", 0, 0.0f);
        rig->prepare(sampleRate);
        // Past the level ramps; silence leaves the band's state at rest.
        process(std::vector<float>((size_t) (0.1 * sampleRate)));
    }

    std::vector<float> process(std::vector<float> x)
    {
        if (rig != nullptr)
            return rig->run({x, x}, blockSize, sampleRate)[0]; // the mono fold of two equal channels is x
        for (size_t at = 0; at < x.size(); at += (size_t) blockSize)
            band.process(x.data() + at, (int) std::min(x.size() - at, (size_t) blockSize));
        return x;
    }

private:
    double sampleRate;
    EQBand band;
    TempFolder folder;
    std::unique_ptr<Rig> rig;
};

const double lowShelfGain = std::pow(10.0, -24.0 / 20.0);

const BandCase bandCases[] = {
    {"EqHighcut5Hz", Chain::equaliser, "highcut", 5.0f, 0.7071f, 0.0f, -3.01, 1.0},
    {"EqLowcut5Hz", Chain::equaliser, "lowcut", 5.0f, 0.7071f, 0.0f, -3.01, 0.0},
    {"EqLowShelf5HzMinus24", Chain::equaliser, "lowshelf", 5.0f, 0.7071f, -24.0f, -12.0, lowShelfGain},
    {"EqPeak50HzQ20Minus24", Chain::equaliser, "peak", 50.0f, 20.0f, -24.0f, -24.0, 1.0},
    {"ToneHighPass5Hz", Chain::toneStack, "HighPass", 5.0f, 0.707f, 0.0f, -3.01, 0.0},
    {"TonePeak60HzQ20Minus24", Chain::toneStack, "Peak", 60.0f, 20.0f, -24.0f, -24.0, 1.0},
    // Lows at -24 dB, highs at +24 dB, the corner at 0 dB.
    {"ToneTilt5HzPlus24", Chain::toneStack, "Tilt", 5.0f, 0.707f, 24.0f, 0.0, lowShelfGain},
};

const double hostRates[] = {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0};

class BandAtHostRate : public testing::TestWithParam<std::tuple<BandCase, double>>
{
};
} // namespace

TEST_P(BandAtHostRate, KeepsItsDesignResponseAndFallsSilent)
{
    const auto& [band, sampleRate] = GetParam();
    BandUnderTest filter(band, sampleRate);

    // A sine at the corner over a DC offset for 3 s; the last second is fitted.
    const auto length = (size_t) (3.0 * sampleRate);
    auto x = capturetest::sine(band.frequency, sampleRate, length, 0.25);
    for (auto& s : x)
        s += 0.01f;
    const auto y = filter.process(x);
    const bool bounded =
        std::all_of(y.begin(), y.end(), [](float s) { return std::isfinite(s) && std::abs(s) < 8.0f; });
    ASSERT_TRUE(bounded);
    const auto fit = capturetest::fitSine(y, length - (size_t) sampleRate, length, band.frequency, sampleRate);
    EXPECT_NEAR(20.0 * std::log10(fit.amplitude / 0.25), band.cornerDb, 0.1);
    EXPECT_NEAR(fit.offset, 0.01 * band.dcGain, 1.0e-5);

    // Silence afterwards ends in exact zeros, not a denormal tail.
    const auto tail = filter.process(std::vector<float>((size_t) (4.0 * sampleRate)));
    const bool silent = std::all_of(tail.end() - blockSize, tail.end(), [](float s) { return s == 0.0f; });
    EXPECT_TRUE(silent);
}

INSTANTIATE_TEST_SUITE_P(Table, BandAtHostRate,
                         testing::Combine(testing::ValuesIn(bandCases), testing::ValuesIn(hostRates)),
                         [](const testing::TestParamInfo<std::tuple<BandCase, double>>& param) {
                             return std::string(std::get<0>(param.param).name) + "_"
                                    + std::to_string((int) std::get<1>(param.param)) + "Hz";
                         });

//==============================================================================
namespace
{
struct SweepCase
{
    const char* type;
    double sampleRate, inputHz;
    float fromHz, toHz, q, gainDb;
};

std::ostream& operator<<(std::ostream& os, const SweepCase& c)
{
    return os << c.type << " " << c.fromHz << " to " << c.toHz << " Hz at " << c.sampleRate;
}

class EqualiserSweep : public testing::TestWithParam<SweepCase>
{
};
} // namespace

// New coefficients every 64 samples keep the filter's state: the output of a
// steady sine changes no faster than a sine of its own level can.
TEST_P(EqualiserSweep, MovesWithoutAStep)
{
    const auto c = GetParam();
    EQBand band;
    band.type = static_cast<EQBand::Type>(EQBand::typeIndexOf(c.type));
    band.q = c.q;
    band.gain = c.gainDb;
    const auto length = (size_t) (2.0 * c.sampleRate);
    auto x = capturetest::sine(c.inputHz, c.sampleRate, length, 0.5);
    for (size_t at = 0; at < length; at += 64)
    {
        // Steady for the first half second, then a one-second glide.
        const double t = std::clamp((double) at / c.sampleRate - 0.5, 0.0, 1.0);
        band.frequency = c.fromHz * std::pow(c.toHz / c.fromHz, (float) t);
        band.update(c.sampleRate);
        band.process(x.data() + at, 64);
    }

    const auto from = (size_t) (0.4 * c.sampleRate);
    double peak = 0.0, step = 0.0;
    for (size_t i = from; i < length; ++i)
    {
        peak = std::max(peak, (double) std::abs(x[i]));
        step = std::max(step, (double) std::abs(x[i] - x[i - 1]));
    }
    // About as loud as the band's largest gain makes the sine, and no step.
    EXPECT_LT(peak, 1.1 * 0.5 * std::max(1.0, std::pow(10.0, c.gainDb / 20.0)));
    EXPECT_LT(step, 1.5 * 2.0 * juce::MathConstants<double>::pi * c.inputHz / c.sampleRate * peak);
}

INSTANTIATE_TEST_SUITE_P(Table, EqualiserSweep,
                         testing::Values(SweepCase {"peak", 48000.0, 150.0, 40.0f, 4000.0f, 10.0f, 24.0f},
                                         SweepCase {"peak", 48000.0, 150.0, 4000.0f, 40.0f, 2.0f, 12.0f},
                                         SweepCase {"highcut", 192000.0, 30.0, 5.0f, 200.0f, 0.7f, 0.0f}));
