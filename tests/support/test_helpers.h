#pragma once
// Small helpers shared by the tests of both test binaries (no JUCE).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport
{
// The message of the exception `action` throws, or "(no exception)".
std::string messageOf(const std::function<void()>& action);

// One seeded noise vector per channel (seeds seed, seed + 1, ...), amplitude 0.8.
std::vector<std::vector<float>> noiseChannels(int channels, std::size_t length, std::uint32_t seed);

// Element-wise comparison with a tolerance relative to the expected value.
void expectNear(const std::vector<std::vector<float>>& actual, const std::vector<std::vector<float>>& expected,
                float tolerance, const std::string& label);
} // namespace testsupport
