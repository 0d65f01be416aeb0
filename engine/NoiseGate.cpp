/*
 * Gates the buffer in place, one sample at a time. A one-pole peak envelope feeds an
 * attack/release follower. The follower's level in dB goes through the static curve, and the
 * resulting gain plus the dry gain scale every channel. Parameters are read once per block from
 * the tree's raw atomics, with fixed fallbacks when a pointer is missing, and prepare clears the
 * detector state for a new rate.
 */
#include "engine/NoiseGate.h"

#include <algorithm>
#include <cmath>

namespace
{
// A missing parameter yields the fallback, so the gate still runs on a tree without that id.
float read(const std::atomic<float>* p, float fallback) noexcept
{
    return p != nullptr ? p->load(std::memory_order_relaxed) : fallback;
}
} // namespace

NoiseGate::NoiseGate(juce::AudioProcessorValueTreeState& tree)
    : parameters(tree),
      threshold(tree.getRawParameterValue("gate_threshold")),
      ratio(tree.getRawParameterValue("gate_ratio")),
      knee(tree.getRawParameterValue("gate_knee")),
      dry(tree.getRawParameterValue("gate_dry")),
      attack(tree.getRawParameterValue("gate_attack")),
      release(tree.getRawParameterValue("gate_release")),
      bypass(tree.getRawParameterValue("gate_bypass")),
      channelMode(tree.getRawParameterValue("channelMode"))
{
}

void NoiseGate::prepare(double rate) noexcept
{
    follower = 0.0f;
    envelope = 0.0f;
    sampleRate = static_cast<float>(rate);
    if (bypass != nullptr)
        bypassed.store(bypass->load() > 0.5f);
}

float NoiseGate::staticCurve(float level, float t, float k, float r) noexcept
{
    // c is where the two straight lines of the curve meet. With t = -60, k = 10 and ratio 2, c =
    // -65, and a level of -80 dB (below t - k = -70) maps to -65 + 2 x (-15) = -95, a 15 dB cut.
    const float c = t - k / 2.0f;
    if (k > 0.0f)
    {
        if (level >= t)
            return level;
        if (level <= t - k)
            return c + r * (level - c);
        // The quadratic joins both lines: at x = 0 it gives c - r k/2, the lower line's value, and
        // at x = k it gives exactly t. With the numbers above, -65 dB gives x = 5 and an output of
        // -66.25 dB, a 1.25 dB cut.
        const float x = level - (t - k);
        return c - r * k / 2.0f + r * x + (1.0f - r) * x * x / (2.0f * k);
    }
    // A zero or negative knee gives a hard corner at c, which equals t when k is 0.
    return level >= c ? level : c + r * (level - c);
}

float NoiseGate::curveGain(float level, float t, float k, float r) noexcept
{
    const float gainDb = staticCurve(level, t, k, r) - level;
    // Multiplying by 0.05 divides by 20 to turn dB into amplitude, so -6 dB gives about 0.50.
    return gainDb > -100.0f ? std::pow(10.0f, gainDb * 0.05f) : 0.0f;
}

float NoiseGate::dryGain(float dryDb) noexcept
{
    return dryDb > -99.9f ? std::pow(10.0f, dryDb * 0.05f) : 0.0f;
}

void NoiseGate::process(juce::AudioBuffer<float>& buffer) noexcept
{
    ratioCopy = read(ratio, 1.0f);
    kneeCopy = read(knee, 1.0f);
    dryGainCopy = dryGain(read(dry, -100.0f));
    // Bypass holds only when the value truncates to 1, and a missing parameter counts as bypassed.
    const bool isBypassed = static_cast<int>(read(bypass, 1.0f)) == 1;
    bypassed.store(isBypassed, std::memory_order_relaxed);
    detectorStereo = static_cast<int>(read(channelMode, 0.0f)) == 1 ? 1 : 0;
    if (isBypassed)
        return;

    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    if (n <= 0 || channels <= 0)
        return;
    // In mono mode only channel 0 drives the detector, but every channel is still gated.
    const int detectorChannels = detectorStereo != 0 ? channels : 1;

    // The coefficients depend only on the parameters and the rate: once per block.
    const float fs = sampleRate > 0.0f ? sampleRate : 44100.0f;
    // With fs = 48000 this gives smooth of about 0.0013, a 10 Hz one-pole.
    const float smooth = 1.0f - std::exp(-62.831856f / fs);
    const float attackMs = std::max(read(attack, 10.0f), 1.0e-3f);
    const float releaseMs = std::max(read(release, 100.0f), 1.0e-3f);
    // For 10 ms at 48 kHz, a = exp(-1/480), about 0.998. The 1 microsecond floor keeps the divisor
    // above zero.
    const float a = std::exp(-1.0f / (attackMs * 0.001f * fs));
    const float r = std::exp(-1.0f / (releaseMs * 0.001f * fs));
    const float t = read(threshold, -60.0f);

    auto* const* data = buffer.getArrayOfWritePointers();
    for (int i = 0; i < n; ++i)
    {
        float peak = 0.0f;
        for (int c = 0; c < detectorChannels; ++c)
            peak = std::max(peak, std::abs(data[c][i]));

        envelope += (peak - envelope) * smooth;
        // A rising envelope follows with the attack coefficient and a falling one with the release
        // coefficient.
        follower = envelope > follower ? (1.0f - a) * envelope + a * follower : (1.0f - r) * envelope + r * follower;

        // A follower below 1e-12, or at or under -100 dB, reads as -96 dB; any other level gets 4
        // dB added before the curve.
        float level = -96.0f;
        if (follower >= 1.0e-12f)
        {
            const float db = 20.0f * std::log10(follower);
            if (db > -100.0f)
                level = db + 4.0f;
        }
        const float g = curveGain(level, t, kneeCopy, ratioCopy);
        for (int c = 0; c < channels; ++c)
            data[c][i] = data[c][i] * dryGainCopy + data[c][i] * g;
    }
    // A NaN or infinity would persist in the recursive state, so both are reset to zero.
    if (!std::isfinite(envelope) || !std::isfinite(follower))
        envelope = follower = 0.0f;
}
