#pragma once

#include <juce_core/juce_core.h>

// Hands web links and folders to the desktop's default handler ("xdg-open").
// The program and every argument reach execv as separate strings: no shell
// ever reads an address or a path, unlike juce::File::startAsProcess and
// juce::URL::launchInDefaultBrowser, which build a "/bin/sh -c" command line.
namespace DesktopHelper
{
// Starts the program (a name looked up in PATH's absolute entries, or a path)
// with the arguments, detached from the host and without forking it:
// util-linux's setsid, started with posix_spawn and reaped before this
// returns, runs it in a session of its own with stdin on /dev/null and none
// of the host's other file descriptors. So the host never reaps a child of
// ours, nor leaks its devices into a browser or file manager, and its audio
// threads never fault on pages a fork write-protected. False when the
// program (or setsid) was not found or could not be started.
bool launch(const juce::String& program, const juce::StringArray& arguments);

// A web link: an absolute http or https address without white space,
// control characters, backslashes or a user name.
bool isWebLink(const juce::String& link);
bool isWebLink(const juce::URL& url);

// Starts the desktop's handler for a web link and returns at once; false for
// anything that is not a web link or when the handler could not be started.
bool openWebLink(const juce::String& link);
bool openWebLink(const juce::URL& url);

// Opens an existing folder with the desktop's default handler. False for
// anything that is not an existing folder given by its absolute path.
bool openFolder(const juce::File& folder);

// The same with another helper program; tests use a stand-in.
bool openFolderWith(const juce::String& helper, const juce::File& folder);

// Opens the folder that holds an existing file or folder.
bool revealFile(const juce::File& file);
} // namespace DesktopHelper
