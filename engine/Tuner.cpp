/*
 * Estimates the pitch of the incoming signal with YIN on the audio thread. feed fills a circular
 * frame and, once per hop, runAnalysis copies the frame out oldest first, removes its mean and
 * builds the YIN difference function from an FFT autocorrelation plus running energies. It then
 * picks a lag, refines it by parabolic interpolation and converts it to Hz. Accepted pitches pass
 * through PitchHistory, whose median is what frequency publishes; a quiet frame clears both.
 */
#include "engine/Tuner.h"

#include <algorithm>
#include <cmath>

//==============================================================================
float PitchHistory::add(float hz) noexcept
{
    // The jump is measured in cents, 1200·log2 of the ratio. Going from 440 to 470 Hz is about 114
    // cents, so the history restarts.
    if (count > 0 && std::abs(1200.0 * std::log2((double) hz / (double) values[(size_t) count - 1])) > 100.0)
        count = 0;

    if (count == capacity)
    {
        // When full, the oldest entry is dropped by shifting the rest down one place.
        std::move(values.begin() + 1, values.end(), values.begin());
        --count;
    }

    values[(size_t) count++] = hz;
    return median();
}

float PitchHistory::median() const noexcept
{
    if (count == 0)
        return 0.0f;

    // Insertion sort: at most five values.
    std::array<float, capacity> sorted {};
    for (int i = 0; i < count; ++i)
    {
        int j = i;
        for (; j > 0 && sorted[(size_t) j - 1] > values[(size_t) i]; --j)
            sorted[(size_t) j] = sorted[(size_t) j - 1];
        sorted[(size_t) j] = values[(size_t) i];
    }
    return sorted[(size_t) count / 2];
}

//==============================================================================
Tuner::LagRange Tuner::lagRange(float sampleRate) noexcept
{
    // Zero, negative or non-finite rates give no lags (and no undefined casts).
    if (! (sampleRate > 0.0f) || ! std::isfinite(sampleRate))
        return { 2, 0 };

    const double fs = sampleRate;
    // At 48000 Hz the search covers lags 10 (48000/4500 rounded down) to 1920 (48000/25). At
    // 192000 Hz the long end is capped at maxLag − 1 = 4095, which keeps dn[tau + 1] within the
    // array during interpolation.
    const int shortest = (int) std::min(fs / (double) maxFrequency, (double) maxLag);
    const int longest = (int) std::min(fs / (double) minFrequency, (double) (maxLag - 1));
    return { std::max(2, shortest), longest };
}

Tuner::Tuner()
    : fft(fftOrder),
      ring((size_t) frameSize, 0.0f),
      frame((size_t) frameSize, 0.0f),
      transform((size_t) fftSize * 2, 0.0f),
      runningEnergy((size_t) frameSize, 0.0f),
      normalisedDifference((size_t) maxLag + 1, 0.0f)
{
}

void Tuner::reset(double newSampleRate) noexcept
{
    sampleRate = (float) newSampleRate;
    writePosition = 0;
    samplesToNextAnalysis = hopSize;
    history.clear();
    frequency.store(0.0f);
}

void Tuner::feed(const float* samples, int numSamples) noexcept
{
    while (numSamples > 0)
    {
        // Each chunk stops at the end of the hop or at the ring's wrap point, whichever comes
        // first, so the analysis runs on the exact sample the hop ends.
        const int chunk = std::min({ numSamples, samplesToNextAnalysis, frameSize - writePosition });
        std::copy(samples, samples + chunk, ring.begin() + writePosition);
        samples += chunk;
        numSamples -= chunk;
        writePosition = (writePosition + chunk) % frameSize;
        samplesToNextAnalysis -= chunk;

        if (samplesToNextAnalysis <= 0)
        {
            samplesToNextAnalysis = hopSize;
            runAnalysis();
        }
    }
}

