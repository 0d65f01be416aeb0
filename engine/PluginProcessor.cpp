/*
 * Runs the plug-in's signal chain and owns the state around it: the parameter tree, noise gate,
 * capture slots, global equaliser, tuner, master gains and meters that the editor polls.
 * processBlock runs the tuner, input gain and meters, gate, slots in the packed module order,
 * equaliser with its capture, output gain and meters, mono copy, and finally the transition fades.
 * Values read from the shared settings file feed juce::Value members, whose listener copies
 * capture options into atomics shared with the slots and saves two UI flags. Load failures for
 * each slot channel are kept under a mutex so the editor can read standing notices or take
 * one-shot ones.
 */
#include "engine/PluginProcessor.h"

#include <cmath>

#include "state/GlobalEventBus.h"
#include "state/LibraryDatabase.h"
#include "state/PathManager.h"
#include "state/PluginParameters.h"
#include "state/PresetManager.h"
#include "state/SecurityUtils.h"
#include "state/SharedSettings.h"
#include "ui/look/Theme.h"
#include "ui/shell/PluginEditor.h"

namespace
{
float levelInDb(float peak) noexcept
{
    // Zero, negative or NaN peaks, and anything at or under -100 dB, report -100, the meters'
    // floor.
    if (peak > 0.0f)
    {
        const float db = 20.0f * std::log10(peak);
        if (db > -100.0f)
            return db;
    }
    return -100.0f;
}

void processGain(juce::dsp::Gain<float>& gain, juce::AudioBuffer<float>& buffer) noexcept
{
    juce::dsp::AudioBlock<float> block(buffer);
    gain.process(juce::dsp::ProcessContextReplacing<float>(block));
}
} // namespace

