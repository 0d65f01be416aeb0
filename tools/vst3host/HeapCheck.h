#pragma once

#include "Options.h"

// heap: plays the test signal through the plug-in as a DAW does, through the
// SDK interfaces, with automation and a material change on the way, and
// counts the heap calls the plug-in makes on the audio thread from the first
// call on. Returns the exit code.
int runHeap(const Options& options);
