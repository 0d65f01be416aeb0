#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class SharedSettings;

class KorvaneAudioProcessor : public juce::AudioProcessor,
                              public juce::Value::Listener
{
public:
    KorvaneAudioProcessor();
    ~KorvaneAudioProcessor() override;

    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return JucePlugin_Name; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    //==========================================================================
    // Parameters

    // The 220 host-visible parameters in the order the host sees them.
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // The parameter tree (state type "Parameters"); every part reaches
    // parameters and the state properties through it.
    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return parameters; }
    juce::UndoManager& getUndoManager() noexcept { return undoManager; }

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
    juce::PropertiesFile& getSettings() noexcept;

    // Re-reads the settings file from disk (the editor does so when it
    // opens). Pending changes are written first, so nothing set by any
    // instance is reverted.
    bool reloadSettingsFile();

    // Re-reads the shared values and the API key from the settings object.
    // Called through the event bus whenever an instance announces a change.
    void reloadSettingsFromProperties();

    // The stored `userLibraryPath` / `factoryLibraryPath`, empty when missing.
    juce::String getUserLibraryPathFromPropertiesFile() const;
    juce::String getFactoryLibraryPathFromPropertiesFile() const;

    // Writes the two interface switches back to the settings file.
    void valueChanged(juce::Value& value) override;

    // Shared values: the settings file is their persistent form. The slots
    // and panels of this instance refer to these objects.
    juce::Value& getShowAdvancedControlsValue() noexcept { return showAdvancedControls; }
    juce::Value& getLibraryBrowserVisibleValue() noexcept { return libraryBrowserVisible; }
    juce::Value& getCalibrateInputValue() noexcept { return calibrateInput; }
    juce::Value& getDbuInputValue() noexcept { return dbuInput; }
    juce::Value& getOutputModeValue() noexcept { return outputMode; }

    // The unscrambled TONE3000 key as last read from the settings. Never log
    // it, show it, or put it into state, presets or the clipboard.
    const juce::String& getApiKey() const noexcept { return apiKey; }

private:
    void readLibraryBrowserVisible();

    // Shared values (see above).
    juce::Value showAdvancedControls;
    juce::Value libraryBrowserVisible;
    juce::Value calibrateInput;
    juce::Value dbuInput;
    juce::Value outputMode;

    // Data folders, filled by initializeFolders().
    juce::File manualsFolder;
    juce::File modelsFolder;
    juce::File defaultUserLibraryFolder;
    juce::File settingsFolder;
    juce::File factoryLibraryFolder;

    int eventBusSubscriptionId = -1;

    // The process's one settings object, shared with every other instance.
    std::unique_ptr<juce::SharedResourcePointer<SharedSettings>> settings;

    // Declared before the tree that keeps a pointer to it.
    juce::UndoManager undoManager { 30000, 30 };
    juce::AudioProcessorValueTreeState parameters;

    juce::String apiKey;

    JUCE_DECLARE_WEAK_REFERENCEABLE(KorvaneAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KorvaneAudioProcessor)
};