KorvaneAudioProcessor::KorvaneAudioProcessor()
    : AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, &undoManager, "Parameters", createParameterLayout()),
      gate(parameters),
      moduleOrder(parseModuleOrder({}))
{
    initializeFolders();

    // Each slot gets its own parameter prefix ("nam0_", "nam1_", ...), and all of them share the
    // capture settings and the convolution queue.
    for (int k = 0; k < numSlots; ++k)
        slots.push_back(std::make_unique<NamDsp>(parameters, "nam" + juce::String(k) + "_", captureSettings,
                                                 &convolutionQueue));

    // Every parameter that has an id reports to this processor; the destructor removes the same
    // set.
    for (auto* parameter : getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(parameter))
            parameters.addParameterListener(withId->paramID, this);

    for (int k = 0; k < numSlots; ++k)
    {
        // Ids and raw pointers are looked up once here; a pointer is null when the tree has no
        // such parameter.
        auto& r = slotRefs[(size_t) k];
        r.channelLinkId = PluginParameters::slotId(k, "_channelLink");
        r.channelLink = parameters.getRawParameterValue(r.channelLinkId);
        r.mode = parameters.getRawParameterValue(PluginParameters::slotId(k, "_mode"));
        r.monoMode = parameters.getRawParameterValue(PluginParameters::slotId(k, "_monoMode"));
        for (int c = 0; c < NamDsp::numChannels; ++c)
        {
            r.bypassId[(size_t) c] = PluginParameters::slotChannelId(k, "_bypass", c);
            r.lengthFactorId[(size_t) c] = PluginParameters::slotChannelId(k, "_lengthFactor", c);
            r.bypass[(size_t) c] = parameters.getRawParameterValue(r.bypassId[(size_t) c]);
            r.bypassParameter[(size_t) c] = parameters.getParameter(r.bypassId[(size_t) c]);
            r.latency[(size_t) c] = parameters.getRawParameterValue(PluginParameters::slotChannelId(k, "_latency", c));
        }
    }
    channelModeParameter = parameters.getRawParameterValue("channelMode");
    masterInputLevel = parameters.getRawParameterValue("masterInputLevel");
    masterOutputLevel = parameters.getRawParameterValue("masterOutputLevel");
    eqBypassParameter = parameters.getRawParameterValue("eq_bypass");
    for (int b = 0; b < ParametricEQ::numBands; ++b)
    {
        auto& e = eqBandParameters[(size_t) b];
        e.freq = parameters.getRawParameterValue(PluginParameters::eqBandId(b, "_freq"));
        e.gain = parameters.getRawParameterValue(PluginParameters::eqBandId(b, "_gain"));
        e.q = parameters.getRawParameterValue(PluginParameters::eqBandId(b, "_q"));
        e.bypass = parameters.getRawParameterValue(PluginParameters::eqBandId(b, "_bypass"));
        e.type = parameters.getRawParameterValue(PluginParameters::eqBandId(b, "_type"));
    }

    // Settings. The folder is made owner-only at every start: the scrambled
    // API key in it is not encrypted.
    PathManager::prepareSettingsFolder(settingsFolder);
    // Opening the shared object writes the first-run values when the process
    // finds no settings file.
    settings = std::make_unique<juce::SharedResourcePointer<SharedSettings>>();

    // storeCaptureSettings runs before any listener is attached, so captureSettings already holds
    // the stored capture options when the slots first play.
    auto& props = getSettings();
    showAdvancedControls = props.getBoolValue("showAdvancedControls", false);
    showAdvancedControls.addListener(this);
    libraryBrowserVisible = props.getBoolValue("libraryBrowserVisible", false);
    libraryBrowserVisible.addListener(this);
    calibrateInput = props.getBoolValue("calibrateInput", true);
    dbuInput = props.getDoubleValue("dbuInput", 12.0);
    outputMode = props.getIntValue("outputMode", 2);
    storeCaptureSettings();
    // Whoever else sets them (the preferences page), the audio thread follows.
    for (auto* value : {&calibrateInput, &dbuInput, &outputMode})
        value->addListener(this);

    // Every publish on the bus re-reads the file's values into the members, including the publish
    // this instance makes from reloadSettingsFile.
    eventBusSubscriptionId = GlobalEventBus::getInstance().subscribe([this] { reloadSettingsFromProperties(); });

    clearPreset();
    // A new instance has nothing to undo.
    undoManager.clearUndoHistory();

    // Work queued by a transition is applied through this processor's async update.
    transition.applyCallback = [this] { triggerAsyncUpdate(); };

    // No "Downloads" folder is made in the factory library: nothing uses it,
    // and the factory library is left as it was installed.

    // The first instance loads the database files and starts the scan; the
    // others share it. Settings that could not be read name no library: the
    // default one is scanned, but the user's database file waits for the
    // real one. Settings that name none (the file was damaged and set aside)
    // leave the default in its place, whose scans keep the user's records.
    libraryDatabase = LibraryDatabase::getShared(factoryLibraryFolder, storedUserLibraryFolder(),
                                                 settingsFolder.getChildFile("FactoryLibraryDatabase.xml"),
                                                 settingsFolder.getChildFile("UserLibraryDatabase.xml"),
                                                 props.hasBeenRead(), props.containsKey("userLibraryPath"));

    // The module order is read now, and again on every namOrder change or state replacement
    // afterwards.
    parameters.state.addListener(&orderListener);
    refreshModuleOrder();
    latencyWatch.startTimer(ModeTransitionController::timerPeriodMs);

    // The first async update runs once the constructor has returned to the message loop.
    triggerAsyncUpdate();
}

KorvaneAudioProcessor::~KorvaneAudioProcessor()
{
    ThemeUserScope::clearTypefaceCacheIfUnused();
    // Pending callbacks and the timer are stopped first, so none of them runs while members are
    // being torn down.
    cancelPendingUpdate();
    mirrorUpdate.cancelPendingUpdate();
    latencyWatch.stopTimer();
    transition.applyCallback = nullptr;
    transition.resetToIdle(0, 0);

    parameters.state.removeListener(&orderListener);
    for (auto* parameter : getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(parameter))
            parameters.removeParameterListener(withId->paramID, this);

    {
        // The channels are cleared while holding loadLock, the same lock getNamOrder and
        // setNamOrder take.
        const std::lock_guard<std::recursive_mutex> lock(loadLock);
        for (auto& slot : slots)
            for (int c = 0; c < NamDsp::numChannels; ++c)
                slot->clearChannel(c);
    }

    // -1 means no subscription was ever made.
    if (eventBusSubscriptionId != -1)
        GlobalEventBus::getInstance().unsubscribe(eventBusSubscriptionId);

    for (auto* value : {&showAdvancedControls, &libraryBrowserVisible, &calibrateInput, &dbuInput, &outputMode})
        value->removeListener(this);

    // The slots go before the parameter tree they read.
    slots.clear();

    // Releases this instance's hold on the shared settings; the last instance
    // to go writes pending changes.
    settings.reset();
}

