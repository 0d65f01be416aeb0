/*
 * Builds seeded, reproducible test audio and measures buffers. make lays a sine per channel with a
 * faded noise burst in its middle quarter. fillNoise gives plain noise, and both draw from Noise
 * with a channel-dependent seed so channels differ. measure, allFinite and toDecibelText summarise
 * what the plug-in produced.
 */
#include "TestSignal.h"

#include <cmath>

namespace testsignal
{
// Three xorshift steps on the 32-bit state; the constructor never leaves the state at 0, which
// would stay 0.
float Noise::next() noexcept
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // 24 random bits into [-1, 1)
    return (float) ((double) (state >> 8) / 8388608.0 - 1.0);
}

juce::AudioBuffer<float> make(int numChannels, int numSamples, double sampleRate, std::uint32_t seed)
{
    juce::AudioBuffer<float> buffer(numChannels, numSamples);
    // Decibels to gain: −12 dB is about 0.251 and −10 dB about 0.316.
    const double sineGain = std::pow(10.0, -12.0 / 20.0);
    const double noiseGain = std::pow(10.0, -10.0 / 20.0);
    const int burstStart = numSamples / 4;
    const int burstEnd = numSamples / 2;
    // At 48 kHz the fade is 240 samples. It is at least 1, so the envelope never divides by zero.
    const int fade = std::max(1, (int) (0.005 * sampleRate));

    for (int ch = 0; ch < numChannels; ++ch)
    {
        // Each channel's seed is offset by a multiple of its index, so channels carry different
        // noise from the same seed.
        Noise noise(seed + 7919u * (std::uint32_t) ch);
        // Only channel 0 gets 220 Hz; every other channel gets 330 Hz.
        const double frequency = ch == 0 ? 220.0 : 330.0;
        auto* out = buffer.getWritePointer(ch);

        for (int i = 0; i < numSamples; ++i)
        {
            double sample = sineGain * std::sin(2.0 * juce::MathConstants<double>::pi * frequency * (double) i / sampleRate);

            if (i >= burstStart && i < burstEnd)
            {
                // Distance to the nearer burst edge. With a 240-sample fade, sample 120 inside an
                // edge has envelope 0.5, and from 240 in the envelope is 1.
                const int fromEdge = std::min(i - burstStart, burstEnd - 1 - i);
                const double envelope = fromEdge >= fade ? 1.0
                                                         : 0.5 - 0.5 * std::cos(juce::MathConstants<double>::pi * fromEdge / fade);
                sample += noiseGain * envelope * noise.next();
            }

            out[i] = (float) sample;
        }
    }

    return buffer;
}

void fillNoise(juce::AudioBuffer<float>& buffer, std::uint32_t seed, float peak)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        Noise noise(seed + 104729u * (std::uint32_t) ch);
        auto* out = buffer.getWritePointer(ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            out[i] = peak * noise.next();
    }
}

Stats measure(const juce::AudioBuffer<float>& buffer, int numSamples)
{
    Stats stats;
    // A negative count measures the whole buffer.
    const int n = numSamples < 0 ? buffer.getNumSamples() : numSamples;
    double sumSquares = 0.0;
    long long counted = 0;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const auto* in = buffer.getReadPointer(ch);
        for (int i = 0; i < n; ++i)
        {
            // Non-finite samples are counted but kept out of the peak and RMS.
            if (! std::isfinite(in[i]))
            {
                ++stats.nonFinite;
                continue;
            }
            stats.peak = std::max(stats.peak, std::abs(in[i]));
            sumSquares += (double) in[i] * (double) in[i];
            ++counted;
        }
    }

    // A buffer with no finite samples reports an RMS of 0.
    stats.rms = counted > 0 ? std::sqrt(sumSquares / (double) counted) : 0.0;
    return stats;
}

bool allFinite(const float* const* channels, int numChannels, int numSamples)
{
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite(channels[ch][i]))
                return false;
    return true;
}

juce::String toDecibelText(double gain)
{
    if (gain <= 0.0)
        return "-inf dBFS";
    // Example: a gain of 0.5 gives "-6.0 dBFS"; zero or negative gives "-inf dBFS".
    return juce::String(20.0 * std::log10(gain), 1) + " dBFS";
}
} // namespace testsignal
