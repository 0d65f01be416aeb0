/*
 * Hosts one neural capture for a single audio channel. A loader thread parses a model, wraps it in
 * a ResamplingNAM reset for the prepared rate and block size, and stages it through an atomic
 * pointer. At the start of a block, processBlock installs the staged model, parks the one it
 * replaces in a fixed set of retirement places, and runs the samples through input gain, model, DC
 * blocker and output gain. Other threads free the parked models through releaseRetiredModels.
 * mLoadMutex guards the rate, block size and staged latency against prepare, clearModel and
 * resetModel; the audio thread takes no lock and only reads the atomics.
 */
#include "engine/NeuralAmpModeler.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "engine/LoadFailure.h"
#include "nam/activations.h"
#include "nam/get_dsp.h"
#include "state/ExternalInput.h"

namespace
{
// ln(10) / 20 as the gains have always been computed: 0 dB is exactly 1.
double dbToGain(double db) { return std::exp(0.1151292546497 * db); }
} // namespace

NeuralAmpModeler::NeuralAmpModeler(const CaptureSettings& settings, std::atomic<float>* quality)
    : mSettings(settings), mQuality(quality)
{
    nam::activations::Activation::enable_fast_tanh();
}

NeuralAmpModeler::~NeuralAmpModeler()
{
    delete mStagedModel.exchange(nullptr, std::memory_order_acq_rel);
    mModel.reset();
    releaseRetiredModels();
    _DeallocateIOPointers();
}

// Any thread but the audio thread. Each place is emptied with an exchange, so a place the audio
// thread fills during the loop is either freed now or kept for the next call, and never freed
// twice.
void NeuralAmpModeler::releaseRetiredModels()
{
    for (auto& place : mRetired)
        delete place.exchange(nullptr, std::memory_order_acq_rel);
}

// ---- loading ------------------------------------------------------------------

std::string NeuralAmpModeler::cutAfterFirstJsonObject(std::string text)
{
    // Scans for the first balanced top-level object, skipping braces inside strings, and drops
    // whatever follows it. For example, `{"a":"x}"} junk` keeps `{"a":"x}"}`. Text with no '{', or
    // with an object that never closes, comes back unchanged.
    bool inString = false;
    bool escaped = false;
    long depth = 0;
    bool seenOpen = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (inString)
        {
            // A backslash escapes exactly the next character, so "\\" ends in
            // a backslash without hiding the closing quote.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
        {
            inString = true;
        }
        else if (c == '{')
        {
            ++depth;
            seenOpen = true;
        }
        else if (c == '}')
        {
            // A '}' before any '{' has depth 0 and seenOpen false, so it is ignored rather than
            // taken as the end.
            bool closesTopLevel = seenOpen;
            if (depth > 0)
            {
                --depth;
                closesTopLevel = depth == 0 && seenOpen;
            }
            if (closesTopLevel)
            {
                if (i + 1 < text.size())
                    text.resize(i + 1);
                break;
            }
        }
    }
    return text;
}

bool NeuralAmpModeler::loadModelFromFile(const juce::String& path, juce::String* failure)
{
    // Every refusal path goes through this, so `failure` is written only when a caller passed it,
    // and the result is false.
    auto fail = [failure](const juce::String& reason) {
        if (failure != nullptr)
            *failure = reason;
        return false;
    };
    try
    {
        // Regular files only, and capped: a device or pipe could be read
        // forever, and a huge file would be held in memory several times.
        std::string text;
        auto refusal = ExternalInput::Refusal::none;
        if (!ExternalInput::readRegularFile(juce::File::createFileWithoutCheckingPath(path), maxModelFileBytes, text,
                                            &refusal))
            return fail(LoadFailure::forUnreadableFile(refusal == ExternalInput::Refusal::tooLarge));
        if (text.empty())
            return fail(LoadFailure::forEmptyFile());

        // Loading the trimmed text means bytes after the first object never reach the JSON parser.
        return loadModelFromJSON(cutAfterFirstJsonObject(std::move(text)), failure);
    }
    catch (const std::exception& e)
    {
        return fail(LoadFailure::forCapture(e));
    }
}

