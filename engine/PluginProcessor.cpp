#include "engine/PluginProcessor.h"

KorvaneAudioProcessor::KorvaneAudioProcessor()
    : AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
}

KorvaneAudioProcessor::~KorvaneAudioProcessor() = default;

void KorvaneAudioProcessor::prepareToPlay(double, int) {}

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

void KorvaneAudioProcessor::getStateInformation(juce::MemoryBlock&) {}

void KorvaneAudioProcessor::setStateInformation(const void*, int) {}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KorvaneAudioProcessor();
}
