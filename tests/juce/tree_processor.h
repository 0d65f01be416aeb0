#pragma once
// A parameter tree needs a processor to live in; these do nothing else.
// Used by the slot tests, the parameter tree's tests and the slot benchmark.

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/PluginProcessor.h"

// A processor that does nothing else than hold what a test gives it.
class EmptyProcessor : public juce::AudioProcessor
{
public:
    const juce::String getName() const override { return "EmptyProcessor"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using AudioProcessor::processBlock;
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};

// Korvane's parameter tree.
class TreeProcessor : public EmptyProcessor
{
public:
    TreeProcessor() : tree(*this, nullptr, "Parameters", KorvaneAudioProcessor::createParameterLayout()) {}

    juce::AudioProcessorValueTreeState tree;
};
