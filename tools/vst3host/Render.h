#pragma once

#include "Options.h"

// render: loads an optional state, plays the deterministic test signal through
// the plug-in and writes what comes out. Returns the exit code.
int runRender(const Options& options);

// compare: exit code 0 when two rendered files hold the same samples (within
// the tolerance), 1 when they differ, 2 when one cannot be read.
int runCompare(const Options& options);
