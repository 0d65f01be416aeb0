// Reading a host state: what the checks of the XML reader (UTF-8, markup and
// depth) cost next to JUCE's own reading of the same block, and how fast a
// deeply nested block is refused.
#include <benchmark/benchmark.h>

#include <string>

#include <juce_audio_processors/juce_audio_processors.h>

#include "state/Utf8.h"
#include "state/XmlReader.h"
#include "support/hostile_input.h"
#include "support/state_block.h"

namespace
{
// The same limit of 4 * 1024 * 1024 = 4,194,304 is handed to every parseStateBlock call below, so
// the typical and the nested block meet the same reader settings.
constexpr std::size_t cap = 4 * 1024 * 1024;

// A state as the processor saves it: every parameter, ten slot paths.
juce::MemoryBlock typicalState()
{
    juce::XmlElement xml("Parameters");
    // Each of the ten paths carries a non-ASCII byte sequence, so the UTF-8 check has more than
    // plain ASCII to walk.
    for (int i = 0; i < 10; ++i)
        xml.setAttribute("slot" + juce::String(i) + "_path",
                         "USER-Amps/Plexi \xc3\xa9" + juce::String(i) + "/capture.nam");
    xml.setAttribute("namOrder", "A,B,C,D,E");
    // The ids cycle through i % 5 and i % 6, so i = 7 gives "nam2_band1_ch0"; only 30 distinct ids
    // exist, so the 220 children repeat them.
    for (int i = 0; i < 220; ++i)
    {
        auto* param = xml.createNewChildElement("PARAM");
        param->setAttribute("id", "nam" + juce::String(i % 5) + "_band" + juce::String(i % 6) + "_ch0");
        param->setAttribute("value", 0.123456789 * i);
    }
    juce::MemoryBlock block;
    // copyXmlToBinary puts JUCE's header in front of the XML text and a null after it, which is
    // why BM_StateChecksAlone trims the block before checking.
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    return block;
}

juce::MemoryBlock nestedState(int levels)
{
    // The nested elements sit inside a Parameters root, as in a saved state, so only the depth
    // makes the block hostile.
    return testsupport::stateBlock("<Parameters>" + hostile::nestedXml(levels, "P") + "</Parameters>");
}

void BM_StateThroughTheReader(benchmark::State& state)
{
    const auto block = typicalState();
    for (auto _ : state)
        benchmark::DoNotOptimize(XmlReader::parseStateBlock(block.getData(), block.getSize(), cap));
    // Bytes per second from the full block size allow a direct comparison with
    // BM_StateThroughJuceAlone, which reads the same block.
    state.SetBytesProcessed((int64_t) state.iterations() * (int64_t) block.getSize());
}

void BM_StateThroughJuceAlone(benchmark::State& state)
{
    const auto block = typicalState();
    for (auto _ : state)
        benchmark::DoNotOptimize(juce::AudioProcessor::getXmlFromBinary(block.getData(), (int) block.getSize()));
    state.SetBytesProcessed((int64_t) state.iterations() * (int64_t) block.getSize());
}

void BM_StateChecksAlone(benchmark::State& state)
{
    const auto block = typicalState();
    // Skips JUCE's 8-byte header; the length then also drops the trailing null, so 9 bytes fewer
    // than the block are checked.
    const auto* text = static_cast<const char*>(block.getData()) + 8;
    const auto length = block.getSize() - 9;
    for (auto _ : state)
    {
        // Both checks run without any parse, which isolates what the reader adds on top of JUCE's
        // own reading.
        benchmark::DoNotOptimize(isValidUtf8(text, length));
        benchmark::DoNotOptimize(XmlReader::checkMarkup(text, length));
    }
    state.SetBytesProcessed((int64_t) state.iterations() * (int64_t) length);
}

void BM_NestedStateRefused(benchmark::State& state)
{
    // With 30,000 levels, the time measured is how soon the reader refuses the block, not a full
    // parse.
    const auto block = nestedState(30000);
    for (auto _ : state)
        benchmark::DoNotOptimize(XmlReader::parseStateBlock(block.getData(), block.getSize(), cap));
}
} // namespace

BENCHMARK(BM_StateThroughTheReader)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StateThroughJuceAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StateChecksAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NestedStateRefused)->Unit(benchmark::kMicrosecond);
