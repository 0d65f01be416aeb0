#include "state/SharedSettings.h"

#include <cmath>
#include <utility>

#include "state/ExternalInput.h"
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
    saveIfNeeded();
}

bool SettingsFile::reload()
{
    const juce::ScopedLock sl(getLock());
    if (ExternalInput::isAbsent(file))
    {
        readOnce = true;
        if (leftAsItIs)
            resumeWriting();
        return true;
    }

    auto why = ExternalInput::Refusal::none;
    auto root = XmlReader::readFile(file, (juce::int64) maxFileBytes, &why);
    if (why == ExternalInput::Refusal::unreadable)
    {
        // Not read, so not known to be damaged (no free descriptor, no
        // permission, a disk error): kept for a later read.
        leaveAsItIs();
        return false;
    }
    readOnce = true;
    if (root == nullptr || !root->hasTagName(fileTag))
    {
        setAside();
        return false;
    }

    auto& values = getAllProperties();
    // Values changed here while the file could not be read stay over it.
    juce::StringPairArray changed(false);
    juce::StringArray removed;
    if (leftAsItIs)
        changesSince(heldWhenLeft, values, changed, removed);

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
            {
                values.remove(juce::StringRef(name));
                continue;
            }
        }
        values.set(name, value);
    }

    if (leftAsItIs)
    {
        values.addArray(changed);
        for (const auto& key : removed)
            values.remove(juce::StringRef(key));
        resumeWriting();
    }
    return true;
}

void SettingsFile::setAside()
{
    // Kept for the user under a name no later start reads; never replaced.
    const auto target = file.getSiblingFile(file.getFileName() + ".unreadable").getNonexistentSibling();
    if (file.moveFileTo(target))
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
    heldWhenLeft = getAllProperties();
}

void SettingsFile::resumeWriting()
{
    leftAsItIs = false;
    readFailureToTell = false;
    heldWhenLeft.clear();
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
    stopTimer();

    if (leftAsItIs || file == juce::File() || file.isDirectory() || !file.getParentDirectory().createDirectory())
        return false;

    juce::XmlElement root(fileTag);
    const auto& values = getAllProperties();
    for (int i = 0; i < values.size(); ++i)
    {
        auto* element = root.createNewChildElement(valueTag);
        element->setAttribute(nameAttribute, values.getAllKeys()[i]);
        element->setAttribute(valueAttribute, values.getAllValues()[i]);
    }

    if (!XmlWriter::writeFile(root, file, maxFileBytes))
        return false;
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