//==============================================================================
void KorvaneAudioProcessor::initializeFolders()
{
    manualsFolder = PathManager::getManualsFolder();
    modelsFolder = PathManager::getModelsFolder();
    defaultUserLibraryFolder = PathManager::getDefaultUserLibraryFolder();
    settingsFolder = PathManager::getSettingsFolder();
    factoryLibraryFolder = PathManager::getFactoryLibraryFolder();
}

SettingsFile& KorvaneAudioProcessor::getSettings() noexcept
{
    return (*settings)->getFile();
}

bool KorvaneAudioProcessor::reloadSettingsFile()
{
    auto& props = getSettings();
    const bool readBefore = props.hasBeenRead();
    const bool read = (*settings)->reload();
    // Only the first successful read after running on defaults switches the library database to
    // the stored user folder and notifies every subscriber through the bus.
    if (!readBefore && props.hasBeenRead())
    {
        // Until now the defaults stood in for the user's values.
        libraryDatabase->useUserLibraryFolder(storedUserLibraryFolder(), props.containsKey("userLibraryPath"));
        GlobalEventBus::getInstance().publish();
    }
    return read;
}

juce::File KorvaneAudioProcessor::storedUserLibraryFolder()
{
    // The default user folder stands in when the file has no userLibraryPath key.
    return juce::File(getSettings().getValue("userLibraryPath", getDefaultUserLibraryFolder().getFullPathName()));
}

void KorvaneAudioProcessor::reloadSettingsFromProperties()
{
    auto& props = getSettings();
    calibrateInput = props.getBoolValue("calibrateInput", true);
    dbuInput = props.getDoubleValue("dbuInput", 12.0);
    outputMode = props.getIntValue("outputMode", 2);
    storeCaptureSettings();
    apiKey = SecurityUtils::deobfuscate(props.getValue("t3k_apiKey", {}));
    showAdvancedControls = props.getBoolValue("showAdvancedControls", false);
    libraryBrowserVisible = props.getBoolValue("libraryBrowserVisible", false);
}

juce::String KorvaneAudioProcessor::getUserLibraryPathFromPropertiesFile() const
{
    // Gives an empty string when the key is absent; unlike storedUserLibraryFolder, it supplies no
    // default.
    return (*settings)->getFile().getValue("userLibraryPath", {});
}

juce::String KorvaneAudioProcessor::getFactoryLibraryPathFromPropertiesFile() const
{
    return (*settings)->getFile().getValue("factoryLibraryPath", {});
}

void KorvaneAudioProcessor::storeCaptureSettings()
{
    // Copies the Values into captureSettings' atomic fields, which every slot was given by
    // reference.
    captureSettings.calibrateInput.store(static_cast<bool>(calibrateInput.getValue()));
    captureSettings.dbuInput.store(static_cast<double>(dbuInput.getValue()));
    captureSettings.outputMode.store(static_cast<int>(outputMode.getValue()));
}

