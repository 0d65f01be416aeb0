// The slot's file loaders: captures, impulse responses and the control
// configuration beside them, and the knob reset a new configuration asks for.

#include "engine/NamDsp.h"

#include <cmath>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "engine/ImpulseResponseFile.h"
#include "engine/LoadFailure.h"
#include "state/ExternalInput.h"

namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;

// Only channels 0 and 1 exist; the loaders below return before locking for any other index,
// because the index goes straight into the per-channel state.
bool isChannel(int channel) noexcept { return channel == 0 || channel == 1; }

// A reader for a regular file of at most maxBytes through
// ImpulseResponseFile, which checks the container before JUCE reads it. The
// format follows the extension, as the formats JUCE registers claim them.
// Without one, `refusal` says why.
std::unique_ptr<juce::AudioFormatReader> openImpulseResponse(const juce::File& file, juce::int64 maxBytes,
                                                             juce::String& refusal)
{
    ExternalInput::Refusal why = ExternalInput::Refusal::none;
    auto in = ExternalInput::openRegularFile(file, maxBytes, &why);
    if (in == nullptr)
    {
        refusal = ExternalInput::describe(why);
        return nullptr;
    }
    // The flag is false only for a .wav extension; files reach here as .wav, .aif or .aiff.
    return ImpulseResponseFile::open(std::move(in), !file.hasFileExtension(".wav"), refusal);
}
} // namespace

//==============================================================================
void NamDsp::loadFile(int channel, juce::String path, bool resetParameters)
{
    if (!isChannel(channel))
        return;
    // The mutex is recursive, so the helpers called below (loadModelFromFile, loadIRFromFile,
    // resetParametersToDefault) can lock it again on the same thread.
    const Lock lock(loadMutex);
    const size_t c = (size_t) channel;
    // Cleared first, so a message from an earlier attempt never outlives a new one; a relative,
    // missing or unrecognised path leaves it empty.
    loadFailure[c] = {};

    if (path.trim().isEmpty())
    {
        captureHost[c]->clearModel();
        postEngineClear(channel);
        // The configuration and knobs are reset only when a configuration was in effect. Clearing
        // a channel that was already empty moves nothing.
        if (configSource[c].isNotEmpty())
        {
            applyDefaultConfig(channel);
            configSource[c] = {};
            resetParametersToDefault(channel);
        }
        contentType[c].store(contentNone);
        return;
    }

    // A relative path names no file the host could mean.
    if (!juce::File::isAbsolutePath(path))
        return;
    const juce::File file(path);
    if (!file.existsAsFile())
        return;

    // Lower-cased so that, for example, .NAM or .WAV match as well.
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension == ".nam")
    {
        // The content type and path change only on success; a failed load keeps the channel's
        // previous type and path.
        if (loadModelFromFile(channel, path, resetParameters))
        {
            contentType[c].store(contentCapture);
            loadedPath[c] = path;
        }
    }
    else if (extension == ".wav" || extension == ".aif" || extension == ".aiff")
    {
        if (loadIRFromFile(channel, file, resetParameters))
        {
            contentType[c].store(contentImpulseResponse);
            loadedPath[c] = path;
        }
    }
}

void NamDsp::clearChannel(int channel)
{
    if (!isChannel(channel))
        return;
    // Unlike loading an empty path, this leaves the control configuration, its source and the
    // knobs as they are.
    const Lock lock(loadMutex);
    captureHost[(size_t) channel]->clearModel();
    contentType[(size_t) channel].store(contentNone);
    loadedPath[(size_t) channel] = {};
    postEngineClear(channel);
}

//==============================================================================
bool NamDsp::loadModelFromFile(int channel, juce::String path, bool resetParameters)
{
    if (!isChannel(channel))
        return false;
    const Lock lock(loadMutex);
    const size_t c = (size_t) channel;

    // The host keeps its model when this fails, and so does the channel.
    loadFailure[c] = {};
    // On failure the host writes the reason into loadFailure.
    if (!captureHost[c]->loadModelFromFile(path, &loadFailure[c]))
        return false;

    try
    {
        lookUpConfig(channel, juce::File(path), ControlConfigFiles::defaultCaptureSource, resetParameters);
        return true;
    }
    catch (const std::exception& e)
    {
        std::cerr << "Capture loaded without its control configuration: " << e.what() << std::endl;
        loadFailure[c] = LoadFailure::forCapture(e);
        // A configuration failure drops the capture that was just loaded, so the channel ends with
        // no model and the default controls.
        captureHost[c]->clearModel();
        applyDefaultConfig(channel);
        return false;
    }
}

