/*
 * Drives an nam::DSP over a signal block by block and builds the seeded signals, block lengths and
 * file text the tests feed it. run_in_blocks passes process pointers into each channel at the
 * current offset, so each block's output lands in its slice of one preallocated result.
 * random_cuts and noise each seed their own mt19937 from the argument, so the same seed always
 * gives the same data.
 */
#include "support/model_runner.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "nam/dsp.h"

namespace testsupport
{
std::vector<std::vector<float>> run_in_blocks(nam::DSP& model, const std::vector<std::vector<float>>& input,
                                              const std::vector<int>& cuts)
{
    if (cuts.empty())
        throw std::invalid_argument("run_in_blocks needs at least one block length");
    const std::size_t length = input.empty() ? 0 : input[0].size();
    std::vector<std::vector<float>> output(static_cast<std::size_t>(model.NumOutputChannels()),
                                           std::vector<float>(length, 0.0f));
    // A copy, so the pointers passed to process refer to storage owned here and not to the
    // caller's vectors.
    std::vector<std::vector<float>> in(input);
    std::vector<float*> inPointers(in.size()), outPointers(output.size());

    std::size_t pos = 0;
    for (std::size_t b = 0; pos < length; ++b)
    {
        // Block lengths cycle through cuts, and the last block is clipped to what remains: cuts
        // {3, 5} over 10 frames give blocks of 3, 5 and 2.
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(cuts[b % cuts.size()]),
                                                             length - pos));
        for (std::size_t c = 0; c < in.size(); ++c)
            inPointers[c] = in[c].data() + pos;
        for (std::size_t c = 0; c < output.size(); ++c)
            outPointers[c] = output[c].data() + pos;
        model.process(inPointers.data(), outPointers.data(), n);
        pos += static_cast<std::size_t>(n);
    }
    return output;
}

std::vector<float> run_in_blocks(nam::DSP& model, const std::vector<float>& input, const std::vector<int>& cuts)
{
    return run_in_blocks(model, std::vector<std::vector<float>>{input}, cuts).at(0);
}

std::vector<int> random_cuts(std::size_t total, int max_block, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> length(1, max_block);
    std::vector<int> cuts;
    // The last length may overshoot total by up to max_block - 1; a total of 0 gives no cuts,
    // which run_in_blocks rejects.
    for (std::size_t sum = 0; sum < total;)
    {
        cuts.push_back(length(rng));
        sum += static_cast<std::size_t>(cuts.back());
    }
    return cuts;
}

std::vector<float> noise(std::size_t length, std::uint32_t seed, float amplitude)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-amplitude, amplitude);
    std::vector<float> out(length);
    for (auto& v : out)
        v = value(rng);
    return out;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("Could not open " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace testsupport
