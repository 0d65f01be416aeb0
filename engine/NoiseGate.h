#pragma once
// Downward expander before the slots: a 10 Hz peak detector, an attack and
// release level follower, and a static curve whose knee lies wholly below the
// threshold. The dry level keeps part of the signal however far it closes.

#include <atomic>

#include <juce_audio_processors/juce_audio_processors.h>

class NoiseGate
{
public:
    explicit NoiseGate(juce::AudioProcessorValueTreeState& parameters);

    // Audio stopped.
    void prepare(double sampleRate) noexcept;
    // Audio thread. Reads the parameters once per block.
    void process(juce::AudioBuffer<float>& buffer) noexcept;

    // Output level (dB) the static curve gives an input level (dB).
    static float staticCurve(float levelDb, float threshold, float knee, float ratio) noexcept;
    // Gain the curve applies at a detected level (dB): none once it would
    // cut by 100 dB or more.
    static float curveGain(float levelDb, float threshold, float knee, float ratio) noexcept;
    // Gain of the dry path for a dry level (dB): none at -99.9 dB and below.
    static float dryGain(float dryDb) noexcept;

    std::atomic<bool> bypassed {true};

    float getFollower() const noexcept { return follower; }

private:
    juce::AudioProcessorValueTreeState& parameters;
    std::atomic<float>* threshold = nullptr;
    std::atomic<float>* ratio = nullptr;
    std::atomic<float>* knee = nullptr;
    std::atomic<float>* dry = nullptr;
    std::atomic<float>* attack = nullptr;
    std::atomic<float>* release = nullptr;
    std::atomic<float>* bypass = nullptr;
    std::atomic<float>* channelMode = nullptr;

    float ratioCopy = 1.0f;
    float kneeCopy = 1.0f;
    float dryGainCopy = 0.0f;
    float follower = 0.0f;
    float envelope = 0.0f;
    float sampleRate = 44100.0f;
    int detectorStereo = 0;
};
