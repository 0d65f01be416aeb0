// Capture host: the cost of a load off the audio thread (read, build,
// wrap, two resets with prewarm, staging) and of one audio block with and
// without sample-rate conversion.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/NeuralAmpModeler.h"
#include "fixtures/a2_fixture.h"
#include "fixtures/linear_fixture.h"

namespace
{
struct Host
{
    CaptureSettings settings;
    std::atomic<float> quality {1.0f};
    NeuralAmpModeler nam {settings, &quality};

    Host(double sampleRate, int block)
    {
        settings.calibrateInput = false;
        settings.outputMode = 1;
        nam.prepare(juce::dsp::ProcessSpec {sampleRate, static_cast<juce::uint32>(block), 2});
    }
};

std::string linearCapture(int taps, double sampleRate)
{
    auto doc = fixtures::linear({taps, true, 1, 1}, 1);
    doc.sample_rate = sampleRate;
    return doc.dump();
}

void loadFromFile(benchmark::State& state, const std::string& text, double hostRate)
{
    const auto path = std::filesystem::temp_directory_path() / "korvane-bench-capture.nam";
    {
        std::FILE* f = std::fopen(path.string().c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    Host host(hostRate, 512);
    const juce::String file(path.string());
    for (auto _ : state)
        benchmark::DoNotOptimize(host.nam.loadModelFromFile(file));
    std::filesystem::remove(path);
}

// range(0): taps; range(1): host rate (the capture is at 48 kHz).
void BM_CaptureLoadFromFile(benchmark::State& state)
{
    loadFromFile(state, linearCapture(static_cast<int>(state.range(0)), 48000.0), static_cast<double>(state.range(1)));
}
BENCHMARK(BM_CaptureLoadFromFile)->Args({32, 48000})->Args({32, 44100})->Args({4096, 48000})->Unit(benchmark::kMicrosecond);

// The common case: an 8-channel fast-shape WaveNet capture at 48 kHz.
// range(0): host rate.
void BM_FastShapeCaptureLoadFromFile(benchmark::State& state)
{
    auto doc = fixtures::a2_wavenet(8, 1);
    doc.sample_rate = 48000.0;
    loadFromFile(state, doc.dump(), static_cast<double>(state.range(0)));
}
BENCHMARK(BM_FastShapeCaptureLoadFromFile)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond);

// range(0): host rate; range(1): block length. A one-tap capture, so the
// figure is the host's own work: gains, staging check, conversion, DC filter.
void BM_CaptureProcessBlock(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(1));
    Host host(static_cast<double>(state.range(0)), block);
    host.nam.loadModelFromJSON(linearCapture(1, 48000.0));
    std::vector<float> samples(static_cast<size_t>(block), 0.1f);
    float* channels[] = {samples.data()};
    juce::AudioBuffer<float> buffer(channels, 1, block);
    for (auto _ : state)
    {
        host.nam.processBlock(buffer, 0);
        benchmark::DoNotOptimize(samples.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_CaptureProcessBlock)->Args({48000, 64})->Args({48000, 512})->Args({44100, 64})->Args({44100, 512})->Args({96000, 512});
} // namespace
