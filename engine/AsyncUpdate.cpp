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
constexpr std::uint32_t allSlotChannels = (1u << KorvaneAudioProcessor::numSlotChannels) - 1;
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
    // waits for the apply point, which calls this again. The load lock comes
    // first, so a restore on a host thread either drops the work before it is
    // taken or comes after it has been applied, never in between.
    bool taken = false;
    std::uint32_t generation = 0;
    {
        const std::lock_guard<std::recursive_mutex> lock(loadLock);
        PendingUpdate work;
        Requests requests;
        {
            const juce::ScopedLock sl(pendingLock);
            generation = transition.getGeneration();
            // The requests are taken before the state is looked at: a reaction
            // starts its transition before it makes a request, so a request
            // taken here is one whose fade-out shows now.
            requests = takeRequests();
            if (transition.getState() == ModeTransitionController::fadeOut)
            {
                putBackRequests(requests);
            }
            else
            {
                work.state = pending.state;
                pending.state = {};
                work.files.swap(pending.files);
                work.presetFiles = pending.presetFiles;
                pending.presetFiles = false;
                pending.files.reserve(pendingCapacity);
                taken = true;
            }
        }

        if (taken)
            applyQueuedWork(work, requests);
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

void KorvaneAudioProcessor::applyQueuedWork(const PendingUpdate& work, const Requests& requests)
{
    const bool loading = loadingState.load();
    auto bit = [](int index) { return 1u << index; };
    std::uint32_t loaded = 0;

    // 2. The state tree of a preset.
    if (loading && work.state.isValid())
        applyStateTree(work.state);

    // A preset that does not name a slot channel leaves its file playing: the
    // channel gets its path back in the state, and is loaded again for the
    // preset's quality, length factor and link. Done before the named files,
    // so a named channel 1 of a linked slot keeps what the preset says.
    std::uint32_t named = 0;
    for (const auto& entry : work.files)
        if (entry.first >= 0 && entry.first < numSlotChannels)
            named |= bit(entry.first);
    if (work.presetFiles)
    {
        for (int i = 0; i < numSlotChannels; ++i)
        {
            juce::String path;
            if ((named & bit(i)) != 0 || !recordedPath(i, path))
                continue;
            if (path.isNotEmpty() && (loaded & bit(i)) == 0)
                loaded |= loadSlotFile(i, path, false, nullptr);
            else
                parameters.state.setProperty(slotPathProperty(i), path, nullptr);
        }
    }

    // 3. Files, in queue order.
    for (const auto& [index, path] : work.files)
        loaded |= loadSlotFile(index, path, true, &undoManager);

    // Link copies: channel 1 takes the file channel 0 holds now, and channel
    // 0 is loaded again so a linked impulse response fills both channels.
    for (int k = 0; k < numSlots; ++k)
    {
        if ((requests.linkCopies & bit(k)) == 0)
            continue;
        const auto path = recordedPath(2 * k);
        if ((loaded & bit(2 * k)) == 0)
            loaded |= loadSlotFile(2 * k, path, true, &undoManager);
        if ((loaded & bit(2 * k + 1)) == 0 || recordedPath(2 * k + 1) != path)
            loaded |= loadSlotFile(2 * k + 1, path, true, &undoManager);
    }

    // Reloads (quality, length factor) of what the channels hold; a channel
    // loaded above already has the new settings. A reload changes no file, so
    // it marks nothing dirty.
    for (int i = 0; i < numSlotChannels; ++i)
    {
        juce::String path;
        if ((requests.reloads & bit(i)) != 0 && (loaded & bit(i)) == 0 && recordedPath(i, path) && path.isNotEmpty())
            loaded |= loadSlotFile(i, path, false, &undoManager);
    }

    // 4. Bypasses as their parameters stand now.
    if (requests.bypassSync)
        syncBypassesToDsp();

    // 5.
    if (loading)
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

KorvaneAudioProcessor::Requests KorvaneAudioProcessor::takeRequests() noexcept
{
    Requests r;
    r.reloads = reloadRequests.exchange(0, std::memory_order_acq_rel);
    r.linkCopies = linkCopyRequests.exchange(0, std::memory_order_acq_rel);
    r.bypassSync = bypassSyncRequested.exchange(false, std::memory_order_acq_rel);
    return r;
}

void KorvaneAudioProcessor::putBackRequests(const Requests& r) noexcept
{
    reloadRequests.fetch_or(r.reloads, std::memory_order_acq_rel);
    linkCopyRequests.fetch_or(r.linkCopies, std::memory_order_acq_rel);
    if (r.bypassSync)
        bypassSyncRequested.store(true, std::memory_order_release);
}

void KorvaneAudioProcessor::dropQueuedWork() noexcept
{
    pending.state = {};
    pending.files.clear();
    pending.presetFiles = false;
    takeRequests();
    dropLinkMirrors();
}

void KorvaneAudioProcessor::dropLinkMirrors() noexcept
{
    for (auto& mirror : linkMirrors)
        mirror.store(0);
}

void KorvaneAudioProcessor::applyStateTree(const juce::ValueTree& tree)
{
    // A knob reset still on its way from an earlier load would undo the
    // knobs the tree brings, and a linked channel's mirror asked for before
    // it the tree's bypasses. A mirror that automation asks for while the
    // tree goes in is kept: it copies the value its channel holds when it is
    // applied, the tree's or a later one.
    for (auto& slot : slots)
        slot->dropPendingParameterResets();
    dropLinkMirrors();
    applyingState.store(true);
    // On a host thread too: the tree's own lock keeps the swap and its clear
    // of the undo history apart from the tree's flush of parameter values
    // through the undo manager on the message thread, and loadLock keeps them
    // apart from ours. Nothing else on a host thread touches the undo manager.
    parameters.replaceState(tree);
    applyingState.store(false);
    syncBypassesToDsp();
}

juce::UndoManager* KorvaneAudioProcessor::undoForThisThread() noexcept
{
    return juce::MessageManager::existsAndIsCurrentThread() ? &undoManager : nullptr;
}

std::vector<std::pair<int, juce::String>> KorvaneAudioProcessor::presetFiles(const juce::ValueTree& tree) const
{
    std::vector<std::pair<int, juce::String>> files;
    for (int j = 0; j < numSlotChannels; ++j)
        if (tree.hasProperty(slotPathProperty(j)))
        {
            const auto path = tree.getProperty(slotPathProperty(j)).toString();
            files.emplace_back(j, path.isNotEmpty() ? expandPortablePath(path) : path);
        }
    return files;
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
    const auto files = presetFiles(tree);

    {
        const std::lock_guard<std::recursive_mutex> lock(loadLock);
        setLoadedPresetFile(file);
        loadingState.store(true);
        applyStateTree(tree);
        // The files follow at the apply point, with what the preset does not
        // name kept as it plays (nothing, in a new instance).
        const juce::ScopedLock sl(pendingLock);
        pending.files.insert(pending.files.end(), files.begin(), files.end());
        pending.presetFiles = true;
        linkCopyRequests.store(0);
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

    owner.applyLinkMirrors();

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
    // A pick after a link copy decides what channel 1 holds.
    if (index >= 0 && index < numSlotChannels && index % 2 == 1)
        linkCopyRequests.fetch_and(~(1u << (index / 2)));
    // Inside the lock: an update that finds the file queued also finds its
    // fade-out started, and leaves the file for the apply point.
    startTransition(0.05f, 0.25f);
}

void KorvaneAudioProcessor::setPathForSlot(int index, const juce::String& path)
{
    if (index < 0 || index >= numSlotChannels)
        return;
    const std::lock_guard<std::recursive_mutex> lock(loadLock);
    loadSlotFile(index, path, true, undoForThisThread());
}

std::uint32_t KorvaneAudioProcessor::loadSlotFile(int index, const juce::String& path, bool markDirty,
                                                  juce::UndoManager* undo)
{
    if (index < 0 || index >= numSlotChannels)
        return 0;

    const bool loading = loadingState.load();
    if (markDirty && !loading)
        dirty.store(true);

    const auto trimmed = path.trim();
    const bool exists = trimmed.isNotEmpty() && juce::File::isAbsolutePath(trimmed) && juce::File(trimmed).existsAsFile();
    const juce::String toLoad = exists ? trimmed : juce::String();

    auto& slot = *slots[(size_t) (index / 2)];
    // Why the file was refused, for the slot's page; a missing file is none.
    juce::String refusal;
    // Loads into one channel; false when the channel refused the file and
    // keeps playing what it had.
    auto take = [&](int channel) {
        slot.loadFile(channel, toLoad, !loading);
        if (refusal.isEmpty())
            refusal = slot.getLoadFailure(channel);
        if (toLoad.isEmpty()
            || (slot.getContentType(channel) != NamDsp::contentNone && slot.getLoadedPath(channel) == toLoad))
            return true;
        if (!loading)
            return false;
        // A state or preset never leaves the material of the one before it
        // playing: a file it names that cannot be played is treated as a
        // missing one.
        slot.loadFile(channel, {}, false);
        return true;
    };
    auto record = [&](int i) {
        {
            const juce::SpinLock::ScopedLockType sl(slotMapLock);
            slotMap[i] = path;
        }
        parameters.state.setProperty(slotPathProperty(i), path, undo);
    };

    // The slot map records what plays: a refused pick leaves the record of
    // the file that still plays. A missing file is recorded (nothing plays),
    // so it can be found again.
    if (take(index % 2))
        record(index);
    std::uint32_t loaded = 1u << index;

    if (isSlotLinked(index))
    {
        // A missing file is remembered for both channels, so relocating it
        // later restores the pair.
        if (take(1))
            record(index + 1);
        loaded |= 1u << (index + 1);
        noteLoadFailure(index + 1, std::nullopt, false);
    }
    noteLoadFailure(index, refusal.isEmpty() ? std::nullopt : std::optional<LoadFailureNotice>({ toLoad, refusal }),
                    loading);
    return loaded;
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

bool KorvaneAudioProcessor::recordedPath(int index, juce::String& path) const
{
    const juce::SpinLock::ScopedLockType sl(slotMapLock);
    const auto it = slotMap.find(index);
    if (it == slotMap.end())
        return false;
    path = it->second;
    return true;
}

juce::String KorvaneAudioProcessor::recordedPath(int index) const
{
    juce::String path;
    recordedPath(index, path);
    return path;
}

void KorvaneAudioProcessor::queueFile(int index, const juce::String& path)
{
    auto& files = pending.files;
    files.erase(std::remove_if(files.begin(), files.end(), [index](const auto& e) { return e.first == index; }),
                files.end());
    files.emplace_back(index, path);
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

void KorvaneAudioProcessor::setParameterNotifyingHost(juce::RangedAudioParameter* parameter, float value)
{
    if (parameter != nullptr)
    {
        const float normalised = parameter->convertTo0to1(value);
        if (parameter->getValue() != normalised)
            parameter->setValueNotifyingHost(normalised);
    }
}

void KorvaneAudioProcessor::requestLinkMirror(int slot, int fromChannel) noexcept
{
    linkMirrors[(size_t) slot].store(fromChannel + 1);
    // Off the message thread posting a message could lock and allocate: the
    // latency watch's timer takes the request there.
    if (juce::MessageManager::existsAndIsCurrentThread())
        mirrorUpdate.triggerAsyncUpdate();
}

bool KorvaneAudioProcessor::isLinkMirrorPending() const noexcept
{
    return std::any_of(linkMirrors.begin(), linkMirrors.end(), [](const auto& m) { return m.load() != 0; });
}

void KorvaneAudioProcessor::applyLinkMirrors()
{
    if (!isLinkMirrorPending())
        return;
    // A restore on a host thread brings its own linked values; the message
    // thread does not wait for it, and the next tick tries again.
    const std::unique_lock<std::recursive_mutex> lock(loadLock, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    for (int k = 0; k < numSlots; ++k)
    {
        const int request = linkMirrors[(size_t) k].exchange(0);
        if (request == 0)
            continue;
        // Unlinked, or mono, since the request: each channel keeps what was
        // set on it last.
        if (!isSlotLinked(2 * k))
            continue;
        const int from = request - 1;
        const int to = 1 - from;
        auto& r = slotRefs[(size_t) k];
        mirrorTarget.store(2 * k + to);
        setParameterNotifyingHost(r.bypassParameter[(size_t) to], read(r.bypass[(size_t) from], 1.0f));
        mirrorTarget.store(-1);
    }
}

void KorvaneAudioProcessor::parameterChanged(const juce::String& id, float value)
{
    // Any thread, the host's audio thread among them: no lock, no
    // allocation. Work on files and bypasses is left as request bits for the
    // update, which reads paths and values when it applies them.
    const bool on = value > 0.5f;
    // While a restore sets every parameter from its tree, only the flags the
    // audio loop reads follow it: the tree brings its own files, bypasses and
    // linked values, which the restore applies right after.
    const bool restoring = applyingState.load();
    const bool loading = loadingState.load();

    // 1. Quality: every loaded file again, with the new width. The transition
    // starts before the request is made, so the update never takes a request
    // whose fade-out has not begun.
    if (id == "quality")
    {
        if (!restoring)
        {
            startTransition(0.05f, 0.05f);
            reloadRequests.fetch_or(allSlotChannels);
        }
        return;
    }

    // 2-6, 10.1. Flags the audio loop reads.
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
    else if (id == "channelMode")
    {
        if (getTotalNumInputChannels() > 1)
            stereo.store(static_cast<int>(value));
        else if (value == 0.0f)
            stereo.store(0);
        else
            channelModeReset.store(true);
    }

    if (restoring)
        return;

    // 11 (its transition, first). Changes that swap material fade.
    if (!loading
        && (id.contains("_latency") || id.contains("_bypass") || id.endsWith("_mode") || id.endsWith("_channelLink")
            || id.contains("_lengthFactor") || id == "channelMode"))
        startTransition(0.05f, 0.05f);

    if (id.startsWith("nam"))
    {
        for (int k = 0; k < numSlots; ++k)
        {
            auto& r = slotRefs[(size_t) k];
            // 7. A slot channel's bypass; mirrored to the other channel when linked.
            for (int c = 0; c < NamDsp::numChannels; ++c)
            {
                if (id != r.bypassId[(size_t) c])
                    continue;
                bypassSyncRequested.store(true);
                // The mirror itself is not sent back; a change the host or
                // the user makes on that channel meanwhile is.
                const bool isMirror = mirrorTarget.load() == 2 * k + c && juce::MessageManager::existsAndIsCurrentThread();
                if (isSlotLinked(2 * k) && !isMirror)
                    requestLinkMirror(k, c);
            }

            // 8. Link switched on in stereo: channel 0's file and bypass for both.
            if (id == r.channelLinkId && isSlotLinked(2 * k))
            {
                linkCopyRequests.fetch_or(1u << k);
                bypassSyncRequested.store(true);
                requestLinkMirror(k, 0);
            }

            // 9. Length factor: both channels again.
            if (id == r.lengthFactorId[0] || id == r.lengthFactorId[1])
                reloadRequests.fetch_or(3u << (2 * k));
        }
    }
    else if (id == "channelMode" && value == 1.0f && !loading)
    {
        // 10.2. Stereo: channel 1 of every linked slot takes channel 0's file and bypass.
        for (int k = 0; k < numSlots; ++k)
        {
            auto& r = slotRefs[(size_t) k];
            if (read(r.channelLink, 0.0f) <= 0.5f)
                continue;
            linkCopyRequests.fetch_or(1u << k);
            bypassSyncRequested.store(true);
            requestLinkMirror(k, 0);
        }
    }

    // 11. Tail.
    if (!loading)
        dirty.store(true);
}