//==============================================================================
int NamDsp::stretchedLength(int n, float lengthFactorPercent) noexcept
{
    // The factor is a percentage. A non-finite, zero or negative factor falls back to 1 %. For
    // example, 48000 samples at 150 % give 72000, and at 0 % they give 480.
    const float f = (std::isfinite(lengthFactorPercent) && lengthFactorPercent > 0.0f) ? lengthFactorPercent * 0.01f
                                                                                          : 0.01f;
    const float m = static_cast<float>(n) * f;
    // -1 is returned for NaN and for any product at or above the largest float below 2^31, which
    // keeps the cast to int defined.
    if (!(m >= 0.0f) || m >= 2147483520.0f)
        return -1;
    return static_cast<int>(m);
}

juce::AudioBuffer<float> NamDsp::stretch(const juce::AudioBuffer<float>& in, int newLength)
{
    const int n = in.getNumSamples();
    // newLength - 1 divides below, so a target of fewer than 2 samples is refused. Only channel 0
    // of the input is read.
    if (n < 1 || newLength < 2)
        throw std::invalid_argument("impulse response too short to stretch");

    juce::AudioBuffer<float> out(1, newLength);
    const float* src = in.getReadPointer(0);
    float* dst = out.getWritePointer(0);
    // Maps the first and last output samples onto the first and last input samples, interpolating
    // linearly between them. With n = 3 and newLength = 5, scale is 0.5: i = 3 gives x = 1.5 and
    // src[1] + 0.5·(src[2] − src[1]), while i = 4 lands on src[2] exactly.
    const double scale = static_cast<double>(n - 1) / static_cast<double>(newLength - 1);
    for (int i = 0; i < newLength; ++i)
    {
        const double x = static_cast<double>(i) * scale;
        const int j = std::min(static_cast<int>(x), n - 1);
        dst[i] = j + 1 >= n ? src[j] : src[j] + static_cast<float>(x - j) * (src[j + 1] - src[j]);
    }
    return out;
}

bool NamDsp::loadIRFromFile(int channel, juce::File file, bool resetParameters)
{
    // The file is checked before locking. Anything loadImpulseResponseLocked throws, from a failed
    // read or a stretch, is recorded as the refusal reason.
    if (!file.existsAsFile() || !isChannel(channel))
        return false;
    const Lock lock(loadMutex);
    loadFailure[(size_t) channel] = {};
    try
    {
        return loadImpulseResponseLocked(channel, file, resetParameters);
    }
    catch (const std::exception& e)
    {
        refuseImpulseResponse(channel, file, e.what());
        return false;
    }
}

juce::String NamDsp::getLoadFailure(int channel) const
{
    if (!isChannel(channel))
        return {};
    const Lock lock(loadMutex);
    return loadFailure[(size_t) channel];
}

void NamDsp::refuseImpulseResponse(int channel, const juce::File& file, const juce::String& reason)
{
    std::cerr << "Impulse response not loaded (" << reason << "): " << file.getFullPathName() << std::endl;
    loadFailure[(size_t) channel] = LoadFailure::forImpulseResponse(reason);
}

