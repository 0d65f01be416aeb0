// The general WaveNet network per audio block: the usual capture size, and
// gated and FiLM-heavy configurations.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/nam_bench_util.h"
#include "fixtures/wavenet_fixture.h"
#include "nam/activations.h"
#include "nam/get_dsp.h"

namespace
{
// The model is loaded from the fixture's JSON through get_dsp, then timed over blocks of range(0)
// frames.
void run(benchmark::State& state, const fixtures::WaveNetShape& shape)
{
    const int block = static_cast<int>(state.range(0));
    auto model = nam::get_dsp(fixtures::wavenet(shape, 1).to_json());
    benchutil::run(state, *model, block);
}

void BM_WaveNetTypical(benchmark::State& state)
{
    run(state, fixtures::typical_wavenet());
}
BENCHMARK(BM_WaveNetTypical)->Arg(32)->Arg(64)->Arg(128)->Arg(512)->Arg(2048);

// As the plug-in runs captures: with the fast tanh approximation.
void BM_WaveNetTypicalFastTanh(benchmark::State& state)
{
    // Fast tanh is on while the model is built and run, and it is switched off again afterwards so
    // later benchmarks run with the exact tanh.
    nam::activations::Activation::enable_fast_tanh();
    run(state, fixtures::typical_wavenet());
    nam::activations::Activation::disable_fast_tanh();
}
BENCHMARK(BM_WaveNetTypicalFastTanh)->Arg(32)->Arg(64)->Arg(512);

void BM_WaveNetTypicalGated(benchmark::State& state)
{
    auto shape = fixtures::typical_wavenet();
    // Every array of the typical shape is switched to gated mode, so the timing shows what gating
    // adds at the same size.
    for (auto& a : shape.arrays)
        a.gating_modes = {"gated"};
    run(state, shape);
}
BENCHMARK(BM_WaveNetTypicalGated)->Arg(64)->Arg(512);

void BM_WaveNetTypicalWithFiLMs(benchmark::State& state)
{
    auto shape = fixtures::typical_wavenet();
    // Every FiLM of every array is turned on except kHead1x1PostFiLM, which the typical shape
    // cannot use without a head1x1.
    for (auto& a : shape.arrays)
        for (std::size_t f = 0; f < a.films.size(); ++f)
            if (f != fixtures::kHead1x1PostFiLM) // needs a head1x1
                a.films[f] = {true, true, 1};
    run(state, shape);
}
BENCHMARK(BM_WaveNetTypicalWithFiLMs)->Arg(64)->Arg(512);
} // namespace
