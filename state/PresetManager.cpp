// Preset files and clipboard presets: reading and checking documents from
// outside, and the processor's preset operations.

#include "state/PresetManager.h"

#include <cmath>

#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/PluginProcessor.h"
#include "state/LibraryDatabase.h"
#include "state/NumberText.h"
#include "state/XmlReader.h"
#include "state/XmlWriter.h"

namespace
{
juce::String slotPathProperty(int slotChannelIndex)
{
    return "slot" + juce::String(slotChannelIndex) + "_path";
}

class SystemClipboardAccess final : public PresetClipboard
{
public:
    void copyText(const juce::String& text) override { juce::SystemClipboard::copyTextToClipboard(text); }
    juce::MemoryBlock getText() override
    {
        const auto text = juce::SystemClipboard::getTextFromClipboard();
        return {text.toRawUTF8(), text.getNumBytesAsUTF8()};
    }
};
} // namespace

std::shared_ptr<PresetClipboard> PresetClipboard::makeSystem()
{
    return std::make_shared<SystemClipboardAccess>();
}

//==============================================================================
namespace PresetManager
{
std::unique_ptr<juce::XmlElement> parseDocument(const juce::MemoryBlock& text)
{
    return XmlReader::parse(text, (size_t) maxDocumentBytes);
}

std::unique_ptr<juce::XmlElement> readDocument(const juce::File& file)
{
    return XmlReader::readFile(file, maxDocumentBytes);
}

std::unique_ptr<juce::XmlElement> readStateBlock(const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0)
        return nullptr;
    return XmlReader::parseStateBlock(data, (size_t) sizeInBytes, (size_t) maxDocumentBytes);
}

bool isAcceptedPreset(const juce::XmlElement& xml)
{
    return xml.getStringAttribute("projectName") == projectName
           && NumberText::readInt(xml.getStringAttribute("version", "0")) <= version;
}

bool isPresetFile(const juce::File& file)
{
    if (!file.existsAsFile() || !file.hasFileExtension(fileExtension))
        return false;
    auto xml = readDocument(file);
    return xml != nullptr && xml->hasTagName("Parameters") && isAcceptedPreset(*xml);
}

juce::String validModuleOrder(const juce::String& text)
{
    const auto packed = KorvaneAudioProcessor::parseModuleOrder(text);
    juce::StringArray names;
    for (int position = 0; position < KorvaneAudioProcessor::numSlots; ++position)
        names.add(juce::String::charToString(static_cast<juce::juce_wchar>('A' + KorvaneAudioProcessor::slotAt(packed, position))));
    return names.joinIntoString(",");
}
} // namespace PresetManager

//==============================================================================
// Processor side

juce::File KorvaneAudioProcessor::getLoadedPresetFile() const
{
    const juce::SpinLock::ScopedLockType sl(loadedPresetLock);
    return loadedPresetFile;
}

void KorvaneAudioProcessor::setLoadedPresetFile(const juce::File& file)
{
    const juce::SpinLock::ScopedLockType sl(loadedPresetLock);
    loadedPresetFile = file;
}

juce::File KorvaneAudioProcessor::getUserPresetsFolder() const
{
    juce::File userLibrary = defaultUserLibraryFolder;
    if (libraryDatabase != nullptr)
    {
        const juce::ScopedReadLock rl(libraryDatabase->itemsLock);
        if (libraryDatabase->userLibraryFolder != juce::File())
            userLibrary = libraryDatabase->userLibraryFolder;
    }
    auto folder = userLibrary.getChildFile("Presets");
    if (!folder.isDirectory())
        folder.createDirectory();
    return folder;
}

void KorvaneAudioProcessor::setClipboard(std::shared_ptr<PresetClipboard> newClipboard)
{
    clipboard = std::move(newClipboard);
}

PresetClipboard& KorvaneAudioProcessor::getClipboard()
{
    if (clipboard == nullptr)
        clipboard = PresetClipboard::makeSystem();
    return *clipboard;
}

bool KorvaneAudioProcessor::prepareIncomingDocument(juce::XmlElement& xml) const
{
    if (!xml.hasTagName(parameters.state.getType().toString()))
        return false;

    // The parameter tree takes a value from any child with "id" and "value",
    // whatever its tag. Each such value becomes a finite number inside its
    // parameter's range, written as text JUCE's number reader reads safely;
    // one that is no number keeps the parameter where it is.
    for (auto* child : xml.getChildIterator())
    {
        if (!child->hasAttribute("value"))
            continue;
        auto* parameter = parameters.getParameter(child->getStringAttribute("id"));
        if (parameter == nullptr)
            continue;
        const auto& range = parameter->getNormalisableRange();
        const auto value = NumberText::parseDouble(child->getStringAttribute("value"));
        const double current = static_cast<double>(range.convertFrom0to1(parameter->getValue()));
        child->setAttribute("value", value ? juce::jlimit(static_cast<double>(range.start),
                                                          static_cast<double>(range.end), *value)
                                           : current);
    }

    if (xml.hasAttribute("namOrder"))
        xml.setAttribute("namOrder", PresetManager::validModuleOrder(xml.getStringAttribute("namOrder")));
    return true;
}

