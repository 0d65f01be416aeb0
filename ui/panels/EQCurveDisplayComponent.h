#pragma once

// The equaliser page's graph: frequency and level grids, the running spectrum
// of the audio leaving the global equaliser and the bands' combined response.

#include <atomic>
#include <functional>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/panels/EqualiserGraph.h"

class KorvaneAudioProcessor;

class EQCurveDisplayComponent : public juce::Component,
                                private juce::Timer,
                                private juce::AudioProcessorValueTreeState::Listener
{
public:
    static constexpr int refreshRate = 30; // Hz

    EQCurveDisplayComponent(KorvaneAudioProcessor& processor, juce::AudioProcessorValueTreeState& tree);
    ~EQCurveDisplayComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override {}

    // Recomputes the response and the curve path from the parameters.
    void updateCurve();

    // One tick of the refresh: the curve when a band changed, then the
    // analyser's frame when the audio thread handed one over (window, FFT,
    // display bins, held spectrum), repainting what changed. The timer calls
    // it 30 times a second while the display is showing.
    void refresh();

    // Called at the end of every refresh, for the page's own polling.
    std::function<void()> onRefresh;

    // The response in normalised coordinates (x 0..1 from 5 Hz to 20 kHz,
    // y 0 at +24 dB, 0.5 at 0 dB, 1 at -24 dB); the module tile copies it.
    juce::Path curvePath;

    const std::vector<double>& getResponse() const noexcept { return response; }
    const std::vector<float>& getHeldSpectrum() const noexcept { return heldSpectrum; }
    bool isRefreshing() const noexcept { return isTimerRunning(); }

    // Starts the refresh when the display is showing and stops it otherwise.
    // Called on every change of its own or an ancestor's visibility.
    void updateRefreshState();

private:
    void timerCallback() override { refresh(); }
    void parameterChanged(const juce::String& parameterID, float newValue) override;
    void visibilityChanged() override { updateRefreshState(); }
    void parentHierarchyChanged() override;

    bool isBypassed() const;
    void drawGrid(juce::Graphics& g, juce::Rectangle<float> inner);
    void drawSpectrum(juce::Graphics& g, juce::Rectangle<float> inner);
    void drawCurve(juce::Graphics& g, juce::Rectangle<float> inner, bool bypassed);

    // Follows the visibility of every ancestor.
    struct ShowingWatcher : juce::ComponentMovementWatcher
    {
        explicit ShowingWatcher(EQCurveDisplayComponent& d) : juce::ComponentMovementWatcher(&d), display(d) {}
        void componentMovedOrResized(bool, bool) override {}
        void componentPeerChanged() override { display.updateRefreshState(); }
        void componentVisibilityChanged() override { display.updateRefreshState(); }
        using juce::ComponentMovementWatcher::componentVisibilityChanged;
        using juce::ComponentMovementWatcher::componentMovedOrResized;
        EQCurveDisplayComponent& display;
    };

    KorvaneAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& tree;
    std::atomic<float>* bypassValue = nullptr;

    std::vector<double> response;
    std::vector<float> freshSpectrum = std::vector<float>(EqualiserGraph::spectrumBins, 0.0f);
    std::vector<float> heldSpectrum = std::vector<float>(EqualiserGraph::spectrumBins, 0.0f);
    std::vector<juce::Point<float>> spectrumScratch;

    // Set by parameter changes on any thread; the refresh takes them.
    std::atomic<bool> curveNeedsUpdate { true };
    bool shownBypassed = false;

    ShowingWatcher showingWatcher { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EQCurveDisplayComponent)
};
