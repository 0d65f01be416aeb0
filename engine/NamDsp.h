#pragma once
// One module slot ("A" to "E") of the audio engine: two channels, each
// holding nothing, a capture or an impulse response, with its tone stack,
// levels, wet/dry mix, delay and pan.
//
// Threads:
//   process                      audio thread only; takes no lock, allocates
//                                nothing, never throws.
//   prepare                      any thread, with audio stopped.
//   loadFile and the loaders,    any thread but the audio thread (message
//   clearChannel, the config     thread, or the host's thread while it
//   readers                      restores a state), while audio runs.
// prepare, the loaders and clearChannel take the slot's own mutex, which the
// audio thread never touches, so they may be called from several threads at
// once. The convolution engines are only ever called on the audio thread (or
// in prepare, with audio stopped): a loader hands the impulse response over
// and the audio thread gives it to the engines at its next block. That keeps
// one producer on the background queue the engines share.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "engine/Biquad.h"
#include "engine/CaptureSettings.h"
#include "engine/ControlConfig.h"
#include "engine/NeuralAmpModeler.h"

class NamDsp
{
public:
    static constexpr int numChannels = 2;
    static constexpr int numBands = ControlConfig::numBands;

    enum ContentType
    {
        contentNone = 0,
        contentCapture = 1,
        contentImpulseResponse = 2
    };

    // "Low Latency" and "Efficient" convolution engines.
    static constexpr int lowLatencyHeadSize = 2048;
    static constexpr int efficientLatency = 4096;
    static constexpr int delayCapacity = 44100;
    // Longest impulse response accepted, in samples at the host rate after
    // stretching (about 87 s at 48 kHz).
    static constexpr int maxImpulseResponseLength = 1 << 22;
    // Largest impulse-response file that is opened, as for captures.
    static constexpr juce::int64 maxImpulseResponseFileBytes = 256 * 1024 * 1024;

    // `queue` runs the engines' background work (building engines from new
    // impulse responses, freeing old ones); the processor shares one between
    // its slots. Without one the slot makes its own.
    NamDsp(juce::AudioProcessorValueTreeState& parameters, juce::String prefix, const CaptureSettings& settings,
           juce::dsp::ConvolutionMessageQueue* queue = nullptr);
    ~NamDsp();

    NamDsp(const NamDsp&) = delete;
    NamDsp& operator=(const NamDsp&) = delete;

    void prepare(const juce::dsp::ProcessSpec& spec);
    // In place. Only the first two channels of the buffer take part.
    void process(juce::AudioBuffer<float>& buffer, double sampleRate);

    // Empties one channel, leaving its control configuration and parameters.
    void clearChannel(int channel);

    //==========================================================================
    // Loading (see the thread notes above)

    // An empty or blank path empties the channel; an existing .nam, .wav,
    // .aif or .aiff file is loaded; anything else changes nothing.
    void loadFile(int channel, juce::String path, bool resetParameters);
    bool loadModelFromFile(int channel, juce::String path, bool resetParameters);
    bool loadIRFromFile(int channel, juce::File file, bool resetParameters);
    // Why the last file handed to loadFile (or to one of the two loaders)
    // was not loaded, in a few plain words; empty after a load, an emptying,
    // or a file that is missing or of another kind.
    juce::String getLoadFailure(int channel) const;
    void loadEQConfigFromXML(int channel, juce::File file);
    void loadDefaultEqConfig(int channel);
    // Posts the knob reset that suits the channel's configuration to the
    // message thread; it is dropped if the slot is gone by then, or if
    // dropPendingParameterResets was called since.
    void resetParametersToDefault(int channel);
    // Any thread: knob resets posted so far are not applied (a restored state
    // or preset brings its own knob values).
    void dropPendingParameterResets() noexcept { resetGeneration.fetch_add(1); }

    //==========================================================================
    // For the processor

    // Bypass as the processor's bypass sync sets it; any thread.
    void setBypassed(int channel, bool shouldBeBypassed) noexcept;
    bool isBypassed(int channel) const noexcept;