bool NeuralAmpModeler::loadModelFromJSON(std::string json, juce::String* failure)
{
    try
    {
        // Any parse or shape error throws here, before anything shared is touched, so the catch
        // blocks below see the staged and playing models untouched.
        std::unique_ptr<nam::DSP> model = nam::get_dsp_from_string(json);
        // The host hands a model one input and one output pointer.
        if (model->NumInputChannels() != 1 || model->NumOutputChannels() != 1)
            throw std::runtime_error("Only captures with one input and one output channel can be played; this one has "
                                     + std::to_string(model->NumInputChannels()) + " and "
                                     + std::to_string(model->NumOutputChannels()) + ".");

        // A quality parameter above 0.5 selects full size (1.0); a missing parameter or a lower
        // value selects 0.0.
        if (auto* slimmable = dynamic_cast<nam::SlimmableModel*>(model.get()))
            slimmable->SetSlimmableSize(mQuality != nullptr && mQuality->load() > 0.5f ? 1.0 : 0.0);

        // The settings are copied under the lock so the slow build and Reset run without holding
        // it, and prepare is not blocked meanwhile.
        double sampleRate;
        int maxBlockSize;
        {
            std::lock_guard<std::mutex> lock(mLoadMutex);
            sampleRate = mSampleRate;
            maxBlockSize = mMaxBlockSize;
        }
        auto wrapped = std::make_unique<ResamplingNAM>(std::move(model), sampleRate);
        wrapped->Reset(sampleRate, maxBlockSize);

        // What the audio thread let go of since the last load goes now.
        releaseRetiredModels();
        ResamplingNAM* replaced = nullptr;
        {
            std::lock_guard<std::mutex> lock(mLoadMutex);
            // prepare() ran while the model was being built.
            if (sampleRate != mSampleRate || maxBlockSize != mMaxBlockSize)
                wrapped->Reset(mSampleRate, mMaxBlockSize);
            // The latency is stored before the pointer is swapped in, so a reader that sees the
            // new staged model also sees its latency.
            mStagedLatency.store(_LatencyOf(*wrapped), std::memory_order_release);
            replaced = mStagedModel.exchange(wrapped.release(), std::memory_order_acq_rel);
        }
        // A model staged earlier and never taken has never sounded.
        delete replaced;
        return true;
    }
    // A failed load leaves both the playing and the staged model alone: the
    // slot reports failure and keeps what its last successful load gave it.
    catch (const std::runtime_error& e)
    {
        std::cout << "woops" << std::endl;
        std::cerr << "Failed to read DSP module" << std::endl << e.what() << std::endl;
        if (failure != nullptr)
            *failure = LoadFailure::forCapture(e);
    }
    catch (const std::exception& e)
    {
        std::cerr << "Exception: " << e.what() << std::endl;
        if (failure != nullptr)
            *failure = LoadFailure::forCapture(e);
    }
    catch (...)
    {
        std::cerr << "Unknown exception caught" << std::endl;
        if (failure != nullptr)
            *failure = LoadFailure::forUnknownCaptureError();
    }
    return false;
}

void NeuralAmpModeler::clearModel()
{
    // Frees parked models first, then clears under the lock. The flag is consumed on the audio
    // thread, and its staging pass handles removal before installation, so a load that follows
    // this clear still ends up playing.
    releaseRetiredModels();
    std::lock_guard<std::mutex> lock(mLoadMutex);
    // The last request wins: a model loaded and not yet installed goes too,
    // whether or not an audio block has run in between.
    delete mStagedModel.exchange(nullptr, std::memory_order_acq_rel);
    mShouldRemoveModel.exchange(true, std::memory_order_acq_rel);
    mStagedLatency.store(0, std::memory_order_release);
}

void NeuralAmpModeler::resetModel()
{
    std::lock_guard<std::mutex> lock(mLoadMutex);
    // Only one model is reset: the staged one if any, else the playing one. A model whose Reset
    // throws is dropped rather than left half reset.
    if (auto* staged = mStagedModel.load(std::memory_order_acquire))
    {
        if (!_ResetForCurrentSettings(*staged))
            delete mStagedModel.exchange(nullptr, std::memory_order_acq_rel);
    }
    else if (mModel != nullptr && !_ResetForCurrentSettings(*mModel))
    {
        mModel.reset();
    }
}

// ---- audio settings -----------------------------------------------------------

int NeuralAmpModeler::extraLatencyForRate(double hostRate)
{
    // The rate is truncated to an integer before matching, so 44100.4 counts as 44100 and gives 6.
    // Any rate not listed adds nothing.
    switch (static_cast<long long>(hostRate))
    {
        case 44100: return 6;
        case 48000: return 10;
        case 88200: return 74;
        case 96000: return 86;
        case 176400: return 212;
        case 192000: return 236;
        default: return 0;
    }
}

