/*
 * Turns a detected frequency into the nearest note, its deviation in cents and the lit segment of
 * a cents bar, and shows them on the tuner page. TunerScale holds the arithmetic. While the page
 * shows, a 10 Hz timer pulls the engine's pitch through updateFromProcessor into the
 * CentsSmoother, then refresh() writes the labels and the bar. The reference pitch reaches an
 * atomic through a parameter listener, and mouse events from the three controls feed the owner's
 * tooltip callback.
 */
#include "ui/panels/TunerComponent.h"

#include <cmath>

#include "engine/PluginProcessor.h"
#include "ui/look/Theme.h"

namespace
{
// Indexed by note number modulo 12: note 69 gives index 9, "A".
constexpr const char* noteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

constexpr const char* tunerParameters[] = {"tuner_bypass", "tuner_mute", "reference"};

bool sentBy(const juce::MouseEvent& event, juce::Component& control)
{
    return event.eventComponent == &control || control.isParentOf(event.eventComponent);
}
} // namespace

//==============================================================================
namespace TunerScale
{
float noteNumber(float frequency, float reference) noexcept
{
    // The negated tests also reject NaN, which fails every comparison. Example: 880 Hz at 440
    // gives 12 * log2(2) + 69 = 81.
    if (!(frequency > 0.0f) || !(reference > 0.0f) || !std::isfinite(frequency) || !std::isfinite(reference))
        return std::nanf("");
    return 12.0f * std::log2(frequency / reference) + 69.0f;
}

Reading read(float frequency, float reference) noexcept
{
    const float m = noteNumber(frequency, reference);
    // Far outside any instrument: no note (and no overflowing conversion).
    if (!(std::abs(m) < 10000.0f))
        return {};
    // Example: 445 Hz at 440 gives about 69.196, so the nearest note is 69 at about +19.6 cents.
    // std::round takes halves away from zero, so 69.5 becomes note 70 at -50 cents.
    const float nearest = std::round(m);
    return {true, (int) nearest, (m - nearest) * 100.0f};
}

juce::String noteName(int note)
{
    // The double modulo keeps the index in 0..11 for negative notes, where % gives a negative
    // remainder. Subtracting the index before dividing makes the division exact. Note -1 gives
    // index 11 and octave -2, so B-2; note 60 gives C4.
    const int index = ((note % 12) + 12) % 12;
    const int octave = (note - index) / 12 - 1;
    return juce::String(noteNames[index]) + juce::String(octave);
}

juce::String noteName(float frequency, float reference)
{
    const auto reading = read(frequency, reference);
    return reading.valid ? noteName(reading.note) : juce::String("-");
}

void CentsSmoother::update(float frequency, float reference) noexcept
{
    const auto reading = read(frequency, reference);
    if (!reading.valid)
    {
        // Without a pitch the value shrinks towards 0, from 20 to 18 to 16.2. lastNote stays as it
        // is, so a pitch that returns on the same note is averaged with the decayed value.
        cents *= decay;
        return;
    }
    // lastNote starts at noNote, so the first valid reading also jumps straight to its own
    // deviation.
    if (reading.note != lastNote)
    {
        lastNote = reading.note;
        cents = reading.cents;
        return;
    }
    // Example: from 10 with a reading of 20, the result is 0.2 * 10 + 0.8 * 20 = 18.
    cents = (1.0f - newestWeight) * cents + newestWeight * reading.cents;
}

float segmentCents(int segment, int segmentCount) noexcept
{
    // With 21 segments, 0 gives -50, 10 gives 0 and 20 gives +50 cents; with 11, segment 0 gives
    // -25.
    return (float) (segment - segmentCount / 2) * 5.0f;
}

bool isSegmentLit(float segment, float shown) noexcept
{
    // Segments are 5 cents apart, so the 2.5-cent half width picks the nearest one: a shown value
    // of 12 lights the 10-cent segment.
    if (std::abs(shown) <= 5.0f)
        return std::abs(segment) < 2.5f;
    return std::abs(segment - shown) < 2.5f;
}

juce::Colour segmentColour(float segment) noexcept
{
    // Red rises over 0..20 cents while green stays full, then green falls over 20..50 and stays at
    // 0 beyond. At 35 cents this gives red 1 and green 0.5.
    const float a = std::abs(segment);
    if (a <= 20.0f)
        return juce::Colour::fromFloatRGBA(a / 20.0f, 1.0f, 0.0f, 1.0f);
    return juce::Colour::fromFloatRGBA(1.0f, juce::jmax(0.0f, 1.0f - (a - 20.0f) / 30.0f), 0.0f, 1.0f);
}

juce::Rectangle<float> pageSegmentBounds(int segment, float width, float height) noexcept
{
    // The bar is 24 units wide: 20 single segments, the double-width centre and 20 gaps of a
    // tenth. Segments after the centre shift by one extra unit. At width 240 the centre spans
    // 110..130, segment 11 starts at 131 and segment 20 ends at 240.
    constexpr int centre = pageSegments / 2;
    const float unit = width / 24.0f;
    const float gap = 0.1f * unit;
    const float x = (float) segment * (unit + gap) + (segment > centre ? unit : 0.0f);
    return {x, 0.0f, segment == centre ? 2.0f * unit : unit, height};
}

juce::String frequencyText(float frequency)
{
    return frequency > 0.0f ? juce::String::formatted("Hz: %.2f", (double) frequency) : juce::String("Hz: --");
}

juce::String centsText(float frequency, float cents)
{
    return frequency > 0.0f ? juce::String::formatted("Cents: %.1f", (double) cents) : juce::String("Cents: --");
}
} // namespace TunerScale