bool NamDsp::loadImpulseResponseLocked(int channel, const juce::File& file, bool resetParameters)
{
    // The link setting is read once, so the choice of targets and of length factor (channel 0's
    // when linked) stays consistent for the whole load.
    const bool linked = readParameter(channelLink, 0.0f) > 0.5f;

    juce::String refusal;
    auto reader = openImpulseResponse(file, maxImpulseResponseFileBytes, refusal);
    if (reader == nullptr)
    {
        refuseImpulseResponse(channel, file, refusal);
        return false;
    }
    const juce::int64 length = reader->lengthInSamples;
    const int k = static_cast<int>(reader->numChannels);
    const double rate = reader->sampleRate;
    if (k < 1)
    {
        refuseImpulseResponse(channel, file, juce::String(k) + " channels");
        return false;
    }

    // Lengths and rates come from the file's header: check them before
    // anything is allocated or the playing material is touched.
    if (length < 1)
    {
        refuseImpulseResponse(channel, file, "no samples");
        return false;
    }
    if (length > maxImpulseResponseLength)
    {
        refuseImpulseResponse(channel, file, "longer than " + juce::String(maxImpulseResponseLength) + " samples");
        return false;
    }
    // Written as a negated range test so that a NaN rate is refused as well.
    if (!(rate >= ImpulseResponseFile::minSampleRate && rate <= ImpulseResponseFile::maxSampleRate))
    {
        refuseImpulseResponse(channel, file, "sample rate " + juce::String(rate) + " Hz");
        return false;
    }
    const int n = static_cast<int>(length);
    const float factor = readParameter(channelParameters[(size_t) (linked ? 0 : channel)].lengthFactor, 100.0f);
    const int m = stretchedLength(n, factor);
    // Also covers the -1 from stretchedLength, and a 1-sample file at 100 %.
    if (m < 2)
    {
        refuseImpulseResponse(channel, file,
                              "shorter than 2 samples at length factor " + juce::String(factor) + " %");
        return false;
    }
    // Before the slot is prepared there is no host rate, so the file's own rate is used. The bound
    // applies to the length after conversion to the host rate: 100000 samples at 44100 Hz become
    // about 217687 at 96000 Hz.
    const double hostRate = preparedSampleRate > 0.0 ? preparedSampleRate : rate;
    if (static_cast<double>(m) * hostRate / rate > maxImpulseResponseLength)
    {
        refuseImpulseResponse(channel, file,
                              "longer than " + juce::String(maxImpulseResponseLength) + " samples when stretched");
        return false;
    }

    struct Target
    {
        int channel;
        bool rightSource;
        juce::AudioBuffer<float> lowLatency, efficient;
    };
    std::vector<Target> targets;
    // A mono file goes to the requested channel, or to both when linked. A stereo file linked
    // sends left to channel 0 and right to channel 1. A stereo file unlinked gives the requested
    // channel its own side, so channel 1 takes the right.
    if (k == 1)
    {
        if (linked)
            targets = {{0, false, {}, {}}, {1, false, {}, {}}};
        else
            targets = {{channel, false, {}, {}}};
    }
    else if (linked)
        targets = {{0, false, {}, {}}, {1, true, {}, {}}};
    else
        targets = {{channel, channel == 1, {}, {}}};

    // Everything is read and checked before any engine changes, so a file
    // refused half-way leaves both channels as they were.
    for (auto& target : targets)
    {
        try
        {
            // Zeroed so any samples the reader does not fill stay silent.
            juce::AudioBuffer<float> source(1, n);
            source.clear();
            // The last two arguments of JUCE's read select the reader's left or right channel, so
            // exactly one side lands in the single-channel buffer.
            if (!reader->read(&source, 0, n, 0, !target.rightSource, target.rightSource))
                throw std::runtime_error("the file cannot be read");
            const float* samples = source.getReadPointer(0);
            for (int i = 0; i < n; ++i)
                if (!std::isfinite(samples[i]))
                {
                    refuseImpulseResponse(channel, file, "samples that are not numbers");
                    // Returns before anything is posted, so neither channel's engine changes.
                    return false;
                }
            target.lowLatency = m == n ? std::move(source) : stretch(source, m);
            // Each target gets two independent buffers, one per engine in the handover.
            target.efficient.makeCopyOf(target.lowLatency);
        }
        catch (const std::exception&)
        {
            postEngineClear(target.channel);
            throw;
        }
    }

    // Posting starts only once every target has been read, checked and stretched.
    for (auto& target : targets)
        postImpulseResponse(target.channel, std::move(target.lowLatency), std::move(target.efficient), rate);

    // The configuration is looked up for the requested channel even when both channels were
    // loaded.
    lookUpConfig(channel, file, ControlConfigFiles::defaultImpulseResponseSource, resetParameters);
    return true;
}

// Takes back any pending request so the caller can overwrite the handover buffers. If the audio
// thread is mid-take it spins until that finishes. Otherwise it returns once the state is none, or
// once it has swapped a pending load or clear back to none.
void NamDsp::reclaimEngineRequest(int t)
{
    auto& state = engineHandover[(size_t) t].state;
    for (;;)
    {
        int request = state.load(std::memory_order_acquire);
        // The audio thread is moving the buffers into the engines: a few
        // microseconds at most.
        if (request == requestTaking)
        {
            std::this_thread::yield();
            continue;
        }
        // compare_exchange_weak can fail spuriously, or because the audio thread changed the
        // state; the loop then reloads the state and tries again.
        if (request == requestNone || state.compare_exchange_weak(request, requestNone, std::memory_order_acq_rel))
            return;
    }
}

void NamDsp::postImpulseResponse(int t, juce::AudioBuffer<float>&& lowLatency, juce::AudioBuffer<float>&& efficient,
                                 double sampleRate)
{
    // Reclaimed first, so the audio thread never reads the buffers while they are being replaced.
    reclaimEngineRequest(t);
    auto& handover = engineHandover[(size_t) t];
    handover.lowLatency = std::move(lowLatency);
    handover.efficient = std::move(efficient);
    handover.sampleRate = sampleRate;
    // The release store publishes the buffers and rate written above to the audio thread's
    // acquiring load.
    handover.state.store(requestLoad, std::memory_order_release);
}

void NamDsp::postEngineClear(int t)
{
    reclaimEngineRequest(t);
    auto& handover = engineHandover[(size_t) t];
    // A response that never reached the engines is freed here.
    handover.lowLatency = juce::AudioBuffer<float>();
    handover.efficient = juce::AudioBuffer<float>();
    handover.state.store(requestClear, std::memory_order_release);
}

