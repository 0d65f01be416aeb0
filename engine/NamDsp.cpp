/*
 * Runs a two-channel chain for one slot: input gain, then a capture model or a convolution impulse
 * response, then a tone stack, output gain, a dry/wet mix with a delayed dry path, a delay, and
 * finally mono folding or panning, with peak meters on both ends. Knob values come from raw
 * parameter pointers found once under the slot's prefix. The tone-stack shape comes from another
 * thread through a three-slot exchange and is read once per chunk. Impulse responses come through
 * a per-channel handover that the audio thread takes at prepare and at the start of every chunk.
 * prepare, under loadMutex, sizes every buffer that process and processChunk later use.
 */
#include "engine/NamDsp.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float halfPi = juce::MathConstants<float>::halfPi;

// Filter frequencies stay inside the audible band and below Nyquist, where
// the bilinear designs are well conditioned.
float clampFrequency(float hz, double sampleRate) noexcept
{
    // Example: at 44100 Hz the top is min(20000, 21609) = 20000; at 32000 Hz it is 15680.
    const float top = std::min(20000.0f, static_cast<float>(0.49 * sampleRate));
    return juce::jlimit(std::min(5.0f, top), top, hz);
}

// Gain knobs of shelves and peaks stay within the configuration's range, so
// the shelf gain is never 0 (a pole on the unit circle) nor infinite.
float clampDecibels(float db) noexcept { return juce::jlimit(-60.0f, 60.0f, db); }

// Peak absolute sample in dBFS, floored at -100. A silent block, or a NaN peak that fails the > 0
// test, gives -100. A peak of 0.5 gives about -6.02.
float levelOf(const float* samples, int n) noexcept
{
    const auto range = juce::FloatVectorOperations::findMinAndMax(samples, n);
    const float peak = std::max(std::abs(range.getStart()), std::abs(range.getEnd()));
    if (!(peak > 0.0f))
        return -100.0f;
    const float level = 20.0f * std::log10(peak);
    return level > -100.0f ? level : -100.0f;
}

// Every per-channel processor here works on a single channel, so the spec keeps the rate and block
// size and sets one channel.
juce::dsp::ProcessSpec monoSpec(const juce::dsp::ProcessSpec& spec)
{
    return {spec.sampleRate, spec.maximumBlockSize, 1};
}

// Wraps one raw channel in a one-channel block, so each channel's gain keeps its own ramp.
void processSingleChannel(juce::dsp::Gain<float>& gain, float* samples, int n) noexcept
{
    float* channels[] = {samples};
    juce::dsp::AudioBlock<float> block(channels, 1, static_cast<size_t>(n));
    gain.process(juce::dsp::ProcessContextReplacing<float>(block));
}
} // namespace

//==============================================================================
NamDsp::ChainShape NamDsp::ChainShape::from(const ControlConfig& config) noexcept
{
    // Copies only what the audio thread needs into a plain value, so the audio thread never
    // touches a ControlConfig.
    ChainShape shape {};
    for (size_t b = 0; b < (size_t) numBands; ++b)
    {
        const auto& band = config.bandConfig[b];
        shape.bands[b] = {band.enabled, band.filterType, band.frequency, band.q, band.min, band.center, band.max};
    }
    shape.masterLevel = config.toneStackMasterLevel;
    shape.inputMin = config.inputControl.min;
    shape.inputCenter = config.inputControl.center;
    shape.inputMax = config.inputControl.max;
    shape.outputMin = config.outputControl.min;
    shape.outputCenter = config.outputControl.center;
    shape.outputMax = config.outputControl.max;
    return shape;
}

void NamDsp::ShapeExchange::fill(const ChainShape& shape) noexcept
{
    // All three slots start equal, so a read before any publish still returns a complete shape.
    for (auto& slot : slots)
        slot = shape;
}

void NamDsp::ShapeExchange::publish(const ChainShape& shape) noexcept
{
    // Writes into the private back slot, then swaps that index into the middle with the fresh flag
    // set. Whatever index was in the middle becomes the next back slot. back and front are plain
    // fields, so publish must stay on one thread and read on one other thread.
    slots[(size_t) back] = shape;
    back = middle.exchange(back | freshBit, std::memory_order_acq_rel) & 3;
}

