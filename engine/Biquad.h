#pragma once
// One second-order filter section for bands whose corner can sit close to DC
// relative to the host rate (5 Hz is 1e-4 of 48 kHz and 1.3e-5 of 384 kHz).
//
// Coefficients and state are double. Near DC, 1 + a1 + a2 is about
// (2 pi f / rate)^2, 7e-9 for 5 Hz at 384 kHz: rounded to float it is off by a
// large part or is 0 (a pole on z = 1), and the band drifts, misses its
// response by decibels or runs away. Direct form I: the state is the last two
// inputs and outputs, so new coefficients between blocks take effect without
// a jump, and only one multiply-add stands between one output and the next.

#include <array>

class Biquad
{
public:
    // b0 b1 b2 a0 a1 a2, as JUCE's ArrayCoefficients<double> makers give them.
    using Coefficients = std::array<double, 6>;

    // Passes everything through until given coefficients.
    Biquad() = default;

    // Takes new coefficients and keeps the state. No allocation.
    void setCoefficients(const Coefficients& c) noexcept
    {
        const double scale = c[3] != 0.0 ? 1.0 / c[3] : 1.0;
        b0 = c[0] * scale;
        b1 = c[1] * scale;
        b2 = c[2] * scale;
        a1 = c[4] * scale;
        a2 = c[5] * scale;
    }

    void reset() noexcept { x1 = x2 = y1 = y2 = 0.0; }

    // Filters a block in place, then sets state values within 1e-8 of zero
    // to zero, so that silence decays to exact zeros and no denormals.
    void process(float* samples, int numSamples) noexcept
    {
        double in1 = x1, in2 = x2, out1 = y1, out2 = y2;
        for (int i = 0; i < numSamples; ++i)
        {
            const double x = samples[i];
            const double y = b0 * x + b1 * in1 + b2 * in2 - a2 * out2 - a1 * out1;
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

    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};
