#include "engine/PluginProcessor.h"

#include "state/GlobalEventBus.h"
#include "state/PathManager.h"
#include "state/SecurityUtils.h"
#include "state/SharedSettings.h"

KorvaneAudioProcessor::KorvaneAudioProcessor()
    : AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, &undoManager, "Parameters", createParameterLayout())
{
    initializeFolders();

    // (The five slots are created here, then the processor registers as
    // listener of every parameter.)

    // Settings. The folder is made owner-only at every start: the scrambled
    // API key in it is not encrypted.
    PathManager::prepareSettingsFolder(settingsFolder);
    // Opening the shared object writes the first-run values when the process
    // finds no settings file.
    settings = std::make_unique<juce::SharedResourcePointer<SharedSettings>>();

    auto& props = getSettings();
    showAdvancedControls = props.getBoolValue("showAdvancedControls", false);
    showAdvancedControls.addListener(this);
    libraryBrowserVisible = props.getBoolValue("libraryBrowserVisible", false);
    libraryBrowserVisible.addListener(this);
    calibrateInput = props.getBoolValue("calibrateInput", true);
    dbuInput = props.getDoubleValue("dbuInput", 12.0);
    outputMode = props.getIntValue("outputMode", 2);

    eventBusSubscriptionId = GlobalEventBus::getInstance().subscribe([this] { reloadSettingsFromProperties(); });

    // (Then: clearing the preset, and the library database with its folders
    // from getFactoryLibraryFolder() and `userLibraryPath`, defaulting to
    // getDefaultUserLibraryFolder(), and its two files in the settings folder.)
}

KorvaneAudioProcessor::~KorvaneAudioProcessor()
{
    if (eventBusSubscriptionId != -1)
        GlobalEventBus::getInstance().unsubscribe(eventBusSubscriptionId);

    showAdvancedControls.removeListener(this);
    libraryBrowserVisible.removeListener(this);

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

juce::PropertiesFile& KorvaneAudioProcessor::getSettings() noexcept
{
    return (*settings)->getFile();
}

bool KorvaneAudioProcessor::reloadSettingsFile()
{
    return (*settings)->reload();
}

void KorvaneAudioProcessor::reloadSettingsFromProperties()
{
    auto& props = getSettings();
    calibrateInput = props.getBoolValue("calibrateInput", true);
    dbuInput = props.getDoubleValue("dbuInput", 12.0);
    outputMode = props.getIntValue("outputMode", 2);
    apiKey = SecurityUtils::deobfuscate(props.getValue("t3k_apiKey", {}));
    showAdvancedControls = props.getBoolValue("showAdvancedControls", false);
    libraryBrowserVisible = props.getBoolValue("libraryBrowserVisible", false);
}

juce::String KorvaneAudioProcessor::getUserLibraryPathFromPropertiesFile() const
{
    return (*settings)->getFile().getValue("userLibraryPath", {});
}

juce::String KorvaneAudioProcessor::getFactoryLibraryPathFromPropertiesFile() const
{
    return (*settings)->getFile().getValue("factoryLibraryPath", {});
}

void KorvaneAudioProcessor::valueChanged(juce::Value& value)
{
    // JUCE hands listeners a copy of the Value, so compare the shared source.
    const char* key = nullptr;
    if (value.refersToSameSourceAs(showAdvancedControls))
        key = "showAdvancedControls";
    else if (value.refersToSameSourceAs(libraryBrowserVisible))
        key = "libraryBrowserVisible";
    else
        return;

    auto& props = getSettings();
    props.setValue(key, static_cast<bool>(value.getValue()));
    props.saveIfNeeded();
}

void KorvaneAudioProcessor::readLibraryBrowserVisible()
{
    libraryBrowserVisible = getSettings().getBoolValue("libraryBrowserVisible", false);
}

//==============================================================================
void KorvaneAudioProcessor::prepareToPlay(double, int)
{
    // The shared value belongs to the message thread; a host that prepares
    // on another thread gets the read posted there.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        readLibraryBrowserVisible();
    }
    else
    {
        juce::WeakReference<KorvaneAudioProcessor> weakThis(this);
        juce::MessageManager::callAsync([weakThis] {
            if (auto* p = weakThis.get())
                p->readLibraryBrowserVisible();
        });
    }
}

void KorvaneAudioProcessor::releaseResources() {}

bool KorvaneAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto& out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == out;
}

void KorvaneAudioProcessor::processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
}

juce::AudioProcessorEditor* KorvaneAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor(*this);
}

// Parameters only for now; slot files, module order and presets join later.
void KorvaneAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    if (auto xml = parameters.copyState().createXml())
        copyXmlToBinary(*xml, destData);
}

void KorvaneAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary(data, sizeInBytes))
        if (xml->hasTagName(parameters.state.getType()))
            parameters.replaceState(juce::ValueTree::fromXml(*xml));
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KorvaneAudioProcessor();
}
