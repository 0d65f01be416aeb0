// Transitions and the message-thread side of the processor: the asynchronous
// update that applies queued work, bypasses and latency, the slot files and
// the parameter reactions. The host state and the presets live in state/.

#include "engine/PluginProcessor.h"

#include <algorithm>

#include "state/LibraryDatabase.h"
#include "state/PluginParameters.h"
#include "state/PresetManager.h"

namespace
{
juce::String slotPathProperty(int slotChannelIndex)
{
    return "slot" + juce::String(slotChannelIndex) + "_path";
}

constexpr size_t pendingCapacity = 64;
} // namespace

//==============================================================================
// Transitions

void KorvaneAudioProcessor::startTransition(float fadeSeconds, float silenceSeconds) noexcept
{
    const double rate = transitionSampleRate.load();
    transition.startTransition(static_cast<int>(static_cast<double>(fadeSeconds) * rate),
                               static_cast<int>(static_cast<double>(silenceSeconds) * rate));
}

void KorvaneAudioProcessor::handleAsyncUpdate()
{
    // 1. Take the queued work, unless its fade-out is still under way: then it
    // waits for the apply point, which calls this again.
    PendingUpdate work;
    std::uint32_t generation = 0;
    bool taken = false;
    {
        const juce::ScopedLock sl(pendingLock);
        if (transition.getState() != ModeTransitionController::fadeOut)
        {
            generation = transition.getGeneration();
            work.state = pending.state;
            pending.state = {};
            work.files.swap(pending.files);
            work.bypasses.swap(pending.bypasses);
            // Appends from the parameter reactions then rarely allocate.
            pending.files.reserve(pendingCapacity);
            pending.bypasses.reserve(pendingCapacity);
            taken = true;
        }
    }

    if (taken)
    {
        const std::lock_guard<std::recursive_mutex> lock(loadLock);

        // 2-4. State, files, bypasses, in queue order.
        if (loadingState.load() && work.state.isValid())
        {
            parameters.replaceState(work.state);
            syncBypassesToDsp();
        }
        for (const auto& [index, path] : work.files)
            setPathForSlot(index, path);
        for (const auto& [index, flag] : work.bypasses)
            if (index >= 0 && index < numSlotChannels)
                slots[(size_t) (index / 2)]->setBypassed(index % 2, flag);

        // 5.
        if (loadingState.load())
        {
            loadingState.store(false);
            dirty.store(false);
            updateHostDisplay(juce::AudioProcessorListener::ChangeDetails {}
                                  .withLatencyChanged(true)
                                  .withParameterInfoChanged(true)
                                  .withProgramChanged(true)
                                  .withNonParameterStateChanged(false));
        }
    }

    // 6. Counts captures staged for the audio thread, so it is right at once.
    updateLatency();

    // The silence starts now that the work is in place, however long it took.
    if (taken)
        transition.markApplied(generation);

    // 7.
    if (channelModeReset.exchange(false))
    {
        if (auto* mode = parameters.getParameter("channelMode"))
        {
            mode->beginChangeGesture();
            mode->setValueNotifyingHost(0.0f);
            mode->endChangeGesture();
        }
    }

    // 8.
    if (firstRun.exchange(false))
        loadFirstRunPreset();
}

void KorvaneAudioProcessor::loadFirstRunPreset()
{
    const auto file = getFactoryPresetsFolder().getChildFile(juce::String(defaultPresetName) + PresetManager::fileExtension);
    if (!file.existsAsFile())
        return;
    auto xml = PresetManager::readDocument(file);
    if (xml == nullptr || !PresetManager::isAcceptedPreset(*xml) || !prepareIncomingDocument(*xml))
    {
        dirty.store(false);
        return;
    }
    auto tree = juce::ValueTree::fromXml(*xml);

    // Expanded before any lock is taken: the reactions may wait on pendingLock.
    std::vector<std::pair<int, juce::String>> files;
    for (int i = 0; i < numSlotChannels; ++i)
        if (tree.hasProperty(slotPathProperty(i)))
            files.emplace_back(i, expandPortablePath(tree.getProperty(slotPathProperty(i)).toString()));

    {
        const std::lock_guard<std::recursive_mutex> lock(loadLock);
        setLoadedPresetFile(file);
        loadingState.store(true);
        parameters.replaceState(tree);
        syncBypassesToDsp();
        const juce::SpinLock::ScopedLockType sl(slotMapLock);
        slotMap.clear();
    }
    {
        const juce::ScopedLock sl(pendingLock);
        pending.files.insert(pending.files.end(), files.begin(), files.end());
        startTransition(0.025f, 0.5f);
    }
    dirty.store(false);
}

