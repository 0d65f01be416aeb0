// JSON replies and capture metadata: JsonReader::parse and parseMembers.
// Whatever they accept, written again by JUCE, reads back to the same value.
#include "FuzzSupport.h"
#include "state/JsonReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    juce::var parsed;
    if (JsonReader::parse(data, size, size, parsed))
    {
        const auto text = juce::JSON::toString(parsed, true);
        juce::var again;
        KORVANE_FUZZ_CHECK(JsonReader::parse(text.toRawUTF8(), text.getNumBytesAsUTF8(), text.getNumBytesAsUTF8(), again));
        KORVANE_FUZZ_CHECK(juce::JSON::toString(again, true) == text);
    }

    juce::NamedValueSet members;
    JsonReader::parseMembers(data, size, size, { "metadata", "architecture" }, members, 512);
    return 0;
}