const NamDsp::ChainShape& NamDsp::ShapeExchange::read() noexcept
{
    // Swaps only when a publish has come in since the last read. It hands its old front back as
    // the middle, without the flag, and keeps the two low bits of what it gets as the slot index.
    if ((middle.load(std::memory_order_relaxed) & freshBit) != 0)
        front = middle.exchange(front, std::memory_order_acq_rel) & 3;
    return slots[(size_t) front];
}

//==============================================================================
NamDsp::NamDsp(juce::AudioProcessorValueTreeState& parametersIn, juce::String prefix, const CaptureSettings& settings,
               juce::dsp::ConvolutionMessageQueue* queue)
    : parameterPrefix(std::move(prefix)),
      parameters(parametersIn)
{
    // Without a shared queue the slot makes its own, so both convolution engines always have a
    // background queue to load through.
    if (queue == nullptr)
    {
        ownQueue = std::make_unique<juce::dsp::ConvolutionMessageQueue>();
        queue = ownQueue.get();
    }

    auto raw = [this](const juce::String& id) { return parameters.getRawParameterValue(id); };
    for (int c = 0; c < numChannels; ++c)
    {
        // With the prefix "a_", channel 1's input knob is "a_inputLevel_ch1" and band 2 is
        // "a_band2_ch1". channelMode and quality take no prefix, so every NamDsp on the same tree
        // reads the same ones.
        auto id = [&](const char* name) { return parameterPrefix + name + "_ch" + juce::String(c); };
        auto& p = channelParameters[(size_t) c];
        p.bypass = raw(id("bypass"));
        p.inputLevel = raw(id("inputLevel"));
        p.outputLevel = raw(id("outputLevel"));
        p.mix = raw(id("mix"));
        p.phase = raw(id("phase"));
        p.latency = raw(id("latency"));
        p.delay = raw(id("delay"));
        p.pan = raw(id("pan"));
        p.bypassEq = raw(id("bypassEq"));
        p.lengthFactor = raw(id("lengthFactor"));
        for (int b = 0; b < numBands; ++b)
            p.band[(size_t) b] = raw(parameterPrefix + "band" + juce::String(b) + "_ch" + juce::String(c));
    }
    channelLink = raw(parameterPrefix + "channelLink");
    channelMode = raw("channelMode");
    monoMode = raw(parameterPrefix + "monoMode");
    mode = raw(parameterPrefix + "mode");

    auto* quality = raw("quality");
    for (size_t c = 0; c < (size_t) numChannels; ++c)
    {
        // Each channel starts empty, bypassed and with its meters at the floor.
        contentType[c].store(contentNone);
        inputMeter[c].store(-100.0f);
        outputMeter[c].store(-100.0f);
        bypassed[c].store(true);

        captureHost[c] = std::make_unique<NeuralAmpModeler>(settings, quality);
        lowLatencyConvolution[c] =
            std::make_unique<juce::dsp::Convolution>(juce::dsp::Convolution::NonUniform {lowLatencyHeadSize}, *queue);
        efficientConvolution[c] =
            std::make_unique<juce::dsp::Convolution>(juce::dsp::Convolution::Latency {efficientLatency}, *queue);
        irDryDelay[c].setMaximumDelayInSamples(delayCapacity);
        delayLine[c].setMaximumDelayInSamples(delayCapacity);

        shapes[c].fill(ChainShape::from(controlConfig[c]));
    }
}

NamDsp::~NamDsp() { masterReference.clear(); }

