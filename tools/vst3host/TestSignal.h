#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

// Deterministic test material: the same seed, rate and length always give the
// same samples, on any machine (no library random distributions).
namespace testsignal
{
// Small xorshift generator; uniform floats in [-1, 1).
class Noise
{
public:
    explicit Noise(std::uint32_t seed) noexcept : state(seed * 2654435761u + 0x9e3779b9u) { if (state == 0) state = 1; }
    float next() noexcept;

private:
    std::uint32_t state;
};

// A sine on every channel (220 Hz left, 330 Hz right, -12 dBFS) with a seeded
// white-noise burst (-10 dBFS) from 25 % to 50 % of the length, with 5 ms
// fades at the burst's edges.
juce::AudioBuffer<float> make(int numChannels, int numSamples, double sampleRate, std::uint32_t seed);

// Fills a buffer with seeded noise at the given peak level (for the checks).
void fillNoise(juce::AudioBuffer<float>& buffer, std::uint32_t seed, float peak);

struct Stats
{
    long long nonFinite = 0;
    float peak = 0.0f;
    double rms = 0.0;
};

Stats measure(const juce::AudioBuffer<float>& buffer, int numSamples = -1);
bool allFinite(const float* const* channels, int numChannels, int numSamples);
juce::String toDecibelText(double gain);
} // namespace testsignal
