#pragma once

// Points HOME at a fresh empty folder for one test, so the plug-in's data
// folders and settings file start as on a new machine. No processor may be
// alive across the switch: the process's shared settings object keeps the
// file it opened until the last instance is gone.
#include <juce_core/juce_core.h>

#include "support/temp_home.h"

class ScopedTempHome : public testsupport::TempHome
{
public:
    ScopedTempHome() : TempHome("korvane-settings-home") {}

    juce::File folder() const { return juce::File(path()); }
};
