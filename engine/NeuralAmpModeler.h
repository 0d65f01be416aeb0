#pragma once
// Hosts one capture for one slot channel: loads .nam files off the audio
// thread, hands the built model to the audio thread, and plays it with the
// calibration gains and a DC-blocking high-pass.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <juce_data_structures/juce_data_structures.h>
#include <juce_dsp/juce_dsp.h>

#include "engine/CaptureSettings.h"
#include "engine/DcBlocker.h"
#include "engine/ResamplingNAM.h"

class NeuralAmpModeler
{
public:
    NeuralAmpModeler(const CaptureSettings& settings, std::atomic<float>* quality);
    ~NeuralAmpModeler();

    NeuralAmpModeler(const NeuralAmpModeler&) = delete;
    NeuralAmpModeler& operator=(const NeuralAmpModeler&) = delete;

    // Host thread, audio stopped: new rate and block size.
    void prepare(const juce::dsp::ProcessSpec& spec);
    // Audio thread: replaces one channel of the buffer with the capture's
    // output. Blocks of any length; never throws, allocates or frees: a model
    // it replaces or removes is handed back for releaseRetiredModels.
    void processBlock(juce::AudioBuffer<float>& buffer, int channel);

    // Any thread but the audio thread: frees the models the audio thread has
    // retired. Loads, clears, prepare and the destructor call it; the owner
    // calls it from a message-thread timer as well.
    void releaseRetiredModels();

    // Loading thread. True when a model was built and staged for the audio
    // thread; false (with a line on stderr) leaves everything as it was, and
    // puts the short reason for the user into `failure` when given.
    // Files are read only when regular and at most maxModelFileBytes.
    static constexpr juce::int64 maxModelFileBytes = 256 * 1024 * 1024;
    bool loadModelFromFile(const juce::String& path, juce::String* failure = nullptr);
    bool loadModelFromJSON(std::string json, juce::String* failure = nullptr);
    // Loading thread: the channel falls silent-through at the next block,
    // including a model loaded but not yet installed.
    void clearModel();
    void resetModel();
    void updateParameters();

    // Latency in samples of the model playing now (0 without one).
    int GetLatency() const { return mActiveLatency.load(std::memory_order_acquire); }
    // Latency the channel will have once the audio thread has applied the
    // last load or clear; equals GetLatency() when nothing is waiting.
    int GetStagedLatency() const { return mStagedLatency.load(std::memory_order_acquire); }
    // Bumped by the audio thread each time it installs or removes a model,
    // after GetLatency() has taken the new value.
    std::uint32_t GetModelChangeCount() const { return mModelChangeCount.load(std::memory_order_acquire); }

    // The text up to the end of the first complete top-level JSON object.
    static std::string cutAfterFirstJsonObject(std::string text);
    // Samples the engine adds at a host rate, whatever the capture.
    static int extraLatencyForRate(double hostRate);

private:
    void _ApplyDSPStaging();
    // Audio thread: parks a model for releaseRetiredModels; false when every
    // place is taken (the swap then waits for the next block).
    bool _Retire(ResamplingNAM* model);
    bool _CanRetire() const;
    void _SetInputGain();
    void _SetOutputGain();
    void _PrepareBuffers(size_t numChannels, size_t numFrames);
    void _AllocateIOPointers(size_t numChannels);
    void _DeallocateIOPointers();
    void _PrepareIOPointers(size_t numChannels);
    size_t _GetBufferNumChannels() const;
    size_t _GetBufferNumFrames() const;
    void _ProcessInput(float** inputs, size_t numFrames, size_t numInputChannels, size_t numOutputChannels);
    void _ProcessOutput(float** inputs, float** outputs, size_t numFrames, size_t numChannelsInput,
                        size_t numChannelsOutput);
    void _FallbackDSP(float** inputs, float** outputs, size_t numChannels, size_t numFrames);

    int _LatencyOf(const ResamplingNAM& model) const;
    // Resets a model for the current settings; a model that cannot run at
    // them is dropped (returns false).
    bool _ResetForCurrentSettings(ResamplingNAM& model);
    void _ProcessChunk(float* samples, int numFrames);

    const CaptureSettings& mSettings;
    std::atomic<float>* mQuality;

    double mSampleRate = 48000.0;
    int mMaxBlockSize = 512;

    std::unique_ptr<ResamplingNAM> mModel;
    std::atomic<ResamplingNAM*> mStagedModel {nullptr};
    std::atomic<bool> mShouldRemoveModel {false};
    // Models the audio thread has let go of. Only the audio thread fills a
    // place; any other thread may empty one.
    static constexpr int retiredPlaces = 4;
    std::array<std::atomic<ResamplingNAM*>, retiredPlaces> mRetired {};
    std::atomic<int> mExtraLatency {0};

    std::vector<std::vector<float>> mInputBuffers;
    std::vector<std::vector<float>> mOutputBuffers;
    float** mInputPointers = nullptr;
    float** mOutputPointers = nullptr;

    double mInputGain = 1.0;
    double mOutputGain = 1.0;
    DcBlocker mDCBlocker;

    // Loads, clears and prepare can come from the message thread and the
    // host's thread; the audio thread never takes this.
    std::mutex mLoadMutex;
    std::atomic<int> mActiveLatency {0};
    std::atomic<int> mStagedLatency {0};
    std::atomic<std::uint32_t> mModelChangeCount {0};
};
