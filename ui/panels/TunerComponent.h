#pragma once

// The tuner page: the nearest note in large letters, a 21-segment cents bar,
// the detected frequency and the deviation in cents, with the bypass and mute
// switches and the reference pitch of A4.

#include "ui/shell/ParameterBindings.h"
#include <atomic>
#include <functional>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/look/ButtonLooks.h"
#include "ui/look/SliderLooks.h"
#include "ui/panels/ModulePage.h"

class KorvaneAudioProcessor;

// Notes, cents and the cents bar, without drawing. The page and the tuner's
// module tile both use these.
namespace TunerScale
{
// Note number with A4 = 69 at the reference pitch, unrounded; NaN unless both
// the frequency and the reference are positive and finite.
float noteNumber(float frequency, float reference) noexcept;

// A detected pitch: its nearest note and how far off it lies.
struct Reading
{
    bool valid = false;
    int note = 0;       // nearest note number (halves away from zero)
    float cents = 0.0f; // -50 .. +50
};
Reading read(float frequency, float reference) noexcept;

// "A4", "C#3"; "-" for no pitch. Sharps only.
juce::String noteName(float frequency, float reference);
juce::String noteName(int note);

// The deviation shown on the page and tile, smoothed over the main view's
// ticks. A new nearest note starts over from its own deviation instead of
// dragging the needle across from the old one; without a pitch the value
// decays towards 0.
class CentsSmoother
{
public:
    static constexpr float newestWeight = 0.8f;
    static constexpr float decay = 0.9f;

    void update(float frequency, float reference) noexcept;
    float getCents() const noexcept { return cents; }
    void reset() noexcept { cents = 0.0f; lastNote = noNote; }

private:
    static constexpr int noNote = -1000;
    float cents = 0.0f;
    int lastNote = noNote;
};

// Cents bars: segments for -50 .. +50 cents on the page (21 of them), for
// -25 .. +25 on the tile (11), 5 cents apart.
constexpr int pageSegments = 21;
constexpr int tileSegments = 11;
float segmentCents(int segment, int segmentCount) noexcept;

// Whether a segment lights for a shown value: within +-5 cents only the
// centre segment, otherwise the one within 2.5 cents of the value.
bool isSegmentLit(float segmentCents, float shownCents) noexcept;

// Green at 0 cents, yellow at 20, red at 50.
juce::Colour segmentColour(float segmentCents) noexcept;

// Segment j of the page's bar in a bar of the given size: the centre one
// twice as wide, a gap of a tenth of a unit after each.
juce::Rectangle<float> pageSegmentBounds(int segment, float width, float height) noexcept;

juce::String frequencyText(float frequency);
juce::String centsText(float frequency, float cents);
} // namespace TunerScale

//==============================================================================
class TunerComponent : public ModulePage,
                       private juce::Timer,
                       private juce::AudioProcessorValueTreeState::Listener
{
public:
    TunerComponent(KorvaneAudioProcessor& processor, juce::AudioProcessorValueTreeState& parameters,
                   TooltipCallback tooltipCallback);
    ~TunerComponent() override;

    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void paint(juce::Graphics&) override {}
    void resized() override;
    // The page reads the engine's pitch ten times a second while it shows.
    void setShowing(bool showing) override;
    bool isShowingPage() const noexcept { return isTimerRunning(); }

    class CentsIndicator : public juce::Component
    {
    public:
        void paint(juce::Graphics& g) override;
        float getShownCents() const noexcept { return shownCents; }
        void setShownCents(float cents) noexcept { shownCents = cents; }

    private:
        float shownCents = 0.0f;
    };

    // Takes a pitch (Hz, 0 for none) and updates the smoothed deviation.
    void updatePitch(float frequency) noexcept;
    // The same with the engine's latest pitch.
    void updateFromProcessor() noexcept;

    float getFrequency() const noexcept { return frequency; }
    float getCents() const noexcept { return smoother.getCents(); }
    float getReferencePitch() const noexcept { return referencePitch.load(std::memory_order_relaxed); }
    // Note and octave of the current pitch at the current reference.
    juce::String getNoteName() const { return getNoteNameFromFrequency(frequency); }
    juce::String getNoteNameFromFrequency(float frequency) const;

    // Texts and bar from the values above.
    void refresh();

    juce::Label& getNoteLabel() noexcept { return noteLabel; }
    juce::Label& getCentsLabel() noexcept { return centsLabel; }
    juce::Label& getFrequencyLabel() noexcept { return frequencyLabel; }
    CentsIndicator& getCentsBar() noexcept { return centsBar; }
    juce::Slider& getReferenceControl() noexcept { return referenceControl; }
    juce::TextButton& getBypassButton() noexcept { return bypassButton; }
    juce::TextButton& getMuteButton() noexcept { return muteButton; }

private:
    void timerCallback() override;
    void parameterChanged(const juce::String& parameterID, float newValue) override;

    TooltipCallback tooltipCallback;
    // Declared before the controls that use them, so they outlive them.
    BypassButtonLnF switchLook;
    SlidersLnF_tuner referenceLook;
    KorvaneAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& parameters;
    CentsIndicator centsBar;

    TunerScale::CentsSmoother smoother;
    float frequency = -1.0f;
    // Written by the reference parameter's listener on any thread.
    std::atomic<float> referencePitch {440.0f};

    juce::Label noteLabel;
    juce::Label centsLabel;
    juce::Label frequencyLabel;
    juce::Slider referenceControl;
    juce::Label referenceCaption;
    juce::TextButton bypassButton {"Bypass"};
    juce::TextButton muteButton {"MUTE"};
    std::unique_ptr<SliderBinding> referenceBinding;
    std::unique_ptr<ButtonBinding> bypassBinding;
    std::unique_ptr<ButtonBinding> muteBinding;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TunerComponent)
};
