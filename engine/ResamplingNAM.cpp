/*
 * Wraps a capture so it can run inside a host at any sample rate. process hands each host block
 * straight to the capture when both rates match; otherwise it sends the block through a resampling
 * container, which calls the capture at the capture's own rate through the stored block callback.
 * Reset must run before process is given larger blocks: it records the host block limit, rebuilds
 * the resampler, and sizes the capture's blocks to the longest inner block it can receive.
 */
#include "engine/ResamplingNAM.h"

#include <cmath>
#include <stdexcept>

namespace
{
double modelRateOf(const nam::DSP& model)
{
    const double rate = model.GetExpectedSampleRate();
    // A capture reporting zero or a negative rate is run as if it were trained at 48 kHz.
    return rate <= 0.0 ? 48000.0 : rate;
}

const nam::DSP& required(const std::unique_ptr<nam::DSP>& model)
{
    // Checked here because the base-class initialiser reads the channel counts from the model
    // before the member takes ownership of it.
    if (model == nullptr)
        throw std::invalid_argument("ResamplingNAM needs a model to wrap");
    return *model;
}
} // namespace

ResamplingNAM::ResamplingNAM(std::unique_ptr<nam::DSP> encapsulated, double expected_sample_rate)
    : nam::DSP(required(encapsulated).NumInputChannels(), required(encapsulated).NumOutputChannels(), expected_sample_rate),
      mEncapsulated(std::move(encapsulated)),
      mResampler(modelRateOf(*mEncapsulated))
{
    if (mEncapsulated->HasLoudness())
        SetLoudness(mEncapsulated->GetLoudness());
    if (mEncapsulated->HasInputLevel())
        SetInputLevel(mEncapsulated->GetInputLevel());
    if (mEncapsulated->HasOutputLevel())
        SetOutputLevel(mEncapsulated->GetOutputLevel());

    // The resampler calls this with blocks already at the capture's rate.
    mBlockProcessFunc = [this](float** input, float** output, int numFrames) {
        mEncapsulated->process(input, output, numFrames);
    };
    Reset(expected_sample_rate, 2048);
}

void ResamplingNAM::prewarm() { mEncapsulated->prewarm(); }

double ResamplingNAM::GetEncapsulatedSampleRate() const { return modelRateOf(*mEncapsulated); }

void ResamplingNAM::process(float** input, float** output, int num_frames)
{
    if (num_frames > mMaxExternalBlockSize)
        throw std::runtime_error("More frames were provided than the max expected!");
    if (!NeedsResampling())
        mEncapsulated->process(input, output, num_frames);
    else
        mResampler.ProcessBlock(input, output, num_frames, mBlockProcessFunc);
}

void ResamplingNAM::Reset(double sampleRate, int maxBufferSize)
{
    mMaxExternalBlockSize = maxBufferSize;
    expected_sample_rate_ = sampleRate;
    mResampler.Reset(sampleRate, maxBufferSize);

    const double modelRate = GetEncapsulatedSampleRate();
    // The longest block the capture can receive is the host block divided by the host-to-capture
    // rate ratio, rounded up. For example, 512 host frames at 44100 Hz into a 48000 Hz capture
    // give ceil(557.3) = 558.
    const int innerBlock = static_cast<int>(std::ceil(maxBufferSize / (sampleRate / modelRate)));
    mEncapsulated->Reset(sampleRate, innerBlock);
    mEncapsulated->prewarm();
}
