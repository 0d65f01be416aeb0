// Host states and presets: the input as the host's state block, and as the
// XML text of a state (framed as JUCE frames it). Whatever is accepted, every
// parameter ends finite and inside its range.
#include <cmath>
#include <cstdlib>

#include "FuzzSupport.h"
#include "engine/PluginProcessor.h"

namespace
{
KorvaneAudioProcessor* processor = nullptr;

void checkParameters()
{
    for (auto* parameter : processor->getParameters())
    {
        const float value = parameter->getValue();
        KORVANE_FUZZ_CHECK(std::isfinite(value) && value >= 0.0f && value <= 1.0f);
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
        {
            const auto& range = ranged->getNormalisableRange();
            const float plain = ranged->convertFrom0to1(value);
            KORVANE_FUZZ_CHECK(std::isfinite(plain) && plain >= range.start && plain <= range.end);
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Never the real home: the processor creates its folders there.
    ::setenv("HOME", fuzz::scratchFile("home").getFullPathName().toRawUTF8(), 1);
    // Never shut down: the fuzzer ends with exit(), and JUCE's shutdown run
    // from a static destructor frees statics that were already destroyed.
    juce::initialiseJuce_GUI();
    processor = new KorvaneAudioProcessor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    processor->setStateInformation(data, (int) size);
    checkParameters();

    juce::MemoryBlock block;
    block.append("VC2!", 4);
    const auto length = (juce::uint32) size;
    block.append(&length, 4);
    block.append(data, size);
    block.append("", 1);
    processor->setStateInformation(block.getData(), (int) block.getSize());
    checkParameters();
    return 0;
}
