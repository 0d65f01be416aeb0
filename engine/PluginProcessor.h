#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "engine/CaptureSettings.h"
#include "engine/ModeTransitionController.h"
#include "engine/NamDsp.h"
#include "engine/NoiseGate.h"
#include "engine/ParametricEQ.h"
#include "engine/Tuner.h"
#include "state/PendingNotices.h"
#include "state/SharedSettings.h"

class LibraryDatabase;
class PresetClipboard;

class KorvaneAudioProcessor : public juce::AudioProcessor,
                              public juce::AudioProcessorValueTreeState::Listener,
                              private juce::Value::Listener,
                              private juce::AsyncUpdater
{
public:
    static constexpr int numSlots = 5;
    static constexpr int numSlotChannels = numSlots * 2;
    // Base name of the factory preset a new instance starts with.
    static constexpr const char* defaultPresetName = "Default";

    // Work queued on the message thread, applied behind one transition. The
    // parameter reactions, which may run on the host's audio thread, do not
    // queue here: they leave lock-free requests (see below).
    struct PendingUpdate
    {
        juce::ValueTree state;
        std::vector<std::pair<int, juce::String>> files;
        // The files are a preset's: a slot channel it does not name keeps its
        // file, and gets its path back in the state.
        bool presetFiles = false;
    };

    KorvaneAudioProcessor();
    ~KorvaneAudioProcessor() override;

    const juce::String getName() const override { return JucePlugin_Name; }
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // Any thread, host automation on the audio thread included: sets flags,
    // leaves requests for the next update and starts transitions, without a
    // lock or an allocation; never loads anything itself.
    void parameterChanged(const juce::String& parameterID, float newValue) override;

    //==========================================================================
    // Parameters

    // The 220 host-visible parameters in the order the host sees them.
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // The parameter tree (state type "Parameters"); every part reaches
    // parameters and the state properties through it.
    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return parameters; }
    juce::UndoManager& getUndoManager() noexcept { return undoManager; }

    // True when channel 1 of the slot follows channel 0: the index is even,
    // the slot is linked and the channel mode is Stereo.
    bool isSlotLinked(int slotChannelIndex) const noexcept;

    //==========================================================================
    // Slot files (slot-channel index = slot * 2 + channel)

    // Message thread: queues the file (empty: empty the channel) and fades out;
    // the file is loaded at the transition's apply point.
    void setModelForSlot(int slotChannelIndex, const juce::String& path);
    // Loads the file now and records what the channel holds: the file, or,
    // when it is missing, its path (nothing plays). A file that exists but is
    // refused leaves the channel and its record as they were. Any thread but
    // the audio thread.
    void setPathForSlot(int slotChannelIndex, const juce::String& path);
    // The recorded path, library prefixes expanded; empty when none.
    juce::String getPathForSlot(int slotChannelIndex) const;
    // The file the slot channel holds now; empty outside 0..9.
    juce::String getCurrentPath(int slotChannelIndex) const;

    // A file that exists but that the slot channel refused (damaged, of a
    // format it cannot read), from a pick, a reload, a preset or a host
    // state: what the slot's page tells the user.
    struct LoadFailureNotice
    {
        juce::String path;
        juce::String reason; // a few plain words
    };
    // Message thread: the refusal of the latest file handed to the slot
    // channel by a pick (the channel kept what it had), once (taking it
    // forgets it); nothing when that file loaded, was missing, or the
    // channel was emptied.
    std::optional<LoadFailureNotice> takeLoadFailure(int slotChannelIndex);
    // The refusal of a file that a project or a preset named, which left the
    // channel empty. It belongs to the instance, not to one editor: it stays
    // until a file loads into the channel or the channel is emptied (a pick
    // the channel refuses leaves it standing).
    std::optional<LoadFailureNotice> getStandingLoadFailure(int slotChannelIndex) const;
    // Empties every slot channel at once without marking the state dirty.
    void clearPreset();

    // Module order as the state holds it ("A,B,C,D,E" when none is stored).
    // Any thread but the audio thread, which reads its own validated copy.
    juce::StringArray getNamOrder();
    // Stores the module order as one undoable step "Reorder Modules". An
    // order that does not name each of A to E once is stored as the default.
    void setNamOrder(const juce::StringArray& order);
    // The order the audio loop runs: five slot indices packed three bits each.
    std::uint32_t getValidatedModuleOrder() const noexcept { return moduleOrder.load(std::memory_order_acquire); }
    // The packed order of a module-order text; the default order unless the
    // text names each of A to E exactly once.
    static std::uint32_t parseModuleOrder(const juce::String& text) noexcept;
    static int slotAt(std::uint32_t packedOrder, int position) noexcept
    {
        return static_cast<int>((packedOrder >> (3 * position)) & 7u);
    }

    //==========================================================================
    // Presets (message thread)

    juce::File getFactoryPresetsFolder() const { return factoryLibraryFolder.getChildFile("Presets"); }
    // The user library's "Presets" folder, created when missing.
    juce::File getUserPresetsFolder() const;
    // The preset last loaded or saved; none after a reset.
    juce::File getLoadedPresetFile() const;

    // Queues the preset in the file, keeping the current master levels.
    // False, with nothing changed, for a file that is not a preset of ours
    // or is newer than this version.
    bool loadPresetFromFile(const juce::File& file);
    // Writes the current state as a preset file, which becomes the loaded
    // preset with its dirty mark cleared. False when the file could not be
    // written: the loaded preset and the dirty mark then stay as they were.
    bool savePresetToFile(const juce::File& file);
    // Saves over the loaded preset, only while it is still a preset file of
    // ours; false otherwise.
    bool saveCurrentPreset();
    // Puts the current state on the clipboard as preset XML (absolute paths).
    void copyPreset();
    // Queues the preset found on the clipboard; false when it holds none.
    bool pastePreset();
    // Every parameter to its default, every slot emptied, the default module
    // order, no loaded preset.
    void resetToDefaultState();

    // Where copyPreset and pastePreset go; the system clipboard by default.
    void setClipboard(std::shared_ptr<PresetClipboard> newClipboard);

    //==========================================================================
    // Engine operations used by the asynchronous update and the state side

    void syncBypassesToDsp();
    // Reports the slots' latency to the host when it changed.
    void updateLatency();
    // The latency the slots add now: the larger of the two channel sums.
    int computeSlotLatency() const;

    // Starts a fade-out, apply, silence, fade-in sequence (seconds).
    void startTransition(float fadeSeconds, float silenceSeconds) noexcept;

    bool isDirty() const noexcept { return dirty.load(); }
    bool isLoadingState() const noexcept { return loadingState.load(); }
    // True while a linked channel's bypass is still to follow the other's
    // (the message thread applies or drops it at its next turn).
    bool isLinkMirrorPending() const noexcept;
    bool isFirstRun() const noexcept { return firstRun.load(); }
    int getStereoFlag() const noexcept { return stereo.load(); }

    //==========================================================================
    // Levels for the editor (message thread; the latest completed block)

    // Index 0 the master input meters, k = 1..5 slot k - 1's input meter.
    float getInLevel(int channel, int meterSourceIndex) const noexcept;
    float getOutLevel(int channel, int meterSourceIndex) const noexcept;
    // The gate page's input meter of a channel (0 or 1).
    float getInputLevel(int channel) const noexcept;

    NamDsp& getSlot(int index) noexcept { return *slots[(size_t) index]; }
    Tuner& getTuner() noexcept { return tuner; }
    ParametricEQ& getEqualiser() noexcept { return equaliser; }
    NoiseGate& getNoiseGate() noexcept { return gate; }
    ModeTransitionController& getTransitionController() noexcept { return transition; }
    LibraryDatabase& getLibraryDatabase() noexcept { return *libraryDatabase; }

    //==========================================================================
    // Data folders and settings

    // Computes the five data folders; creates nothing on disk.
    void initializeFolders();

    const juce::File& getManualsFolder() const noexcept { return manualsFolder; }
    const juce::File& getModelsFolder() const noexcept { return modelsFolder; }
    const juce::File& getDefaultUserLibraryFolder() const noexcept { return defaultUserLibraryFolder; }
    const juce::File& getSettingsFolder() const noexcept { return settingsFolder; }
    const juce::File& getFactoryLibraryFolder() const noexcept { return factoryLibraryFolder; }

    // The settings file that every instance in the process shares. Use it on
    // the message thread.
    SettingsFile& getSettings() noexcept;

    // What waits to be told to the user in an editor on screen; one board for
    // the process, as the settings are.
    PendingNotices& getNotices() noexcept { return *notices; }

    // Re-reads the settings file from disk (the editor does so when it
    // opens). Pending changes are written first, so nothing set by any
    // instance is reverted. When the file is read for the first time in this
    // process (the reads before failed), the library follows the user's
    // library folder and every instance re-reads its values.
    bool reloadSettingsFile();

    // Re-reads the shared values and the API key from the settings object.
    // Called through the event bus whenever an instance announces a change.
    void reloadSettingsFromProperties();

    // The stored `userLibraryPath` / `factoryLibraryPath`, empty when missing.
    juce::String getUserLibraryPathFromPropertiesFile() const;
    juce::String getFactoryLibraryPathFromPropertiesFile() const;

    // Shared values: the settings file is their persistent form. The slots
    // and panels of this instance refer to these objects.
    juce::Value& getShowAdvancedControlsValue() noexcept { return showAdvancedControls; }
    juce::Value& getLibraryBrowserVisibleValue() noexcept { return libraryBrowserVisible; }
    juce::Value& getCalibrateInputValue() noexcept { return calibrateInput; }
    juce::Value& getDbuInputValue() noexcept { return dbuInput; }
    juce::Value& getOutputModeValue() noexcept { return outputMode; }
    // What the capture hosts read of the last three, on the audio thread.
    const CaptureSettings& getCaptureSettings() const noexcept { return captureSettings; }

    // The unscrambled TONE3000 key as last read from the settings. Never log
    // it, show it, or put it into state, presets or the clipboard.
    const juce::String& getApiKey() const noexcept { return apiKey; }

    // Writes the two interface switches back to the settings file.
    void valueChanged(juce::Value& value) override;

