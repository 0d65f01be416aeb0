#pragma once
// The capture host's DC blocker: a second-order high-pass at 5 Hz (Q 1/sqrt2,
// bilinear transform with the corner prewarped).
//
// Coefficients and state are double: with the corner this close to DC,
// 1 + a1 + a2 is about (2 pi 5 / rate)^2, 4e-7 at 48 kHz and 7e-9 at
// 384 kHz. Rounded to float it is off by a large part or is 0 (a pole on
// z = 1), and the filter drifts or runs away instead of blocking DC.
// Direct form I with the numerator's double zero at DC written out
// (b = c (1, -2, 1)): a constant input cancels exactly, and only one
// multiply-add stands between one output and the next.

#include <cmath>

class DcBlocker
{
public:
    static constexpr double cornerHz = 5.0;

    // Passes everything through until prepared.
    DcBlocker() = default;

    // Coefficients for a host rate; clears the state. No allocation.
    void prepare(double sampleRate) noexcept
    {
        const double pi = 3.141592653589793;
        const double invQ = std::sqrt(2.0);
        const double n = std::tan(pi * cornerHz / sampleRate);
        const double nSquared = n * n;
        c = 1.0 / (1.0 + invQ * n + nSquared);
        a1 = 2.0 * c * (nSquared - 1.0);
        a2 = c * (1.0 - invQ * n + nSquared);
        passThrough = false;
        reset();
    }

    void reset() noexcept { x1 = x2 = y1 = y2 = 0.0; }

    // Filters a block in place, then sets state values within 1e-8 of zero
    // to zero, so that silence decays to exact zeros (a NaN that a capture
    // let through is dropped the same way rather than kept for ever).
    void process(float* samples, int numSamples) noexcept
    {
        if (passThrough)
            return;
        double in1 = x1, in2 = x2, out1 = y1, out2 = y2;
        for (int i = 0; i < numSamples; ++i)
        {
            const double x = samples[i];
            const double y = c * (x - 2.0 * in1 + in2) - a2 * out2 - a1 * out1;
            in2 = in1;
            in1 = x;
            out2 = out1;
            out1 = y;
            samples[i] = static_cast<float>(y);
        }
        x1 = snapToZero(in1);
        x2 = snapToZero(in2);
        y1 = snapToZero(out1);
        y2 = snapToZero(out2);
    }

private:
    static double snapToZero(double v) noexcept { return (v < -1.0e-8 || v > 1.0e-8) ? v : 0.0; }

    bool passThrough = true;
    double c = 1.0, a1 = 0.0, a2 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};