    // 0 nothing, 1 capture, 2 impulse response; any thread.
    int getContentType(int channel) const noexcept;
    juce::String getLoadedPath(int channel) const;
    // Full path of the configuration file in force, "DEFAULT_NAM",
    // "DEFAULT_IR", or empty while the channel has held no file.
    juce::String getConfigSource(int channel) const;
    ControlConfig getControlConfig(int channel) const;

    // Levels of the last block in dB (-100 for silence); any thread.
    float getInputLevel(int channel) const noexcept;
    float getOutputLevel(int channel) const noexcept;

    // Latency of an impulse response played by the engine that a `_mode`
    // value selects, for the block size of the last prepare.
    int getImpulseResponseLatency(int mode) const noexcept;
    // What the channel's material delays the signal by: the capture's
    // latency once the last load or clear has reached the audio thread, the
    // selected engine's latency for an impulse response, 0 when empty.
    int getContentLatency(int channel) const noexcept;
    // A channel's share of the processor's reported latency: 0 when the bypass
    // in force (channel 0's for channel 1 of a linked slot) is on; else the
    // content latency, plus the `_latency` parameter for a capture.
    int getReportedLatency(int channel) const noexcept;

    NeuralAmpModeler& getCaptureHost(int channel) noexcept { return *captureHost[(size_t) channel]; }
    // Frees what the audio thread has retired (captures it replaced); any
    // thread but the audio thread.
    void releaseRetired();

    // Length of an impulse response of n samples stretched by a length
    // factor in percent (0 or below counts as 1 %).
    static int stretchedLength(int n, float lengthFactorPercent) noexcept;
    // Linear-interpolation stretch of channel 0 to `newLength` samples
    // (newLength >= 2, input not empty).
    static juce::AudioBuffer<float> stretch(const juce::AudioBuffer<float>& in, int newLength);

private:
    struct ChannelParameters
    {
        std::atomic<float>* bypass = nullptr;
        std::atomic<float>* inputLevel = nullptr;
        std::atomic<float>* outputLevel = nullptr;
        std::atomic<float>* mix = nullptr;
        std::atomic<float>* phase = nullptr;
        std::atomic<float>* latency = nullptr;
        std::atomic<float>* delay = nullptr;
        std::atomic<float>* pan = nullptr;
        std::atomic<float>* bypassEq = nullptr;
        std::atomic<float>* lengthFactor = nullptr;
        std::array<std::atomic<float>*, numBands> band {};
    };

    // The part of a control configuration the audio thread uses, handed over
    // as a whole so a block never sees half of a new one.
    struct ChainShape
    {
        struct Band
        {
            bool enabled;
            int filterType;
            float frequency, q, min, center, max;
        };
        std::array<Band, numBands> bands;
        float masterLevel;
        float inputMin, inputCenter, inputMax;
        float outputMin, outputCenter, outputMax;

        static ChainShape from(const ControlConfig& config) noexcept;
    };

    // Single writer (under the slot mutex), single reader (the audio
    // thread); neither waits.
    class ShapeExchange
    {
    public:
        void publish(const ChainShape& shape) noexcept;
        const ChainShape& read() noexcept;
        void fill(const ChainShape& shape) noexcept;

    private:
        static constexpr int freshBit = 4;
        std::array<ChainShape, 3> slots {};
        std::atomic<int> middle {1};
        int back = 0;
        int front = 2;
    };

    using LinearDelay = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;

    void processChunk(juce::AudioBuffer<float>& buffer, double sampleRate);
    void applyToneStack(int c, const ChainShape& shape, const ChannelParameters& knobs, float* samples, int n,
                        double sampleRate) noexcept;
    void resetChannelState(int c) noexcept;
    // Audio thread (or prepare): gives a channel's engines what a loader
    // handed over.
    void takeEngineRequest(int c) noexcept;
    // Message thread: the knob reset posted by resetParametersToDefault.
    void applyParameterReset(int channel, float mixPercent);