//==============================================================================
void NamDsp::prepare(const juce::dsp::ProcessSpec& spec)
{
    // Holds the same recursive lock as the getters that read the loaded state.
    const std::lock_guard<std::recursive_mutex> lock(loadMutex);

    preparedSampleRate = spec.sampleRate;
    // A block size of at least 1 lets process treat a value of 0 or less as "never prepared".
    preparedBlockSize = std::max(1, static_cast<int>(spec.maximumBlockSize));
    const auto mono = monoSpec({spec.sampleRate, static_cast<juce::uint32>(preparedBlockSize), spec.numChannels});

    // Mono when channelMode is below 0.5 or monoMode is above 0.5.
    const bool isMono = readParameter(channelMode, 1.0f) < 0.5f || readParameter(monoMode, 0.0f) > 0.5f;
    numChannelsToProcess = isMono ? 1 : static_cast<int>(spec.numChannels);

    dryDelayRings.resize(numChannels);
    dryDelayWritePositions.assign(numChannels, 0);
    for (auto& ring : dryDelayRings)
    {
        // Each dry ring holds the block size plus 3000 samples. The capture latency knob is
        // clamped to one less than that, so with 512-sample blocks the dry path can lag by up to
        // 3511 samples.
        if (ring.getNumChannels() != 1 || ring.getNumSamples() != preparedBlockSize + 3000)
            ring.setSize(1, preparedBlockSize + 3000);
        ring.clear();
    }

    for (size_t c = 0; c < (size_t) numChannels; ++c)
    {
        // The delay effect is limited to 15 ms, for example 720 samples at 48000 Hz. This replaces
        // the capacity set in the constructor.
        delayLine[c].setMaximumDelayInSamples(static_cast<int>(std::ceil(0.015 * spec.sampleRate)));
        delayLine[c].prepare(mono);
        delayLine[c].reset();

        inputGain[c].prepare(mono);
        inputGain[c].setRampDurationSeconds(0.05);
        outputGain[c].prepare(mono);
        outputGain[c].setRampDurationSeconds(0.05);

        // The capture host gets the full spec, not the mono one.
        captureHost[c]->prepare(spec);
        for (auto& filter : toneStack[c])
            filter.reset();

        // Audio is stopped: what a loader handed over goes to the engines
        // here, and their prepare builds it.
        takeEngineRequest(static_cast<int>(c));
        lowLatencyConvolution[c]->reset();
        lowLatencyConvolution[c]->prepare(mono);
        efficientConvolution[c]->reset();
        efficientConvolution[c]->prepare(mono);

        irDryDelay[c].reset();
        irDryDelay[c].prepare(mono);
    }

    // The fixed-latency engine runs in blocks of the next power of two at or
    // above both its latency and the block size, and that is its latency.
    efficientEngineLatency.store(juce::nextPowerOfTwo(std::max(preparedBlockSize, efficientLatency)));

    // processChunk never gets more than preparedBlockSize samples, because process splits longer
    // blocks, so these buffers never need to grow on the audio thread.
    dryBuffer.setSize(numChannels, preparedBlockSize);
    meterBuffer.setSize(numChannels, preparedBlockSize);
    panBuffer.setSize(numChannels, preparedBlockSize);
}

//==============================================================================
void NamDsp::process(juce::AudioBuffer<float>& buffer, double sampleRate)
{
    const int total = buffer.getNumSamples();
    // Nothing is sized before the first prepare.
    if (preparedBlockSize <= 0 || total <= 0 || buffer.getNumChannels() <= 0)
        return;
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate))
        sampleRate = preparedSampleRate;

    // Example: prepared for 512 and handed 1300, the pieces are 512, 512 and 276. Each piece
    // refers to the host's own channel memory, so the processing lands in place.
    if (total <= preparedBlockSize)
    {
        processChunk(buffer, sampleRate);
        return;
    }
    // Longer blocks than prepared for go through in prepared-size pieces.
    const int chans = std::min(buffer.getNumChannels(), numChannels);
    for (int start = 0; start < total; start += preparedBlockSize)
    {
        juce::AudioBuffer<float> piece(buffer.getArrayOfWritePointers(), chans, start,
                                       std::min(preparedBlockSize, total - start));
        processChunk(piece, sampleRate);
    }
}

