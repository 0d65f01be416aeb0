#include "state/SharedSettings.h"

#include <cmath>
#include <utility>

#include "state/ExternalInput.h"
#include "state/FileCopy.h"
#include "state/NumberText.h"
#include "state/PathManager.h"
#include "state/XmlReader.h"
#include "state/XmlWriter.h"

namespace
{
const char* const fileTag = "PROPERTIES";
const char* const valueTag = "VALUE";
const char* const nameAttribute = "name";
const char* const valueAttribute = "val";

constexpr int saveDelayMs = 3000;
// Another process held the lock: tried again soon, never waited for on the
// message thread.
constexpr int lockRetryMs = 250;
// The last save, when the last instance closes, waits this long for another
// process's lock and then writes without it.
constexpr int closeLockWaitMs = 2000;

// The keys the plug-in reads as numbers (getDoubleValue, getIntValue,
// getBoolValue) and how.
enum class NumberKind
{
    none,
    real,
    integer
};

NumberKind numberKindOf(const juce::String& key)
{
    for (const char* name : { "scaleFactor", "dbuInput" })
        if (key == name)
            return NumberKind::real;
    for (const char* name : { "outputMode", "showTooltip", "loadInOut", "checkForUpdate", "showAdvancedControls",
                              "libraryBrowserVisible", "calibrateInput" })
        if (key == name)
            return NumberKind::integer;
    return NumberKind::none;
}

// The value as JUCE's readers will see it: the number they would read, as
// text they read without fault; a real number that is not finite counts as
// missing (an empty result).
juce::String safeNumberText(NumberKind kind, const juce::String& text)
{
    if (kind == NumberKind::integer)
        return juce::String(NumberText::readInt(text));
    const double value = NumberText::readDouble(text);
    return std::isfinite(value) ? juce::String(value) : juce::String();
}

// The keys whose values `now` sets differently from `before`, and those it
// no longer holds.
void changesSince(const juce::StringPairArray& before, const juce::StringPairArray& now,
                  juce::StringPairArray& changed, juce::StringArray& removed)
{
    const auto& beforeKeys = before.getAllKeys();
    for (int i = 0; i < now.size(); ++i)
    {
        const auto& key = now.getAllKeys()[i];
        const auto& value = now.getAllValues()[i];
        const int j = beforeKeys.indexOf(key);
        if (j < 0 || before.getAllValues()[j] != value)
            changed.set(key, value);
    }
    const auto& nowKeys = now.getAllKeys();
    for (const auto& key : beforeKeys)
        if (!nowKeys.contains(key))
            removed.add(key);
}
} // namespace

//==============================================================================
SettingsFile::SettingsFile(const juce::File& f) : file(f)
{
    reload();
}

SettingsFile::~SettingsFile()
{
    const juce::ScopedLock sl(getLock());
    if (needsWriting)
        write(closeLockWaitMs, true);
}

SettingsFile::FileRead SettingsFile::readFileValues(juce::StringPairArray& into, SharedFile::Identity& identity) const
{
    if (ExternalInput::isAbsent(file))
        return FileRead::absent;

    // Taken before the read: a save by another process in between makes the
    // next save here read the file once more, never less.
    identity = SharedFile::Identity::of(file);
    auto why = ExternalInput::Refusal::none;
    auto root = XmlReader::readFile(file, (juce::int64) maxFileBytes, &why);
    if (why == ExternalInput::Refusal::unreadable)
        return FileRead::unreadable;
    if (root == nullptr || !root->hasTagName(fileTag))
        return FileRead::damaged;

    for (auto* element : root->getChildWithTagNameIterator(valueTag))
    {
        const auto name = element->getStringAttribute(nameAttribute);
        if (name.isEmpty())
            continue;
        // JUCE stored a value that looked like XML as an element.
        auto value = element->getFirstChildElement() != nullptr
                         ? XmlWriter::toSingleLine(*element->getFirstChildElement())
                         : element->getStringAttribute(valueAttribute);

        if (const auto kind = numberKindOf(name); kind != NumberKind::none)
        {
            value = safeNumberText(kind, value);
            if (value.isEmpty())
                continue;
        }
        into.set(name, value);
    }
    return FileRead::read;
}

