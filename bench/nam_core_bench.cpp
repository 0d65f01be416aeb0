// Model-runtime core: the Linear model, the convolution layers and the
// activations, per audio block.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/nam_bench_util.h"
#include "fixtures/linear_fixture.h"
#include "nam/activations.h"
#include "nam/conv1d.h"
#include "nam/get_dsp.h"
#include "nam/products.h"

namespace
{
void BM_LinearProcess(benchmark::State& state)
{
    const int taps = static_cast<int>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    // The model goes through the same text loader as a saved file, built from the fixture's JSON.
    auto model = nam::get_dsp_from_string(fixtures::linear({taps, true, 1, 1}, 1).dump());
    // No multiply-add count is passed, so only the per_sample and realtime_x counters are
    // reported.
    benchutil::run(state, *model, block);
}
BENCHMARK(BM_LinearProcess)->Args({64, 64})->Args({1024, 64})->Args({1024, 512})->Args({8192, 512});

void BM_Conv1DProcess(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    nam::Conv1D conv;
    conv.set_size_(channels, channels, 3, true, 8, 1);
    // The weight vector is sized by get_num_weights and filled with 0.01; set_weights_ reads it
    // through the iterator.
    std::vector<float> w(static_cast<size_t>(conv.get_num_weights()), 0.01f);
    auto it = w.begin();
    conv.set_weights_(it);
    // The buffer size is set before Process, which is then given block columns.
    conv.SetMaxBufferSize(block);
    // The random input is made once, outside the loop, so only Process is timed.
    const Eigen::MatrixXf x = Eigen::MatrixXf::Random(channels, block);
    for (auto _ : state)
    {
        conv.Process(x, block);
        benchmark::DoNotOptimize(conv.GetOutput().data());
    }
    // Items are frames, so the rate does not grow with the channel count.
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_Conv1DProcess)->Args({8, 64})->Args({16, 64})->Args({16, 512})->Args({32, 512});

void BM_Conv1x1Process(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    // Same set-up as BM_Conv1DProcess, for the 1x1 layer.
    nam::Conv1x1 conv(channels, channels, true, 1);
    std::vector<float> w(static_cast<size_t>(conv.get_num_weights()), 0.01f);
    auto it = w.begin();
    conv.set_weights_(it);
    conv.SetMaxBufferSize(block);
    const Eigen::MatrixXf x = Eigen::MatrixXf::Random(channels, block);
    for (auto _ : state)
    {
        conv.process_(x, block);
        benchmark::DoNotOptimize(conv.GetOutput().data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_Conv1x1Process)->Args({16, 64})->Args({16, 512});

// A wide layer's product (channels x channels by channels x block): arg 2
// 0 is Eigen's whole product, which takes heap buffers at these sizes; 1 the
// cut product the layers use.
void BM_WideProduct(benchmark::State& state)
{
    const auto channels = static_cast<Eigen::Index>(state.range(0));
    const auto block = static_cast<Eigen::Index>(state.range(1));
    const Eigen::MatrixXf w = Eigen::MatrixXf::Random(channels, channels);
    const Eigen::MatrixXf x = Eigen::MatrixXf::Random(channels, block);
    // y is allocated once, so the noalias product writes into it with no temporary of its own.
    Eigen::MatrixXf y(channels, block);
    for (auto _ : state)
    {
        if (state.range(2) == 0)
            y.noalias() = w * x;
        else
            nam::products::assign(y, w, x);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}
// Each ArgsProduct crosses channels, block and path; for example, {128} x {512, 4096} x {0, 1}
// gives four runs.
BENCHMARK(BM_WideProduct)
    ->ArgsProduct({{128}, {512, 4096}, {0, 1}})
    ->ArgsProduct({{512}, {512}, {0, 1}})
    ->ArgsProduct({{1024}, {64, 512}, {0, 1}});

// 16 channels x 512 frames through one activation; arg 0 exact tanh, 1 fast
// tanh, 2 lookup table.
void BM_Tanh(benchmark::State& state)
{
    using nam::activations::Activation;
    std::shared_ptr<Activation> activation;
    if (state.range(0) == 0)
        activation = Activation::get_activation("Tanh");
    else if (state.range(0) == 1)
        activation = Activation::get_activation("Fasttanh");
    else
    {
        // The table covers -5 to 5 with 2048 entries; it is enabled only around this
        // get_activation call and then disabled again.
        Activation::enable_lut("Tanh", -5.0f, 5.0f, 2048);
        activation = Activation::get_activation("Tanh");
        Activation::disable_lut("Tanh");
    }
    // Random gives values in [-1, 1], so scaling by 3 keeps the input in [-3, 3], inside the
    // table's range.
    const Eigen::MatrixXf source = Eigen::MatrixXf::Random(16, 512) * 3.0f;
    Eigen::MatrixXf x = source;
    for (auto _ : state)
    {
        // The copy restores the input on every iteration, and its cost falls inside the timed
        // loop.
        x = source;
        activation->apply(x);
        benchmark::DoNotOptimize(x.data());
    }
    // Each iteration counts 16 x 512 = 8192 elements.
    state.SetItemsProcessed(state.iterations() * x.size());
}
BENCHMARK(BM_Tanh)->Arg(0)->Arg(1)->Arg(2);

void BM_LoadLinear(benchmark::State& state)
{
    // Times parsing and building a 4096-tap model from its JSON text; bytes processed are the
    // text's length.
    const std::string text = fixtures::linear({static_cast<int>(state.range(0)), true, 1, 1}, 3).dump();
    for (auto _ : state)
        benchmark::DoNotOptimize(nam::get_dsp_from_string(text));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LoadLinear)->Arg(4096);
} // namespace
