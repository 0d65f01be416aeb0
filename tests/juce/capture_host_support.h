#pragma once
// Small captures and signal measurements shared by the resampling and
// capture-host tests.

#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "fixtures/linear_fixture.h"
#include "nam/get_dsp.h"

namespace capturetest
{
constexpr double twoPi = 6.283185307179586;

// A one-tap Linear capture: output = gain x input.
inline fixtures::NamDocument gainCapture(float gain, std::optional<double> sampleRate = 48000.0)
{
    fixtures::NamDocument doc;
    doc.architecture = "Linear";
    doc.config = {{"receptive_field", 1}, {"bias", false}};
    doc.weights = {gain};
    doc.sample_rate = sampleRate;
    return doc;
}

// A 32-tap seeded FIR capture: enough memory to notice samples in the wrong
// place or order.
inline fixtures::NamDocument filterCapture(std::optional<double> sampleRate = 48000.0, std::uint64_t seed = 7)
{
    auto doc = fixtures::linear(fixtures::LinearShape {32, true, 1, 1}, seed);
    doc.sample_rate = sampleRate;
    return doc;
}

inline std::unique_ptr<nam::DSP> build(const fixtures::NamDocument& doc)
{
    return nam::get_dsp_from_string(doc.dump());
}

inline std::vector<float> sine(double hz, double sampleRate, std::size_t length, double amplitude)
{
    std::vector<float> out(length);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<float>(amplitude * std::sin(twoPi * hz * static_cast<double>(i) / sampleRate));
    return out;
}

struct SineFit
{
    double amplitude = 0.0;
    double offset = 0.0; // the constant c: the signal's mean level
    double residualRms = 0.0; // what a sine of that frequency (plus offset) leaves unexplained
};

// Least-squares fit of a sin + b cos + c at a known frequency over [from, to).
inline SineFit fitSine(const std::vector<float>& x, std::size_t from, std::size_t to, double hz, double sampleRate)
{
    const Eigen::Index n = static_cast<Eigen::Index>(to - from);
    Eigen::MatrixXd basis(n, 3);
    Eigen::VectorXd values(n);
    for (Eigen::Index i = 0; i < n; ++i)
    {
        const double t = twoPi * hz * static_cast<double>(from + static_cast<std::size_t>(i)) / sampleRate;
        basis(i, 0) = std::sin(t);
        basis(i, 1) = std::cos(t);
        basis(i, 2) = 1.0;
        values(i) = x[from + static_cast<std::size_t>(i)];
    }
    const Eigen::Vector3d c = basis.colPivHouseholderQr().solve(values);
    SineFit fit;
    fit.amplitude = std::hypot(c(0), c(1));
    fit.offset = c(2);
    fit.residualRms = std::sqrt((basis * c - values).squaredNorm() / static_cast<double>(n));
    return fit;
}

inline double maxAbsDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double worst = a.size() == b.size() ? 0.0 : INFINITY;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, static_cast<double>(std::fabs(a[i] - b[i])));
    return worst;
}
} // namespace capturetest