juce::ValueTree KorvaneAudioProcessor::buildPresetTree(bool portablePaths)
{
    // A restore on a host thread replaces what is copied here.
    const std::lock_guard<std::recursive_mutex> lock(loadLock);
    auto copy = parameters.copyState();
    std::map<int, juce::String> paths;
    {
        const juce::SpinLock::ScopedLockType sl(slotMapLock);
        paths = slotMap;
    }
    for (const auto& [index, path] : paths)
        copy.setProperty(slotPathProperty(index), portablePaths ? normalisePath(path) : path, nullptr);
    copy.setProperty("namOrder", getNamOrder().joinIntoString(","), nullptr);
    copy.setProperty("projectName", PresetManager::projectName, nullptr);
    copy.setProperty("version", PresetManager::version, nullptr);
    return copy;
}

void KorvaneAudioProcessor::queuePreset(const juce::ValueTree& tree, float fadeSeconds, float silenceSeconds)
{
    const auto files = presetFiles(tree);

    // A restore on a host thread finishes first; it would drop this work.
    // The slot map keeps recording what plays until the preset is applied.
    const std::lock_guard<std::recursive_mutex> lock(loadLock);
    loadingState.store(true);
    const juce::ScopedLock sl(pendingLock);
    pending.files.insert(pending.files.end(), files.begin(), files.end());
    pending.presetFiles = true;
    pending.state = tree;
    // The preset decides what channel 1 of a linked slot holds, and the
    // bypasses of both.
    linkCopyRequests.store(0);
    dropLinkMirrors();
    startTransition(fadeSeconds, silenceSeconds);
}

bool KorvaneAudioProcessor::loadPresetFromFile(const juce::File& file)
{
    // Checked in full before anything changes: a refused file leaves a preset
    // that is still waiting for its apply point alone.
    auto xml = PresetManager::readDocument(file);
    if (xml == nullptr || !PresetManager::isAcceptedPreset(*xml) || !prepareIncomingDocument(*xml))
        return false;

    // A preset never changes the master levels, also when it has none.
    for (const char* id : {"masterInputLevel", "masterOutputLevel"})
    {
        auto* current = parameters.getRawParameterValue(id);
        if (current == nullptr)
            continue;
        bool found = false;
        for (auto* param : xml->getChildWithTagNameIterator("PARAM"))
            if (param->getStringAttribute("id") == id)
            {
                param->setAttribute("value", static_cast<double>(current->load()));
                found = true;
            }
        if (!found)
        {
            auto* param = xml->createNewChildElement("PARAM");
            param->setAttribute("id", id);
            param->setAttribute("value", static_cast<double>(current->load()));
        }
    }

    const auto tree = juce::ValueTree::fromXml(*xml);
    const std::lock_guard<std::recursive_mutex> lock(loadLock);
    setLoadedPresetFile(file);
    queuePreset(tree, 0.025f, 0.5f);
    return true;
}

bool KorvaneAudioProcessor::savePresetToFile(const juce::File& file)
{
    if (file == juce::File() || file.isDirectory())
        return false;
    auto xml = buildPresetTree(true).createXml();
    // Written to a temporary file first: a failed write leaves the old file.
    if (xml == nullptr || !XmlWriter::writeFile(*xml, file, (size_t) PresetManager::maxDocumentBytes))
        return false;
    setLoadedPresetFile(file);
    dirty.store(false);
    return true;
}

bool KorvaneAudioProcessor::saveCurrentPreset()
{
    // Checked again now: the file may have been replaced since it was loaded,
    // or named by a restored project.
    const auto file = getLoadedPresetFile();
    if (!PresetManager::isPresetFile(file))
        return false;
    return savePresetToFile(file);
}

void KorvaneAudioProcessor::copyPreset()
{
    if (auto xml = buildPresetTree(false).createXml())
    {
        XmlWriter::makeStorable(*xml);
        getClipboard().copyText(xml->toString());
    }
}

bool KorvaneAudioProcessor::pastePreset()
{
    auto xml = PresetManager::parseDocument(getClipboard().getText());
    if (xml == nullptr || !PresetManager::isAcceptedPreset(*xml) || !prepareIncomingDocument(*xml))
        return false;
    queuePreset(juce::ValueTree::fromXml(*xml), 0.05f, 0.25f);
    return true;
}

void KorvaneAudioProcessor::resetToDefaultState()
{
    const std::lock_guard<std::recursive_mutex> lock(loadLock);
    loadingState.store(true);
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            ranged->setValueNotifyingHost(ranged->getDefaultValue());

    setNamOrder(juce::StringArray::fromTokens(PresetManager::defaultModuleOrder, ",", {}));
    setLoadedPresetFile({});
    dirty.store(false);

    const juce::ScopedLock sl(pendingLock);
    // A preset still waiting for its apply point would undo the reset, and
    // every channel is emptied anyway.
    dropQueuedWork();
    for (int j = 0; j < numSlotChannels; ++j)
        pending.files.emplace_back(j, juce::String());
    bypassSyncRequested.store(true);
    startTransition(0.05f, 0.25f);
}