void NamDsp::processChunk(juce::AudioBuffer<float>& buffer, double sampleRate)
{
    const int n = buffer.getNumSamples();
    const int numCh = std::min(buffer.getNumChannels(), numChannels);

    // Mono folding writes (L + R) / 2 into the left channel and clears the right. After the chain,
    // the right channel is copied back from the left.
    const bool mono = readParameter(channelMode, 1.0f) < 0.5f || readParameter(monoMode, 0.0f) > 0.5f;
    const bool linked = readParameter(channelLink, 0.0f) > 0.5f;
    numChannelsToProcess = mono ? 1 : numCh;

    if (mono && numCh > 1 && !buffer.hasBeenCleared())
    {
        float* left = buffer.getWritePointer(0);
        juce::FloatVectorOperations::add(left, buffer.getReadPointer(1), n);
        juce::FloatVectorOperations::multiply(left, 0.5f, n);
        juce::FloatVectorOperations::clear(buffer.getWritePointer(1), n);
    }

    // Takes any impulse response a loader has handed over. This is one compare-and-swap when
    // something is waiting and one load when nothing is.
    for (int c = 0; c < numChannels; ++c)
        takeEngineRequest(c);

    for (int ch = 0; ch < numCh; ++ch)
    {
        // The dry copy is taken before any gain, so the mix blends the untouched input.
        dryBuffer.copyFrom(ch, 0, buffer, ch, 0, n);
        // A channel the chain skips shows silence on its input meter.
        juce::FloatVectorOperations::clear(meterBuffer.getWritePointer(ch), n);
    }

    // Each shape is read once per chunk, so a publish in the middle of a chunk cannot change the
    // filters partway through it.
    const std::array<const ChainShape*, numChannels> shape {&shapes[0].read(), &shapes[1].read()};
    const int engineMode = static_cast<int>(readParameter(mode, 0.0f));

    for (int c = 0; c < numChannelsToProcess; ++c)
    {
        const size_t ci = (size_t) c;
        // When linked, channel 1 uses channel 0's knobs and shape, but keeps its own engines,
        // filters and delay state.
        const size_t p = linked ? 0 : ci;
        const auto& knobs = channelParameters[p];
        const auto& chain = *shape[p];

        const bool isBypassed = bypassed[ci].load(std::memory_order_relaxed);
        if (isBypassed != wasBypassed[ci])
        {
            // Coming out of bypass clears the channel's tails and delay history, so stale audio
            // from before the bypass is not heard.
            if (!isBypassed)
                resetChannelState(c);
            wasBypassed[ci] = isBypassed;
        }
        if (isBypassed)
            continue;

        float* x = buffer.getWritePointer(c);

        inputGain[ci].setGainLinear(decibelsToGain(
            mapKnob(readParameter(knobs.inputLevel, 5.0f), chain.inputMin, chain.inputCenter, chain.inputMax)));
        processSingleChannel(inputGain[ci], x, n);

        meterBuffer.copyFrom(c, 0, x, n);

        const int type = contentType[ci].load(std::memory_order_relaxed);
        if (type == contentCapture)
        {
            // The capture host works on channel c of the buffer in place.
            captureHost[ci]->processBlock(buffer, c);
        }
        else if (type == contentImpulseResponse)
        {
            // Mode 0 picks the low-latency engine and any other mode picks the fixed-latency one.
            // An engine is used only once a load has been taken for it; otherwise the signal
            // passes through unchanged.
            auto* engine = engineMode == 0 ? (irLoadedLowLatency[ci].load() ? lowLatencyConvolution[ci].get() : nullptr)
                                           : (irLoadedEfficient[ci].load() ? efficientConvolution[ci].get() : nullptr);
            if (engine != nullptr)
            {
                float* channels[] = {x};
                juce::dsp::AudioBlock<float> block(channels, 1, static_cast<size_t>(n));
                engine->process(juce::dsp::ProcessContextReplacing<float>(block));
            }
        }

        if (readParameter(knobs.bypassEq, 1.0f) < 0.5f)
            applyToneStack(c, chain, knobs, x, n, sampleRate);

        outputGain[ci].setGainLinear(decibelsToGain(
            mapKnob(readParameter(knobs.outputLevel, 5.0f), chain.outputMin, chain.outputCenter, chain.outputMax)));
        processSingleChannel(outputGain[ci], x, n);

        if (type == contentCapture || type == contentImpulseResponse)
        {
            // Mix in percent. At 25% wet is 0.5 and dry is 1; at 50% both are 1; at 75% wet is 1
            // and dry is 0.5; at 100% or above it is wet only; below 0 it is dry only. A NaN mix
            // fails every test and stays wet only.
            const float m = readParameter(knobs.mix, 100.0f) / 100.0f;
            float wet = 1.0f;
            float dry = 0.0f;
            if (m < 0.0f)
            {
                wet = 0.0f;
                dry = 1.0f;
            }
            else if (m <= 0.5f)
            {
                wet = 2.0f * m;
                dry = 1.0f;
            }
            else if (m <= 1.0f)
            {
                dry = 1.0f - 2.0f * (m - 0.5f);
            }
            // A nonzero phase knob inverts only the wet part.
            if (readParameter(knobs.phase, 0.0f) != 0.0f)
                wet = -wet;

            const float* drySamples = dryBuffer.getReadPointer(c);
            if (type == contentCapture)
            {
                float* ring = dryDelayRings[ci].getWritePointer(0);
                const int length = dryDelayRings[ci].getNumSamples();
                const int lag = juce::jlimit(0, length - 1, static_cast<int>(readParameter(knobs.latency, 0.0f)));
                int w = dryDelayWritePositions[ci];
                for (int i = 0; i < n; ++i)
                {
                    // Each sample is written before the read, so a lag of 0 returns the current
                    // dry sample. With length 3512, w = 3510 and lag 5, the read index is 3505.
                    ring[w] = drySamples[i];
                    x[i] = wet * x[i] + dry * ring[(w - lag + length) % length];
                    w = (w + 1) % length;
                }
                dryDelayWritePositions[ci] = w;
            }
            else
            {
                // The dry signal is delayed by the engine's latency so it lines up with the
                // convolved signal. In low-latency mode the lag is 0, and the line is reset so
                // that a later switch of mode starts from silence.
                const int lag = std::min(getImpulseResponseLatency(engineMode), delayCapacity);
                if (lag <= 0)
                {
                    irDryDelay[ci].reset();
                    for (int i = 0; i < n; ++i)
                        x[i] = wet * x[i] + dry * drySamples[i];
                }
                else
                {
                    auto& line = irDryDelay[ci];
                    line.setDelay(static_cast<float>(lag));
                    for (int i = 0; i < n; ++i)
                    {
                        const float delayed = line.popSample(0);
                        line.pushSample(0, drySamples[i]);
                        x[i] = wet * x[i] + dry * delayed;
                    }
                }
            }
        }

        {
            auto& line = delayLine[ci];
            const float limit = static_cast<float>(line.getMaximumDelayInSamples());
            // Delay in ms converted to samples: 10 ms at 48000 Hz is 480 samples, then clamped to
            // the line's 15 ms capacity. A non-finite result falls back to 0.
            const float samples = static_cast<float>(sampleRate) * readParameter(knobs.delay, 0.0f) / 1000.0f;
            line.setDelay(std::isfinite(samples) ? juce::jlimit(0.0f, limit, samples) : 0.0f);
            for (int i = 0; i < n; ++i)
            {
                line.pushSample(0, x[i]);
                x[i] = line.popSample(0);
            }
        }
    }

    // In mono the right output and the right meter copy the left, so both sides show the single
    // processed channel.
    if (mono)
    {
        if (numCh > 1)
        {
            meterBuffer.copyFrom(1, 0, meterBuffer, 0, 0, n);
            buffer.copyFrom(1, 0, buffer, 0, 0, n);
        }
    }
    else if (!linked && numCh > 1)
    {
        // Equal-power pan: a pan of -100 gives theta 0, all left; +100 gives all right; 0 gives
        // 0.707 to each side. The defaults, -100 for channel 0 and +100 for channel 1, leave
        // stereo as it is. Linked stereo skips panning.
        panBuffer.clear(0, n);
        panBuffer.clear(1, n);
        for (int c = 0; c < numChannels; ++c)
        {
            const float x = juce::jlimit(-100.0f, 100.0f, readParameter(channelParameters[(size_t) c].pan,
                                                                          c == 0 ? -100.0f : 100.0f));
            const float theta = ((x + 100.0f) / 200.0f) * halfPi;
            panBuffer.addFrom(0, 0, buffer, c, 0, n, std::cos(theta));
            panBuffer.addFrom(1, 0, buffer, c, 0, n, std::sin(theta));
        }
        buffer.copyFrom(0, 0, panBuffer, 0, 0, n);
        buffer.copyFrom(1, 0, panBuffer, 1, 0, n);
    }

    // Channels the buffer does not have show the -100 floor.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        inputMeter[(size_t) ch].store(ch < numCh ? levelOf(meterBuffer.getReadPointer(ch), n) : -100.0f,
                                      std::memory_order_relaxed);
        outputMeter[(size_t) ch].store(ch < numCh ? levelOf(buffer.getReadPointer(ch), n) : -100.0f,
                                       std::memory_order_relaxed);
    }
}

