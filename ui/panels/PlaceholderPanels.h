#pragma once

// Stand-ins for panels that are not built yet, so the main view has a page
// for every module and a place for everything it lays out.

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

#include "ui/look/Meters.h"
#include "ui/panels/ModulePage.h"

class KorvaneAudioProcessor;

class PlaceholderPage : public ModulePage
{
public:
    PlaceholderPage(int moduleIndex, KorvaneAudioProcessor& processor);

    void setShowing(bool showing) override { shown = showing; }
    void setLastFile(const juce::File& file) override;
    juce::File getCurrentFile() const override { return currentFile; }
    void clearFile() override;

    void paint(juce::Graphics&) override;

    bool isShowingPage() const noexcept { return shown; }

private:
    const int moduleIndex;
    KorvaneAudioProcessor& processor;
    juce::File currentFile;
    bool shown = false;
};

// The caption and the master meters of one side (kind 0 input, 1 output),
// fed from the processor at 10 Hz; one meter in mono, two in stereo.
class PlaceholderMasterLevelPanel : public juce::Component, private juce::Timer
{
public:
    PlaceholderMasterLevelPanel(int kind, KorvaneAudioProcessor& processor);
    ~PlaceholderMasterLevelPanel() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    const Gui::VerticalMeter& getMeter(int channel) const { return channel == 0 ? left : right; }
    void timerCallback() override;

private:
    const int kind;
    KorvaneAudioProcessor& processor;
    std::atomic<float>* channelMode = nullptr;
    bool stereo = true;
    juce::Label caption;
    Gui::VerticalMeter left, right;
};

class PlaceholderPresetBar : public juce::Component
{
public:
    void paint(juce::Graphics&) override;
};
