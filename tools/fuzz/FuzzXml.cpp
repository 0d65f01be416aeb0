// XmlReader (host states, presets, database files, side-cars, folder
// information) and XmlWriter: what is read and written again is read again,
// and written the same from then on (JUCE joins text nodes that end up side
// by side, and reads a line end in text as XML's line-end rule says); the
// same for an element written on one line.
#include "FuzzSupport.h"
#include "state/XmlReader.h"
#include "state/XmlWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t cap = 1 << 20;
    auto root = XmlReader::parse(data, size, cap);
    if (root == nullptr)
    {
        XmlReader::parseStateBlock(data, size, cap);
        return 0;
    }

    juce::MemoryBlock text, textAgain;
    for (int round = 0; round < 2; ++round)
    {
        KORVANE_FUZZ_CHECK(XmlWriter::toText(*root, cap * 8, text));
        root = XmlReader::parse(text, cap * 8);
        KORVANE_FUZZ_CHECK(root != nullptr);
    }
    KORVANE_FUZZ_CHECK(XmlWriter::toText(*root, cap * 8, textAgain));
    KORVANE_FUZZ_CHECK(textAgain == text);

    // The same on one line, as the settings file keeps values.
    juce::String line;
    for (int round = 0; round < 2; ++round)
    {
        line = XmlWriter::toSingleLine(*root);
        root = XmlReader::parse(line.toRawUTF8(), line.getNumBytesAsUTF8(), cap * 8);
        KORVANE_FUZZ_CHECK(root != nullptr);
    }
    KORVANE_FUZZ_CHECK(XmlWriter::toSingleLine(*root) == line);
    return 0;
}
