/*
 * Prints each check or fact as one tagged line, prefixed by the current section, and tallies
 * passes and failures for printSummary.
 */
#include "Report.h"

#include <cstdio>

// Returns ok unchanged, so callers can branch on the check they just reported.
bool Report::expect(bool ok, const juce::String& name, const juce::String& detail)
{
    print(ok ? "PASS" : "FAIL", name, detail);
    (ok ? numPassed : numFailed)++;
    return ok;
}

void Report::info(const juce::String& name, const juce::String& detail)
{
    print("INFO", name, detail);
}

void Report::print(const char* tag, const juce::String& name, const juce::String& detail) const
{
    const auto fullName = current.isEmpty() ? name : current + "." + name;
    std::printf("%s %s%s%s\n", tag, fullName.toRawUTF8(), detail.isEmpty() ? "" : ": ", detail.toRawUTF8());
    std::fflush(stdout);
}

void Report::printSummary() const
{
    std::printf("vst3host: %d checks passed, %d failed\n", numPassed, numFailed);
    std::fflush(stdout);
}
