#pragma once

#include "Report.h"

#include <optional>

// Checks through the VST3 SDK interfaces themselves (IPluginFactory,
// IComponent, IAudioProcessor, IEditController, IUnitInfo), covering what the
// SDK's validator looks at and JUCE's hosting layer hides.
void runRawChecks(const juce::File& bundle, std::optional<int> expectParams, Report& report);
