#pragma once

#include "Options.h"

// editor: opens the plug-in's editor in a window on the display (Xvfb in the
// tests) while audio runs on a thread of its own, checks its size, resizes it
// as a host would, closes it during the audio and opens it again in a fresh
// instance. Returns the exit code.
int runEditor(const Options& options);

// A DAW's Xlib set-up, made before anything talks to the display: thread
// support (the plug-in runs a message thread of its own until an editor
// opens), a connection held for the whole run, and an error handler that
// reports instead of exiting (atoms a window manager would create are
// missing under a bare Xvfb).
void prepareXlibForEditor();
