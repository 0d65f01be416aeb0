/*
 * Shared inputs and checks for tests: noiseChannels builds per-channel noise from model_runner's
 * noise, messageOf captures an exception's text, and expectNear compares output channel by
 * channel.
 */
#include "support/test_helpers.h"

#include <cmath>
#include <exception>

#include <gtest/gtest.h>

#include "support/model_runner.h"

namespace testsupport
{
std::string messageOf(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::exception& e)
    {
        // Only types derived from std::exception are caught; anything else propagates to the test.
        return e.what();
    }
    return "(no exception)";
}

std::vector<std::vector<float>> noiseChannels(int channels, std::size_t length, std::uint32_t seed)
{
    std::vector<std::vector<float>> x;
    for (int c = 0; c < channels; ++c)
        x.push_back(noise(length, seed + static_cast<std::uint32_t>(c), 0.8f));
    return x;
}

void expectNear(const std::vector<std::vector<float>>& actual, const std::vector<std::vector<float>>& expected,
                float tolerance, const std::string& label)
{
    ASSERT_EQ(actual.size(), expected.size()) << label;
    for (std::size_t c = 0; c < actual.size(); ++c)
    {
        ASSERT_EQ(actual[c].size(), expected[c].size()) << label;
        // The allowed error grows with the expected value: tolerance 1e-5 at an expected 2 allows
        // 3e-5. ASSERT stops at the first mismatch and returns from this function only, not from
        // the test.
        for (std::size_t t = 0; t < actual[c].size(); ++t)
            ASSERT_NEAR(actual[c][t], expected[c][t], tolerance * (1.0f + std::fabs(expected[c][t])))
                << label << " channel " << c << " frame " << t;
    }
}
} // namespace testsupport
