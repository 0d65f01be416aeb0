/*
 * Tests ResamplingNAM, which runs a capture model built at its own sample rate inside a host that
 * runs at another rate. The first test checks the Lanczos resampler's shared kernel tables. The
 * tests after it check the latency for each pair of rates, and that the output does not depend on
 * how the host cuts its blocks. They also cover long blocks, a sine's frequency and level,
 * pass-through at equal rates, a missing capture rate, metadata, non-integral rates and block
 * limits. Last come allocations while processing and refused rates. Every test builds its wrapper
 * with wrap and reads the results from stderr, from exceptions or from a comparison with a
 * reference run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/ResamplingNAM.h"
#include "juce/capture_host_support.h"
#include "support/alloc_counter.h"
#include "support/model_runner.h"
#include "support/test_helpers.h"

using namespace capturetest;

using testsupport::messageOf;

namespace
{
using Resampler = dsp::LanczosResampler<float, 1, 12>;

std::unique_ptr<ResamplingNAM> wrap(const fixtures::NamDocument& doc, double hostRate, int maxBlock)
{
    // The constructor takes only the host rate. Reset then prepares the wrapper for blocks of up
    // to maxBlock frames, the limit that BlockSizeLimits checks.
    auto wrapped = std::make_unique<ResamplingNAM>(build(doc), hostRate);
    wrapped->Reset(hostRate, maxBlock);
    return wrapped;
}

} // namespace

TEST(LanczosResampler, KernelTable)
{
    // Building a resampler fills the static tables that the test reads next.
    Resampler resampler(44100.0, 48000.0);
    ASSERT_TRUE(Resampler::sTablesInitialized.load());
    // Row 0 is a zero offset: tap 12 carries the whole sample.
    EXPECT_EQ(Resampler::sTable[0][12], 1.0f);
    EXPECT_NEAR(Resampler::sTable[8192][12], 0.0f, 1e-7f);
    // Row 8192 is shifted by a whole sample, so the full weight sits one tap earlier, at 11, and
    // tap 12 falls to zero.
    EXPECT_EQ(Resampler::sTable[8192][11], 1.0f);
    for (int k = 0; k < 24; ++k)
    {
        // Row 4096 is the half-way offset. Tap k sits at k − 11.5, so the 24 taps mirror each
        // other around the middle.
        EXPECT_FLOAT_EQ(Resampler::sTable[4096][k], static_cast<float>(Resampler::kernel(k - 11.5))) << k;
        EXPECT_FLOAT_EQ(Resampler::sTable[4096][k], Resampler::sTable[4096][23 - k]) << k;
        // Each delta row is the step from its row to the next one; the last delta row is expected
        // to hold row 0.
        EXPECT_FLOAT_EQ(Resampler::sDeltaTable[100][k], Resampler::sTable[101][k] - Resampler::sTable[100][k]);
        EXPECT_EQ(Resampler::sDeltaTable[8192][k], Resampler::sTable[0][k]);
    }
    // Zero at every other whole offset.
    EXPECT_NEAR(Resampler::kernel(3.0), 0.0, 1e-12);
    // At any other whole offset the kernel is zero, so row 0 takes nothing from the neighbouring
    // samples.
    EXPECT_NEAR(Resampler::kernel(-11.0), 0.0, 1e-12);
}

// ---- latency -------------------------------------------------------------------------

struct LatencyCase
{
    double hostRate;
    double captureRate;
    // The latency that GetLatency is expected to report for this pair of rates.
    int latency;
};

std::ostream& operator<<(std::ostream& os, const LatencyCase& c)
{
    return os << c.hostRate << " Hz host, " << c.captureRate << " Hz capture";
}

class ResamplingLatency : public testing::TestWithParam<LatencyCase>
{
};

TEST_P(ResamplingLatency, ByHostRate)
{
    const auto c = GetParam();
    // A capture of gain 1, so that only the resampling is under test.
    auto wrapped = wrap(gainCapture(1.0f, c.captureRate), c.hostRate, 512);
    EXPECT_TRUE(wrapped->NeedsResampling());
    EXPECT_EQ(wrapped->GetLatency(), c.latency);
    // The latency does not depend on the block size.
    wrapped->Reset(c.hostRate, 37);
    EXPECT_EQ(wrapped->GetLatency(), c.latency);
}

// The 44100 to 48000 row, 27, is the value that CaptureWithoutSampleRateRunsAt48k expects too.
INSTANTIATE_TEST_SUITE_P(Table, ResamplingLatency,
                         testing::Values(LatencyCase {22050, 48000, 21}, LatencyCase {32000, 48000, 24},
                                         LatencyCase {44100, 48000, 27}, LatencyCase {88200, 48000, 39},
                                         LatencyCase {96000, 48000, 42}, LatencyCase {176400, 48000, 65},
                                         LatencyCase {192000, 48000, 70}, LatencyCase {22050, 44100, 22},
                                         LatencyCase {32000, 44100, 24}, LatencyCase {48000, 44100, 29},
                                         LatencyCase {88200, 44100, 42}, LatencyCase {96000, 44100, 44},
                                         LatencyCase {176400, 44100, 70}, LatencyCase {192000, 44100, 74}));

// ---- block lengths -------------------------------------------------------------------

struct RatePair
{
    double hostRate;
    double captureRate;
};

std::ostream& operator<<(std::ostream& os, const RatePair& c)
{
    return os << c.hostRate << " Hz host, " << c.captureRate << " Hz capture";
}

class ResamplingBlocks : public testing::TestWithParam<RatePair>
{
};

// Every block comes back at its own length, and the result does not depend
// on how the host cuts the signal.
TEST_P(ResamplingBlocks, OutputLengthIsPreservedAndIndependentOfCuts)
{
    const auto rates = GetParam();
    const auto input = testsupport::noise(6000, 3);
    auto reference = wrap(filterCapture(rates.captureRate), rates.hostRate, 512);
    // The reference run uses full 512-frame blocks. Every other cut pattern must match it.
    const auto expected = testsupport::run_in_blocks(*reference, input, {512});

    // Single frames, an odd size, the maximum, a mix of sizes and random cuts up to 512.
    const std::vector<std::vector<int>> cutPatterns = {
        {1}, {7}, {512}, {1, 7, 512, 3}, testsupport::random_cuts(input.size(), 512, 11)};
    for (const auto& cuts : cutPatterns)
    {
        auto wrapped = wrap(filterCapture(rates.captureRate), rates.hostRate, 512);
        // Stderr is captured so that any warning the wrapper prints fails the test.
        testing::internal::CaptureStderr();
        const auto output = testsupport::run_in_blocks(*wrapped, input, cuts);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // The check uses a small tolerance instead of exact equality; cuts[0] names the pattern
        // when it fails.
        EXPECT_LT(maxAbsDifference(output, expected), 1e-5) << "first cut " << cuts[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplingBlocks,
                         testing::Values(RatePair {44100, 48000}, RatePair {48000, 44100}, RatePair {96000, 48000},
                                         RatePair {22050, 48000}));

TEST(ResamplingNAM, LongBlocksNeverOverrunTheRings)
{
    // 8.7 capture samples per host sample: one 16384-frame block would be
    // 142000 samples for a 131072-sample ring.
    const auto input = testsupport::noise(40000, 5);
    auto oneBlock = wrap(filterCapture(192000.0), 22050.0, 16384);
    // The same maximum block, but fed in 500-frame blocks, so the two runs can be compared.
    auto small = wrap(filterCapture(192000.0), 22050.0, 16384);
    testing::internal::CaptureStderr();
    const auto a = testsupport::run_in_blocks(*oneBlock, input, {16384});
    const auto b = testsupport::run_in_blocks(*small, input, {500});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_LT(maxAbsDifference(a, b), 1e-5);
}

// ---- the sound ---------------------------------------------------------------------

struct SineCase
{
    double hostRate;
    double captureRate;
    double hz;
};

std::ostream& operator<<(std::ostream& os, const SineCase& c)
{
    return os << c.hz << " Hz at " << c.hostRate << " Hz host, " << c.captureRate << " Hz capture";
}

class ResamplingSine : public testing::TestWithParam<SineCase>
{
};

TEST_P(ResamplingSine, KeepsFrequencyAndLevel)
{
    const auto c = GetParam();
    auto wrapped = wrap(gainCapture(1.0f, c.captureRate), c.hostRate, 256);
    // Half a second of signal, for example 22050 samples at 44100 Hz.
    const std::size_t length = static_cast<std::size_t>(c.hostRate / 2);
    const auto input = sine(c.hz, c.hostRate, length, 0.5);
    const auto output = testsupport::run_in_blocks(*wrapped, input, {256});

    const auto fit = fitSine(output, 1000, length, c.hz, c.hostRate);
    // Within 0.5% of the amplitude, that is 0.5 ± 0.0025.
    EXPECT_NEAR(fit.amplitude, 0.5, 0.5 * 0.005);
    // Another frequency would leave most of the signal unexplained.
    EXPECT_LT(fit.residualRms, 0.5 * 0.002);
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplingSine,
                         testing::Values(SineCase {44100, 48000, 1000}, SineCase {44100, 48000, 7000},
                                         SineCase {48000, 44100, 440}, SineCase {96000, 48000, 3000},
                                         SineCase {22050, 48000, 2000}));

TEST(ResamplingNAM, EqualRatesPassStraightThrough)
{
    const auto input = testsupport::noise(3000, 9);
    auto wrapped = wrap(filterCapture(48000.0), 48000.0, 512);
    // The bare model, reset at the same rate, serves as the reference.
    auto direct = build(filterCapture(48000.0));
    direct->Reset(48000.0, 512);

    EXPECT_FALSE(wrapped->NeedsResampling());
    EXPECT_EQ(wrapped->GetLatency(), 0);
    // Exact equality, not a tolerance, over uneven cuts: at equal rates the samples must come out
    // unchanged.
    EXPECT_EQ(testsupport::run_in_blocks(*wrapped, input, {100, 512, 3}),
              testsupport::run_in_blocks(*direct, input, {100, 512, 3}));
}

TEST(ResamplingNAM, CaptureWithoutSampleRateRunsAt48k)
{
    const auto input = testsupport::noise(3000, 13);
    auto unknown = wrap(filterCapture(std::nullopt), 44100.0, 512);
    auto known = wrap(filterCapture(48000.0), 44100.0, 512);
    EXPECT_EQ(unknown->GetEncapsulatedSampleRate(), 48000.0);
    // 27 matches the 44100 to 48000 row of the latency table, as a model at 48000 Hz would give.
    EXPECT_EQ(unknown->GetLatency(), 27);
    EXPECT_EQ(testsupport::run_in_blocks(*unknown, input, {512}), testsupport::run_in_blocks(*known, input, {512}));
}

TEST(ResamplingNAM, CopiesTheCaptureMetadataAndTakesTheHostRate)
{
    auto doc = gainCapture(1.0f, 44100.0);
    doc.metadata = {{"loudness", -20.5}, {"input_level_dbu", 12.0}, {"output_level_dbu", 6.0}};
    auto wrapped = wrap(doc, 96000.0, 64);
    EXPECT_EQ(wrapped->GetLoudness(), -20.5);
    EXPECT_EQ(wrapped->GetInputLevel(), 12.0);
    EXPECT_EQ(wrapped->GetOutputLevel(), 6.0);
    EXPECT_EQ(wrapped->GetExpectedSampleRate(), 96000.0);
    EXPECT_EQ(wrapped->GetEncapsulated().GetExpectedSampleRate(), 44100.0);
    EXPECT_EQ(wrapped->GetMaxExternalBlockSize(), 64);
    // The capture is prepared for the block size at its own rate.
    EXPECT_EQ(wrapped->GetEncapsulated().GetMaxBufferSize(), 30);

    // No rate and no metadata, so none of the three values is reported.
    auto bare = wrap(gainCapture(1.0f), 48000.0, 64);
    EXPECT_FALSE(bare->HasLoudness());
    EXPECT_FALSE(bare->HasInputLevel());
    EXPECT_FALSE(bare->HasOutputLevel());
}

// ---- resets and odd input ----------------------------------------------------------------

TEST(ResamplingNAM, NonIntegralRateWarnsPerRebuildAndRunsAsTruncated)
{
    // The constructor prints the warning twice.
    const std::string line = "Expected long-like sample rate; got 44100.5 instead! Truncating...\n";
    testing::internal::CaptureStderr();
    ResamplingNAM odd(build(filterCapture(48000.0)), 44100.5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line);

    testing::internal::CaptureStderr();
    // A block size other than the one the constructor used makes Reset rebuild, and the warning is
    // printed twice again.
    odd.Reset(44100.5, 512); // new block size: rebuilt
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line);

    testing::internal::CaptureStderr();
    // The same rate and block size cause no rebuild and print nothing.
    odd.Reset(44100.5, 512); // same values: only silenced
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // 44100.5 is truncated to 44100, so the latency is that of the 44100 to 48000 pair.
    EXPECT_EQ(odd.GetLatency(), 27);

    auto whole = wrap(filterCapture(48000.0), 44100.0, 512);
    const auto input = testsupport::noise(4000, 17);
    EXPECT_LT(maxAbsDifference(testsupport::run_in_blocks(odd, input, {512}),
                               testsupport::run_in_blocks(*whole, input, {512})),
              1e-6);
}

TEST(ResamplingNAM, BlockSizeLimits)
{
    auto wrapped = wrap(filterCapture(48000.0), 44100.0, 64);
    // 65 frames, one more than the maximum of 64.
    std::vector<float> in(65, 0.25f), out(65, 0.0f);
    float* inPtr = in.data();
    float* outPtr = out.data();
    EXPECT_EQ(messageOf([&] { wrapped->process(&inPtr, &outPtr, 65); }),
              "More frames were provided than the max expected!");

    // Zero frames change nothing.
    auto untouched = wrap(filterCapture(48000.0), 44100.0, 64);
    testing::internal::CaptureStderr();
    // Zero frames must neither warn nor change any state; the comparison with untouched, a fresh
    // wrapper, below shows this.
    wrapped->process(&inPtr, &outPtr, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const auto input = testsupport::noise(1000, 23);
    EXPECT_EQ(testsupport::run_in_blocks(*wrapped, input, {64}), testsupport::run_in_blocks(*untouched, input, {64}));
}

TEST(ResamplingNAM, ProcessAllocatesNothing)
{
    auto wrapped = wrap(filterCapture(48000.0), 44100.0, 512);
    const auto input = testsupport::noise(512, 29);
    std::vector<float> out(512);
    float* inPtr = const_cast<float*>(input.data());
    float* outPtr = out.data();
    // Counts allocations from here on, so only the process calls below are measured.
    testsupport::AllocationCounter allocations;
    // Uneven lengths make the rings wrap at different points, yet no call may allocate.
    for (int n : {512, 1, 7, 300, 512})
        wrapped->process(&inPtr, &outPtr, n);
    EXPECT_EQ(allocations.count(), 0u);
}

TEST(ResamplingNAM, RatesBelowOneHertzAreRefused)
{
    EXPECT_THROW(ResamplingNAM(build(gainCapture(1.0f)), 0.0), std::invalid_argument);
    // Model files cannot declare such a rate any more; a model built in code can.
    EXPECT_THROW(ResamplingNAM(std::make_unique<nam::DSP>(1, 1, 0.5), 44100.0), std::invalid_argument);
    // A null model is refused with the same exception type.
    EXPECT_THROW(ResamplingNAM(nullptr, 44100.0), std::invalid_argument);
}