void NamDsp::applyToneStack(int c, const ChainShape& chain, const ChannelParameters& knobs, float* samples, int n,
                            double sampleRate) noexcept
{
    // Designed in double: corners near DC at high rates need it (Biquad.h).
    using Array = juce::dsp::IIR::ArrayCoefficients<double>;

    // Bands run in order on the same samples. A disabled band's filter is reset, so enabling it
    // again starts without old state.
    for (size_t b = 0; b < (size_t) numBands; ++b)
    {
        const auto& band = chain.bands[b];
        auto& filter = toneStack[(size_t) c][b];
        if (!band.enabled)
        {
            filter.reset();
            continue;
        }

        const float v = mapKnob(readParameter(knobs.band[b], 5.0f), band.min, band.center, band.max);
        const float frequency = clampFrequency(band.frequency, sampleRate);
        const float q = std::max(0.001f, band.q);
        Biquad::Coefficients coefficients {};
        switch (band.filterType)
        {
            case ToneStackFilterType::lowPass:
                // For low-pass and high-pass bands the knob value is the cutoff in Hz. For shelves
                // and peaks it is a gain in dB at the band's own frequency.
                coefficients = Array::makeLowPass(sampleRate, clampFrequency(v, sampleRate));
                break;
            case ToneStackFilterType::highPass:
                coefficients = Array::makeHighPass(sampleRate, clampFrequency(v, sampleRate));
                break;
            case ToneStackFilterType::lowShelf:
                coefficients = Array::makeLowShelf(sampleRate, frequency, q, decibelsToGain(clampDecibels(v)));
                break;
            case ToneStackFilterType::highShelf:
                coefficients = Array::makeHighShelf(sampleRate, frequency, q, decibelsToGain(clampDecibels(v)));
                break;
            case ToneStackFilterType::peak:
                coefficients = Array::makePeakFilter(sampleRate, frequency, q, decibelsToGain(clampDecibels(v)));
                break;
            case ToneStackFilterType::tilt:
            {
                // Tilt lowers the whole signal by the tilt and adds a high shelf of twice the tilt
                // in dB, since 10^(t/10) is the amplitude of 2t dB. With a tilt of 6, lows end at
                // -6 dB and highs at +6 dB.
                const float tilt = clampDecibels(v);
                juce::FloatVectorOperations::multiply(samples, decibelsToGain(-tilt), n);
                coefficients = Array::makeHighShelf(sampleRate, frequency, q, std::pow(10.0f, tilt / 10.0f));
                break;
            }
            default:
                // An unknown filter type skips the band and leaves its filter untouched.
                continue;
        }
        filter.setCoefficients(coefficients);
        filter.process(samples, n);
    }

    // Master level in dB. At 0 the multiply is skipped.
    if (chain.masterLevel != 0.0f)
        juce::FloatVectorOperations::multiply(samples, decibelsToGain(chain.masterLevel), n);
}

