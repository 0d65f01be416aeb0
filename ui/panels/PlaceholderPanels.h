#pragma once

// Stand-ins for panels that are not built yet, so the main view has a page
// for every module and a place for everything it lays out.

#include <juce_gui_basics/juce_gui_basics.h>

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

class PlaceholderPresetBar : public juce::Component
{
public:
    void paint(juce::Graphics&) override;
};