int NeuralAmpModeler::_LatencyOf(const ResamplingNAM& model) const
{
    // The total is the rate-dependent extra from the last prepare plus the model's own latency.
    return mExtraLatency.load(std::memory_order_acquire) + model.GetLatency();
}

bool NeuralAmpModeler::_ResetForCurrentSettings(ResamplingNAM& model)
{
    try
    {
        model.Reset(mSampleRate, mMaxBlockSize);
        return true;
    }
    catch (const std::exception& e)
    {
        std::cerr << "Exception: " << e.what() << std::endl;
        return false;
    }
}

void NeuralAmpModeler::prepare(const juce::dsp::ProcessSpec& spec)
{
    releaseRetiredModels();
    std::lock_guard<std::mutex> lock(mLoadMutex);
    mSampleRate = spec.sampleRate;
    // A block size of 0 would leave the models unable to take any frame.
    mMaxBlockSize = std::max(1, static_cast<int>(spec.maximumBlockSize));

    mDCBlocker.prepare(mSampleRate);

    mExtraLatency.store(extraLatencyForRate(mSampleRate), std::memory_order_release);

    // Both models: a staged one may still be replaced or cleared before it
    // plays, and the playing one must accept the new block size meanwhile.
    if (auto* staged = mStagedModel.load(std::memory_order_acquire))
        if (!_ResetForCurrentSettings(*staged))
            delete mStagedModel.exchange(nullptr, std::memory_order_acq_rel);
    if (mModel != nullptr && !_ResetForCurrentSettings(*mModel))
        mModel.reset();

    // Sized here so that the audio thread only ever shrinks or regrows
    // within capacity.
    _PrepareBuffers(1, static_cast<size_t>(mMaxBlockSize));

    // mModelChangeCount is bumped only when prepare actually changes the active latency, so an
    // unchanged prepare signals nothing.
    const int active = mModel != nullptr ? _LatencyOf(*mModel) : 0;
    if (mActiveLatency.exchange(active, std::memory_order_acq_rel) != active)
        mModelChangeCount.fetch_add(1, std::memory_order_acq_rel);
    // With nothing staged, the next latency is 0 if a removal is still pending, else the current
    // one.
    if (auto* staged = mStagedModel.load(std::memory_order_acquire))
        mStagedLatency.store(_LatencyOf(*staged), std::memory_order_release);
    else
        mStagedLatency.store(mShouldRemoveModel.load(std::memory_order_acquire) ? 0 : active,
                             std::memory_order_release);
}

// ---- audio thread -------------------------------------------------------------

bool NeuralAmpModeler::_CanRetire() const
{
    // True when at least one retirement place is free.
    for (const auto& place : mRetired)
        if (place.load(std::memory_order_acquire) == nullptr)
            return true;
    return false;
}

// Fills the first free place; callers check _CanRetire first, so the false return is not reached
// from _ApplyDSPStaging.
bool NeuralAmpModeler::_Retire(ResamplingNAM* model)
{
    for (auto& place : mRetired)
        if (place.load(std::memory_order_acquire) == nullptr)
        {
            place.store(model, std::memory_order_release);
            return true;
        }
    return false;
}

void NeuralAmpModeler::_ApplyDSPStaging()
{
    // Replaced and removed models are parked, never freed here: freeing a
    // capture gives megabytes back to the system on the audio thread. With
    // every place taken the request waits for a later block.
    bool changed = false;
    // The remove request is taken only when there is nothing to park or a place is free; otherwise
    // the flag stays set and the next block tries again.
    if (mShouldRemoveModel.load(std::memory_order_acquire) && (mModel == nullptr || _CanRetire()))
    {
        mShouldRemoveModel.store(false, std::memory_order_release);
        if (mModel != nullptr)
            _Retire(mModel.release());
        _SetInputGain();
        _SetOutputGain();
        changed = true;
    }
    // _CanRetire is asked again here because the removal above may have taken the last free place.
    // In that case the staged model waits one more block, and since removal left mModel empty it
    // installs on the next call.
    if (mStagedModel.load(std::memory_order_acquire) != nullptr && (mModel == nullptr || _CanRetire()))
    {
        if (auto* staged = mStagedModel.exchange(nullptr, std::memory_order_acq_rel))
        {
            if (mModel != nullptr)
                _Retire(mModel.release());
            mModel.reset(staged);
            _SetInputGain();
            _SetOutputGain();
            changed = true;
        }
    }
    if (changed)
    {
        // The latency and change count are published after the swap, so any reader that sees the
        // new count sees the latency of the model now playing.
        mActiveLatency.store(mModel != nullptr ? _LatencyOf(*mModel) : 0, std::memory_order_release);
        mModelChangeCount.fetch_add(1, std::memory_order_acq_rel);
    }
}

