#pragma once
// A deliberately plain WaveNet for checking the real one: it reads a model
// document itself and computes every layer over the whole signal at once in
// double precision, with naive loops over the formulas. Nothing here is
// shared with the runtime's network code.

#include <vector>

#include <nlohmann/json.hpp>

namespace reference
{
using Signal = std::vector<std::vector<double>>; // [channel][frame]

// Runs a "WaveNet" (or "Linear") model document on `input` ([channel][frame])
// as if silence had gone on forever before the first frame. Supports the
// activations Tanh, Sigmoid, ReLU, LeakyReLU, SiLU, Hardtanh, Softsign and
// Hardswish.
Signal run(const nlohmann::json& document, const Signal& input);

// The same for float input, one channel in.
std::vector<double> run_mono(const nlohmann::json& document, const std::vector<float>& input);
} // namespace reference