private:
    struct Meter
    {
        juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> level {-100.0f};
        // The value after the latest block, for the editor's timers.
        std::atomic<float> published {-100.0f};
        void apply(float newLevel) noexcept;
    };

    // Follows `namOrder` on whichever thread changes the state tree.
    struct OrderListener : juce::ValueTree::Listener
    {
        explicit OrderListener(KorvaneAudioProcessor& p) : owner(p) {}
        void valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&) override;
        void valueTreeRedirected(juce::ValueTree&) override;
        KorvaneAudioProcessor& owner;
    };

    // Reports the latency again when a capture host installs or drops a model
    // on the audio thread, and frees the models it dropped. It also applies
    // the mirrors of linked channels asked for off the message thread.
    struct LatencyWatch : juce::Timer
    {
        explicit LatencyWatch(KorvaneAudioProcessor& p) : owner(p) {}
        void timerCallback() override;
        KorvaneAudioProcessor& owner;
        std::uint32_t lastChangeCount = 0;
    };

    // Applies the mirrors of linked channels asked for on the message thread,
    // once the reaction that asked has returned.
    struct MirrorUpdate : juce::AsyncUpdater
    {
        explicit MirrorUpdate(KorvaneAudioProcessor& p) : owner(p) {}
        void handleAsyncUpdate() override { owner.applyLinkMirrors(); }
        KorvaneAudioProcessor& owner;
    };

    void handleAsyncUpdate() override;

    void readLibraryBrowserVisible();
    // The library folder the settings name, the default one when they name none.
    juce::File storedUserLibraryFolder();
    // Copies the three capture settings values into what the audio thread reads.
    void storeCaptureSettings();
    void refreshModuleOrder();
    std::uint32_t totalModelChangeCount() const noexcept;
    float readParameter(const juce::String& id, float fallback) const noexcept;
    static float read(const std::atomic<float>* value, float fallback) noexcept
    {
        return value != nullptr ? value->load(std::memory_order_relaxed) : fallback;
    }
    void setParameterNotifyingHost(juce::RangedAudioParameter* parameter, float value);
    // Any thread, without a lock or an allocation: the other channel of the
    // slot is to take this channel's bypass. Applied on the message thread.
    void requestLinkMirror(int slot, int fromChannel) noexcept;
    // Message thread, outside every parameter callback.
    void applyLinkMirrors();
    juce::String expandPortablePath(const juce::String& path) const;
    juce::String normalisePath(const juce::String& path) const;
    // The slot map's path of a slot channel; false when it has no entry.
    bool recordedPath(int slotChannelIndex, juce::String& path) const;
    juce::String recordedPath(int slotChannelIndex) const;
    // Any thread but the audio thread: the outcome of the latest file handed
    // to a slot channel, for takeLoadFailure and getStandingLoadFailure. A
    // refusal is `standing` when it came from a project or a preset.
    void noteLoadFailure(int slotChannelIndex, std::optional<LoadFailureNotice> notice, bool standing);
    // With pendingLock held: queue a file for a slot channel, dropping what
    // was queued for it before (the last one decides what it holds).
    void queueFile(int slotChannelIndex, const juce::String& path);
    // With loadLock held: loads a file into a slot channel (and into channel 1
    // of a linked slot) and records what the channel holds; returns the slot
    // channels it loaded as bits. See setPathForSlot.
    std::uint32_t loadSlotFile(int slotChannelIndex, const juce::String& path, bool markDirty,
                               juce::UndoManager* undo);
    // The undo manager belongs to the message thread (its users there hold
    // loadLock, or the parameter tree's own lock); elsewhere nothing is
    // recorded for undo.
    juce::UndoManager* undoForThisThread() noexcept;
    // With loadLock held: replaces the parameter tree's state and copies the
    // bypasses into the slots. The reactions to the parameters it sets only
    // set flags: files, bypasses and linked channels come from the tree.
    void applyStateTree(const juce::ValueTree& tree);

    // What the parameter reactions ask of the next update.
    struct Requests
    {
        std::uint32_t reloads = 0;
        std::uint32_t linkCopies = 0;
        bool bypassSync = false;
        bool any() const noexcept { return reloads != 0 || linkCopies != 0 || bypassSync; }
    };
    Requests takeRequests() noexcept;
    void putBackRequests(const Requests& requests) noexcept;
    // With loadLock held: applies taken work and requests on the message thread.
    void applyQueuedWork(const PendingUpdate& work, const Requests& requests);
    // With pendingLock held: drops all queued work and requests.
    void dropQueuedWork() noexcept;
    // With loadLock held: forgets the mirrors asked for so far.
    void dropLinkMirrors() noexcept;
    void loadFirstRunPreset();
    void setLoadedPresetFile(const juce::File& file);
    // Makes a document from a preset, the clipboard or a host state fit to
    // apply: false for a root other than the parameter tree's; a parameter
    // value that is not finite keeps the parameter's current value, and a
    // module order that is not one of A to E each once becomes the default.
    bool prepareIncomingDocument(juce::XmlElement& xml) const;
    // The current state as a preset: slot paths, module order, product name
    // and version; portable paths for files, absolute ones for the clipboard.
    juce::ValueTree buildPresetTree(bool portablePaths);
    // Hands a checked preset to the next asynchronous update.
    void queuePreset(const juce::ValueTree& tree, float fadeSeconds, float silenceSeconds);
    // The preset's slot files, portable paths expanded.
    std::vector<std::pair<int, juce::String>> presetFiles(const juce::ValueTree& tree) const;
    PresetClipboard& getClipboard();
    int latencyTerm(int slot, int channel) const;

    static void measure(const juce::AudioBuffer<float>& buffer, int numChannels, std::array<Meter, 2>& meters) noexcept;

    // Shared values (see above).
    juce::Value showAdvancedControls;
    juce::Value libraryBrowserVisible;
    juce::Value calibrateInput;
    juce::Value dbuInput;
    juce::Value outputMode;
    CaptureSettings captureSettings;

    const juce::String applicationName {"korvane"};

    // Data folders, filled by initializeFolders().
    juce::File manualsFolder;
    juce::File modelsFolder;
    juce::File defaultUserLibraryFolder;
    juce::File settingsFolder;
    juce::File factoryLibraryFolder;
    // Read by the host's save on its own thread.
    juce::File loadedPresetFile;
    mutable juce::SpinLock loadedPresetLock;

    std::shared_ptr<PresetClipboard> clipboard;

    std::atomic<bool> dirty {false};
    std::atomic<bool> loadingState {false};
    std::atomic<bool> firstRun {true};
    std::atomic<bool> eqRebuild {true};
    std::atomic<bool> channelModeReset {false};
    std::atomic<int> stereo {0};

    int eventBusSubscriptionId = -1;

    // Outlives the settings and the library database, which tell it things.
    juce::SharedResourcePointer<PendingNotices> notices;

    // The process's one settings object, shared with every other instance.
    std::unique_ptr<juce::SharedResourcePointer<SharedSettings>> settings;

    // Shared by every instance; destroyed (and saved) with the last one.
    std::shared_ptr<LibraryDatabase> libraryDatabase;

    // Declared before the tree that keeps a pointer to it.
    juce::UndoManager undoManager {30000, 30};
    juce::AudioProcessorValueTreeState parameters;

    // Slot-channel index to the path of what the channel holds (or, for a
    // missing file, of what it should hold). Guarded by slotMapLock, which is
    // only ever held to copy or set an entry.
    std::map<int, juce::String> slotMap;
    mutable juce::SpinLock slotMapLock;

    // Refusals of picks not yet shown, and those of a project or preset that
    // stand, per slot channel. Written where files are loaded (the message
    // thread, or a host thread restoring a state), read by the editor; the
    // lock is only held to copy or set an entry.
    std::array<std::optional<LoadFailureNotice>, numSlotChannels> loadFailures;
    std::array<std::optional<LoadFailureNotice>, numSlotChannels> standingLoadFailures;
    mutable std::mutex loadFailureLock;

    // Loading the slots' files, restoring a state, applying queued work and
    // the module order may run on the message thread and a host thread at
    // once. Taken before pendingLock, never by the audio thread.
    mutable std::recursive_mutex loadLock;

    // Background work of all twenty convolution engines; outlives the slots.
    juce::dsp::ConvolutionMessageQueue convolutionQueue;
    std::vector<std::unique_ptr<NamDsp>> slots;
    Tuner tuner;
    ParametricEQ equaliser;
    NoiseGate gate;
    ModeTransitionController transition;

    std::array<Meter, 2> gateInputMeters;
    std::array<Meter, 2> masterInputMeters;
    juce::dsp::Gain<float> masterInputGain;
    std::array<Meter, 2> masterOutputMeters;
    juce::dsp::Gain<float> masterOutputGain;

    juce::String apiKey;

    // Work queued on the message thread (and dropped by a restore on a host
    // thread); never taken by the audio thread.
    PendingUpdate pending;
    juce::CriticalSection pendingLock;

    // Requests of the parameter reactions, lock-free for the audio thread:
    // slot channels to load again (quality, length factor), slots whose
    // channel 1 takes channel 0's file (link, stereo), and a copy of the
    // bypass parameters into the slots. The update turns them into loads when
    // it applies them, from the files the channels hold then.
    std::atomic<std::uint32_t> reloadRequests {0};
    std::atomic<std::uint32_t> linkCopyRequests {0};
    std::atomic<bool> bypassSyncRequested {false};
    // Set while a restore replaces the parameter tree's state.
    std::atomic<bool> applyingState {false};

    // Mirrors of a linked channel's bypass. A parameter set from inside
    // another's listener callback is set under both parameters' listener
    // locks, so two threads changing the two channels at once would take them
    // in opposite orders and deadlock: the reaction only leaves a request, and
    // the message thread sets the other channel once the callback has
    // returned. Per slot: 0 none, else 1 + the channel whose value the other
    // takes. A later request replaces an earlier one, so when both channels
    // change at once, both end with the value of the change made last.
    std::array<std::atomic<int>, numSlots> linkMirrors {};
    // The slot channel a mirror is being set on (message thread; -1 none),
    // so its own reaction does not send it back.
    std::atomic<int> mirrorTarget {-1};
    MirrorUpdate mirrorUpdate {*this};

    std::atomic<double> transitionSampleRate {48000.0};
    std::atomic<std::uint32_t> moduleOrder;
    OrderListener orderListener {*this};
    LatencyWatch latencyWatch {*this};

    // Raw parameter values read by the audio loop.
    std::atomic<float>* masterInputLevel = nullptr;
    std::atomic<float>* masterOutputLevel = nullptr;
    std::atomic<float>* eqBypassParameter = nullptr;
    struct EqBandParameters
    {
        std::atomic<float>* freq = nullptr;
        std::atomic<float>* gain = nullptr;
        std::atomic<float>* q = nullptr;
        std::atomic<float>* bypass = nullptr;
        std::atomic<float>* type = nullptr;
    };
    std::array<EqBandParameters, ParametricEQ::numBands> eqBandParameters;
    // Identifiers and raw values of each slot's controls, made once, so the
    // reactions on a host's audio thread compare and read without allocating.
    struct SlotRefs
    {
        juce::String channelLinkId;
        std::array<juce::String, 2> bypassId, lengthFactorId;
        std::atomic<float>* channelLink = nullptr;
        std::atomic<float>* mode = nullptr;
        std::atomic<float>* monoMode = nullptr;
        std::array<std::atomic<float>*, 2> bypass {};
        std::array<std::atomic<float>*, 2> latency {};
        std::array<juce::RangedAudioParameter*, 2> bypassParameter {};
    };
    std::array<SlotRefs, numSlots> slotRefs;
    std::atomic<float>* channelModeParameter = nullptr;

    JUCE_DECLARE_WEAK_REFERENCEABLE(KorvaneAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KorvaneAudioProcessor)
};