void NeuralAmpModeler::updateParameters()
{
    _SetInputGain();
    _SetOutputGain();
}

void NeuralAmpModeler::_SetInputGain()
{
    // The settings are read relaxed on every call, so a change takes effect from the next block
    // without any lock.
    const bool calibrate = mSettings.calibrateInput.load(std::memory_order_relaxed);
    const double dbuInput = mSettings.dbuInput.load(std::memory_order_relaxed);
    double db = 0.0;
    // For example, a dbuInput of 12 and a model input level of 18 give -6 dB, a gain of about 0.5.
    // Without calibration, or when the model records no level, the gain is 1.
    if (mModel != nullptr && mModel->HasInputLevel() && calibrate)
        db = dbuInput - mModel->GetInputLevel();
    mInputGain = dbToGain(db);
}

void NeuralAmpModeler::_SetOutputGain()
{
    double db = 0.0;
    if (mModel != nullptr)
    {
        const int mode = mSettings.outputMode.load(std::memory_order_relaxed);
        const double dbuInput = mSettings.dbuInput.load(std::memory_order_relaxed);
        // Mode 1 brings the model's loudness to -18 dB: a loudness of -12 gives -6 dB. Mode 2 uses
        // the model's output level minus dbuInput. Any other mode, or a missing value, gives 0 dB.
        if (mode == 1)
            db = mModel->HasLoudness() ? -18.0 - mModel->GetLoudness() : 0.0;
        else if (mode == 2)
            db = mModel->HasOutputLevel() ? mModel->GetOutputLevel() - dbuInput : 0.0;
    }
    mOutputGain = dbToGain(db);
}

void NeuralAmpModeler::processBlock(juce::AudioBuffer<float>& buffer, int channel)
{
    // The gains are set before staging so they follow the latest settings even when nothing is
    // installed; staging sets them again if it swaps the model.
    _SetInputGain();
    _SetOutputGain();
    _ApplyDSPStaging();
    if (mModel == nullptr || channel < 0 || channel >= buffer.getNumChannels())
        return;

    // The model takes at most the block size it was reset for; a host that
    // sends more gets it processed in pieces rather than an exception.
    const int total = buffer.getNumSamples();
    // For example, a 1000-sample block with a limit of 256 runs as 256, 256, 256 and 232. A
    // channel outside the buffer leaves the block untouched.
    const int chunk = std::max(1, mModel->GetMaxExternalBlockSize());
    float* samples = buffer.getWritePointer(channel);
    for (int done = 0; done < total;)
    {
        const int n = std::min(chunk, total - done);
        _ProcessChunk(samples + done, n);
        done += n;
    }
}

void NeuralAmpModeler::_ProcessChunk(float* samples, int numFrames)
{
    std::fenv_t environment;
    // Saves the floating-point environment and clears its flags so the model's arithmetic cannot
    // trap. feupdateenv below restores it and re-raises any flags that were set.
    std::feholdexcept(&environment);
    juce::FloatVectorOperations::disableDenormalisedNumberSupport(true);

    _PrepareBuffers(1, static_cast<size_t>(numFrames));
    float* input = mInputPointers[0];
    float* output = mOutputPointers[0];
    for (int i = 0; i < numFrames; ++i)
        input[i] = static_cast<float>(samples[i] * mInputGain);

    try
    {
        mModel->process(mInputPointers, mOutputPointers, numFrames);
    }
    catch (...)
    {
        // Nothing may escape into the host's audio callback.
        std::fill(output, output + numFrames, 0.0f);
    }

    // The DC blocker runs on every chunk, including the zeroed output after a failure, so its
    // state stays continuous across chunks.
    mDCBlocker.process(output, numFrames);

    std::feupdateenv(&environment);

    for (int i = 0; i < numFrames; ++i)
        samples[i] = static_cast<float>(output[i] * mOutputGain);
}

