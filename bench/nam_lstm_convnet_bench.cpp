// LSTM, ConvNet and slimmable-container models, per audio block.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/nam_bench_util.h"
#include "fixtures/container_fixture.h"
#include "fixtures/convnet_fixture.h"
#include "fixtures/lstm_fixture.h"
#include "nam/activations.h"
#include "nam/dsp.h"
#include "nam/get_dsp.h"

namespace
{
using benchutil::run;

// Args: hidden size, layers, block, fast tanh (0/1).
void BM_LSTMProcess(benchmark::State& state)
{
    // The fast tanh is switched before the model is built, so the model is built and run with the
    // mode this benchmark names.
    const bool fast = state.range(3) != 0;
    if (fast)
        nam::activations::Activation::enable_fast_tanh();
    else
        nam::activations::Activation::disable_fast_tanh();
    // The layer count comes from range(1) and the hidden size from range(0), following the Args
    // order above. For example, {32, 2, 512, 1} builds two layers of 32 and times blocks of 512
    // frames with the fast tanh.
    const fixtures::LSTMShape shape{static_cast<int>(state.range(1)), 1, static_cast<int>(state.range(0)), 1, 1};
    auto model = nam::get_dsp_from_string(fixtures::lstm(shape, 1).dump());
    run(state, *model, static_cast<int>(state.range(2)));
    // This resets the switch on every path, so a fast run does not carry over into the benchmarks
    // that follow.
    nam::activations::Activation::disable_fast_tanh();
}
// Each pair that differs only in the last argument compares the exact and the fast tanh at one
// size.
BENCHMARK(BM_LSTMProcess)
    ->Args({16, 1, 64, 0})
    ->Args({16, 1, 64, 1})
    ->Args({24, 1, 512, 1})
    ->Args({32, 2, 512, 1})
    ->Args({32, 2, 512, 0});

// Args: channels, batch norm (0/1), block, fast tanh (0/1). Dilations 1 ..
// 512, "Tanh" activation.
void BM_ConvNetProcess(benchmark::State& state)
{
    if (state.range(3) != 0)
        nam::activations::Activation::enable_fast_tanh();
    else
        nam::activations::Activation::disable_fast_tanh();
    fixtures::ConvNetShape shape;
    shape.channels = static_cast<int>(state.range(0));
    // Ten dilations, each double the one before it.
    shape.dilations = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
    shape.batchnorm = state.range(1) != 0;
    shape.activation = "Tanh";
    auto model = nam::get_dsp_from_string(fixtures::convnet(shape, 1).dump());
    run(state, *model, static_cast<int>(state.range(2)));
    nam::activations::Activation::disable_fast_tanh();
}
// Against {16, 1, 512, 1}, the next two rows each change one thing: the fourth row turns off batch
// norm and the fifth turns off the fast tanh.
BENCHMARK(BM_ConvNetProcess)
    ->Args({8, 1, 64, 1})
    ->Args({8, 1, 512, 1})
    ->Args({16, 1, 512, 1})
    ->Args({16, 0, 512, 1})
    ->Args({16, 1, 512, 0});

// The container's own cost: the same ConvNet alone (arg 0) and inside a
// two-member container (arg 1).
void BM_ContainerOverhead(benchmark::State& state)
{
    fixtures::ConvNetShape shape;
    shape.channels = 8;
    const auto member = fixtures::convnet(shape, 1);
    // Both arguments use the same member document, so the time difference between arg 1 and arg 0
    // is what the container adds.
    const auto doc = state.range(0) == 0 ? member : fixtures::container({{0.5, member}, {1.0, member}});
    auto model = nam::get_dsp_from_string(doc.dump());
    run(state, *model, 64);
}
BENCHMARK(BM_ContainerOverhead)->Arg(0)->Arg(1);
} // namespace
