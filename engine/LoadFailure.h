#pragma once

// Why a file handed to a slot channel was not loaded, in a few plain words a
// guitarist can act on ("the model's weights do not match its layers"). The
// full technical account still goes to the standard error stream; these are
// what the slot's page shows.

#include <exception>

#include <juce_core/juce_core.h>

namespace LoadFailure
{
// What the model runtime (or the JSON reader under it) threw for a capture.
juce::String forCapture(const std::exception& e);
// A capture that threw something that is no std::exception.
juce::String forUnknownCaptureError();
// A capture file that was not read at all.
juce::String forUnreadableFile(bool tooLarge);
juce::String forEmptyFile();

// The impulse-response reader's or loader's own reason ("sample data cut
// short", "3 channels", ...). A reason without a plainer form is kept as it is.
juce::String forImpulseResponse(const juce::String& reason);
} // namespace LoadFailure