void SettingsFile::mergeOver(const juce::StringPairArray& fileValues)
{
    // What this process changed since it last read or wrote the file stays
    // over what the file says now; everything else is the file's.
    auto& values = getAllProperties();
    juce::StringPairArray changed(false);
    juce::StringArray removed;
    changesSince(onDisk, values, changed, removed);

    const auto before = values;
    values.clear();
    values.addArray(fileValues);
    values.addArray(changed);
    for (const auto& key : removed)
        values.remove(juce::StringRef(key));
    onDisk = fileValues;
    if (values != before)
        sendChangeMessage();
}

bool SettingsFile::reload()
{
    const juce::ScopedLock sl(getLock());
    juce::StringPairArray fileValues(false);
    SharedFile::Identity identity;
    switch (readFileValues(fileValues, identity))
    {
        case FileRead::absent:
            readOnce = true;
            if (leftAsItIs)
                resumeWriting();
            return true;
        case FileRead::unreadable:
            // Not read, so not known to be damaged (no free descriptor, no
            // permission, a disk error): kept for a later read.
            leaveAsItIs();
            return false;
        case FileRead::damaged:
            readOnce = true;
            setAside();
            return false;
        case FileRead::read:
            break;
    }

    readOnce = true;
    mergeOver(fileValues);
    seen = identity;
    if (leftAsItIs)
        resumeWriting();
    return true;
}

void SettingsFile::setAside()
{
    // Kept for the user under a name no later start reads; never replaced.
    // A link stays: what it leads to is set aside.
    if (const auto target = SharedFile::setAside(file); target != juce::File())
    {
        setAsideFile = target;
        // What this process holds (none at the start) goes into a new file.
        needsWriting = getAllProperties().size() > 0;
        if (leftAsItIs)
            resumeWriting();
    }
    else
        leaveAsItIs();
}

void SettingsFile::leaveAsItIs()
{
    if (leftAsItIs)
        return;
    leftAsItIs = true;
    readFailureToTell = true;
}

void SettingsFile::resumeWriting()
{
    leftAsItIs = false;
    readFailureToTell = false;
    if (needsWriting)
        startTimer(saveDelayMs);
}

juce::File SettingsFile::takeSetAsideFile()
{
    const juce::ScopedLock sl(getLock());
    return std::exchange(setAsideFile, juce::File());
}

bool SettingsFile::takeReadFailure()
{
    const juce::ScopedLock sl(getLock());
    return std::exchange(readFailureToTell, false);
}

bool SettingsFile::hasBeenRead() const
{
    const juce::ScopedLock sl(getLock());
    return readOnce;
}

bool SettingsFile::save()
{
    const juce::ScopedLock sl(getLock());
    return write(0, false);
}

bool SettingsFile::isWaitingForLock() const
{
    const juce::ScopedLock sl(getLock());
    return waitingForLock;
}

