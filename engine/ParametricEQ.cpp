/*
 * Turns each band's settings into biquad coefficients off the audio thread and hands them over
 * through a flag that the audio thread consumes at its next block. update writes
 * pendingCoefficients before the release store of needsUpdate, and process picks them up with an
 * acquire exchange. The analyser is fed by sliding a fixed window over channel-0 output and
 * offering a frame only when the editor has taken the previous one.
 */
#include "engine/ParametricEQ.h"

#include <algorithm>
#include <cmath>
#include <cstring>

const std::array<const char*, EQBand::numTypes> EQBand::typeWords {"highcut",  "lowcut",    "bandpass", "notch",
                                                                   "lowshelf", "highshelf", "peak"};

int EQBand::typeIndexOf(const juce::String& word) noexcept
{
    // The match is exact and case-sensitive against the words, which are listed in the enum's
    // order.
    for (int i = 0; i < numTypes; ++i)
        if (word == typeWords[(size_t) i])
            return i;
    return -1;
}

float EQBand::safeFrequency(float frequency, double sampleRate) noexcept
{
    // At 48 kHz the ceiling is 23995.2 Hz. A rate so low that the ceiling falls under 1 Hz still
    // allows 1 Hz, and a non-finite frequency becomes 1000 Hz.
    const float nyquistSafe = static_cast<float>(sampleRate) * 0.4999f;
    return std::isfinite(frequency) ? juce::jlimit(1.0f, std::max(1.0f, nyquistSafe), frequency) : 1000.0f;
}

bool EQBand::makeCoefficients(int typeIndex, double sampleRate, float frequency, float q, float gainDb,
                              Biquad::Coefficients& out) noexcept
{
    using Make = juce::dsp::IIR::ArrayCoefficients<double>;
    // A gain of -100 dB or less becomes 0, then the clamp below lifts it to 1e-6. +6 dB gives
    // about 1.995, and a factor that overflows to infinity falls back to 1.
    const double gainFactor = gainDb > -100.0f ? std::pow(10.0, gainDb * 0.05) : 0.0;
    // Out-of-range settings would give unstable or non-finite filters.
    const double f = safeFrequency(frequency, sampleRate);
    const double qq = std::isfinite(q) && q > 1.0e-3f ? q : 1.0e-3;
    const double gf = std::isfinite(gainFactor) ? std::max(gainFactor, 1.0e-6) : 1.0;

    switch (typeIndex)
    {
        // A highcut keeps the lows and so is a low-pass; a lowcut is the matching high-pass.
        case 0: out = Make::makeLowPass(sampleRate, f, qq); return true;
        case 1: out = Make::makeHighPass(sampleRate, f, qq); return true;
        case 2: out = Make::makeBandPass(sampleRate, f, qq); return true;
        case 3: out = Make::makeNotch(sampleRate, f, qq); return true;
        case 4: out = Make::makeLowShelf(sampleRate, f, qq, gf); return true;
        case 5: out = Make::makeHighShelf(sampleRate, f, qq, gf); return true;
        case 6: out = Make::makePeakFilter(sampleRate, f, qq, gf); return true;
        default: return false;
    }
}

void EQBand::update(double sampleRate) noexcept
{
    // An unknown type hands over nothing: the band keeps its response.
    hasPendingCoefficients = makeCoefficients(static_cast<int>(type), sampleRate, frequency, q, gain, pendingCoefficients);
    needsUpdate.store(true, std::memory_order_release);
}

void EQBand::process(float* samples, int numSamples) noexcept
{
    // New coefficients keep the state, so a change does not click.
    if (needsUpdate.exchange(false, std::memory_order_acq_rel) && hasPendingCoefficients)
        filter.setCoefficients(pendingCoefficients);
    if (bypassed)
        return;
    filter.process(samples, numSamples);
}

ParametricEQ::ParametricEQ() = default;

void ParametricEQ::capture(const float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        fifo[(size_t) fifoPosition++] = samples[i];
        if (fifoPosition < fftSize)
            continue;

        // While the editor has not cleared frameReady, this frame is dropped, but the FIFO still
        // slides.
        if (!frameReady.load(std::memory_order_acquire))
        {
            // Only the first fftSize of the 2 x fftSize buffer receive samples; the rest stays
            // zero.
            std::fill(analysisBuffer.begin(), analysisBuffer.end(), 0.0f);
            std::copy(fifo.begin(), fifo.end(), analysisBuffer.begin());
            frameReady.store(true, std::memory_order_release);
        }
        // Keeping the newest 15360 samples means the next frame is offered after 1024 more
        // samples, and each frame overlaps the last by 15360.
        std::memmove(fifo.data(), fifo.data() + hopSize, sizeof(float) * (size_t) (fftSize - hopSize));
        fifoPosition = fftSize - hopSize;
    }
}
