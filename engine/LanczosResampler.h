#pragma once
// Sample-rate conversion for the capture host: a windowed-sinc (Lanczos)
// resampler working on a mirrored ring of input samples with exact integer
// phase counters, and a container that runs a model at its own rate between
// two of them with a fixed latency.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace dsp
{
template <typename T = float, size_t NCHANS = 1, int A = 12>
class LanczosResampler
{
public:
    static constexpr int kTablePoints = 8192;
    static constexpr size_t kTableObs = 2 * A;
    // Power of two; every sample is written twice so that any 2A consecutive
    // samples can be read without wrapping.
    static constexpr size_t kBufferSize = 131072;
    static constexpr size_t kBufferMask = kBufferSize - 1;

    // Kernel rows for 8192 fractional offsets (plus the end point) and their
    // forward differences. Built once per process, read-only afterwards.
    inline static float sTable[kTablePoints + 1][kTableObs];
    inline static float sDeltaTable[kTablePoints + 1][kTableObs];
    inline static std::atomic<bool> sTablesInitialized {false};

    LanczosResampler(double inputRate, double outputRate)
        : mInputSampleRate(static_cast<float>(inputRate)), mOutputSampleRate(static_cast<float>(outputRate))
    {
        for (auto& ring : mRing)
            ring.fill(T(0));

        const std::int64_t in = wholeRate(mInputSampleRate);
        const std::int64_t out = wholeRate(mOutputSampleRate);
        const std::int64_t g = std::gcd(in, out);
        mInputStep = out / g;
        mOutputStep = in / g;
        mPhaseUnit = out / g;

        static std::once_flag tablesOnce;
        std::call_once(tablesOnce, buildTables);
    }

    static double kernel(double x)
    {
        constexpr double pi = 3.141592653589793;
        constexpr double piSquared = 9.869604401089358;
        if (std::fabs(x) < 1e-7)
            return 1.0;
        return A * std::sin(pi * x) * std::sin(pi * x / A) / (piSquared * (x * x));
    }

    void PushBlock(T** inputs, int n)
    {
        for (size_t c = 0; c < NCHANS; ++c)
        {
            size_t w = mWritePos;
            for (int i = 0; i < n; ++i)
            {
                mRing[c][w] = inputs[c][i];
                mRing[c][w + kBufferSize] = inputs[c][i];
                w = (w + 1) & kBufferMask;
            }
        }
        mWritePos = (mWritePos + static_cast<size_t>(n)) & kBufferMask;
        mInputPhase += static_cast<std::int64_t>(n) * mInputStep;
    }

    // Reads outputs while the read point is far enough behind the newest
    // input; returns how many were written.
    int PopBlock(T** outputs, int max)
    {
        int count = 0;
        while (count < max && outputAvailable())
        {
            readOne(outputs, count);
            ++count;
        }
        return count;
    }

    // Input samples still to push before n outputs can be popped.
    int GetNumSamplesRequiredFor(int n) const
    {
        const double h = (A + 2)
                         - static_cast<double>(mInputPhase - mOutputPhase - static_cast<std::int64_t>(n) * mOutputStep)
                               / static_cast<double>(mPhaseUnit);
        return h < 0.0 ? 0 : static_cast<int>(h);
    }

    void ClearBuffer()
    {
        for (auto& ring : mRing)
            ring.fill(T(0));
    }

    // Keeps every distance and bounds the counters.
    void RenormalizePhases()
    {
        mInputPhase -= mOutputPhase;
        mOutputPhase = 0;
    }

private:
    static std::int64_t wholeRate(float rate)
    {
        if (std::floor(rate) != rate)
            std::cerr << "Expected long-like sample rate; got " << rate << " instead! Truncating..." << std::endl;
        // The phase arithmetic divides by the rates.
        if (!(rate >= 1.0f))
            throw std::invalid_argument("Sample rates must be at least 1 Hz");
        return static_cast<std::int64_t>(rate);
    }

    static void buildTables()
    {
        constexpr size_t rows = kTablePoints + 1;
        for (size_t t = 0; t < rows; ++t)
        {
            const double x0 = static_cast<double>(t) / kTablePoints;
            for (size_t k = 0; k < kTableObs; ++k)
                sTable[t][k] = static_cast<float>(kernel(static_cast<double>(k) + x0 - A));
        }
        for (size_t t = 0; t + 1 < rows; ++t)
            for (size_t k = 0; k < kTableObs; ++k)
                sDeltaTable[t][k] = sTable[t + 1][k] - sTable[t][k];
        for (size_t k = 0; k < kTableObs; ++k)
            sDeltaTable[kTablePoints][k] = sTable[0][k];
        sTablesInitialized.store(true, std::memory_order_release);
    }

    bool outputAvailable() const { return mInputPhase - mOutputPhase > (A + 1) * mPhaseUnit; }

    void readOne(T** outputs, int index)
    {
        const double back = static_cast<double>(mInputPhase - mOutputPhase) / static_cast<double>(mPhaseUnit);
        const double p = static_cast<double>(mWritePos) - back;
        const double ip = std::floor(p);
        const double off = 1.0 - (p - ip);
        const double tpos = off * kTablePoints;
        const size_t t = static_cast<size_t>(tpos);
        const double f = tpos - static_cast<double>(t);

        size_t j = static_cast<size_t>(static_cast<std::int64_t>(ip) & static_cast<std::int64_t>(kBufferMask));
        if (j <= static_cast<size_t>(A))
            j += kBufferSize;

        std::array<float, kTableObs> coefficients;
        for (size_t k = 0; k < kTableObs; ++k)
            coefficients[k] = static_cast<float>(sTable[t][k] + f * sDeltaTable[t][k]);

        for (size_t c = 0; c < NCHANS; ++c)
        {
            const T* samples = &mRing[c][j - static_cast<size_t>(A)];
            T sum = T(0);
            for (size_t k = 0; k < kTableObs; ++k)
                sum += coefficients[k] * samples[k];
            outputs[c][index] = sum;
        }
        mOutputPhase += mOutputStep;
    }

    std::array<std::array<T, 2 * kBufferSize>, NCHANS> mRing;
    size_t mWritePos = 0;
    float mInputSampleRate;
    float mOutputSampleRate;
    std::int64_t mInputPhase = 0;
    std::int64_t mOutputPhase = 0;
    std::int64_t mInputStep = 1;
    std::int64_t mOutputStep = 1;
    std::int64_t mPhaseUnit = 1;
};

// Host rate -> rendering rate -> model -> host rate. After Reset every host
// block of up to the max block size comes back with exactly as many samples.
template <typename T = float, size_t NCHANS = 1, int A = 12>
class ResamplingContainer
{
public:
    using Resampler = LanczosResampler<T, NCHANS, A>;
    using BlockProcessingFunction = std::function<void(T**, T**, int)>;

    explicit ResamplingContainer(double renderingSampleRate)
        : mRenderingSampleRate(renderingSampleRate)
    {
    }

    // Rebuilds both resamplers for a host rate and largest host block; the
    // same values again only silence the buffers and rings.
    void Reset(double sampleRate, int maxBlockSize)
    {
        if (sampleRate == mInputSampleRate && maxBlockSize == mMaxBlockSize)
        {
            silence();
            return;
        }
        mInputSampleRate = sampleRate;
        mMaxBlockSize = maxBlockSize;
        mRatio1 = sampleRate / mRenderingSampleRate;
        mRatio2 = mRenderingSampleRate / sampleRate;
        mMaxEncapsulatedBlockSize = static_cast<int>(std::ceil(maxBlockSize / mRatio1));

        mResampler1 = std::make_unique<Resampler>(sampleRate, mRenderingSampleRate);
        mResampler2 = std::make_unique<Resampler>(mRenderingSampleRate, sampleRate);

        const int mid = mResampler2->GetNumSamplesRequiredFor(1);
        mLatency = mResampler1->GetNumSamplesRequiredFor(mid);

        // Pre-population reads silence from the scratch input and writes mid
        // samples into the inner input, which small blocks would not cover.
        resize(mScratchInput, mScratchPointers, std::max({maxBlockSize, mLatency, mid, 1}));
        resize(mEncapsulatedInput, mEncapsulatedInputPointers, std::max(mMaxEncapsulatedBlockSize, mid));
        resize(mEncapsulatedOutput, mEncapsulatedOutputPointers, std::max(mMaxEncapsulatedBlockSize, mid));

        // Each ring holds 131072 samples and nothing stops a push from
        // overrunning it: long blocks go through in pieces that fit.
        const double innerPerHost = std::max(1.0, mRatio2);
        mMaxPiece = std::max(1, std::min(maxBlockSize, static_cast<int>(std::floor(65536.0 / innerPerHost))));

        silence();

        mResampler1->PushBlock(mScratchPointers.data(), mLatency);
        const int popped = mResampler1->PopBlock(mEncapsulatedInputPointers.data(), mid);
        if (popped < mid)
            throw std::runtime_error("Didn't get enough samples required for pre-population!");
        // Silence in is silence out: the model is not run for this.
        mResampler2->PushBlock(mScratchPointers.data(), popped);
    }

    void ProcessBlock(T** inputs, T** outputs, int nFrames, const BlockProcessingFunction& func)
    {
        for (int done = 0; done < nFrames;)
        {
            const int n = std::min(nFrames - done, mMaxPiece);
            std::array<T*, NCHANS> in, out;
            for (size_t c = 0; c < NCHANS; ++c)
            {
                in[c] = inputs[c] + done;
                out[c] = outputs[c] + done;
            }
            processPiece(in.data(), out.data(), n, func);
            done += n;
        }
    }

    int GetLatency() const { return mLatency; }
    double GetRenderingSampleRate() const { return mRenderingSampleRate; }

private:
    static void resize(std::vector<std::vector<T>>& buffers, std::array<T*, NCHANS>& pointers, int length)
    {
        buffers.resize(NCHANS);
        for (size_t c = 0; c < NCHANS; ++c)
        {
            buffers[c].assign(static_cast<size_t>(length), T(0));
            pointers[c] = buffers[c].data();
        }
    }

    void silence()
    {
        for (auto* buffers : {&mScratchInput, &mEncapsulatedInput, &mEncapsulatedOutput})
            for (auto& b : *buffers)
                std::fill(b.begin(), b.end(), T(0));
        if (mResampler1)
            mResampler1->ClearBuffer();
        if (mResampler2)
            mResampler2->ClearBuffer();
    }

    void processPiece(T** inputs, T** outputs, int nFrames, const BlockProcessingFunction& func)
    {
        if (nFrames <= 0)
            return;
        mResampler1->PushBlock(inputs, nFrames);
        const int limit = static_cast<int>(std::ceil(nFrames / mRatio1));
        while (mResampler1->GetNumSamplesRequiredFor(1) == 0)
        {
            const int count = mResampler1->PopBlock(mEncapsulatedInputPointers.data(), limit);
            if (count > static_cast<int>(mEncapsulatedInput[0].size()))
                throw std::runtime_error("Got more encapsulated samples than the encapsulated DSP is prepared to handle!");
            func(mEncapsulatedInputPointers.data(), mEncapsulatedOutputPointers.data(), count);
            mResampler2->PushBlock(mEncapsulatedOutputPointers.data(), count);
        }

        const int got = mResampler2->PopBlock(outputs, nFrames);
        if (got < nFrames)
        {
            std::cerr << "Did not yield enough samples (" << got << ") to provide the required output buffer (expected"
                      << nFrames << ")! Filling with last sample..." << std::endl;
            for (size_t c = 0; c < NCHANS; ++c)
            {
                const T fill = got > 0 ? outputs[c][got - 1] : T(0);
                std::fill(outputs[c] + got, outputs[c] + nFrames, fill);
            }
        }
        mResampler1->RenormalizePhases();
        mResampler2->RenormalizePhases();
    }

    std::vector<std::vector<T>> mScratchInput;
    std::array<T*, NCHANS> mScratchPointers {};
    std::vector<std::vector<T>> mEncapsulatedInput;
    std::array<T*, NCHANS> mEncapsulatedInputPointers {};
    std::vector<std::vector<T>> mEncapsulatedOutput;
    std::array<T*, NCHANS> mEncapsulatedOutputPointers {};
    double mRatio1 = 1.0;
    double mRatio2 = 1.0;
    double mInputSampleRate = 0.0;
    int mMaxBlockSize = 0;
    int mMaxEncapsulatedBlockSize = 0;
    int mLatency = 0;
    int mMaxPiece = 1;
    double mRenderingSampleRate;
    std::unique_ptr<Resampler> mResampler1;
    std::unique_ptr<Resampler> mResampler2;
};
} // namespace dsp