void KorvaneAudioProcessor::syncBypassesToDsp()
{
    for (int k = 0; k < numSlots; ++k)
        for (int c = 0; c < NamDsp::numChannels; ++c)
            if (auto* bypass = slotRefs[(size_t) k].bypass[(size_t) c])
                slots[(size_t) k]->setBypassed(c, bypass->load() > 0.5f);
}

//==============================================================================
// Latency

float KorvaneAudioProcessor::readParameter(const juce::String& id, float fallback) const noexcept
{
    auto* value = parameters.getRawParameterValue(id);
    return value != nullptr ? value->load() : fallback;
}

int KorvaneAudioProcessor::latencyTerm(int k, int c) const
{
    auto& slot = *slots[(size_t) k];
    const auto& r = slotRefs[(size_t) k];
    // Channel 1 of a linked slot runs on channel 0's controls.
    const size_t p = c == 1 && read(r.channelLink, 0.0f) > 0.5f ? 0 : (size_t) c;
    if (read(r.bypass[p], 1.0f) > 0.5f)
        return 0;

    switch (slot.getContentType(c))
    {
        case NamDsp::contentCapture:
            // The staged latency: a capture loaded but not yet taken by the audio
            // thread counts already.
            return static_cast<int>(read(r.latency[p], 0.0f)) + slot.getCaptureHost(c).GetStagedLatency();
        case NamDsp::contentImpulseResponse:
            return slot.getImpulseResponseLatency(static_cast<int>(read(r.mode, 0.0f)));
        default:
            return 0;
    }
}

int KorvaneAudioProcessor::computeSlotLatency() const
{
    const bool stereoMode = read(channelModeParameter, 0.0f) > 0.5f;
    int left = 0;
    int right = 0;
    for (int k = 0; k < numSlots; ++k)
    {
        const int first = latencyTerm(k, 0);
        left += first;
        // A mono slot runs channel 0 only and copies it to channel 1.
        const bool mono = !stereoMode || read(slotRefs[(size_t) k].monoMode, 0.0f) > 0.5f;
        right += mono ? first : latencyTerm(k, 1);
    }
    return std::max(left, right);
}

void KorvaneAudioProcessor::updateLatency()
{
    const int latency = computeSlotLatency();
    if (latency != getLatencySamples())
        setLatencySamples(latency);
}

std::uint32_t KorvaneAudioProcessor::totalModelChangeCount() const noexcept
{
    std::uint32_t total = 0;
    for (const auto& slot : slots)
        for (int c = 0; c < NamDsp::numChannels; ++c)
            total += slot->getCaptureHost(c).GetModelChangeCount();
    return total;
}

void KorvaneAudioProcessor::LatencyWatch::timerCallback()
{
    // Captures the audio thread replaced or removed are freed here, never there.
    for (auto& slot : owner.slots)
        slot->releaseRetired();

    const auto count = owner.totalModelChangeCount();
    if (count != lastChangeCount)
    {
        lastChangeCount = count;
        owner.updateLatency();
    }
}

//==============================================================================
// Slot files

bool KorvaneAudioProcessor::isSlotLinked(int index) const noexcept
{
    if (index < 0 || index >= numSlotChannels || index % 2 != 0)
        return false;
    return read(slotRefs[(size_t) (index / 2)].channelLink, 0.0f) > 0.5f && read(channelModeParameter, 0.0f) == 1.0f;
}

void KorvaneAudioProcessor::setModelForSlot(int index, const juce::String& path)
{
    const juce::ScopedLock sl(pendingLock);
    queueFile(index, path);
    // Inside the lock: an update that finds the file queued also finds its
    // fade-out started, and leaves the file for the apply point.
    startTransition(0.05f, 0.25f);
}

