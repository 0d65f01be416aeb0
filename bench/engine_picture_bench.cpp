// Decoding pictures for the tiles and the browser: what a picture of ordinary
// size costs, and how soon a progressive JPEG of empty scans (10,000 scans
// over 10,000 x 2,500 pixels, 100 KB) is given up. Each scan costs a visit of
// every block of the picture, so BM_EmptyScans shows the price of one scan;
// without the scan limit the whole file takes 10,000 of them.
#include <benchmark/benchmark.h>

#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "fixtures/picture_fixtures.h"
#include "ui/panels/Thumbnail.h"

namespace
{
juce::MemoryBlock encoded(juce::ImageFileFormat&& format, int w, int h)
{
    juce::Image image(juce::Image::RGB, w, h, true);
    juce::Graphics g(image);
    g.setGradientFill(juce::ColourGradient(juce::Colours::darkred, 0.0f, 0.0f, juce::Colours::gold, (float) w,
                                           (float) h, false));
    g.fillAll();
    juce::MemoryOutputStream out;
    format.writeImageToStream(image, out);
    return out.getMemoryBlock();
}

// Rows go nowhere: only the decoding is measured.
struct Discard : PictureDecoder::Target
{
    bool begin(int width, int) override
    {
        row_.assign((size_t) width * 4, 0);
        return true;
    }
    std::uint8_t* row(int) override { return row_.data(); }
    std::vector<std::uint8_t> row_;
};

void BM_TileDecode(benchmark::State& state, bool jpeg)
{
    const int w = (int) state.range(0), h = w / 2;
    const auto data = jpeg ? encoded(juce::JPEGImageFormat(), w, h) : encoded(juce::PNGImageFormat(), w, h);
    for (auto _ : state)
        benchmark::DoNotOptimize(Thumbnail::decode(data.getData(), data.getSize()));
    state.SetLabel((juce::String(w) + " x " + juce::String(h) + ", " + juce::String((int) data.getSize() / 1024)
                    + " KB")
                       .toStdString());
}

void BM_HostileJpegGivenUp(benchmark::State& state)
{
    const auto data = fixtures::progressiveJpegOfEmptyScans(10000, 2500, 10000);
    PictureDecoder::Outcome outcome {};
    for (auto _ : state)
        benchmark::DoNotOptimize(Thumbnail::decode(data.data(), data.size(), nullptr, &outcome));
    state.SetLabel(outcome == PictureDecoder::Outcome::overLimit ? "over the limit" : "NOT REFUSED");
}

// The same kind of file with state.range(0) scans, decoded in full.
void BM_EmptyScans(benchmark::State& state)
{
    const int scans = (int) state.range(0);
    const auto data = fixtures::progressiveJpegOfEmptyScans(10000, 2500, scans);
    PictureDecoder::Limits limits;
    limits.maxScans = scans;
    limits.maxMillis = 600 * 1000;
    limits.reduceTo = Thumbnail::keptSide;
    Discard target;
    for (auto _ : state)
        benchmark::DoNotOptimize(PictureDecoder::decode(data.data(), data.size(), limits, target));
    state.counters["scans"] = scans;
}
} // namespace

BENCHMARK_CAPTURE(BM_TileDecode, jpeg, true)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TileDecode, png, false)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileJpegGivenUp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyScans)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
