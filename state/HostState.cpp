// The host's saved state: the parameter tree as one-line XML in JUCE's binary
// wrapper, with the loaded preset, the slot files as portable paths, the
// module order and the first-run marker.

#include "engine/PluginProcessor.h"

#include "state/NumberText.h"
#include "state/PresetManager.h"
#include "state/XmlWriter.h"

namespace
{
juce::String slotPathProperty(int slotChannelIndex)
{
    return "slot" + juce::String(slotChannelIndex) + "_path";
}
} // namespace

void KorvaneAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    const std::lock_guard<std::recursive_mutex> lock(loadLock);
    auto copy = parameters.copyState();

    const auto presetFile = getLoadedPresetFile();
    if (presetFile.existsAsFile())
    {
        copy.setProperty("loadedPresetName", presetFile.getFileName(), nullptr);
        copy.setProperty("loadedPresetPath", presetFile.getFullPathName(), nullptr);
        copy.setProperty("presetIsDirty", dirty.load(), nullptr);
    }

    std::map<int, juce::String> paths;
    {
        const juce::SpinLock::ScopedLockType sl(slotMapLock);
        paths = slotMap;
    }
    for (const auto& [index, path] : paths)
        copy.setProperty(slotPathProperty(index), normalisePath(path), nullptr);

    if (!firstRun.load())
        copy.setProperty("isFirstTime", true, nullptr);

    // Read without storing: the host may ask from any thread.
    auto order = copy.getProperty("namOrder").toString();
    copy.setProperty("namOrder", order.isNotEmpty() ? order : juce::String(PresetManager::defaultModuleOrder), nullptr);

    // Stored as the state reader will read it again.
    if (auto xml = copy.createXml())
    {
        XmlWriter::makeStorable(*xml);
        copyXmlToBinary(*xml, destData);
    }
}

void KorvaneAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const std::lock_guard<std::recursive_mutex> lock(loadLock);
    loadingState.store(true);
    {
        // Work queued before the restore is never applied after it.
        const juce::ScopedLock sl(pendingLock);
        dropQueuedWork();
    }

    auto xml = PresetManager::readStateBlock(data, sizeInBytes);
    // Anything but a state of this plug-in leaves everything as it was.
    if (xml == nullptr || !prepareIncomingDocument(*xml))
    {
        loadingState.store(false);
        return;
    }
    auto tree = juce::ValueTree::fromXml(*xml);

    if (tree.hasProperty("loadedPresetPath"))
    {
        // Only a preset of ours may become the file that "Save" overwrites.
        const auto presetPath = tree.getProperty("loadedPresetPath").toString();
        const juce::File presetFile = juce::File::isAbsolutePath(presetPath) ? juce::File(presetPath) : juce::File();
        setLoadedPresetFile(PresetManager::isPresetFile(presetFile) ? presetFile : juce::File());
        dirty.store(NumberText::readBool(tree.getProperty("presetIsDirty", false).toString()));
    }

    // Whatever the state says, the project has been set up: the default
    // preset must not replace it at the next update.
    firstRun.store(false);

    // Read first: once the tree is the live state, loading a linked slot
    // writes channel 1's path into it.
    std::array<juce::String, numSlotChannels> paths;
    for (int j = 0; j < numSlotChannels; ++j)
    {
        paths[(size_t) j] = tree.getProperty(slotPathProperty(j)).toString();
        if (paths[(size_t) j].isNotEmpty())
            paths[(size_t) j] = expandPortablePath(paths[(size_t) j]);
    }

    // The tree carries its (checked) module order: nothing is recorded for
    // undo, whatever thread the host restores on.
    applyStateTree(tree);

    // Every slot channel gets exactly the state's file, with the parameters
    // just restored (quality, length factor, link); nothing the reactions saw
    // meanwhile is queued after this.
    std::uint32_t loaded = 0;
    for (int j = 0; j < numSlotChannels; ++j)
    {
        const auto& path = paths[(size_t) j];
        // Channel 1 of a linked slot was loaded with channel 0's file already.
        if ((loaded & (1u << j)) != 0 && recordedPath(j) == path)
            continue;
        loaded |= loadSlotFile(j, path, false, nullptr);
    }

    loadingState.store(false);
    // The host asks for the latency right after a restore.
    updateLatency();
    // Automation that came in while the files were loading waits behind a fade.
    {
        const juce::ScopedLock sl(pendingLock);
        const auto requests = takeRequests();
        if (requests.any())
        {
            startTransition(0.05f, 0.05f);
            putBackRequests(requests);
        }
    }
}