void KorvaneAudioProcessor::setPathForSlot(int index, const juce::String& path)
{
    if (index < 0 || index >= numSlotChannels)
        return;

    const std::lock_guard<std::recursive_mutex> lock(loadLock);
    const bool loading = loadingState.load();
    if (!loading)
        dirty.store(true);

    const auto trimmed = path.trim();
    const bool exists = trimmed.isNotEmpty() && juce::File::isAbsolutePath(trimmed) && juce::File(trimmed).existsAsFile();
    const juce::String toLoad = exists ? trimmed : juce::String();

    auto& slot = *slots[(size_t) (index / 2)];
    slot.loadFile(index % 2, toLoad, !loading);
    {
        const juce::SpinLock::ScopedLockType sl(slotMapLock);
        slotMap[index] = path;
    }
    parameters.state.setProperty(slotPathProperty(index), path, &undoManager);

    if (isSlotLinked(index))
    {
        slot.loadFile(1, toLoad, !loading);
        // A missing file is remembered for both channels, so relocating it
        // later restores the pair.
        {
            const juce::SpinLock::ScopedLockType sl(slotMapLock);
            slotMap[index + 1] = path;
        }
        parameters.state.setProperty(slotPathProperty(index + 1), path, &undoManager);
    }
}

juce::String KorvaneAudioProcessor::getPathForSlot(int index) const
{
    return expandPortablePath(parameters.state.getProperty(slotPathProperty(index)).toString());
}

juce::String KorvaneAudioProcessor::getCurrentPath(int index) const
{
    if (index < 0 || index >= numSlotChannels)
        return {};
    // An emptied channel keeps its last path inside the slot, but holds no file.
    auto& slot = *slots[(size_t) (index / 2)];
    if (slot.getContentType(index % 2) == NamDsp::contentNone)
        return {};
    return slot.getLoadedPath(index % 2);
}

juce::String KorvaneAudioProcessor::recordedPath(int index) const
{
    const juce::SpinLock::ScopedLockType sl(slotMapLock);
    const auto it = slotMap.find(index);
    return it != slotMap.end() ? it->second : juce::String();
}

bool KorvaneAudioProcessor::isFileQueued(int index) const noexcept
{
    for (const auto& entry : pending.files)
        if (entry.first == index)
            return true;
    return false;
}

namespace
{
template <typename Entries, typename Value>
void requeue(Entries& entries, int index, Value&& value)
{
    entries.erase(std::remove_if(entries.begin(), entries.end(), [index](const auto& e) { return e.first == index; }),
                  entries.end());
    entries.emplace_back(index, std::forward<Value>(value));
}
} // namespace

void KorvaneAudioProcessor::queueFile(int index, const juce::String& path)
{
    requeue(pending.files, index, path);
}

void KorvaneAudioProcessor::queueBypass(int index, bool bypassed)
{
    requeue(pending.bypasses, index, bypassed);
}

juce::String KorvaneAudioProcessor::pathToCopy(int index) const
{
    // The file queued last for the channel is the one it will hold.
    for (auto it = pending.files.rbegin(); it != pending.files.rend(); ++it)
        if (it->first == index)
            return it->second;
    return recordedPath(index);
}

void KorvaneAudioProcessor::clearPreset()
{
    const std::lock_guard<std::recursive_mutex> lock(loadLock);
    // A preset still waiting for its apply point keeps its loading mark.
    const bool wasLoading = loadingState.exchange(true);
    for (int i = 0; i < numSlotChannels; ++i)
        setPathForSlot(i, {});
    loadingState.store(wasLoading);
}

juce::String KorvaneAudioProcessor::expandPortablePath(const juce::String& path) const
{
    if (libraryDatabase != nullptr)
        return libraryDatabase->expandPortablePath(path);
    return path.replaceCharacter('/', juce::File::getSeparatorChar());
}

juce::String KorvaneAudioProcessor::normalisePath(const juce::String& path) const
{
    if (libraryDatabase != nullptr)
        return libraryDatabase->normalisePath(path);
    return path.replaceCharacter('\\', '/');
}

//==============================================================================
// Parameter reactions

void KorvaneAudioProcessor::setParameterNotifyingHost(const juce::String& id, float value)
{
    if (auto* parameter = parameters.getParameter(id))
    {
        const float normalised = parameter->convertTo0to1(value);
        if (parameter->getValue() != normalised)
            parameter->setValueNotifyingHost(normalised);
    }
}