void Tuner::runAnalysis() noexcept
{
    constexpr int n = frameSize;

    // Frame, oldest sample first.
    double sum = 0.0;
    double sumOfSquares = 0.0;
    for (int j = 0; j < n; ++j)
    {
        // writePosition is the next slot to overwrite, which is the oldest sample, so the frame
        // starts there.
        const float x = ring[(size_t) ((writePosition + j) % n)];
        frame[(size_t) j] = x;
        sum += x;
        sumOfSquares += (double) x * x;
    }

    // A NaN or infinity in the input would otherwise turn every lag into
    // garbage and could publish a made-up pitch: treat it as no signal.
    if (! std::isfinite(sumOfSquares) || std::sqrt(sumOfSquares / n) < (double) silenceRms)
    {
        history.clear();
        frequency.store(0.0f);
        return;
    }

    const auto mean = (float) (sum / n);
    double e0 = 0.0;
    for (auto& x : frame)
    {
        x -= mean;
        e0 += (double) x * x;
    }

    // Autocorrelation through a zero-padded power spectrum. The inverse only
    // reads the non-negative half of the bins.
    std::fill(transform.begin(), transform.end(), 0.0f);
    std::copy(frame.begin(), frame.end(), transform.begin());
    // The transform is twice the frame length. Zero padding keeps the autocorrelation linear, so
    // lags up to maxLag never wrap around.
    fft.performRealOnlyForwardTransform(transform.data(), true);
    for (size_t bin = 0; bin <= (size_t) fftSize / 2; ++bin)
    {
        const float re = transform[2 * bin];
        const float im = transform[2 * bin + 1];
        transform[2 * bin] = re * re + im * im;
        transform[2 * bin + 1] = 0.0f;
    }
    fft.performRealOnlyInverseTransform(transform.data());
    const float* r = transform.data();
    // Rescales r so that r[0] equals the frame energy e0, making r[tau] the plain sum of lagged
    // products whatever scaling the FFT applies.
    const double scale = std::abs(r[0]) > 1.0e-20f ? e0 / (double) r[0] : 1.0;

    double total = 0.0;
    for (int k = 0; k < n; ++k)
    {
        total += (double) frame[(size_t) k] * frame[(size_t) k];
        runningEnergy[(size_t) k] = (float) total;
    }

    // Difference function over the overlapping part and its cumulative-mean
    // normalisation.
    const float* c = runningEnergy.data();
    float* dn = normalisedDifference.data();
    dn[0] = 1.0f;
    double runningSum = 0.0;
    for (int tau = 1; tau <= maxLag; ++tau)
    {
        // This is the sum over the overlap of x[j]² + x[j+tau]² − 2·x[j]·x[j+tau]. total −
        // c[tau−1] is the energy of samples tau..n−1, and c[n−1−tau] is the energy of samples
        // 0..n−1−tau.
        double d = (total - (double) c[tau - 1]) + (double) c[n - 1 - tau] - 2.0 * scale * (double) r[tau];
        if (! (d > 0.0))
            d = 0.0;
        runningSum += d;
        // Cumulative-mean normalisation, d'(tau) = tau·d(tau) divided by the sum of d up to tau.
        // It reads 1 while that sum is still effectively zero.
        dn[tau] = runningSum > 1.0e-20 ? (float) (tau * d / runningSum) : 1.0f;
    }

    const auto range = lagRange(sampleRate);
    if (range.isEmpty())
        return;

    // The first dip below the threshold, followed to its bottom; otherwise
    // the deepest point if it is deep enough.
    int tau = -1;
    // The first lag below 0.12 is taken, then followed downhill to its local minimum.
    for (int t = range.min; t <= range.max; ++t)
    {
        if (dn[t] < 0.12f)
        {
            tau = t;
            while (tau < range.max && dn[tau] > dn[tau + 1])
                ++tau;
            break;
        }
    }

    if (tau < 0)
    {
        int best = range.min;
        for (int t = range.min + 1; t <= range.max; ++t)
            if (dn[t] < dn[best])
                best = t;

        if (! (dn[best] <= 0.3f))
            return;
        tau = best;
    }

    double lag = tau;
    // Only interior lags have both neighbours in range. The vertex offset is kept only if it stays
    // within one sample.
    if (tau > range.min && tau < range.max)
    {
        const double a = dn[tau - 1];
        const double b = dn[tau];
        const double cc = dn[tau + 1];
        const double den = a - 2.0 * b + cc;
        if (std::abs(den) > 1.0e-10)
        {
            const double delta = 0.5 * (a - cc) / den;
            if (std::abs(delta) < 1.0)
                lag = tau + delta;
        }
    }

    // For example, at 48000 Hz a lag of about 109.09 gives 440 Hz.
    const double pitch = (double) sampleRate / lag;
    if (! (pitch >= (double) minFrequency && pitch <= (double) maxFrequency))
        return;

    frequency.store(history.add((float) pitch));
}
