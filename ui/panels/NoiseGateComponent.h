#pragma once

// The noise gate page: a graph of the recent input level and the gate's
// static transfer curve above six knobs and a bypass switch.

#include "ui/shell/ParameterBindings.h"
#include <array>
#include <atomic>
#include <functional>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/look/ButtonLooks.h"
#include "ui/look/SliderLooks.h"
#include "ui/panels/ModulePage.h"

class KorvaneAudioProcessor;

// What the graph draws, without drawing it. Levels are dB on one square grid
// from -100 (bottom, left) to 0 (top, right).
namespace GateGraph
{
constexpr float minimumDb = -100.0f;
constexpr float maximumDb = 0.0f;
constexpr int historyLength = 150;
constexpr int curvePointCount = 1000;

struct Settings
{
    float threshold = -60.0f;
    float ratio = 4.0f;
    float knee = 0.0f;
    float dry = -100.0f;
};

// The output level (dB) the gate gives a steady input level (dB): the
// engine's own curve gain plus its dry path; -100 for silence.
float plottedLevel(float inputDb, const Settings& settings) noexcept;

// Input level of curve point k (0 .. curvePointCount - 1).
float curveInput(int k) noexcept;

// The plotting area inside the graph's bounds.
juce::Rectangle<float> plotArea(juce::Rectangle<int> bounds) noexcept;
float xOfInput(float inputDb, juce::Rectangle<float> area) noexcept;
float yOfOutput(float outputDb, juce::Rectangle<float> area) noexcept;

// The transfer curve through its curvePointCount points.
juce::Path transferCurve(const Settings& settings, juce::Rectangle<float> area);
// The history line, oldest at the left edge, newest at the right; empty for
// fewer than two values. Levels above 0 dB lie above the area.
juce::Path historyLine(const juce::Array<float>& history, juce::Rectangle<float> area);
} // namespace GateGraph

//==============================================================================
class NoiseGateCurve : public juce::Component,
                       private juce::Timer,
                       private juce::AudioProcessorValueTreeState::Listener
{
public:
    NoiseGateCurve(KorvaneAudioProcessor& processor, juce::AudioProcessorValueTreeState& parameters);
    ~NoiseGateCurve() override;

    void paint(juce::Graphics& g) override;

    void drawGateCurve(juce::Graphics& g, juce::Rectangle<float> area);

    // Runs the 30 Hz history while the page shows.
    void start();
    void stop();
    bool isRunning() const noexcept { return isTimerRunning(); }

    // Bypassed: the history stops and lies flat at -100 dB.
    void setBypassed(bool shouldBeBypassed);

    // Called by every tick before it reads the input, so the page can pick
    // up changes the audio thread flagged.
    std::function<void()> onTick;

    const juce::Array<float>& getHistory() const noexcept { return history; }
    GateGraph::Settings getSettings() const noexcept;

    // One tick of the timer, for tests.
    void tick() { timerCallback(); }

private:
    void timerCallback() override;
    void parameterChanged(const juce::String& parameterID, float newValue) override;

    KorvaneAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& parameters;
    juce::Array<float> history;
    std::atomic<float> threshold {-60.0f};
    std::atomic<float> ratio {4.0f};
    std::atomic<float> knee {0.0f};
    std::atomic<float> dry {-100.0f};
    // Set by a change that arrived off the message thread; the next tick repaints.
    std::atomic<bool> curveChanged {false};
    bool bypassed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NoiseGateCurve)
};

//==============================================================================
class NoiseGateComponent : public ModulePage,
                           private juce::AudioProcessorValueTreeState::Listener
{
public:
    NoiseGateComponent(juce::AudioProcessorValueTreeState& parameters, KorvaneAudioProcessor& processor,
                       TooltipCallback tooltipCallback);
    ~NoiseGateComponent() override;

    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    // The graph's history runs only while the page shows.
    void setShowing(bool showing) override;
    bool isShowingPage() const noexcept { return showing; }

    // Knobs and captions enabled exactly when the gate is not bypassed; the
    // graph follows.
    void setSlidersEnable();

    NoiseGateCurve& getCurve() noexcept { return curve; }

    static constexpr int numKnobs = 6;
    juce::Slider& getKnob(int index) { return knobs[(size_t) index]; }
    juce::Label& getCaption(int index) { return captions[(size_t) index]; }
    juce::TextButton& getBypassButton() noexcept { return bypassButton; }

private:
    void parameterChanged(const juce::String& parameterID, float newValue) override;
    void setupSlider(juce::Slider& slider, juce::Label& caption, const juce::String& text);
    void applyPendingBypass();

    // Declared before the controls that use them, so they outlive them.
    SlidersLnF knobLook;
    SliderLabelLnF captionLook;
    BypassButtonLnF switchLook;
    TooltipCallback tooltipCallback;
    KorvaneAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& parameters;
    juce::Rectangle<int> panelRectangle;

    juce::TextButton bypassButton {"Bypass"};
    std::array<juce::Slider, numKnobs> knobs;
    std::array<juce::Label, numKnobs> captions;
    std::unique_ptr<ButtonBinding> bypassBinding;
    std::array<std::unique_ptr<SliderBinding>, numKnobs> knobBindings;
    NoiseGateCurve curve;

    // Set when gate_bypass changes off the message thread.
    std::atomic<bool> bypassChanged {false};
    bool showing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NoiseGateComponent)
};
