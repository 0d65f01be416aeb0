#pragma once
// The capture host's DC blocker: a second-order high-pass at 5 Hz (Q 1/sqrt2,
// bilinear transform with the corner prewarped), on the double-precision
// section (see Biquad.h for why a corner this close to DC needs it). The
// numerator is c (1, -2, 1) with -2c an exact multiple of c, so a constant
// input cancels exactly.

#include <cmath>

#include "engine/Biquad.h"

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
        const double c = 1.0 / (1.0 + invQ * n + nSquared);
        section.setCoefficients({c, -2.0 * c, c, 1.0, 2.0 * c * (nSquared - 1.0), c * (1.0 - invQ * n + nSquared)});
        passThrough = false;
        section.reset();
    }

    void reset() noexcept { section.reset(); }

    // Filters a block in place; tiny state values snap to zero, so that
    // silence decays to exact zeros (a NaN that a capture let through is
    // dropped the same way rather than kept for ever).
    void process(float* samples, int numSamples) noexcept
    {
        if (!passThrough)
            section.process(samples, numSamples);
    }

private:
    bool passThrough = true;
    Biquad section;
};
