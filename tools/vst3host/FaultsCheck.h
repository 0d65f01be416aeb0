#pragma once

#include "Options.h"

// faults: plays an instance in real time while its editor, the first of the
// process, opens, stays open (still, with continuous and with stepped
// parameters automated) and closes, and checks that the audio thread's minor
// page faults stay at the level of a host that starts no program. Returns
// the exit code.
int runFaults(const Options& options);
