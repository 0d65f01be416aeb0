#pragma once

// Opens things with the desktop's default handler ("xdg-open"), passing the
// address as a single argument: nothing goes through a shell.

#include <juce_core/juce_core.h>

namespace DesktopHelper
{
// Only http and https addresses are web links.
bool isWebLink(const juce::URL& url);

// Starts the desktop's handler for a web link and returns at once; false for
// anything that is not a web link or when the handler could not be started.
bool openWebLink(const juce::URL& url);
} // namespace DesktopHelper
