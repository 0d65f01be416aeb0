#pragma once

#include <array>
#include <atomic>
#include <vector>

#include <juce_dsp/juce_dsp.h>

// The last accepted pitches, oldest first, and their median. Fixed storage:
// the audio thread adds to it and must never allocate.
class PitchHistory
{
public:
    static constexpr int capacity = 5;

    void clear() noexcept { count = 0; }
    int size() const noexcept { return count; }

    // Appends an accepted pitch (Hz) and returns the new median. A jump of
    // more than 100 cents from the newest entry starts the history over, so a
    // new note shows at once instead of being outvoted by the previous one.
    float add(float hz) noexcept;

    // Middle value, the upper middle one for an even count; 0 when empty.
    float median() const noexcept;

private:
    std::array<float, capacity> values {};
    int count = 0;
};

// Pitch detector for the tuner page and tile: YIN over the last 8192 samples
// of channel 0, difference function through an FFT autocorrelation, analysed
// every 2048 samples on the audio thread. Publishes the pitch in Hz (0 = none)
// and knows nothing of notes.
class Tuner
{
public:
    static constexpr int fftOrder = 14;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int frameSize = 8192;
    static constexpr int hopSize = 2048;
    static constexpr int maxLag = 4096;

    static constexpr float minFrequency = 25.0f;
    static constexpr float maxFrequency = 4500.0f;
    static constexpr float silenceRms = 8.0e-4f;

    // Lags searched at a sample rate; empty (min >= max) when none fit.
    struct LagRange
    {
        int min = 0;
        int max = 0;
        bool isEmpty() const noexcept { return min >= max; }
    };
    static LagRange lagRange(float sampleRate) noexcept;

    // Allocates every buffer; nothing allocates afterwards.
    Tuner();

    // For prepareToPlay, while the audio loop is not running. Restarts the hop
    // countdown and the history and clears the published pitch; the ring keeps
    // its samples.
    void reset(double sampleRate) noexcept;

    // Audio thread: appends channel-0 samples to the ring and runs the
    // analysis at the exact sample where each 2048-sample hop ends. The caller
    // skips this while bypassed.
    void feed(const float* samples, int numSamples) noexcept;

    // Audio thread: analyses the ring and, when it finds a pitch, publishes the
    // median of the recent ones; publishes 0 for a quiet (or non-finite) frame.
    void runAnalysis() noexcept;

    // Read by the editor's timers on the message thread; 0 = no pitch.
    std::atomic<float> frequency { 0.0f };
    // Written by the parameter reaction (tuner_bypass, tuner_mute). Turning
    // bypassed on should also store 0 into frequency.
    std::atomic<bool> bypassed { true };
    std::atomic<bool> muted { false };

private:
    juce::dsp::FFT fft;
    std::vector<float> ring;                 // most recent input, frameSize
    std::vector<float> frame;                // oldest first, mean removed
    std::vector<float> transform;            // 2 * fftSize
    std::vector<float> runningEnergy;        // cumulative sum of squares
    std::vector<float> normalisedDifference; // d'(tau), tau = 0 .. maxLag
    PitchHistory history;
    int writePosition = 0;
    int samplesToNextAnalysis = hopSize;
    float sampleRate = 44100.0f;

    JUCE_DECLARE_NON_COPYABLE(Tuner)
};
