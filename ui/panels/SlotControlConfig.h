#pragma once

// What a slot channel's page shows of its file's control configuration. The
// engine reads the configuration when it loads the file (applied on top of
// the previous one, captions apart: those are each file's own); the page
// takes the captions and visibility of its knobs from the engine's copy
// rather than reading the file again.

#include "engine/ControlConfig.h"
#include "ui/panels/SlotPanelRules.h"

namespace SlotPanel
{
// True when the engine's configuration came from a file rather than being
// the built-in one ("DEFAULT_NAM", "DEFAULT_IR", or none yet).
bool isConfigFromFile(const juce::String& configSource);

// The knobs for a configuration read from a file: a tone knob shows when the
// file shows it and its band runs (a knob of a band the engine does not run
// would turn nothing); a caption the file leaves out is the default one.
ControlLabels controlLabelsFor(const ControlConfig& config);
} // namespace SlotPanel
