#pragma once

#include "Report.h"

#include <optional>

// Checks through JUCE's VST3 hosting layer: what a JUCE-based DAW sees.
void runJuceChecks(const juce::File& bundle, std::optional<int> expectParams, Report& report);