// ---- buffers --------------------------------------------------------------------

void NeuralAmpModeler::_PrepareBuffers(size_t numChannels, size_t numFrames)
{
    // When only the frame count changes, the vectors are resized and zeroed, and the pointer
    // arrays are kept. After prepare sized them to the maximum block, this resize stays within
    // capacity.
    const bool sameShape = _GetBufferNumChannels() == numChannels && _GetBufferNumFrames() == numFrames;
    if (!sameShape)
    {
        // The pointer arrays are reallocated only when the channel count changes or they were
        // never made. The loop below refreshes them every call, because a resize may move the
        // data.
        if (_GetBufferNumChannels() != numChannels || mInputPointers == nullptr)
            _PrepareIOPointers(numChannels);
        mInputBuffers.resize(numChannels);
        mOutputBuffers.resize(numChannels);
        for (auto* buffers : {&mInputBuffers, &mOutputBuffers})
            for (auto& b : *buffers)
            {
                b.resize(numFrames);
                std::fill(b.begin(), b.end(), 0.0f);
            }
    }
    for (size_t c = 0; c < numChannels; ++c)
    {
        mInputPointers[c] = mInputBuffers[c].data();
        mOutputPointers[c] = mOutputBuffers[c].data();
    }
}

void NeuralAmpModeler::_AllocateIOPointers(size_t numChannels)
{
    // Both arrays must be empty on entry; _PrepareIOPointers frees them first.
    if (mInputPointers != nullptr)
        throw std::runtime_error("Tried to re-allocate mInputPointers without freeing");
    mInputPointers = new float*[numChannels];
    if (mOutputPointers != nullptr)
        throw std::runtime_error("Tried to re-allocate mOutputPointers without freeing");
    mOutputPointers = new float*[numChannels];
}

void NeuralAmpModeler::_DeallocateIOPointers()
{
    delete[] mInputPointers;
    mInputPointers = nullptr;
    delete[] mOutputPointers;
    mOutputPointers = nullptr;
}

void NeuralAmpModeler::_PrepareIOPointers(size_t numChannels)
{
    _DeallocateIOPointers();
    _AllocateIOPointers(numChannels);
}

size_t NeuralAmpModeler::_GetBufferNumChannels() const { return mInputBuffers.size(); }

size_t NeuralAmpModeler::_GetBufferNumFrames() const
{
    return mInputBuffers.empty() ? 0 : mInputBuffers[0].size();
}

void NeuralAmpModeler::_ProcessInput(float** inputs, size_t numFrames, size_t numInputChannels,
                                     size_t numOutputChannels)
{
    if (numOutputChannels != 1)
        throw std::runtime_error("Expected mono output, but " + std::to_string(numOutputChannels)
                                 + " output channels are requested!");
    // The input gain is split by the channel count, so the mono buffer holds the average: two
    // channels at gain 1 each contribute 0.5.
    const double gain = mInputGain / static_cast<double>(numInputChannels);
    float* mono = mInputBuffers[0].data();
    std::fill(mono, mono + numFrames, 0.0f);
    for (size_t c = 0; c < numInputChannels; ++c)
        for (size_t i = 0; i < numFrames; ++i)
            mono[i] += static_cast<float>(gain * inputs[c][i]);
}

void NeuralAmpModeler::_ProcessOutput(float** inputs, float** outputs, size_t numFrames, size_t numChannelsInput,
                                      size_t numChannelsOutput)
{
    if (numChannelsInput != 1)
        throw std::runtime_error("Plugin is supposed to process in mono.");
    // Each output channel receives the same mono input scaled by the output gain.
    for (size_t c = 0; c < numChannelsOutput; ++c)
        for (size_t i = 0; i < numFrames; ++i)
            outputs[c][i] = static_cast<float>(inputs[0][i] * mOutputGain);
}

void NeuralAmpModeler::_FallbackDSP(float** /*inputs*/, float** /*outputs*/, size_t numChannels, size_t numFrames)
{
    // Copies the internal input buffers to the internal output buffers, ignoring the pointer
    // arguments. It requires numChannels within the buffer count and numFrames within their
    // length.
    for (size_t c = 0; c < numChannels; ++c)
        std::copy(mInputBuffers[c].begin(), mInputBuffers[c].begin() + static_cast<long>(numFrames),
                  mOutputBuffers[c].begin());
}
