#pragma once
// Helpers for model tests: run a model over a signal cut into blocks of
// chosen lengths, and read test files.

#include <cstdint>
#include <string>
#include <vector>

namespace nam
{
class DSP;
}

namespace testsupport
{
// Runs `model` over `input` (one vector per input channel, all the same
// length) in blocks whose lengths cycle through `cuts`; the last block is cut
// short. Returns one vector per output channel.
std::vector<std::vector<float>> run_in_blocks(nam::DSP& model, const std::vector<std::vector<float>>& input,
                                              const std::vector<int>& cuts);
// Mono in, first output channel out.
std::vector<float> run_in_blocks(nam::DSP& model, const std::vector<float>& input, const std::vector<int>& cuts);

// Block lengths from 1 to max_block, seeded, summing to at least total.
std::vector<int> random_cuts(std::size_t total, int max_block, std::uint32_t seed);

// Seeded noise in [-amplitude, amplitude).
std::vector<float> noise(std::size_t length, std::uint32_t seed, float amplitude = 0.5f);

std::string read_file(const std::string& path);
} // namespace testsupport
