#pragma once
// Shared by the model benchmarks: one model run per audio block, reported as
// time per sample ("per_sample", seconds) and real-time factor at 48 kHz
// ("realtime_x", seconds of audio per second, printed with a "/s").
#include <benchmark/benchmark.h>

#include <vector>

#include "fixtures/nam_fixtures.h"
#include "nam/dsp.h"

namespace benchutil
{
constexpr double kRate = 48000.0;

inline void run(benchmark::State& state, nam::DSP& model, int block)
{
    model.Reset(kRate, block);
    fixtures::WeightGenerator noise(99, 0.5f);
    std::vector<float> in = noise.take(static_cast<std::size_t>(block)), out(static_cast<std::size_t>(block));
    float* inputs[] = {in.data()};
    float* outputs[] = {out.data()};
    for (auto _ : state)
    {
        model.process(inputs, outputs, block);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const double samples = static_cast<double>(state.iterations()) * block;
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    state.counters["per_sample"] = benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_x"] = benchmark::Counter(samples / kRate, benchmark::Counter::kIsRate);
}

// The block sizes hosts use.
inline void BlockSizes(benchmark::internal::Benchmark* b)
{
    for (const int block : {1, 16, 64, 128, 512, 2048})
        b->Arg(block);
}
} // namespace benchutil