void KorvaneAudioProcessor::valueChanged(juce::Value& value)
{
    // JUCE hands listeners a copy of the Value, so compare the shared source.
    if (value.refersToSameSourceAs(calibrateInput) || value.refersToSameSourceAs(dbuInput)
        || value.refersToSameSourceAs(outputMode))
    {
        // Capture options are not written to the file from here; only the two UI flags below are
        // saved.
        storeCaptureSettings();
        return;
    }

    const char* key = nullptr;
    if (value.refersToSameSourceAs(showAdvancedControls))
        key = "showAdvancedControls";
    else if (value.refersToSameSourceAs(libraryBrowserVisible))
        key = "libraryBrowserVisible";
    else
        return;

    auto& props = getSettings();
    // saveIfNeeded writes the file right away when the value changed.
    props.setValue(key, static_cast<bool>(value.getValue()));
    props.saveIfNeeded();
}

void KorvaneAudioProcessor::readLibraryBrowserVisible()
{
    libraryBrowserVisible = getSettings().getBoolValue("libraryBrowserVisible", false);
}

//==============================================================================
void KorvaneAudioProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    // NaN, infinite, zero or negative rates fall back to 48 kHz, and a block size below 1 becomes
    // 1.
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate))
        sampleRate = 48000.0;
    samplesPerBlock = std::max(1, samplesPerBlock);

    transitionSampleRate.store(sampleRate);
    // The fade lengths are 0.05 s and 0.25 s, which is 2400 and 12000 samples at 48 kHz.
    transition.resetToIdle(static_cast<int>(0.05f * sampleRate), static_cast<int>(0.25 * sampleRate));

    equaliser.sampleRate = sampleRate;
    for (auto& list : equaliser.bands)
        for (auto& band : list)
        {
            // Each band's filter state is cleared and its coefficients are recomputed for the new
            // rate; each band takes them at its next process call.
            band.filter.reset();
            band.update(sampleRate);
        }
    if (eqBypassParameter != nullptr)
        equaliser.bypassed.store(eqBypassParameter->load() > 0.5f);

    // The gate-input meters fall over 0.2 s, which is 9600 samples at 48 kHz.
    const int glide = static_cast<int>(std::floor(0.2f * sampleRate));
    for (auto& m : gateInputMeters)
    {
        m.level.reset(glide);
        m.level.setCurrentAndTargetValue(-100.0f);
        m.published.store(-100.0f);
    }

    const juce::dsp::ProcessSpec spec {sampleRate, (juce::uint32) samplesPerBlock,
                                       (juce::uint32) std::max(1, getTotalNumOutputChannels())};
    for (auto* g : {&masterInputGain, &masterOutputGain})
    {
        g->setRampDurationSeconds(0.05);
        g->prepare(spec);
    }
    // Start at the levels in force rather than ramping up from silence.
    masterInputGain.setGainLinear(decibelsToGain(masterInputLevel != nullptr ? masterInputLevel->load() : 0.0f));
    masterOutputGain.setGainLinear(decibelsToGain(masterOutputLevel != nullptr ? masterOutputLevel->load() : 0.0f));
    // reset jumps the ramp straight to the gains set just above.
    masterInputGain.reset();
    masterOutputGain.reset();

    tuner.reset(sampleRate);
    gate.prepare(sampleRate);

    for (auto& slot : slots)
        slot->prepare(spec);

    // A channelMode value above 0.5 selects stereo; a missing parameter leaves stereo as it was.
    if (auto* mode = parameters.getRawParameterValue("channelMode"))
        stereo.store(mode->load() > 0.5f ? 1 : 0);

    // The shared value belongs to the message thread; a host that prepares
    // on another thread gets the read posted there.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        readLibraryBrowserVisible();
    }
    else
    {
        // A weak reference makes a callback that arrives after this processor is gone do nothing.
        juce::WeakReference<KorvaneAudioProcessor> weakThis(this);
        juce::MessageManager::callAsync([weakThis] {
            if (auto* p = weakThis.get())
                p->readLibraryBrowserVisible();
        });
    }

    triggerAsyncUpdate();
}

void KorvaneAudioProcessor::releaseResources() {}

bool KorvaneAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto& out = layouts.getMainOutputChannelSet();
    // Only mono-to-mono and stereo-to-stereo are accepted; mismatched input and output widths are
    // refused.
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == out;
}

juce::AudioProcessorEditor* KorvaneAudioProcessor::createEditor()
{
    // The host takes ownership of the returned editor.
    return new KorvaneAudioProcessorEditor(*this, parameters);
}

