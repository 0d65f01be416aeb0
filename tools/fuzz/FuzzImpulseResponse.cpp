// Impulse-response files, WAV and AIFF: opened as the slot loader opens them
// and read as it reads them, left and right.
#include "FuzzSupport.h"
#include "engine/ImpulseResponseFile.h"

// Each input is tried as WAV and then as AIFF. A refusal must carry a reason. An accepted reader
// must report 1 to maxChannels channels and no more samples across all channels than there are
// input bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const bool aiff : { false, true })
    {
        juce::String refusal;
        auto reader = ImpulseResponseFile::open(std::make_unique<juce::MemoryInputStream>(data, size, false), aiff,
                                                refusal);
        if (reader == nullptr)
        {
            KORVANE_FUZZ_CHECK(refusal.isNotEmpty());
            continue;
        }
        KORVANE_FUZZ_CHECK(reader->numChannels >= 1 && reader->numChannels <= (unsigned) ImpulseResponseFile::maxChannels);
        KORVANE_FUZZ_CHECK(reader->lengthInSamples >= 1 && reader->lengthInSamples * reader->numChannels <= (juce::int64) size);
        // At most 65536 frames are read into a one-channel buffer: the left channel, then the
        // right one only when a second channel exists.
        const int n = (int) juce::jmin(reader->lengthInSamples, (juce::int64) 1 << 16);
        juce::AudioBuffer<float> buffer(1, n);
        for (const bool right : { false, true })
            if (!right || reader->numChannels > 1)
                reader->read(&buffer, 0, n, 0, !right, right);
    }
    return 0;
}