    // Loader side; the slot mutex is held.
    void publishShape(int channel);
    void applyDefaultConfig(int channel);
    void lookUpConfig(int channel, const juce::File& material, const char* defaultSource, bool resetParameters);
    // Hands channel t's engines a new impulse response, or asks for them to be
    // emptied, at the audio thread's next block. A request not taken yet is
    // replaced (and its buffers freed here).
    void postImpulseResponse(int t, juce::AudioBuffer<float>&& lowLatency, juce::AudioBuffer<float>&& efficient,
                             double sampleRate);
    void postEngineClear(int t);
    // Takes back a request the audio thread has not started on.
    void reclaimEngineRequest(int t);
    bool loadImpulseResponseLocked(int channel, const juce::File& file, bool resetParameters);
    // With loadMutex held: writes the reader's or loader's reason to stderr
    // and keeps its plain form as the channel's load failure.
    void refuseImpulseResponse(int channel, const juce::File& file, const juce::String& reason);
    static float readParameter(const std::atomic<float>* p, float fallback) noexcept
    {
        return p != nullptr ? p->load(std::memory_order_relaxed) : fallback;
    }

    mutable std::recursive_mutex loadMutex;

    std::array<juce::String, numChannels> loadedPath;
    std::array<juce::String, numChannels> loadFailure;
    std::array<std::atomic<int>, numChannels> contentType {};

    // Levels of the last block in dB, written by the audio thread only.
    std::array<std::atomic<float>, numChannels> inputMeter {};
    std::array<std::atomic<float>, numChannels> outputMeter {};

    std::vector<juce::AudioBuffer<float>> dryDelayRings;
    std::vector<int> dryDelayWritePositions;
    juce::AudioBuffer<float> dryBuffer;
    juce::AudioBuffer<float> meterBuffer;
    juce::AudioBuffer<float> panBuffer;

    juce::String parameterPrefix;
    juce::AudioProcessorValueTreeState& parameters;

    std::array<ChannelParameters, numChannels> channelParameters;
    std::atomic<float>* channelLink = nullptr;
    std::atomic<float>* channelMode = nullptr;
    std::atomic<float>* monoMode = nullptr;
    std::atomic<float>* mode = nullptr;

    std::array<std::array<Biquad, numBands>, numChannels> toneStack;
    int numChannelsToProcess = 0;
    std::array<juce::dsp::Gain<float>, numChannels> inputGain;
    std::array<juce::dsp::Gain<float>, numChannels> outputGain;

    std::array<std::atomic<bool>, numChannels> bypassed;
    std::array<bool, numChannels> wasBypassed {{true, true}};

    std::array<std::unique_ptr<NeuralAmpModeler>, numChannels> captureHost;

    // Written by the audio thread only (or by prepare, with audio stopped).
    std::array<std::atomic<bool>, numChannels> irLoadedLowLatency {};
    std::array<std::atomic<bool>, numChannels> irLoadedEfficient {};

    // A loader's request for one channel's engines: the loader owns the
    // buffers while the state is `requestNone`; `requestTaking` marks the
    // audio thread at work on it.
    enum EngineRequest
    {
        requestNone = 0,
        requestLoad = 1,
        requestClear = 2,
        requestTaking = 3
    };
    struct EngineHandover
    {
        std::atomic<int> state {requestNone};
        juce::AudioBuffer<float> lowLatency, efficient;
        double sampleRate = 48000.0;
    };
    std::array<EngineHandover, numChannels> engineHandover;

    std::unique_ptr<juce::dsp::ConvolutionMessageQueue> ownQueue;
    std::array<std::unique_ptr<juce::dsp::Convolution>, numChannels> lowLatencyConvolution;
    std::array<std::unique_ptr<juce::dsp::Convolution>, numChannels> efficientConvolution;

    std::array<LinearDelay, numChannels> irDryDelay;
    std::array<LinearDelay, numChannels> delayLine;

    std::array<ControlConfig, numChannels> controlConfig;
    std::array<juce::String, numChannels> configSource;
    std::array<ShapeExchange, numChannels> shapes;

    std::atomic<std::uint32_t> resetGeneration {0};

    double preparedSampleRate = 0.0;
    int preparedBlockSize = 0;
    std::atomic<int> efficientEngineLatency {efficientLatency};

    JUCE_DECLARE_WEAK_REFERENCEABLE(NamDsp)
};
