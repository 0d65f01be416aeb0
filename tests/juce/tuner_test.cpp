/*
 * These tests cover Tuner, a pitch tracker. Samples arrive through feed() in host-sized blocks, an
 * analysis runs each time a hop of hopSize samples completes, and the result is published in the
 * atomic frequency, with 0 meaning no pitch. The published value goes through a PitchHistory that
 * median-smooths small moves and restarts on jumps over 100 cents. reset(sampleRate) clears the
 * published value and restarts hop counting, and lagRange gives the lag bounds for a rate. Tones
 * from ToneGenerator check accuracy, quiet and non-finite input, range limits, block-size
 * independence and allocation-free running.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <vector>

#include "engine/Tuner.h"
#include "support/alloc_counter.h"

namespace
{
constexpr double twoPi = 6.283185307179586;

// Distance in cents: cents(445, 440) ≈ 19.56. Most checks accept |cents| < 1.
double cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

// A tone as a guitar DI might give it: the fundamental and optional decaying
// harmonics, with a running phase so consecutive pieces join seamlessly.
class ToneGenerator
{
public:
    ToneGenerator(double sampleRate, double amplitude = 0.5, int harmonics = 1)
        : fs(sampleRate), amp(amplitude), partials(harmonics) {}

    // Each sample sums partials 1..h, each at amplitude 1/h. The phase carries across calls and is
    // wrapped into [0, 2π), so a new hz only changes the step and the pieces join without a jump.
    std::vector<float> next(double hz, int numSamples)
    {
        std::vector<float> out((size_t) numSamples);
        for (auto& s : out)
        {
            double v = 0.0;
            for (int h = 1; h <= partials; ++h)
                v += std::sin(phase * h) / h;
            s = (float) (amp * v);
            phase = std::fmod(phase + twoPi * hz / fs, twoPi);
        }
        return out;
    }

private:
    double fs;
    double amp;
    int partials;
    double phase = 0.0;
};

void feedInBlocks(Tuner& tuner, const std::vector<float>& signal, int blockSize)
{
    // The last block takes what remains: 1000 samples in blocks of 512 go as 512 and then 488.
    for (size_t pos = 0; pos < signal.size(); pos += (size_t) blockSize)
        tuner.feed(signal.data() + pos, (int) std::min<size_t>((size_t) blockSize, signal.size() - pos));
}

class TunerTest : public ::testing::Test
{
protected:
    void start(double sampleRate)
    {
        fs = sampleRate;
        tuner.reset(sampleRate);
        // Bypass is cleared so the fixture's tuner analyses what it is fed.
        tuner.bypassed = false;
    }

    // Feeds `frames` whole analysis frames of a tone in host-sized blocks.
    void play(ToneGenerator& tone, double hz, double frames = 4.0, int blockSize = 480)
    {
        // frames × frameSize samples go in 480-sample blocks by default, so the block edges need
        // not line up with the hops.
        feedInBlocks(tuner, tone.next(hz, (int) (frames * Tuner::frameSize)), blockSize);
    }

    void silence(int numSamples) { feedInBlocks(tuner, std::vector<float>((size_t) numSamples, 0.0f), 512); }

    float published() const { return tuner.frequency.load(); }

    Tuner tuner;
    double fs = 48000.0;
};
} // namespace

//==============================================================================
struct PitchCase
{
    double sampleRate;
    double hz;
    int harmonics;
};

std::ostream& operator<<(std::ostream& os, const PitchCase& c)
{
    return os << c.hz << " Hz at " << c.sampleRate << " Hz, " << c.harmonics << " partial(s)";
}

class TunerPitchTest : public TunerTest, public ::testing::WithParamInterface<PitchCase>
{
};

TEST_P(TunerPitchTest, SteadyToneIsPublishedWithinOneCent)
{
    const auto c = GetParam();
    start(c.sampleRate);
    ToneGenerator tone(c.sampleRate, 0.5, c.harmonics);
    play(tone, c.hz);
    // After four frames of a steady tone, the published value must be within one cent of the tone.
    EXPECT_LT(std::abs(cents(published(), c.hz)), 1.0) << published() << " Hz";
}

// The cases cover 48, 44.1 and 8 kHz rates, from 82.41 Hz to 1318.5 Hz, and one six-partial tone.
INSTANTIATE_TEST_SUITE_P(Tones, TunerPitchTest,
                         ::testing::Values(PitchCase { 48000, 82.41, 1 }, PitchCase { 48000, 110.0, 1 },
                                           PitchCase { 48000, 440.0, 1 }, PitchCase { 44100, 329.63, 1 },
                                           PitchCase { 44100, 110.0, 1 }, PitchCase { 48000, 82.41, 6 },
                                           PitchCase { 48000, 1318.5, 1 }, PitchCase { 8000, 196.0, 1 }));

TEST_F(TunerTest, AnalysisRunsAtTheSampleWhereTheHopEnds)
{
    // A gliding tone gives every analysis a different answer, so an analysis
    // moved to the end of a host block would change the published values.
    std::vector<float> glide((size_t) 37 * 5000);
    double phase = 0.0;
    for (size_t i = 0; i < glide.size(); ++i)
    {
        glide[i] = (float) (0.5 * std::sin(phase));
        phase += twoPi * (100.0 + 0.002 * (double) i) / 48000.0;
    }

    Tuner reference;
    reference.reset(48000.0);
    // The sample-by-sample run is the reference. Each block size below must end on a bit-identical
    // value.
    feedInBlocks(reference, glide, 1);
    ASSERT_GT(reference.frequency.load(), 0.0f);

    for (int blockSize : { 37, 1000, 2048, 5000 })
    {
        Tuner t;
        t.reset(48000.0);
        feedInBlocks(t, glide, blockSize);
        EXPECT_EQ(t.frequency.load(), reference.frequency.load()) << "block size " << blockSize;
    }
}

TEST_F(TunerTest, ResetClearsThePitchAndRestartsTheHop)
{
    start(48000.0);
    ToneGenerator tone(48000.0);
    play(tone, 440.0);
    // The extra 1000 samples leave the next hop part-way done when reset is called.
    feedInBlocks(tuner, tone.next(440.0, 1000), 1000); // leave a hop half done
    ASSERT_GT(published(), 0.0f);

    tuner.reset(44100.0);
    EXPECT_EQ(published(), 0.0f);

    // The generator still steps at 48 kHz, so scaling by 48000/44100 gives a 440 Hz tone at 44.1
    // kHz. hopSize - 1 samples must not trigger an analysis, so the half hop from before the reset
    // was dropped.
    feedInBlocks(tuner, tone.next(440.0 * 48000.0 / 44100.0, Tuner::hopSize - 1), 512);
    EXPECT_EQ(published(), 0.0f) << "analysed before a whole hop";
    // The one sample that completes the hop triggers the first analysis.
    feedInBlocks(tuner, tone.next(440.0 * 48000.0 / 44100.0, 1), 1);
    EXPECT_GT(published(), 0.0f);
}

//==============================================================================
// Quiet and unusable input.

struct QuietCase
{
    const char* name;
    double rms;
    bool detected;
};

std::ostream& operator<<(std::ostream& os, const QuietCase& c) { return os << c.name; }

class TunerQuietTest : public TunerTest, public ::testing::WithParamInterface<QuietCase>
{
};

TEST_P(TunerQuietTest, QuietInputPublishesZero)
{
    const auto c = GetParam();
    start(48000.0);
    ToneGenerator loud(48000.0);
    play(loud, 440.0);
    ASSERT_GT(published(), 0.0f);

    // A sine's peak is rms·√2, so the 7.5e-4 rms case peaks near 1.06e-3. The cases put the
    // threshold between 7.5e-4 and 9.0e-4 rms.
    ToneGenerator quiet(48000.0, c.rms * std::sqrt(2.0));
    // After a loud 440 Hz, two frames at 220 Hz must either read 220 or publish 0. Holding 440 is
    // neither.
    play(quiet, 220.0, 2.0);
    if (c.detected)
        EXPECT_LT(std::abs(cents(published(), 220.0)), 1.0) << published();
    else
        EXPECT_EQ(published(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Levels, TunerQuietTest,
                         ::testing::Values(QuietCase { "Silence", 0.0, false },
                                           QuietCase { "JustBelowThreshold", 7.5e-4, false },
                                           QuietCase { "JustAboveThreshold", 9.0e-4, true }),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(TunerTest, QuietFrameStartsTheNextNoteWithoutTheOldMedian)
{
    start(48000.0);
    ToneGenerator tone(48000.0);
    play(tone, 440.0);
    // One whole frame of silence must publish 0.
    silence(Tuner::frameSize);
    ASSERT_EQ(published(), 0.0f);

    // 445 Hz is only 20 cents away: had the 440 Hz entries survived the
    // silence, the median of the first two analyses would still say 440.
    // Those two see the note in part of the frame only, hence the margin.
    play(tone, 445.0, 0.5);
    // 20 cents is 1200·log2(445/440) ≈ 19.56.
    EXPECT_LT(std::abs(cents(published(), 445.0)), 5.0) << published();
}

TEST_F(TunerTest, NonFiniteInputPublishesZeroUntilItLeavesTheFrame)
{
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        start(48000.0);
        ToneGenerator tone(48000.0);
        play(tone, 440.0);
        ASSERT_GT(published(), 0.0f);

        auto block = tone.next(440.0, Tuner::hopSize);
        // One bad sample at index 100 of a hop, so the analysis at that hop's end sees it.
        block[100] = bad;
        feedInBlocks(tuner, block, 512);
        EXPECT_EQ(published(), 0.0f) << bad;

        // After two clean frames the bad sample has left the frame, and the reading is back within
        // one cent.
        play(tone, 440.0, 2.0);
        EXPECT_LT(std::abs(cents(published(), 440.0)), 1.0) << bad << ": " << published();
    }
}

//==============================================================================
// Out-of-range pitches and the lag range.

TEST_F(TunerTest, TonesOutsideTheRangePublishNothingNew)
{
    // 20 and 12 Hz lie below the range, and 4700 and 5000 Hz above it.
    for (double hz : { 20.0, 12.0, 4700.0, 5000.0 })
    {
        start(48000.0);
        ToneGenerator tone(48000.0);
        play(tone, 440.0);
        const float before = published();
        ASSERT_GT(before, 0.0f);

        // Frames that mix the two tones may still give a pitch; once the
        // frame holds only the out-of-range tone, the value must not move.
        play(tone, hz, 1.0);
        const float settled = published();
        play(tone, hz, 3.0);
        EXPECT_EQ(published(), settled) << hz << " Hz";
        // Over 100 cents from the tone, so the value that settled is not a reading of the
        // out-of-range tone.
        EXPECT_GT(std::abs(cents(settled, hz)), 100.0) << hz << " Hz: " << settled;
    }
}

TEST_F(TunerTest, OutOfRangeToneFromSilencePublishesNothing)
{
    // From a fresh start with nothing to hold, an out-of-range tone leaves the value at 0.
    for (double hz : { 20.0, 5000.0 })
    {
        start(48000.0);
        ToneGenerator tone(48000.0);
        play(tone, hz);
        EXPECT_EQ(published(), 0.0f) << hz << " Hz";
    }
}

struct LagCase
{
    float sampleRate;
    int min;
    int max;
};

class TunerLagRangeTest : public ::testing::TestWithParam<LagCase>
{
};

TEST_P(TunerLagRangeTest, FollowsTheSampleRate)
{
    const auto c = GetParam();
    const auto range = Tuner::lagRange(c.sampleRate);
    EXPECT_EQ(range.min, c.min);
    EXPECT_EQ(range.max, c.max);
}

// Each max is rate/25: 48000/1920, 44100/1764 and 8000/320 all give 25 Hz. At 192 kHz that would
// be 7680, yet 4095 is expected.
INSTANTIATE_TEST_SUITE_P(Rates, TunerLagRangeTest,
                         ::testing::Values(LagCase { 48000.0f, 10, 1920 }, LagCase { 44100.0f, 9, 1764 },
                                           LagCase { 8000.0f, 2, 320 }, LagCase { 96000.0f, 21, 3840 },
                                           LagCase { 192000.0f, 42, 4095 }));

TEST(TunerLagRange, UnusableRatesGiveNoLags)
{
    // Zero, negative, 40 Hz, NaN and infinite rates each give an empty range. A tuner reset at
    // rate 0 then never publishes, even for a clear 440 Hz tone.
    for (float rate : { 0.0f, -48000.0f, 40.0f, std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity() })
        EXPECT_TRUE(Tuner::lagRange(rate).isEmpty()) << rate;

    Tuner t;
    t.reset(0.0);
    ToneGenerator tone(48000.0);
    feedInBlocks(t, tone.next(440.0, 4 * Tuner::frameSize), 512);
    EXPECT_EQ(t.frequency.load(), 0.0f);
}

//==============================================================================
// History: restart on jumps, median over small moves.

TEST(PitchHistory, JumpOfMoreThan100CentsStartsOver)
{
    // Jumps just over 100 cents either way, plus an octave up and a fifth down. Each restarts the
    // history at the one new entry and returns it unchanged.
    for (double jumpCents : { 100.5, -100.5, 1200.0, -700.0 })
    {
        PitchHistory h;
        for (int i = 0; i < 5; ++i)
            h.add(220.0f);
        const auto next = (float) (220.0 * std::pow(2.0, jumpCents / 1200.0));
        EXPECT_EQ(h.add(next), next) << jumpCents;
        EXPECT_EQ(h.size(), 1) << jumpCents;
    }
}

TEST(PitchHistory, SmallMovesAreMedianSmoothed)
{
    PitchHistory h;
    EXPECT_EQ(h.median(), 0.0f);
    // The first add returns itself. An empty history's median is 0.
    EXPECT_EQ(h.add(220.0f), 220.0f);
    // {220, 228}, with the upper middle 228.
    EXPECT_EQ(h.add(228.0f), 228.0f) << "even count: upper middle";
    // Sorted {216, 220, 228}: the median is 220.
    EXPECT_EQ(h.add(216.0f), 220.0f);
    // Sorted {216, 220, 222, 228}, with the upper middle 222.
    EXPECT_EQ(h.add(222.0f), 222.0f);
    // Sorted {216, 219, 220, 222, 228}: the median is 220.
    EXPECT_EQ(h.add(219.0f), 220.0f);
    ASSERT_EQ(h.size(), 5);

    // Full: the oldest (220) drops out -> {228, 216, 222, 219, 230}.
    EXPECT_EQ(h.add(230.0f), 222.0f);
    EXPECT_EQ(h.size(), 5);
    // 99.5 cents below the newest entry is still a small move; 228 drops out.
    const auto near = (float) (230.0 * std::pow(2.0, -99.5 / 1200.0));
    // near ≈ 217.14. Sorted {216, 217.14, 219, 222, 230}, the median is 219.
    EXPECT_EQ(h.add(near), 219.0f);
    EXPECT_EQ(h.size(), 5);
}

TEST_F(TunerTest, AlternatingNotesArePublishedAtOnce)
{
    start(48000.0);
    ToneGenerator tone(48000.0);
    play(tone, 110.0);
    // A2 and D3 are 500 cents apart. The frames that mix them read as their
    // common subharmonic (about 36.7 Hz), so the history holds three of those
    // when the first clean frame arrives: only a restart shows the note then.
    for (double hz : { 146.83, 110.0, 146.83, 110.0 })
    {
        // One frame per note, and each must already read within one cent.
        play(tone, hz, 1.0);
        EXPECT_LT(std::abs(cents(published(), hz)), 1.0) << hz << " Hz: " << published();
    }
}

TEST_F(TunerTest, SmallMoveIsSmoothedThenFollowed)
{
    start(48000.0);
    ToneGenerator tone(48000.0);
    play(tone, 440.0);

    // 445 Hz is 20 cents above: the first clean frame of it is outvoted.
    play(tone, 445.0, 1.0);
    const float smoothed = published();
    // The reading stays at least 2 cents below 445 and no more than 1 cent below 440.
    EXPECT_GT(cents(445.0, smoothed), 2.0) << smoothed;
    EXPECT_GT(cents(smoothed, 440.0), -1.0) << smoothed;

    // A second frame of 445 gives it the majority, and the reading follows.
    play(tone, 445.0, 1.0);
    EXPECT_LT(std::abs(cents(published(), 445.0)), 1.0) << published();
}

//==============================================================================
TEST_F(TunerTest, FeedAndAnalysisDoNotAllocate)
{
    start(48000.0);
    ToneGenerator tone(48000.0, 0.5, 3);
    std::vector<std::vector<float>> pieces;
    // Each piece is one frame long. They include in-range tones, the out-of-range 20 and 5000 Hz,
    // a silent piece (0.0) and small steps near 330 Hz that the history smooths.
    for (double hz : { 82.41, 82.9, 110.0, 440.0, 20.0, 5000.0, 0.0, 329.63, 333.0, 335.0, 338.0, 340.0, 342.0 })
        pieces.push_back(hz > 0.0 ? tone.next(hz, Tuner::frameSize) : std::vector<float>(Tuner::frameSize, 0.0f));

    int published = 0;
    {
        testsupport::AllocationCounter allocations;
        for (const auto& piece : pieces)
        {
            // 333-sample blocks make hops straddle block edges.
            feedInBlocks(tuner, piece, 333);
            published += tuner.frequency.load() > 0.0f ? 1 : 0;
        }
        // One direct analysis also runs inside the counted scope.
        tuner.runAnalysis();
        EXPECT_EQ(allocations.count(), 0u);
    }
    // At least 8 pieces publishing a pitch shows analyses ran inside the counted region, so the
    // zero count is meaningful.
    EXPECT_GE(published, 8) << "the analysis did not run";
}
