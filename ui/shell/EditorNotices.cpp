/*
 * Builds the wording of the notices about the shared settings file and library database, and moves
 * what those two report onto a PendingNotices board under fixed keys. Every report is taken (and
 * so cleared) as it is read, so a second gather posts only what arose since. boxFor later folds
 * whatever the board shows into one message box.
 */
#include "ui/shell/EditorNotices.h"

#include "state/LibraryDatabase.h"
#include "state/SharedSettings.h"

namespace EditorNotices
{
namespace
{
juce::String nameAndFolder(const juce::File& file)
{
    // Opens and closes with a line break, so the caller's text runs on after the folder's line:
    // "/a/b/old.xml" gives "\nold.xml\nin the folder\n/a/b\n".
    return "\n" + file.getFileName() + "\nin the folder\n" + file.getParentDirectory().getFullPathName() + "\n";
}
} // namespace

juce::String settingsSetAside(const juce::File& keptAs)
{
    return "The settings file could not be read. It was kept as" + nameAndFolder(keptAs)
           + "and the default settings are used.";
}

juce::String settingsLeftAsItIs(const juce::File& settingsFile)
{
    // Nothing is known to be wrong with the file itself.
    return "The settings file" + nameAndFolder(settingsFile)
           + "could not be read. It was left as it is and is read again when the plug-in opens; until then, "
             "changed settings are not saved to it.";
}

juce::String databaseSetAside(const juce::File& keptAs)
{
    // Favourites and tags of a damaged library database wait in the copy kept.
    return "A library database file could not be read. It was kept as" + nameAndFolder(keptAs)
           + "and the library is indexed anew; its favourites and tags are not shown.";
}

juce::String libraryNotSaved()
{
    return "Favourites and tags could not be written to the library database. They are kept and written as soon "
           "as it can be written; closing the plug-in before then loses them.";
}

void gather(SettingsFile& settings, LibraryDatabase& database, PendingNotices& board)
{
    // One key for the settings file: a later state of it replaces the earlier.
    if (const auto setAside = settings.takeSetAsideFile(); setAside != juce::File())
        board.post("settings", "Settings", settingsSetAside(setAside));
    else if (settings.takeReadFailure())
        board.post("settings", "Settings", settingsLeftAsItIs(settings.getFile()));
    // The key holds the kept copy's full path, so two copies set aside give two notices.
    for (const auto& setAside : database.takeSetAsideFiles())
        board.post("library " + setAside.getFullPathName(), "Library", databaseSetAside(setAside));
    if (database.takeUnsavedChange())
        board.post("library unsaved", "Library not saved", libraryNotSaved());
}

Box boxFor(const std::vector<PendingNotices::Notice>& notices)
{
    Box box;
    for (const auto& notice : notices)
    {
        // An empty list gives an empty title and message.
        if (box.title.isEmpty())
            box.title = notice.title;
        // The separator goes only before the second and later texts.
        box.message << (box.message.isEmpty() ? "" : "\n\n") << notice.text;
    }
    return box;
}
} // namespace EditorNotices
