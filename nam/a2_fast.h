#pragma once
// A hand-specialised network for one common WaveNet shape: a single array of
// 23 layers (kernel sizes and dilations below), 3 or 8 channels, LeakyReLU,
// a pointwise output convolution per layer and a 16-tap head to one output.
// It computes what the general network computes for the same file, up to
// float rounding, without allocating while it processes.

#include <memory>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"

namespace nam
{
namespace wavenet
{
namespace a2_fast
{
constexpr int kNumLayers = 23;
constexpr int kKernelSizes[kNumLayers] = {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6};
constexpr int kDilations[kNumLayers] = {1,   3, 7, 17, 41, 101, 239, 1, 3,   7,  17, 41,
                                        101, 239, 1, 13, 1, 3,  7,   17, 41, 101, 239};

// Whether a WaveNet "config" object has this shape and means exactly what the
// general reader would make of it; on true stores the channel count (3 or 8)
// through `channels` when it is not null. Never throws for malformed input:
// such a configuration is left to the general reader, which reports it.
bool is_a2_shape(const nlohmann::json& config, int* channels);

// The config of the fast network for a configuration that passes
// is_a2_shape; throws std::runtime_error otherwise.
std::unique_ptr<ModelConfig> create_a2_fast_config(const nlohmann::json& config, double sampleRate);
} // namespace a2_fast
} // namespace wavenet
} // namespace nam
