#pragma once

#include <juce_core/juce_core.h>

// Opens web links from the catalogue (an entry's or its author's pages) in the
// user's browser. Only http and https addresses are opened, and the address
// reaches the desktop helper as one argument of its own: no shell ever reads
// it, unlike juce::URL::launchInDefaultBrowser, which builds a shell command.
namespace CatalogueLinks
{
// An absolute http or https address without white space, control
// characters, backslashes or a user name.
bool isOpenable(const juce::String& link);

// Opens the link with "xdg-open". False when the link is refused or the
// helper could not be started.
bool open(const juce::String& link);

// The same with another helper program (a name looked up in PATH, or a
// path); tests use a stand-in.
bool openWith(const juce::String& helper, const juce::String& link);
} // namespace CatalogueLinks
