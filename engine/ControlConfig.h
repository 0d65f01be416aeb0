#pragma once
// The control configuration of one slot channel ("EQConfig"): the shape of its
// six-band tone stack, the ranges and labels of its knobs and its default mix.
// An optional XML file in the "metadata" folder beside a capture or impulse
// response sets it; the slot panel reads the same file for labels and
// visibility.

#include <array>
#include <memory>

#include <juce_core/juce_core.h>

namespace ToneStackFilterType
{
constexpr int lowPass = 0;
constexpr int highPass = 1;
constexpr int lowShelf = 4;
constexpr int highShelf = 5;
constexpr int peak = 6;
constexpr int tilt = 7;

// Band knobs of these types set a frequency in Hz; all others a gain in dB.
inline bool isFrequencyKnob(int type) noexcept { return type == lowPass || type == highPass; }
} // namespace ToneStackFilterType

struct ToneStackBandConfig
{
    bool enabled = true;
    float frequency = 1000.0f; // Hz
    float q = 0.707f;
    float gain = 0.0f; // dB
    // The knob's value at positions 0, 5 and 10: Hz for LowPass and HighPass,
    // dB for the other types.
    float min = -24.0f;
    float center = 0.0f;
    float max = 24.0f;
    bool visible = true;
    juce::String labelName;
    int filterType = ToneStackFilterType::peak;
};

struct LevelControlConfig
{
    float min = -24.0f; // dB at knob 0
    float center = 0.0f; // dB at knob 5
    float max = 24.0f; // dB at knob 10
    bool visible = true;
    juce::String labelName;
};

struct ControlConfig
{
    static constexpr int numBands = 6;

    std::array<ToneStackBandConfig, numBands> bandConfig;
    float toneStackMasterLevel = 0.0f; // dB after the tone stack; 0 means none
    LevelControlConfig inputControl;
    LevelControlConfig outputControl;
    float defaultMix = 100.0f; // percent, applied by a parameter reset

    // The built-in configuration.
    ControlConfig();

    // Everything back to the built-in values, captions included.
    void applyDefaults();

    // Captions belong to one file: no band label (the page shows its own
    // default), "Input" and "Output" on the level knobs.
    void resetCaptions();

    // Applies an "EQConfig" document on top of this configuration: only what
    // it names changes, apart from the per-element defaults. Returns false
    // (and changes nothing) when the root is not "EQConfig".
    bool applyXml(const juce::XmlElement& root);
};

namespace ControlConfigFiles
{
// Marks of the built-in configuration, as recorded for a capture and an
// impulse response that have no file of their own.
inline const char* const defaultCaptureSource = "DEFAULT_NAM";
inline const char* const defaultImpulseResponseSource = "DEFAULT_IR";

// Largest configuration file that is read; ours are a few kilobytes.
constexpr juce::int64 maxFileBytes = 1024 * 1024;

// The configuration file that applies to a capture or impulse response: its
// side-car "metadata/<name>.xml", else the first (by name)
// "metadata/folder config*.xml", else none (a non-existent File). Only
// regular files count: a FIFO or device with such a name is passed over.
juce::File find(const juce::File& material);

// The file's document through XmlReader, nullptr when it is refused.
std::unique_ptr<juce::XmlElement> read(const juce::File& file);
} // namespace ControlConfigFiles

// Slot knobs run from 0 to 10 and map piecewise linearly through the values at
// 0, 5 and 10; outside 0 to 10 they hold the end values.
float mapKnob(float position, float minValue, float centreValue, float maxValue) noexcept;

// Linear gain of a level in dB; -100 dB and below are silence.
float decibelsToGain(float db) noexcept;