//==============================================================================
void NamDsp::loadEQConfigFromXML(int channel, juce::File file)
{
    if (!isChannel(channel))
        return;
    const Lock lock(loadMutex);
    auto& config = controlConfig[(size_t) channel];
    // Knob captions are each file's own, never an earlier file's.
    config.resetCaptions();
    const auto root = ControlConfigFiles::read(file);
    // Refused, not well-formed, or some other document: the rest stays.
    if (root == nullptr || !config.applyXml(*root))
        return;
    // The new shape is published only after the document applied; a refused file changes only the
    // captions.
    publishShape(channel);
}

void NamDsp::loadDefaultEqConfig(int channel)
{
    if (!isChannel(channel))
        return;
    const Lock lock(loadMutex);
    applyDefaultConfig(channel);
}

void NamDsp::applyDefaultConfig(int channel)
{
    controlConfig[(size_t) channel].applyDefaults();
    publishShape(channel);
}

void NamDsp::publishShape(int channel)
{
    // Rebuilds the chain shape from the channel's current configuration and publishes it for that
    // channel.
    shapes[(size_t) channel].publish(ChainShape::from(controlConfig[(size_t) channel]));
}

void NamDsp::lookUpConfig(int channel, const juce::File& material, const char* defaultSource, bool resetParameters)
{
    const auto found = ControlConfigFiles::find(material);
    juce::String source;
    // A configuration file found beside the material wins. Without one, the defaults apply and the
    // source is the given default name, which differs for captures and impulse responses.
    if (found.existsAsFile())
    {
        loadEQConfigFromXML(channel, found);
        source = found.getFullPathName();
    }
    else
    {
        applyDefaultConfig(channel);
        source = defaultSource;
    }

    // Only a change of configuration moves the knobs: captures sharing one
    // folder file, or both without any, keep what the user set.
    auto& current = configSource[(size_t) channel];
    // Sources are compared as strings. Two captures using one folder file yield the same path, so
    // the knobs stay. A capture without a file followed by an impulse response without one yields
    // two different default names, so the knobs reset.
    if (source != current)
    {
        if (resetParameters)
            resetParametersToDefault(channel);
        current = source;
    }
}

//==============================================================================
void NamDsp::resetParametersToDefault(int channel)
{
    if (!isChannel(channel))
        return;
    const Lock lock(loadMutex);
    const float mix = controlConfig[(size_t) channel].defaultMix;
    // The mix default is read under the lock, and the reset then runs later on the message thread.
    // It is dropped if the slot has been destroyed, or if resetGeneration has changed since it was
    // posted.
    juce::MessageManager::callAsync(
        [slot = juce::WeakReference<NamDsp>(this), channel, mix, generation = resetGeneration.load()] {
            if (auto* self = slot.get(); self != nullptr && self->resetGeneration.load() == generation)
                self->applyParameterReset(channel, mix);
        });
}

void NamDsp::applyParameterReset(int channel, float mixPercent)
{
    // Parameter IDs are the prefix, the name, "_ch" and the channel number, as in prefix +
    // "mix_ch1".
    auto idOf = [&](const juce::String& name) { return parameterPrefix + name + "_ch" + juce::String(channel); };
    auto setFloat = [&](const juce::String& id, float normalised) {
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*>(parameters.getParameter(id));
        // A knob already in place is left alone: telling the host of a change
        // that is none would mark the preset modified and fade the output.
        if (parameter != nullptr && static_cast<juce::AudioProcessorParameter*>(parameter)->getValue() != juce::jlimit(0.0f, 1.0f, normalised))
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost(juce::jlimit(0.0f, 1.0f, normalised));
            parameter->endChangeGesture();
        }
    };

    setFloat(idOf("inputLevel"), 0.5f);
    setFloat(idOf("outputLevel"), 0.5f);
    // The configuration's mix is a percentage, so a defaultMix of 80 sets the knob to 0.8.
    setFloat(idOf("mix"), mixPercent / 100.0f);
    auto* choice = dynamic_cast<juce::AudioParameterChoice*>(parameters.getParameter(idOf("bypassEq")));
    if (choice != nullptr && choice->getIndex() != 1)
    {
        choice->beginChangeGesture();
        // The choice is moved to index 1, and only when it is not there already.
        choice->setValueNotifyingHost(choice->convertTo0to1(1.0f));
        choice->endChangeGesture();
    }

    // Band types are copied under the lock, so the host notifications below run without holding
    // it.
    std::array<int, numBands> types {};
    {
        const Lock lock(loadMutex);
        for (size_t b = 0; b < (size_t) numBands; ++b)
            types[b] = controlConfig[(size_t) channel].bandConfig[b].filterType;
    }
    for (int b = 0; b < numBands; ++b)
        setFloat(idOf("band" + juce::String(b)), types[(size_t) b] > 1 ? 0.5f : 1.0f);
}