// Audio thread.
void NamDsp::resetChannelState(int c) noexcept
{
    // Clears every per-channel history this file keeps: both convolution engines, both delays, the
    // dry ring and the filters. The capture host is not reset here.
    const size_t ci = (size_t) c;
    lowLatencyConvolution[ci]->reset();
    efficientConvolution[ci]->reset();
    irDryDelay[ci].reset();
    delayLine[ci].reset();
    dryDelayRings[ci].clear();
    dryDelayWritePositions[ci] = 0;
    for (auto& filter : toneStack[ci])
        filter.reset();
}

void NamDsp::takeEngineRequest(int c) noexcept
{
    auto& handover = engineHandover[(size_t) c];
    // Only a pending load or clear is taken. The state moves to requestTaking before anything is
    // touched.
    int request = handover.state.load(std::memory_order_acquire);
    if (request != requestLoad && request != requestClear)
        return;
    // The loader may be taking it back at this moment; whoever swaps first has it.
    if (!handover.state.compare_exchange_strong(request, requestTaking, std::memory_order_acq_rel))
        return;

    auto& low = *lowLatencyConvolution[(size_t) c];
    auto& efficient = *efficientConvolution[(size_t) c];
    // Both engines are reset before the new response goes in, so nothing from the old one carries
    // over.
    low.reset();
    efficient.reset();
    if (request == requestLoad)
    {
        // Wait-free and allocation-free: the buffers move into the engines'
        // background queue, which builds the engines and frees the buffers.
        using Conv = juce::dsp::Convolution;
        low.loadImpulseResponse(std::move(handover.lowLatency), handover.sampleRate, Conv::Stereo::no,
                                Conv::Trim::yes, Conv::Normalise::yes);
        efficient.loadImpulseResponse(std::move(handover.efficient), handover.sampleRate, Conv::Stereo::no,
                                      Conv::Trim::yes, Conv::Normalise::yes);
    }
    // A load marks both engines as usable; a clear marks both as unusable. The release store then
    // lets the loader see that the handover is done.
    irLoadedLowLatency[(size_t) c].store(request == requestLoad);
    irLoadedEfficient[(size_t) c].store(request == requestLoad);
    handover.state.store(requestNone, std::memory_order_release);
}

