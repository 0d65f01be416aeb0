#pragma once
// Runs a capture at the sample rate it was trained at inside a host running
// at any rate.

#include <functional>
#include <memory>

#include "engine/LanczosResampler.h"
#include "nam/dsp.h"

class ResamplingNAM : public nam::DSP
{
public:
    // Takes the capture and the host rate; prepared for blocks of up to 2048
    // frames until the next Reset.
    ResamplingNAM(std::unique_ptr<nam::DSP> encapsulated, double expected_sample_rate);
    ~ResamplingNAM() override = default;

    void prewarm() override;
    // Throws for blocks longer than the last Reset allowed.
    void process(float** input, float** output, int num_frames) override;
    // New host rate and largest host block: rebuilds the resamplers (when
    // either changed) and resets and prewarms the capture.
    void Reset(double sampleRate, int maxBufferSize) override;

    // The capture's own rate; 48000 for a file without one.
    double GetEncapsulatedSampleRate() const;
    // True when host and capture rates differ and blocks are converted.
    bool NeedsResampling() const { return GetExpectedSampleRate() != GetEncapsulatedSampleRate(); }
    // Host samples of delay added by the conversion; 0 at equal rates.
    int GetLatency() const { return NeedsResampling() ? mResampler.GetLatency() : 0; }
    int GetMaxExternalBlockSize() const { return mMaxExternalBlockSize; }
    nam::DSP& GetEncapsulated() { return *mEncapsulated; }

private:
    std::unique_ptr<nam::DSP> mEncapsulated;
    dsp::ResamplingContainer<float, 1, 12> mResampler;
    int mMaxExternalBlockSize = 0;
    std::function<void(float**, float**, int)> mBlockProcessFunc;
};