bool SettingsFile::write(int lockWaitMs, bool atClose)
{
    stopTimer();
    waitingForLock = false;

    if (leftAsItIs || file == juce::File() || file.isDirectory())
        return false;

    // Through a link to where it leads (dotfiles kept elsewhere); only our
    // own settings folder is ever created.
    const auto target = SharedFile::followLinks(file);
    if (target == juce::File() || (target == file && !file.getParentDirectory().createDirectory()))
        return false;

    // Still held by another at close: written without it (the write is
    // atomic, so the file stays whole) rather than lost.
    const SharedFile::Lock fileLock(target, lockWaitMs);
    if (!fileLock.isHeld() && !(atClose && fileLock.isBusy()))
    {
        // Kept, and tried again until it lands.
        waitingForLock = fileLock.isBusy();
        if (!atClose)
            startTimer(waitingForLock ? lockRetryMs : saveDelayMs);
        return false;
    }
    if (fileLock.excludesOthers())
        SharedFile::removeLeftoverSaves(target);

    // Another process wrote the file since this one read it: its values
    // stay, with this process's changes put over them.
    if (const auto now = SharedFile::Identity::of(target); now.exists && now != seen)
    {
        juce::StringPairArray fileValues(false);
        SharedFile::Identity identity;
        switch (readFileValues(fileValues, identity))
        {
            case FileRead::unreadable:
                leaveAsItIs();
                return false;
            case FileRead::damaged:
                setAside();
                if (leftAsItIs)
                    return false;
                break;
            case FileRead::absent:
                break;
            case FileRead::read:
                mergeOver(fileValues);
                break;
        }
    }

    juce::XmlElement root(fileTag);
    const auto& values = getAllProperties();
    for (int i = 0; i < values.size(); ++i)
    {
        auto* element = root.createNewChildElement(valueTag);
        element->setAttribute(nameAttribute, values.getAllKeys()[i]);
        element->setAttribute(valueAttribute, values.getAllValues()[i]);
    }

    juce::MemoryBlock text;
    if (!XmlWriter::toText(root, maxFileBytes, text) || !FileCopy::replaceWithData(target, text.getData(), text.getSize()))
    {
        // A folder made read-only, a full disk: kept, and tried again.
        if (!atClose)
            startTimer(saveDelayMs);
        return false;
    }
    onDisk = values;
    seen = SharedFile::Identity::of(target);
    needsWriting = false;
    return true;
}

bool SettingsFile::saveIfNeeded()
{
    const juce::ScopedLock sl(getLock());
    return !needsWriting || save();
}

bool SettingsFile::needsToBeSaved() const
{
    const juce::ScopedLock sl(getLock());
    return needsWriting;
}

void SettingsFile::propertyChanged()
{
    needsWriting = true;
    startTimer(saveDelayMs);
    sendChangeMessage();
}

void SettingsFile::timerCallback()
{
    saveIfNeeded();
}

//==============================================================================
SharedSettings::SharedSettings()
{
    const auto settingsFolder = PathManager::getSettingsFolder();
    PathManager::prepareSettingsFolder(settingsFolder);

    const auto settingsFile = PathManager::getSettingsFile(settingsFolder);
    // Anything in the file's place means this is not the first run: a file
    // that is no settings file is set aside, one that cannot be read is left
    // as it is, and the readers' defaults apply, as for a file that lacks the
    // keys.
    firstRun = ExternalInput::isAbsent(settingsFile);
    file = std::make_unique<SettingsFile>(settingsFile);

    if (firstRun)
    {
        writeFirstRunValues(*file, PathManager::getDefaultUserLibraryFolder());
        file->save();
    }
}

SharedSettings::~SharedSettings() = default;

bool SharedSettings::reload()
{
    file->saveIfNeeded();
    return file->reload();
}

// First run: these values in this order, then the default user library.
void SharedSettings::writeFirstRunValues(SettingsFile& settings, const juce::File& defaultUserLibrary)
{
    settings.setValue("scaleFactor", 0.6);
    settings.setValue("showTooltip", 1.0);
    settings.setValue("loadInOut", 1.0);
    settings.setValue("checkForUpdate", 1.0);
    settings.setValue("userLibraryPath", defaultUserLibrary.getFullPathName());
    settings.setValue("showAdvancedControls", 0.0);
    settings.setValue("libraryBrowserVisible", 0.0);
    settings.setValue("calibrateInput", false);
    settings.setValue("dbuInput", 12.0);
    settings.setValue("outputMode", 1);

    if (!defaultUserLibrary.isDirectory())
        defaultUserLibrary.createDirectory();
}
