// The stages a WaveNet layer is made of, one kernel call each, at the shapes
// of the fast-shape network (8 channels, 6 taps) and of the usual capture
// (16 and 8 channels, 3 taps), per instruction set: how much of the
// measured FMA peak each product reaches, and what the passes that are no
// product cost per value. With the whole-model benchmarks this tells where
// a block's time goes.
//
//   build/bench/nam_bench --benchmark_filter='Peak|Stage'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/nam_peak.h"
#include "nam/kernels.h"
#include "nam/planar.h"
#include "nam/simd.h"

namespace
{
using nam::kernels::Act;
using nam::simd::Isa;

Isa isa_of(benchmark::State& state)
{
    return static_cast<Isa>(state.range(0));
}

bool skip_unless_available(benchmark::State& state)
{
    if (nam::simd::table(isa_of(state)) != nullptr)
        return false;
    state.SkipWithError("not available on this machine");
    return true;
}

// The peak itself, as the model benchmarks measure it.
void BM_FmaPeak(benchmark::State& state)
{
    if (skip_unless_available(state))
        return;
    double peak = 0.0;
    for (auto _ : state)
        peak = std::max(peak, benchutil::fma_peak_gmacs(isa_of(state), 1));
    state.counters["peak_GMAC_s"] = peak;
    state.SetLabel(nam::simd::name(isa_of(state)));
}
BENCHMARK(BM_FmaPeak)->Arg(1)->Arg(2);

struct ProductStage
{
    const char* name;
    int rows;
    int taps;     // delayed copies of the input rows
    int inputs;   // rows per tap
    int extra;    // further rows (the condition)
    Act act;
    bool head;
    bool init;
};

const ProductStage kStages[] = {
    {"fast 8ch: 6 taps + mixin, LeakyReLU, head sum", 8, 6, 8, 1, Act::LeakyReLU, true, false},
    {"fast 8ch: 6 taps + mixin, nothing else", 8, 6, 8, 1, Act::None, false, false},
    {"fast 8ch: output 1x1 onto the input", 8, 1, 8, 0, Act::None, false, true},
    {"fast 8ch: 16-tap head", 1, 16, 8, 0, Act::None, false, false},
    {"16ch: 3 taps + mixin, fast tanh, head sum", 16, 3, 16, 1, Act::FastTanh, true, false},
    {"16ch gated: 3 taps + mixin to 32 rows", 32, 3, 16, 1, Act::None, false, false},
    {"16ch: layer1x1 onto the input", 16, 1, 16, 0, Act::None, false, true},
    {"8ch: 3 taps + mixin, fast tanh, head sum", 8, 3, 8, 1, Act::FastTanh, true, false},
};

// Arguments: instruction set, stage, block length.
void BM_StageProduct(benchmark::State& state)
{
    if (skip_unless_available(state))
        return;
    const Isa isa = isa_of(state);
    const nam::kernels::Table& k = *nam::simd::table(isa);
    const ProductStage& s = kStages[state.range(1)];
    const int frames = static_cast<int>(state.range(2));
    const int depth = s.taps * s.inputs + s.extra;

    nam::planar::PackedProduct weights;
    weights.pack(k, s.rows, depth, [](int o, int j) { return 0.01f * static_cast<float>((o * 7 + j) % 13 - 6); });
    nam::planar::Ring input;
    input.reset(s.inputs, 600, frames);
    nam::planar::Block condition, y, head;
    condition.reset(std::max(s.extra, 1), frames);
    y.reset(s.rows, frames);
    head.reset(s.rows, frames);
    std::vector<float> bias(static_cast<std::size_t>(s.rows), 0.1f);
    std::vector<const float*> rows(static_cast<std::size_t>(depth));
    const float** p = rows.data();
    for (int t = 0; t < s.taps; ++t)
        p = nam::planar::append_rows(p, input.rows_at(100 * (s.taps - 1 - t)));
    nam::planar::append_rows(p, condition.view(0, s.extra));

    nam::kernels::Product pr;
    pr.y = y.data();
    pr.y_stride = y.stride();
    pr.rows = s.rows;
    pr.frames = frames;
    pr.weights = weights.data();
    pr.x = rows.data();
    pr.depth = depth;
    pr.bias = bias.data();
    pr.act.kind = s.act;
    pr.act.slope = 0.01f;
    if (s.init)
    {
        pr.init = input.block();
        pr.init_stride = input.stride();
    }
    if (s.head)
    {
        pr.head = head.data();
        pr.head_stride = head.stride();
    }

    double peak = benchutil::fma_peak_gmacs(isa);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        k.product(pr);
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peak = std::max(peak, benchutil::fma_peak_gmacs(isa));
    const double gmacs = static_cast<double>(state.iterations()) * s.rows * depth * frames / seconds / 1e9;
    state.counters["GMAC_s"] = gmacs;
    state.counters["peak_GMAC_s"] = peak;
    state.counters["of_peak"] = gmacs / peak;
    state.SetLabel(std::string(nam::simd::name(isa)) + ", " + s.name);
}

void StageArgs(benchmark::internal::Benchmark* b)
{
    for (const int isa : {1, 2})
        for (int stage = 0; stage < static_cast<int>(sizeof(kStages) / sizeof(kStages[0])); ++stage)
            for (const int frames : {16, 64, 128})
                b->Args({isa, stage, frames});
}
BENCHMARK(BM_StageProduct)->Apply(StageArgs);

// The passes of a layer that are no product, per value: activations
// applied on their own (gated layers), the gating product, and what moving
// a block into an input history costs.
void BM_StagePass(benchmark::State& state)
{
    if (skip_unless_available(state))
        return;
    const Isa isa = isa_of(state);
    const nam::kernels::Table& k = *nam::simd::table(isa);
    const int pass = static_cast<int>(state.range(1));
    const int rows = 16, frames = 64;
    nam::planar::Block a, b, head;
    a.reset(rows, frames);
    b.reset(rows, frames);
    head.reset(rows, frames);
    nam::planar::Ring ring;
    ring.reset(rows, 1024, frames);
    const char* names[] = {"fast tanh", "tanh", "sigmoid", "gating product with head sum", "history settle"};
    nam::kernels::ActParams act;
    act.kind = pass == 0 ? Act::FastTanh : (pass == 1 ? Act::Tanh : Act::Sigmoid);
    for (auto _ : state)
    {
        if (pass <= 2)
            k.activate(act, a.data(), a.stride(), rows, frames);
        else if (pass == 3)
            k.multiply(a.data(), a.stride(), b.data(), b.stride(), rows, frames, head.data(), head.stride());
        else
        {
            ring.settle(frames);
            ring.advance(frames);
        }
        benchmark::ClobberMemory();
    }
    state.counters["per_value"] = benchmark::Counter(static_cast<double>(state.iterations()) * rows * frames,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(std::string(nam::simd::name(isa)) + ", " + names[pass]);
}
BENCHMARK(BM_StagePass)->ArgsProduct({{1, 2}, {0, 1, 2, 3, 4}});
} // namespace