void NamDsp::releaseRetired()
{
    // Asks each channel's capture host to free the models it has retired.
    for (auto& host : captureHost)
        host->releaseRetiredModels();
}

//==============================================================================
void NamDsp::setBypassed(int channel, bool shouldBeBypassed) noexcept
{
    // A channel out of range is ignored.
    if (channel >= 0 && channel < numChannels)
        bypassed[(size_t) channel].store(shouldBeBypassed, std::memory_order_relaxed);
}

bool NamDsp::isBypassed(int channel) const noexcept
{
    return channel >= 0 && channel < numChannels && bypassed[(size_t) channel].load(std::memory_order_relaxed);
}

int NamDsp::getContentType(int channel) const noexcept
{
    return channel >= 0 && channel < numChannels ? contentType[(size_t) channel].load(std::memory_order_relaxed)
                                                 : contentNone;
}

juce::String NamDsp::getLoadedPath(int channel) const
{
    // Read under loadMutex, the same lock prepare holds.
    const std::lock_guard<std::recursive_mutex> lock(loadMutex);
    return channel >= 0 && channel < numChannels ? loadedPath[(size_t) channel] : juce::String();
}

juce::String NamDsp::getConfigSource(int channel) const
{
    const std::lock_guard<std::recursive_mutex> lock(loadMutex);
    return channel >= 0 && channel < numChannels ? configSource[(size_t) channel] : juce::String();
}

ControlConfig NamDsp::getControlConfig(int channel) const
{
    const std::lock_guard<std::recursive_mutex> lock(loadMutex);
    // The channel is clamped rather than rejected: -1 reads channel 0 and 5 reads channel 1.
    return controlConfig[(size_t) juce::jlimit(0, numChannels - 1, channel)];
}

float NamDsp::getInputLevel(int channel) const noexcept
{
    return channel >= 0 && channel < numChannels ? inputMeter[(size_t) channel].load(std::memory_order_relaxed)
                                                 : -100.0f;
}

float NamDsp::getOutputLevel(int channel) const noexcept
{
    return channel >= 0 && channel < numChannels ? outputMeter[(size_t) channel].load(std::memory_order_relaxed)
                                                 : -100.0f;
}

int NamDsp::getImpulseResponseLatency(int engineMode) const noexcept
{
    // The low-latency engine reports 0. The other mode reports the power-of-two block size worked
    // out in prepare.
    return engineMode == 0 ? 0 : efficientEngineLatency.load(std::memory_order_relaxed);
}

int NamDsp::getContentLatency(int channel) const noexcept
{
    switch (getContentType(channel))
    {
        case contentCapture: return captureHost[(size_t) channel]->GetStagedLatency();
        case contentImpulseResponse: return getImpulseResponseLatency(static_cast<int>(readParameter(mode, 0.0f)));
        default: return 0;
    }
}

int NamDsp::getReportedLatency(int channel) const noexcept
{
    if (channel < 0 || channel >= numChannels)
        return 0;
    // When linked, channel 0's bypass knob decides for both channels. A bypass knob at or above
    // 0.5 reports no latency.
    const bool linked = readParameter(channelLink, 0.0f) > 0.5f;
    const auto* bypassInForce = channelParameters[(size_t) (linked ? 0 : channel)].bypass;
    if (readParameter(bypassInForce, 1.0f) > 0.5f)
        return 0;
    int latency = getContentLatency(channel);
    // A capture adds the latency knob to its staged latency, the same value processChunk uses as
    // the dry-path lag.
    if (getContentType(channel) == contentCapture)
        latency += static_cast<int>(readParameter(channelParameters[(size_t) channel].latency, 0.0f));
    return latency;
}