//==============================================================================
void TunerComponent::CentsIndicator::paint(juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    // Values within 5 cents are stored back as 0, so the centre stays lit until the value leaves
    // that band.
    if (std::abs(shownCents) <= 5.0f)
        shownCents = 0.0f;

    for (int j = 0; j < TunerScale::pageSegments; ++j)
    {
        const float c = TunerScale::segmentCents(j, TunerScale::pageSegments);
        const auto colour = TunerScale::segmentColour(c);
        const auto r = TunerScale::pageSegmentBounds(j, w, h);
        g.setColour(TunerScale::isSegmentLit(c, shownCents) ? colour : colour.darker(2.0f));
        g.fillRect(r);
        if (j == TunerScale::pageSegments / 2)
        {
            g.setColour(juce::Colours::white);
            g.drawRect(r, 2.0f);
        }
    }
}

//==============================================================================
TunerComponent::TunerComponent(KorvaneAudioProcessor& p, juce::AudioProcessorValueTreeState& tree,
                               TooltipCallback callback)
    : tooltipCallback(std::move(callback)), processor(p), parameters(tree)
{
    for (auto* id : tunerParameters)
        parameters.addParameterListener(id, this);

    noteLabel.setFont(getThemeBoldFont(PageTitle).withHeight(100.0f));
    noteLabel.setJustificationType(juce::Justification::centred);
    noteLabel.setColour(juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible(noteLabel);
    addAndMakeVisible(centsBar);
    for (auto* label : {&centsLabel, &frequencyLabel})
    {
        label->setFont(getThemeFont(SliderValue).withHeight(30.0f));
        label->setColour(juce::Label::textColourId, juce::Colours::white);
        addAndMakeVisible(*label);
    }
    centsLabel.setJustificationType(juce::Justification::centredRight);
    frequencyLabel.setJustificationType(juce::Justification::centredLeft);

    referenceControl.setSliderStyle(juce::Slider::LinearVertical);
    referenceControl.setTextBoxStyle(juce::Slider::TextBoxLeft, false, 60, 20);
    addAndMakeVisible(referenceControl);
    referenceLook.labelFont = referenceLook.labelFont.withHeight(20.0f);
    referenceControl.setLookAndFeel(&referenceLook);
    referenceBinding = std::make_unique<SliderBinding>(
        parameters, "reference", referenceControl);

    referenceCaption.setText("Reference: ", juce::dontSendNotification);
    referenceCaption.setJustificationType(juce::Justification::centredLeft);
    referenceCaption.setColour(juce::Label::textColourId, Palette::text);
    referenceCaption.setFont(getThemeFont(Body));
    addAndMakeVisible(referenceCaption);

    for (auto* button : {&bypassButton, &muteButton})
    {
        button->setLookAndFeel(&switchLook);
        button->setClickingTogglesState(true);
        addAndMakeVisible(*button);
    }
    bypassBinding = std::make_unique<ButtonBinding>(parameters, "tuner_bypass",
                                                                                             bypassButton);
    muteBinding = std::make_unique<ButtonBinding>(parameters, "tuner_mute",
                                                                                           muteButton);

    // Seeded from the slider once it is bound, since parameterChanged reports only later changes.
    referencePitch.store((float) referenceControl.getValue());

    bypassButton.setTooltip("Bypass tuner module.");
    muteButton.setTooltip("Mutes the audio when the tuner is on.");
    referenceControl.setTooltip("Reference pitch for A4 in Hz. Default 440Hz.");
    // With nested events on, hovering a control's inner parts also reaches mouseEnter and
    // mouseExit.
    for (juce::Component* control : std::initializer_list<juce::Component*> {&bypassButton, &muteButton, &referenceControl})
        control->addMouseListener(this, true);

    refresh();
}

TunerComponent::~TunerComponent()
{
    stopTimer();
    for (auto* id : tunerParameters)
        parameters.removeParameterListener(id, this);
    for (juce::Component* c : std::initializer_list<juce::Component*> {&referenceControl, &bypassButton, &muteButton})
        c->setLookAndFeel(nullptr);
}

void TunerComponent::parameterChanged(const juce::String& id, float value)
{
    // May run on any thread that sets the parameter, hence the atomic.
    if (id == "reference")
        referencePitch.store(value, std::memory_order_relaxed);
}

void TunerComponent::updatePitch(float hz) noexcept
{
    frequency = hz;
    smoother.update(hz, getReferencePitch());
}

void TunerComponent::updateFromProcessor() noexcept
{
    updatePitch(processor.getTuner().frequency.load(std::memory_order_relaxed));
}

juce::String TunerComponent::getNoteNameFromFrequency(float hz) const
{
    return TunerScale::noteName(hz, getReferencePitch());
}

void TunerComponent::timerCallback()
{
    updateFromProcessor();
    refresh();
}

void TunerComponent::refresh()
{
    const float cents = smoother.getCents();
    // 0, the initial -1 and NaN all count as no pitch and show dashes.
    if (frequency > 0.0f)
    {
        noteLabel.setText(getNoteNameFromFrequency(frequency), juce::dontSendNotification);
        frequencyLabel.setText(TunerScale::frequencyText(frequency), juce::dontSendNotification);
        centsLabel.setText(TunerScale::centsText(frequency, cents), juce::dontSendNotification);
        // Repaints only when the value changes, as the timer calls this ten times a second.
        if (cents != centsBar.getShownCents())
        {
            centsBar.setShownCents(cents);
            centsBar.repaint();
        }
    }
    else
    {
        noteLabel.setText("-", juce::dontSendNotification);
        frequencyLabel.setText(TunerScale::frequencyText(0.0f), juce::dontSendNotification);
        centsLabel.setText(TunerScale::centsText(0.0f, 0.0f), juce::dontSendNotification);
        if (centsBar.getShownCents() != 0.0f)
        {
            centsBar.setShownCents(0.0f);
            centsBar.repaint();
        }
    }
}

void TunerComponent::setShowing(bool showing)
{
    if (showing)
    {
        // Refreshing first shows current values at once rather than after the first 100 ms tick.
        refresh();
        startTimerHz(10);
    }
    else
    {
        stopTimer();
    }
}

void TunerComponent::mouseEnter(const juce::MouseEvent& event)
{
    if (!tooltipCallback)
        return;
    for (juce::SettableTooltipClient* control :
         std::initializer_list<juce::SettableTooltipClient*> {&bypassButton, &muteButton, &referenceControl})
    {
        // The first control the event belongs to ends the search, and its tooltip is passed on
        // only when it has one.
        if (sentBy(event, *dynamic_cast<juce::Component*>(control)))
        {
            if (control->getTooltip().isNotEmpty())
                tooltipCallback(control->getTooltip());
            return;
        }
    }
}

void TunerComponent::mouseExit(const juce::MouseEvent& event)
{
    // Leaving any control clears the tooltip; exits from the page itself leave it as it is.
    if (tooltipCallback && event.eventComponent != this)
        tooltipCallback({});
}

void TunerComponent::resized()
{
    const auto bounds = getLocalBounds();
    auto area = bounds.reduced(5);

    auto top = area.removeFromTop(40);
    {
        auto strip = top;
        strip.removeFromLeft(20);
        bypassButton.setBounds(strip.removeFromLeft(40));
        muteButton.setBounds(strip.removeFromLeft(40));
        // Takes from the full top strip, not from `strip`, so the slider and the caption sit at
        // the right edge, 4 pixels shorter than the switches.
        auto right = top.reduced(0, 4);
        referenceControl.setBounds(right.removeFromRight(80));
        referenceCaption.setBounds(right.removeFromRight(110));
    }

    auto bottom = area.removeFromBottom(30);
    frequencyLabel.setBounds(bottom.removeFromLeft(250));
    centsLabel.setBounds(bottom.removeFromRight(250));

    noteLabel.setBounds(area.removeFromTop(area.getHeight() / 2));
    // The bar is placed from the page's own x plus 15 and is 20 narrower than the area. On a page
    // 400 wide the area is 390 and the bar spans 15 to 385.
    centsBar.setBounds(bounds.getX() + 15, area.getY(), area.getWidth() - 20, area.getHeight());
}
