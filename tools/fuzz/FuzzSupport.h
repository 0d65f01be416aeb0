#pragma once
// Shared bits of the fuzz targets: a check that stops the run like a crash
// does, and a scratch file for readers that take files.

#include <cstdio>
#include <cstdlib>

#include <juce_core/juce_core.h>

namespace fuzz
{
// A broken promise of the reader under test: reported and fatal, so the
// fuzzer keeps the input.
#define KORVANE_FUZZ_CHECK(condition)                                                                                 \
    do                                                                                                                \
    {                                                                                                                 \
        if (!(condition))                                                                                             \
        {                                                                                                             \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);                   \
            std::abort();                                                                                             \
        }                                                                                                             \
    } while (false)

// One file per process, rewritten for every input.
inline juce::File scratchFile(const char* name)
{
    static const auto folder = [] {
        auto f = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("korvane-fuzz-" + juce::String(juce::Time::currentTimeMillis()) + "-"
                                   + juce::String(juce::Random::getSystemRandom().nextInt()));
        f.createDirectory();
        return f;
    }();
    return folder.getChildFile(name);
}

inline juce::File writeScratch(const char* name, const uint8_t* data, size_t size)
{
    auto file = scratchFile(name);
    file.replaceWithData(data, size);
    return file;
}
} // namespace fuzz
