#pragma once

// Looks of the sliders and their caption labels: the main rotary knob with tick
// ring and value scale, the flat bars and switches of the advanced controls, a
// grey knob and bar, the tuner's text-only slider and the caption labels. Some
// drawing follows the slider's component ID: "masterLevel" and "eqSlider" knobs
// have no ticks or numbers; "panSlider" bars grow from the centre.
// A zero or negative size draws nothing.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <limits>
#include <vector>

namespace SliderLook
{
// Text of one number of the knob's value scale: 2500 -> "2.5k", 2.5 -> "2.5",
// 12.7 -> "13".
juce::String scaleText(double value);

// Where the main knob sits in the bounds JUCE passes.
struct KnobGeometry
{
    float radius = 0.0f;    // R
    float centreX = 0.0f;
    float centreY = 0.0f;
    float arcRadius = 0.0f; // R - 5
};
KnobGeometry knobGeometry(float x, float y, float width, float height) noexcept;

// Whether a knob of this component ID shows its ticks and scale numbers.
bool knobHasScale(const juce::String& componentId);

// The main knob with its value scale: eleven numbers, each centred 20 pixels
// beyond the knob's radius on its own angle, in a box 12 high and as wide as
// its text. A number that would come nearer than `tickGap` to the tick ring
// (a wide one beside the knob) moves out along its angle until it keeps that
// gap, the one the numbers above and below the knob keep. Every number keeps
// `areaGap` inside the area drawn (the bounds JUCE passes), so the numbers of
// knobs side by side stay twice that apart; where a box would reach further,
// the knob keeps its centre and takes a smaller radius, so that every number
// shows whole and keeps its place around it. Two neighbouring numbers that
// would come nearer than `numberGap` (at the top of a small knob) keep it by
// the one nearer the middle of the scale moving out along its angle, where
// the area lets it. (The gaps are between boxes; each box has a pixel to
// spare beside its text.)
constexpr int numScaleNumbers = 11;
constexpr float tickGap = 2.5f;
constexpr float areaGap = 1.5f;
constexpr float numberGap = 2.0f * areaGap;
struct ScaleNumber
{
    juce::String text;
    juce::Rectangle<float> box;
};
struct KnobFace
{
    KnobGeometry knob;
    // False when the area is too narrow for a number even beside the centre:
    // the knob then keeps its own radius and shows no numbers.
    bool showsNumbers = false;
    std::array<ScaleNumber, numScaleNumbers> numbers;
};
// `radiusLimit` caps the radius further (a row of knobs that should match).
KnobFace knobFace(juce::Rectangle<float> area, float startAngle, float endAngle,
                  const std::array<double, numScaleNumbers>& values, const juce::Font& font,
                  float radiusLimit = std::numeric_limits<float>::max());
// The eleven values of a slider's scale, at 0, 0.1 .. 1 of its length (skew
// and custom mapping included).
std::array<double, numScaleNumbers> scaleValues(juce::Slider& slider);
// The face of a slider's knob in its rotary area: its scale values, its
// rotary angles and the knob-scale font.
KnobFace knobFace(juce::Slider& slider, juce::Rectangle<float> area,
                  float radiusLimit = std::numeric_limits<float>::max());

// The radius a row of knobs shares so that they match: the smallest that
// their own numbers leave any of them, in the rotary areas their look gives.
float sharedKnobRadius(const std::vector<juce::Slider*>& knobs);

// The bar of a linear slider, as (left, width) along x. The advanced look
// scales "panSlider" values by 110, the grey look by 100.
juce::Range<float> advancedBar(const juce::String& componentId, float x, float width, float sliderPos, double value);
juce::Range<float> greyBar(const juce::String& componentId, float x, float width, float sliderPos, double value);

// Text box and slider areas of an advanced slider of the given size.
juce::Slider::SliderLayout advancedLayout(int width, int height, bool textBoxOnLeft);
} // namespace SliderLook

class SlidersLnF : public juce::LookAndFeel_V4
{
public:
    SlidersLnF() = default;

    void drawLabel(juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont(juce::Label&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox(juce::Slider&) override;

    float disabledDarkening = 0.35f;
    // Knobs of this look take no larger radius (see SliderLook::sharedKnobRadius).
    float radiusLimit = std::numeric_limits<float>::max();
};

class SlidersLnF_adv : public juce::LookAndFeel_V4
{
public:
    SlidersLnF_adv();

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool, bool) override {}
    void drawLabel(juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont(juce::Label&) override;
    void drawLinearSlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                          juce::Slider&) override;
    juce::Label* createSliderTextBox(juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout(juce::Slider&) override;

    juce::Font labelFont;
};

class SlidersLnF_grey : public juce::LookAndFeel_V4
{
public:
    SlidersLnF_grey();

    void drawLabel(juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont(juce::Label&) override;
    void drawLinearSlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                          juce::Slider&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox(juce::Slider&) override;

    juce::Font labelFont;
};

class SlidersLnF_tuner : public juce::LookAndFeel_V4
{
public:
    SlidersLnF_tuner();

    void drawLabel(juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont(juce::Label&) override;
    // The tuner's slider shows only its text box.
    void drawLinearSlider(juce::Graphics&, int, int, int, int, float, float, float, juce::Slider::SliderStyle,
                          juce::Slider&) override
    {
    }
    juce::Label* createSliderTextBox(juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout(juce::Slider&) override;

    juce::Font labelFont;
};

class SliderLabelLnF : public juce::LookAndFeel_V4
{
public:
    SliderLabelLnF() = default;

    void drawLabel(juce::Graphics&, juce::Label&) override;

    float disabledDarkening = 0.45f;
};
