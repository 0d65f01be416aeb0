#pragma once

// Opens web links and folders with the desktop's default handler
// ("xdg-open"). What is opened reaches the handler as one argument of its
// own: no shell ever reads it (JUCE's URL::launchInDefaultBrowser and
// File::revealToUser build shell commands on Linux).

#include <juce_core/juce_core.h>

namespace DesktopHelper
{
// An absolute http or https address without white space, control
// characters, backslashes or a user name.
bool isWebLink(const juce::String& link);
bool isWebLink(const juce::URL& url);

// Starts the handler for a web link; false for anything that is not a web
// link or when the handler could not be started.
bool openWebLink(const juce::String& link);
bool openWebLink(const juce::URL& url);

// Shows an existing folder in the file manager.
bool openFolder(const juce::File& folder);

// Shows the folder that holds an existing file or folder.
bool revealFile(const juce::File& file);

// Runs a helper program (a name looked up in PATH, or a path) with one
// argument, detached; tests use a stand-in for "xdg-open".
bool launch(const juce::String& helper, const juce::String& argument);
} // namespace DesktopHelper
