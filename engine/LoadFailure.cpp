/*
 * Turns load errors into short reasons for the user. Model-build exceptions are sorted by their
 * type, then by words in their message. Impulse-response refusals are sorted by words in the
 * refusal text. Checks run in order and the first match wins, so a specific pattern must stay
 * ahead of a broader one that would also match.
 */
#include "engine/LoadFailure.h"

#include <new>

#include <nlohmann/json.hpp>

namespace LoadFailure
{
juce::String forCapture(const std::exception& e)
{
    // The JSON reader's own errors: the text is no model file, or one with
    // members missing or of the wrong kind.
    if (dynamic_cast<const nlohmann::json::parse_error*>(&e) != nullptr)
        return "the file is damaged or cut short";
    // Tested after parse_error, which is itself one of the JSON library's exception types; in the
    // other order the parse case would never be reached.
    if (dynamic_cast<const nlohmann::json::exception*>(&e) != nullptr)
        return "the model file is incomplete or damaged";
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr)
        return "there is not enough memory to build the model";

    // The runtime's checks name what they found wrong.
    const auto message = juce::String(e.what()).toLowerCase();
    if (message.contains("missing weights"))
        return "the model file holds no weights";
    // Must come before the next check, which matches any message naming a weight.
    if (message.contains("weight") && message.contains("out of range"))
        return "the model's weights are damaged";
    if (message.contains("weight") || message.contains("params vector"))
        return "the model's weights do not match its layers";
    if (message.contains("version"))
        return "it was saved in a file version this plug-in cannot read";
    if (message.contains("architecture"))
        return "its kind of model is not supported";
    if (message.contains("one input and one output channel"))
        return "it is not a mono capture";
    return "the model's settings are not valid";
}

juce::String forUnknownCaptureError()
{
    return "the model could not be built";
}

juce::String forUnreadableFile(bool tooLarge)
{
    return tooLarge ? "the file is too large" : "the file cannot be read";
}

juce::String forEmptyFile()
{
    return "the file is empty";
}

juce::String forImpulseResponse(const juce::String& reason)
{
    // Matching ignores case, but the pieces quoted back to the user come from the reason as given.
    const auto r = reason.toLowerCase();
    // Covers both "a chunk runs past the end of the file" and "sample data cut short" from
    // ImpulseResponseFile.
    if (r.contains("cut short") || r.contains("runs past the end"))
        return "the file is cut short";
    if (r.contains("not a riff wave file"))
        return "it is not a WAV file";
    if (r.contains("not an aiff file"))
        return "it is not an AIFF file";
    if (r.contains("compressed"))
        return "its audio is compressed, which cannot be read";
    if (r.contains("sample format") || r.contains("-bit"))
        return "its sample format is not supported";
    // "3 channels" becomes "its channel count (3) is not supported".
    if (r.endsWith(" channels"))
        return "its channel count (" + reason.upToFirstOccurrenceOf(" ", false, false) + ") is not supported";
    // "sample rate 500 Hz" becomes "its sample rate (500 Hz) is not supported".
    if (r.startsWith("sample rate "))
        return "its sample rate (" + reason.fromFirstOccurrenceOf("sample rate ", false, true) + ") is not supported";
    if (r.contains("when stretched"))
        return "it would be too long at this Length setting";
    if (r.contains("shorter than") || r.contains("too short"))
        return "it would be too short at this Length setting";
    if (r.contains("longer than"))
        return "the impulse response is too long";
    if (r.contains("no samples") || r.contains("no sample data"))
        return "the file holds no audio";
    if (r.contains("damaged") || r.contains("not readable as") || r.contains("no format description")
        || r.contains("not numbers"))
        return "the audio data is damaged";
    if (r.contains("bad_alloc"))
        return "there is not enough memory to load it";
    if (r.contains("too large"))
        return "the file is too large";
    if (r.contains("cannot be read") || r.contains("not a readable"))
        return "the file cannot be read";
    // A reason that matches nothing is shown unchanged.
    return reason;
}
} // namespace LoadFailure
