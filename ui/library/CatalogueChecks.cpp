/*
 * Decides whether a downloaded file is worth keeping by opening it with the loader a slot would
 * use. Audio extensions go through the impulse-response container reader, any other extension is
 * parsed and built by the model runtime, and pictures go through the thumbnail decoder. Each read
 * is capped at the loader's own byte limit.
 */
#include "ui/library/CatalogueChecks.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "engine/ImpulseResponseFile.h"
#include "engine/NamDsp.h"
#include "engine/NeuralAmpModeler.h"
#include "nam/get_dsp.h"
#include "state/ExternalInput.h"
#include "ui/panels/Thumbnail.h"

namespace CatalogueChecks
{
namespace
{
bool isCapture(const juce::File& file)
{
    // False for a file that cannot be read within the model size limit, and for an empty one.
    std::string text;
    if (!ExternalInput::readRegularFile(file, NeuralAmpModeler::maxModelFileBytes, text) || text.empty())
        return false;
    try
    {
        const auto model = nam::get_dsp_from_string(NeuralAmpModeler::cutAfterFirstJsonObject(std::move(text)));
        // Only a one-in, one-out model counts; a model built with any other channel count is
        // refused.
        return model != nullptr && model->NumInputChannels() == 1 && model->NumOutputChannels() == 1;
    }
    catch (const std::exception&)
    {
        // Parse or build errors that the runtime throws as std::exception count as "not a
        // capture".
        return false;
    }
}

// Through the same container check as a slot's loader, so a download is kept
// only when a slot would play it.
bool isImpulseResponse(const juce::File& file, const juce::String& extension)
{
    auto in = ExternalInput::openRegularFile(file, NamDsp::maxImpulseResponseFileBytes);
    if (in == nullptr)
        return false;
    juce::String refusal;
    // The flag is true for ".aif" and ".aiff" and false for ".wav". The refusal text is not used
    // here.
    const auto reader = ImpulseResponseFile::open(std::move(in), extension != ".wav", refusal);
    // At least one channel and one sample are required, so a valid but empty audio file is
    // refused.
    return reader != nullptr && reader->numChannels > 0 && reader->lengthInSamples > 0;
}
} // namespace

bool isPlayableModel(const juce::File& file, const juce::String& extension)
{
    // The comparison ignores case, so ".WAV" takes the impulse-response path, while ".nam" or any
    // unknown extension takes the capture path.
    const auto lower = extension.toLowerCase();
    if (lower == ".wav" || lower == ".aif" || lower == ".aiff")
        return isImpulseResponse(file, lower);
    return isCapture(file);
}

bool isShowablePicture(const juce::File& file)
{
    return Thumbnail::decode(file).isValid();
}
} // namespace CatalogueChecks
