#pragma once
// The global six-band equaliser after the slots, one band list per channel,
// and the capture of its output for the editor's spectrum analyser.

#include <array>
#include <atomic>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "engine/Biquad.h"

struct EQBand
{
    static constexpr int numTypes = 7;
    // Band types by the global equaliser's choice index. A plain number, so
    // the audio thread sets a band's type without making or freeing anything;
    // a value outside them names no type.
    enum Type : int
    {
        highcut,
        lowcut,
        bandpass,
        notch,
        lowshelf,
        highshelf,
        peak
    };
    // Type words by the same index.
    static const std::array<const char*, numTypes> typeWords;
    // Index of a type word, -1 when it is none of them.
    static int typeIndexOf(const juce::String& word) noexcept;

    // Biquad coefficients (b0 b1 b2 a0 a1 a2, as JUCE's array makers give
    // them, computed in double) for a band of the given type index; false,
    // with `out` untouched, for an index that names no type. Out-of-range
    // settings are brought back to a stable filter: the frequency below 0.5 x
    // the sample rate, a tiny positive Q and gain factor. The editor draws its
    // curves with this, so it shows what plays. Allocates nothing.
    static bool makeCoefficients(int typeIndex, double sampleRate, float frequency, float q, float gainDb,
                                 Biquad::Coefficients& out) noexcept;
    // The frequency a band of `frequency` Hz runs at.
    static float safeFrequency(float frequency, double sampleRate) noexcept;

    // Computes the coefficients for the band's settings and hands them to the
    // audio thread, which takes them at its next block. An unknown type hands
    // over none, so the band keeps its previous response. Allocates nothing.
    void update(double sampleRate) noexcept;

    // Audio thread: takes pending coefficients (also while bypassed), then
    // filters unless bypassed.
    void process(float* samples, int numSamples) noexcept;

    Biquad filter;
    Biquad::Coefficients pendingCoefficients {};
    bool hasPendingCoefficients = false;
    Type type = peak;
    float frequency = 100.0f;
    float gain = 0.0f;
    float q = 1.0f;
    bool bypassed = false;
    std::atomic<bool> needsUpdate {true};
};

struct ParametricEQ
{
    static constexpr int fftOrder = 14;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int hopSize = 1024;
    static constexpr int numBands = 6;

    ParametricEQ();

    // Audio thread: appends channel-0 samples to the capture FIFO and offers a
    // frame to the editor every hopSize samples while it has taken the last.
    void capture(const float* samples, int numSamples) noexcept;

    // Used by the editor's spectrum display.
    juce::dsp::FFT fft {fftOrder};
    juce::dsp::WindowingFunction<float> window {(size_t) fftSize,
                                                juce::dsp::WindowingFunction<float>::blackmanHarris, true};
    // A frame for the editor: fftSize captured samples followed by zeros.
    // Written by the audio thread only while frameReady is false; the editor
    // reads it after seeing frameReady (acquire) and clears the flag.
    std::vector<float> analysisBuffer = std::vector<float>((size_t) fftSize * 2, 0.0f);
    std::vector<float> displaySpectrum = std::vector<float>(4096, 0.0f);
    std::atomic<bool> frameReady {false};

    std::vector<float> fifo = std::vector<float>((size_t) fftSize, 0.0f);
    int fifoPosition = 0;

    // Left and right band lists.
    std::array<std::array<EQBand, numBands>, 2> bands;
    std::atomic<bool> bypassed {true};
    double sampleRate = 48000.0;
};
