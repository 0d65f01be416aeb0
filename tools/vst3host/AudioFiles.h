#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// Output files of the render mode: ".wav" (any case) is a 32-bit float WAV,
// anything else raw interleaved 32-bit float, little endian.
namespace audiofiles
{
bool isWav(const juce::File& file);

// Writes the first numSamples frames of buffer; false with a message on failure.
bool write(const juce::File& file, const juce::AudioBuffer<float>& buffer, int numSamples,
           double sampleRate, juce::String& error);

// Reads a file written by write(). Raw files have no channel count; they are
// read as one channel of interleaved samples.
bool read(const juce::File& file, juce::AudioBuffer<float>& buffer, double& sampleRate, juce::String& error);
} // namespace audiofiles
