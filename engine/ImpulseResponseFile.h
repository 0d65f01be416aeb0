#pragma once

// Reading an impulse-response file (WAV or AIFF). JUCE's format readers trust
// the sizes in a file's header: a metadata chunk declaring 4 GB is allocated
// and read as declared, a sub-chunk of zero length loops without end. So the
// container is walked here first and JUCE is given a stand-in file that holds
// only a plain format description and the sample data: every chunk must lie
// inside the file (the sample data aside, which is cut to the whole frames
// the file holds), and the format must be one impulse responses come in.
// Anything else is refused with a reason.

#include <memory>

#include <juce_audio_formats/juce_audio_formats.h>

namespace ImpulseResponseFile
{
// Most channels a file may declare (the loader reads the first two).
constexpr int maxChannels = 64;

// Sample rates outside this range are no audio files anyone made; a
// resampled length would be absurd.
constexpr double minSampleRate = 1000.0;
constexpr double maxSampleRate = 768000.0;

// A reader over the WAV (aiff false) or AIFF data of the stream, which it
// takes over; nullptr with the reason in `refusal` when the file is refused.
// Accepted: 1 to maxChannels channels of 8, 16, 24 or 32-bit integers or
// 32-bit floats (AIFF: big- or little-endian), at a whole rate inside the
// range above, with at least one complete frame.
std::unique_ptr<juce::AudioFormatReader> open(std::unique_ptr<juce::InputStream> in, bool aiff,
                                              juce::String& refusal);
} // namespace ImpulseResponseFile
