#pragma once
// Shared by the model benchmarks: one model run per audio block, reported as
// time per sample ("per_sample", seconds) and real-time factor at 48 kHz
// ("realtime_x", seconds of audio per second, printed with a "/s").
//
// Given the multiply-adds one sample takes, also the model's rate of them
// ("GMAC_s", 1e9 per second, over the whole run), the machine's measured FMA
// peak at the vector width the model runs on ("peak_GMAC_s", measured in the
// same run before and after the timed loop, the best of short bursts) and
// the share of it the model reaches ("of_peak", from the model's best burst
// of blocks, so that both sides are measured alike on a shared machine).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/nam_peak.h"
#include "fixtures/nam_fixtures.h"
#include "nam/dsp.h"
#include "nam/simd.h"
#include "nam/wavenet_config.h"

namespace benchutil
{
constexpr double kRate = 48000.0;

inline void run(benchmark::State& state, nam::DSP& model, int block, double macs_per_sample = 0.0,
                nam::simd::Isa isa = nam::simd::active())
{
    model.Reset(kRate, block);
    fixtures::WeightGenerator noise(99, 0.5f);
    std::vector<float> in = noise.take(static_cast<std::size_t>(block)), out(static_cast<std::size_t>(block));
    float* inputs[] = {in.data()};
    float* outputs[] = {out.data()};
    const bool rate = macs_per_sample > 0.0;
    double peak = rate ? fma_peak_gmacs(isa) : 0.0;
    // Bursts of about a quarter of a millisecond of audio processing.
    const long burst = std::max(1L, 12000L / block);
    long in_burst = 0;
    double best_burst = 0.0;
    const auto start = std::chrono::steady_clock::now();
    auto mark = start;
    for (auto _ : state)
    {
        model.process(inputs, outputs, block);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        if (rate && ++in_burst == burst)
        {
            const auto now = std::chrono::steady_clock::now();
            const double s = std::chrono::duration<double>(now - mark).count();
            if (best_burst == 0.0 || s < best_burst)
                best_burst = s;
            mark = now;
            in_burst = 0;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double samples = static_cast<double>(state.iterations()) * block;
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    state.counters["per_sample"] = benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_x"] = benchmark::Counter(samples / kRate, benchmark::Counter::kIsRate);
    if (rate)
    {
        peak = std::max(peak, fma_peak_gmacs(isa));
        state.counters["GMAC_s"] = samples * macs_per_sample / seconds / 1e9;
        if (peak > 0.0 && best_burst > 0.0)
        {
            const double best = static_cast<double>(burst) * block * macs_per_sample / best_burst / 1e9;
            state.counters["peak_GMAC_s"] = peak;
            state.counters["of_peak"] = best / peak;
        }
        state.SetLabel(nam::simd::name(isa));
    }
}

// The multiply-adds of one sample of a WaveNet configuration, as far as the
// output needs them: every product of every layer, without the residual
// output of the very last layer, which nothing reads.
inline double wavenet_macs(const nlohmann::json& config)
{
    const nam::wavenet::WaveNetConfig c = nam::wavenet::parse_config_json(config, -1.0);
    double macs = 0.0;
    for (std::size_t a = 0; a < c.layer_array_params.size(); ++a)
    {
        const auto& p = c.layer_array_params[a];
        const double C = p.channels, B = p.bottleneck, S = p.condition_size;
        macs += C * p.input_size;
        for (std::size_t j = 0; j < p.dilations.size(); ++j)
        {
            const double GB = (p.gating_modes[j] == nam::wavenet::GatingMode::NONE ? 1 : 2) * B;
            macs += C * GB * p.kernel_sizes[j] / p.groups_input + S * GB / p.groups_input_mixin;
            const bool last = a + 1 == c.layer_array_params.size() && j + 1 == p.dilations.size();
            if (p.layer1x1.active && !last)
                macs += B * C / p.layer1x1.groups;
            if (p.head1x1.active)
                macs += B * p.head1x1.out_channels / p.head1x1.groups;
        }
        macs += static_cast<double>(p.head_width()) * p.head_size * p.head_kernel_size;
    }
    if (c.head_params)
        for (std::size_t i = 0; i < c.head_params->kernel_sizes.size(); ++i)
        {
            const double in = i == 0 ? c.head_params->in_channels : c.head_params->channels;
            const double out = i + 1 == c.head_params->kernel_sizes.size() ? c.head_params->out_channels
                                                                            : c.head_params->channels;
            macs += in * out * c.head_params->kernel_sizes[i];
        }
    return macs;
}

// The block sizes hosts use.
inline void BlockSizes(benchmark::internal::Benchmark* b)
{
    for (const int block : {1, 16, 64, 128, 512, 2048})
        b->Arg(block);
}
} // namespace benchutil
