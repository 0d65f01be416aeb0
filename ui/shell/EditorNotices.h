#pragma once

// The notices the editor tells about the files every instance shares: their
// wording, and the one box that shows whatever is pending.

#include <juce_core/juce_core.h>

#include <vector>

#include "state/PendingNotices.h"

class LibraryDatabase;
class SettingsFile;

namespace EditorNotices
{
// A file name goes on a line of its own, and its folder on the next: a box of
// the usual width breaks a long name only at a dot or a slash.
juce::String settingsSetAside(const juce::File& keptAs);
juce::String settingsLeftAsItIs(const juce::File& settingsFile);
juce::String databaseSetAside(const juce::File& keptAs);
juce::String libraryNotSaved();

// Moves what the settings file and the library database have to tell (each
// tells a thing once) onto the board, where it waits for an editor on screen.
void gather(SettingsFile& settings, LibraryDatabase& database, PendingNotices& board);

struct Box
{
    juce::String title, message;
};
// One box for every notice shown: the first one's title, the texts in order,
// a blank line between them.
Box boxFor(const std::vector<PendingNotices::Notice>& notices);
} // namespace EditorNotices
