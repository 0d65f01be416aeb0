// The metadata of a capture file, as the library scanner and the model
// information view read it.
#include "FuzzSupport.h"
#include "state/LibraryDatabase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto file = fuzz::writeScratch("capture.nam", data, size);
    LibraryItem item;
    LibraryDatabase::extractNamMetadata(file, item);

    juce::String architecture;
    juce::var metadata;
    LibraryDatabase::readCaptureSummary(file, LibraryDatabase::maxModelFileBytes, architecture, metadata);
    return 0;
}