//==============================================================================
void KorvaneAudioProcessor::Meter::apply(float newLevel) noexcept
{
    // A rise shows at once; a fall glides toward the new level over the ramp length given to
    // reset.
    if (level.getCurrentValue() > newLevel)
        level.setTargetValue(newLevel);
    else
        level.setCurrentAndTargetValue(newLevel);
}

void KorvaneAudioProcessor::measure(const juce::AudioBuffer<float>& buffer, int numChannels,
                                    std::array<Meter, 2>& meters) noexcept
{
    const int n = buffer.getNumSamples();
    // Only the first two channels are measured; a meter past numChannels keeps its last target and
    // goes on gliding.
    for (int ch = 0; ch < std::min(numChannels, 2); ++ch)
    {
        const auto range = buffer.findMinMax(ch, 0, n);
        // The block peak is the larger magnitude of the two extremes. A range of -0.5 to 0.25
        // gives 0.5, about -6 dB.
        const float peak = std::max(std::abs(range.getStart()), std::abs(range.getEnd()));
        meters[(size_t) ch].apply(levelInDb(peak));
    }
    // A fall glides over this very block, not from the next one on.
    for (auto& m : meters)
    {
        // Advancing by the block length before publishing lets a fall glide across this block.
        m.level.skip(n);
        m.published.store(m.level.getCurrentValue(), std::memory_order_relaxed);
    }
}

void KorvaneAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int c = buffer.getNumChannels();
    if (n <= 0 || c <= 0)
        return;

    // 1. Tuner; while it listens with its mute on, nothing else runs.
    if (!tuner.bypassed.load(std::memory_order_relaxed))
    {
        tuner.feed(buffer.getReadPointer(0), n);
        // With the tuner muted, the buffer is cleared and the block ends before the meters, gate,
        // slots and transition fades run.
        if (tuner.muted.load(std::memory_order_relaxed))
        {
            buffer.clear();
            return;
        }
    }

    // 2-4. Master input level and the input meters.
    masterInputGain.setGainLinear(decibelsToGain(masterInputLevel != nullptr ? masterInputLevel->load() : 0.0f));
    processGain(masterInputGain, buffer);
    measure(buffer, c, masterInputMeters);
    // The gate-input meters count only the channels the host feeds as input.
    measure(buffer, std::min(c, getTotalNumInputChannels()), gateInputMeters);

    // 5. Noise gate.
    gate.process(buffer);

    // 6. Slots in the module order.
    const auto order = moduleOrder.load(std::memory_order_acquire);
    const double rate = transitionSampleRate.load(std::memory_order_relaxed);
    for (int position = 0; position < numSlots; ++position)
    {
        const int index = slotAt(order, position);
        // A position whose slot index falls outside the slot range is skipped.
        if (index >= 0 && index < numSlots)
            slots[(size_t) index]->process(buffer, rate);
    }

    // 7. Equaliser rebuild from the parameters.
    if (eqRebuild.exchange(false))
    {
        for (int b = 0; b < ParametricEQ::numBands; ++b)
        {
            const auto& e = eqBandParameters[(size_t) b];
            // A missing type parameter, or an index outside the seven types, gives a peak band.
            const int typeIndex = e.type != nullptr ? static_cast<int>(e.type->load()) : 6;
            // Both channel lists receive the same settings.
            for (auto& list : equaliser.bands)
            {
                auto& band = list[(size_t) b];
                band.frequency = e.freq != nullptr ? e.freq->load() : 100.0f;
                band.gain = e.gain != nullptr ? e.gain->load() : 0.0f;
                band.q = e.q != nullptr ? e.q->load() : 1.0f;
                band.bypassed = e.bypass != nullptr && e.bypass->load() > 0.5f;
                band.type = typeIndex >= 0 && typeIndex < EQBand::numTypes ? static_cast<EQBand::Type>(typeIndex)
                                                                            : EQBand::peak;
                band.update(equaliser.sampleRate);
            }
        }
    }

    // 8-9. Equaliser and the analyser's capture.
    if (!equaliser.bypassed.load(std::memory_order_relaxed))
    {
        // Only the first two channels are equalised, the capture takes channel 0 after the bands,
        // and neither step runs while the equaliser is bypassed.
        for (int ch = 0; ch < std::min(c, 2); ++ch)
            for (auto& band : equaliser.bands[(size_t) ch])
                band.process(buffer.getWritePointer(ch), n);
        equaliser.capture(buffer.getReadPointer(0), n);
    }

    // 10-11. Master output level and meters.
    masterOutputGain.setGainLinear(decibelsToGain(masterOutputLevel != nullptr ? masterOutputLevel->load() : 0.0f));
    processGain(masterOutputGain, buffer);
    // The output meters are taken before the mono copy, so the second meter shows channel 1 as
    // processed.
    measure(buffer, c, masterOutputMeters);

    // 12. Mono copy.
    if (stereo.load(std::memory_order_relaxed) == 0 && getTotalNumInputChannels() == 2 && c >= 2)
        buffer.copyFrom(1, 0, buffer, 0, 0, n);

    // 13. Transition fades. The timer sees the end of a fade-out and applies
    // the queued work; posting from here would lock and allocate.
    transition.process(buffer.getArrayOfWritePointers(), c, n);
}