void KorvaneAudioProcessor::parameterChanged(const juce::String& id, float value)
{
    const bool on = value > 0.5f;

    // 1. Quality: every loaded file again, with the new width.
    if (id == "quality")
    {
        const juce::ScopedLock sl(pendingLock);
        for (int i = 0; i < numSlotChannels; ++i)
        {
            // A file already queued is loaded after this change, with the new
            // quality; reloading the old one after it would undo the user's pick.
            if (isFileQueued(i))
                continue;
            auto path = recordedPath(i);
            if (path.isNotEmpty())
                queueFile(i, path);
        }
        startTransition(0.05f, 0.05f);
        return;
    }

    // 2-6. Flags the audio loop reads.
    if (id == "tuner_bypass")
    {
        tuner.bypassed.store(on);
        if (on)
            tuner.frequency.store(0.0f);
    }
    else if (id == "tuner_mute")
    {
        tuner.muted.store(on);
    }
    else if (id == "eq_bypass")
    {
        equaliser.bypassed.store(on);
        return;
    }
    else if (id.startsWith("eq_band_"))
    {
        eqRebuild.store(true);
        return;
    }
    else if (id == "gate_bypass")
    {
        gate.bypassed.store(on);
    }
    else if (id.startsWith("nam"))
    {
        for (int k = 0; k < numSlots; ++k)
        {
            // 7. A slot channel's bypass; mirrored to the other channel when linked.
            for (int c = 0; c < NamDsp::numChannels; ++c)
            {
                if (id != slotRefs[(size_t) k].bypassId[(size_t) c])
                    continue;
                bool mirror = false;
                {
                    const juce::ScopedLock sl(pendingLock);
                    queueBypass(2 * k + c, on);
                    if (isSlotLinked(2 * k))
                    {
                        queueBypass(2 * k + (1 - c), on);
                        mirror = true;
                    }
                }
                // Outside the lock: setting a parameter calls this function again.
                if (mirror)
                    setParameterNotifyingHost(slotRefs[(size_t) k].bypassId[(size_t) (1 - c)], value);
            }

            // 8. Link switched on in stereo: channel 0's file and bypass for both.
            if (id == slotRefs[(size_t) k].channelLinkId && isSlotLinked(2 * k))
            {
                const float b = read(slotRefs[(size_t) k].bypass[0], 1.0f);
                {
                    const juce::ScopedLock sl(pendingLock);
                    const auto path = pathToCopy(2 * k);
                    if (!isFileQueued(2 * k))
                        queueFile(2 * k, path);
                    queueFile(2 * k + 1, path);
                    queueBypass(2 * k, b > 0.5f);
                    queueBypass(2 * k + 1, b > 0.5f);
                }
                setParameterNotifyingHost(slotRefs[(size_t) k].bypassId[1], b);
            }

            // 9. Length factor: both channels again.
            if (id == slotRefs[(size_t) k].lengthFactorId[0] || id == slotRefs[(size_t) k].lengthFactorId[1])
            {
                const juce::ScopedLock sl(pendingLock);
                for (int i = 2 * k; i <= 2 * k + 1; ++i)
                    if (!isFileQueued(i))
                        queueFile(i, recordedPath(i));
            }
        }
    }
    else if (id == "channelMode")
    {
        // 10.
        if (getTotalNumInputChannels() > 1)
            stereo.store(static_cast<int>(value));
        else if (value == 0.0f)
            stereo.store(0);
        else
            channelModeReset.store(true);

        if (value == 1.0f && !loadingState.load())
        {
            for (int k = 0; k < numSlots; ++k)
            {
                if (read(slotRefs[(size_t) k].channelLink, 0.0f) <= 0.5f)
                    continue;
                const float b = read(slotRefs[(size_t) k].bypass[0], 1.0f);
                {
                    const juce::ScopedLock sl(pendingLock);
                    queueFile(2 * k + 1, pathToCopy(2 * k));
                    queueBypass(2 * k, b > 0.5f);
                    queueBypass(2 * k + 1, b > 0.5f);
                }
                setParameterNotifyingHost(slotRefs[(size_t) k].bypassId[1], b);
            }
        }
    }

    // 11. Tail.
    if (loadingState.load())
        return;
    dirty.store(true);
    if (id.contains("_latency") || id.contains("_bypass") || id.endsWith("_mode") || id.endsWith("_channelLink")
        || id.contains("_lengthFactor") || id == "channelMode")
    {
        const juce::ScopedLock sl(pendingLock);
        startTransition(0.05f, 0.05f);
    }
}
