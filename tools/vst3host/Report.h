#pragma once

#include <juce_core/juce_core.h>

// One line per check on standard output: "PASS name: detail" or
// "FAIL name: detail"; facts that are not checks are printed as "INFO".
class Report
{
public:
    bool expect(bool ok, const juce::String& name, const juce::String& detail = {});
    void info(const juce::String& name, const juce::String& detail);

    // Starts a group of checks; names printed afterwards are prefixed with it.
    void section(const juce::String& prefix) { current = prefix; }

    int passed() const noexcept { return numPassed; }
    int failed() const noexcept { return numFailed; }
    void printSummary() const;

private:
    void print(const char* tag, const juce::String& name, const juce::String& detail) const;

    juce::String current;
    int numPassed = 0;
    int numFailed = 0;
};