//==============================================================================
float KorvaneAudioProcessor::getInLevel(int channel, int index) const noexcept
{
    // Index 0 is the master meter, and indices 1 to numSlots map to slot index - 1. A bad index
    // returns 0, while a bad channel returns -100.
    if (index < 0 || index > numSlots)
        return 0.0f;
    if (channel < 0 || channel > 1)
        return -100.0f;
    if (index == 0)
        return masterInputMeters[(size_t) channel].published.load(std::memory_order_relaxed);
    return slots[(size_t) (index - 1)]->getInputLevel(channel);
}

float KorvaneAudioProcessor::getOutLevel(int channel, int index) const noexcept
{
    if (index < 0 || index > numSlots)
        return 0.0f;
    if (channel < 0 || channel > 1)
        return -100.0f;
    if (index == 0)
        return masterOutputMeters[(size_t) channel].published.load(std::memory_order_relaxed);
    return slots[(size_t) (index - 1)]->getOutputLevel(channel);
}

float KorvaneAudioProcessor::getInputLevel(int channel) const noexcept
{
    // Callers pass 0 or 1; anything else reads as silence rather than past the end.
    if (channel < 0 || channel > 1)
        return -100.0f;
    return gateInputMeters[(size_t) channel].published.load(std::memory_order_relaxed);
}

//==============================================================================
std::uint32_t KorvaneAudioProcessor::parseModuleOrder(const juce::String& text) noexcept
{
    // The default holds five 3-bit fields, with position p at bits 3p, holding A to E as 0 to 4: 0
    // + 8 + 128 + 1536 + 16384 = 18056.
    constexpr std::uint32_t defaultOrder = 0u | (1u << 3) | (2u << 6) | (3u << 9) | (4u << 12);
    std::uint32_t packed = 0;
    int count = 0;
    unsigned seen = 0;
    // For example, "B, A, C, D, E" gives the fields 1, 0, 2, 3, 4, which pack to 1 + 128 + 1536 +
    // 16384 = 18049.
    for (auto token : juce::StringArray::fromTokens(text, ",", {}))
    {
        token = token.trim();
        // The whole default is returned for a token longer than one character, a token past
        // numSlots, a letter out of range (lowercase included) or a repeat. A short list,
        // including empty text, gets the default too.
        if (token.length() != 1 || count >= numSlots)
            return defaultOrder;
        const int index = token[0] - 'A';
        if (index < 0 || index >= numSlots || (seen & (1u << index)) != 0)
            return defaultOrder;
        seen |= 1u << index;
        packed |= static_cast<std::uint32_t>(index) << (3 * count++);
    }
    return count == numSlots ? packed : defaultOrder;
}

