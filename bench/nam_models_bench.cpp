// Whole models per audio block at the block sizes hosts use: the fixed-shape
// WaveNet through the fast and the general network, a typical two-array
// WaveNet (plain and gated), an LSTM, a ConvNet and a Linear model; the
// load time of a fast-shape file, and how soon damaged files are refused.
//
// Compare fast and general within one run, repeated, by medians:
//   build/bench/nam_bench --benchmark_filter='A2' --benchmark_repetitions=5 \
//     --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/nam_bench_util.h"
#include "fixtures/a2_fixture.h"
#include "fixtures/convnet_fixture.h"
#include "fixtures/linear_fixture.h"
#include "fixtures/lstm_fixture.h"
#include "fixtures/wavenet_fixture.h"
#include "nam/activations.h"
#include "nam/get_dsp.h"
#include "nam/model.h"
#include "nam/wavenet_config.h"

namespace
{
void run(benchmark::State& state, nam::DSP& model)
{
    benchutil::run(state, model, static_cast<int>(state.range(0)));
}

// Loaded as the plug-in loads it: the dispatch picks the network.
std::unique_ptr<nam::DSP> load(const fixtures::NamDocument& doc)
{
    return nam::get_dsp_from_string(doc.dump());
}

// The general network on the same file, past the dispatch.
std::unique_ptr<nam::DSP> load_general(const fixtures::NamDocument& doc)
{
    const double rate = doc.sample_rate.value_or(-1.0);
    return nam::wavenet::parse_config_json(doc.config, rate).create(doc.weights, rate);
}

using benchutil::BlockSizes;

void BM_A2Fast_8ch(benchmark::State& state)
{
    auto model = load(fixtures::a2_wavenet(8, 1));
    run(state, *model);
}
BENCHMARK(BM_A2Fast_8ch)->Apply(BlockSizes);

void BM_A2General_8ch(benchmark::State& state)
{
    auto model = load_general(fixtures::a2_wavenet(8, 1));
    run(state, *model);
}
BENCHMARK(BM_A2General_8ch)->Apply(BlockSizes);

void BM_A2Fast_3ch(benchmark::State& state)
{
    auto model = load(fixtures::a2_wavenet(3, 1));
    run(state, *model);
}
BENCHMARK(BM_A2Fast_3ch)->Apply(BlockSizes);

void BM_A2General_3ch(benchmark::State& state)
{
    auto model = load_general(fixtures::a2_wavenet(3, 1));
    run(state, *model);
}
BENCHMARK(BM_A2General_3ch)->Apply(BlockSizes);

// With the fast tanh, as the plug-in runs captures.
void run_typical(benchmark::State& state, bool gated)
{
    auto shape = fixtures::typical_wavenet();
    if (gated)
        for (auto& a : shape.arrays)
            a.gating_modes = {"gated"};
    nam::activations::Activation::enable_fast_tanh();
    auto model = load(fixtures::wavenet(shape, 1));
    nam::activations::Activation::disable_fast_tanh();
    run(state, *model);
}

void BM_WaveNet16x8(benchmark::State& state)
{
    run_typical(state, false);
}
BENCHMARK(BM_WaveNet16x8)->Apply(BlockSizes);

void BM_WaveNet16x8Gated(benchmark::State& state)
{
    run_typical(state, true);
}
BENCHMARK(BM_WaveNet16x8Gated)->Apply(BlockSizes);

void BM_Linear512(benchmark::State& state)
{
    auto model = load(fixtures::linear({512, true, 1, 1}, 1));
    run(state, *model);
}
BENCHMARK(BM_Linear512)->Apply(BlockSizes);

// One layer of 24 cells with the fast tanh, as the plug-in runs captures.
void BM_LSTM1x24(benchmark::State& state)
{
    nam::activations::Activation::enable_fast_tanh();
    auto model = load(fixtures::lstm({1, 1, 24, 1, 1}, 1));
    run(state, *model);
    nam::activations::Activation::disable_fast_tanh();
}
BENCHMARK(BM_LSTM1x24)->Apply(BlockSizes);

// Eight channels, dilations 1 to 512, batch norm, fast tanh.
void BM_ConvNet8(benchmark::State& state)
{
    nam::activations::Activation::enable_fast_tanh();
    fixtures::ConvNetShape shape;
    shape.channels = 8;
    shape.dilations = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
    shape.batchnorm = true;
    shape.activation = "Tanh";
    auto model = load(fixtures::convnet(shape, 1));
    run(state, *model);
    nam::activations::Activation::disable_fast_tanh();
}
BENCHMARK(BM_ConvNet8)->Apply(BlockSizes);

// Reading a fast-shape file: JSON parse, shape test, weights, and the
// loader's prewarm (sized for 4096 frames).
void BM_A2FastLoad(benchmark::State& state)
{
    const std::string text = fixtures::a2_wavenet(static_cast<int>(state.range(0)), 1).dump();
    for (auto _ : state)
        benchmark::DoNotOptimize(nam::get_dsp_from_string(text));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_A2FastLoad)->Arg(3)->Arg(8)->Unit(benchmark::kMillisecond);

// Small damaged files, until their load is refused. 0: a WaveNet of one
// weight whose 40 layers of 512 channels would take about 200 MB; 1: an LSTM
// whose "sample_rate" of 4.8e7 would make it prewarm 2.4e7 samples.
void BM_RefuseDamagedFile(benchmark::State& state)
{
    std::string text;
    if (state.range(0) == 0)
    {
        std::string dilations = "1";
        for (int i = 1; i < 40; ++i)
            dilations += ",1";
        text = R"({"version":"0.5.4","architecture":"WaveNet","config":{"layers":[{"input_size":1,)"
               R"("condition_size":1,"channels":512,"head_size":1,"kernel_size":3,"dilations":[)"
               + dilations + R"(],"activation":"Tanh","gated":false,"head_bias":true}],"head_scale":0.02},)"
               R"("weights":[0.5],"sample_rate":48000})";
    }
    else
        text = R"({"version":"0.5.4","architecture":"LSTM","config":{"num_layers":1,"input_size":1,)"
               R"("hidden_size":8},"weights":[)"
               + [] {
                     std::string w = "0.1";
                     for (int i = 1; i < 4 * 8 * 9 + 6 * 8 + 9; ++i)
                         w += ",0.1";
                     return w;
                 }()
               + R"(],"sample_rate":4.8e7})";
    std::int64_t refused = 0;
    for (auto _ : state)
    {
        try
        {
            benchmark::DoNotOptimize(nam::get_dsp_from_string(text));
        }
        catch (const std::exception&)
        {
            ++refused;
        }
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["refused"] = static_cast<double>(refused) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RefuseDamagedFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
} // namespace