void KorvaneAudioProcessor::refreshModuleOrder()
{
    moduleOrder.store(parseModuleOrder(parameters.state.getProperty("namOrder").toString()),
                      std::memory_order_release);
}

void KorvaneAudioProcessor::OrderListener::valueTreePropertyChanged(juce::ValueTree& tree,
                                                                    const juce::Identifier& property)
{
    // Only the root state's namOrder property triggers a refresh; changes in child trees are
    // ignored.
    if (tree == owner.parameters.state && property == juce::Identifier("namOrder"))
        owner.refreshModuleOrder();
}

void KorvaneAudioProcessor::OrderListener::valueTreeRedirected(juce::ValueTree&)
{
    // A replaced state may carry a different order, so it is re-read.
    owner.refreshModuleOrder();
}

juce::StringArray KorvaneAudioProcessor::getNamOrder()
{
    // The host may save or restore on its own thread meanwhile.
    const std::lock_guard<std::recursive_mutex> lock(loadLock);
    // An empty property is filled with the default and stored without undo, so later reads find
    // it.
    if (parameters.state.getProperty("namOrder").toString().isEmpty())
        parameters.state.setProperty("namOrder", "A,B,C,D,E", nullptr);
    return juce::StringArray::fromTokens(parameters.state.getProperty("namOrder").toString(), ",", {});
}

void KorvaneAudioProcessor::setNamOrder(const juce::StringArray& order)
{
    const std::lock_guard<std::recursive_mutex> lock(loadLock);
    // When no undo manager is returned, no transaction starts and the change cannot be undone.
    auto* undo = undoForThisThread();
    if (undo != nullptr)
        undo->beginNewTransaction("Reorder Modules");
    // The joined list is passed through PresetManager::validModuleOrder before it is stored.
    parameters.state.setProperty("namOrder", PresetManager::validModuleOrder(order.joinIntoString(",")), undo);
    // An order set while a state is loading does not mark the state dirty.
    if (!loadingState.load())
        dirty.store(true);
    // The host is told that latency, parameter info and the program may all have changed.
    updateHostDisplay(juce::AudioProcessorListener::ChangeDetails {}
                          .withLatencyChanged(true)
                          .withParameterInfoChanged(true)
                          .withProgramChanged(true));
}

//==============================================================================
void KorvaneAudioProcessor::noteLoadFailure(int index, std::optional<LoadFailureNotice> notice, bool standing)
{
    // The index counts slot channels, and an out-of-range index is ignored.
    if (index < 0 || index >= numSlotChannels)
        return;
    const std::lock_guard<std::mutex> lock(loadFailureLock);
    // A standing notice replaces the channel's standing entry (an empty one clears it) and drops
    // any pending one-shot notice.
    if (standing)
    {
        standingLoadFailures[(size_t) index] = std::move(notice);
        loadFailures[(size_t) index].reset();
        return;
    }
    // A refused pick leaves the channel, and what stands for it, as it was.
    if (! notice.has_value())
        standingLoadFailures[(size_t) index].reset();
    // An empty one-shot notice clears the standing entry as well, while a refusal notice leaves
    // the standing entry in place.
    loadFailures[(size_t) index] = std::move(notice);
}

std::optional<KorvaneAudioProcessor::LoadFailureNotice> KorvaneAudioProcessor::getStandingLoadFailure(int index) const
{
    if (index < 0 || index >= numSlotChannels)
        return std::nullopt;
    const std::lock_guard<std::mutex> lock(loadFailureLock);
    return standingLoadFailures[(size_t) index];
}

std::optional<KorvaneAudioProcessor::LoadFailureNotice> KorvaneAudioProcessor::takeLoadFailure(int index)
{
    if (index < 0 || index >= numSlotChannels)
        return std::nullopt;
    const std::lock_guard<std::mutex> lock(loadFailureLock);
    // Taking the notice empties it, so each one-shot notice is delivered only once.
    return std::exchange(loadFailures[(size_t) index], std::nullopt);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // JUCE's plug-in entry point; the host owns and later deletes the returned processor.
    return new KorvaneAudioProcessor();
}
