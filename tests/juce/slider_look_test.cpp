// Slider and label looks: the numeric rules by tables, the drawing by pixel probes.
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "juce/editor_test_support.h"
#include "look_test_support.h"
#include "ui/look/SliderLooks.h"
#include "ui/panels/NamComponent.h"
#include "ui/look/Theme.h"

using looktest::allPixelsNear;
using looktest::anyPixelNear;
using looktest::pixelIs;

namespace
{
constexpr float startAngle = juce::MathConstants<float>::pi * 1.2f;
constexpr float endAngle = juce::MathConstants<float>::pi * 2.8f;

// A point at a rotary angle (clockwise from twelve o'clock) and radius.
juce::Point<int> onCircle(float cx, float cy, float radius, float angle)
{
    return { juce::roundToInt(cx + radius * std::sin(angle)), juce::roundToInt(cy - radius * std::cos(angle)) };
}

// The main knob drawn at 200 x 200: R = 75, centre (100, 107.5), arc radius 70.
juce::Image drawKnob(SlidersLnF& lnf, juce::Slider& slider, float proportion)
{
    return looktest::draw(200, 200, [&](juce::Graphics& g) {
        lnf.drawRotarySlider(g, 0, 0, 200, 200, proportion, startAngle, endAngle, slider);
    });
}
} // namespace

TEST(SliderLook, ScaleNumberTexts)
{
    struct Case
    {
        double value;
        const char* text;
    };
    for (const auto c : { Case { 2500.0, "2.5k" }, Case { 1000.0, "1.0k" }, Case { -1500.0, "-1.5k" },
                          Case { 20000.0, "20.0k" }, Case { 2.5, "2.5" }, Case { -2.5, "-2.5" }, Case { 2.0, "2" },
                          Case { 0.0, "0" }, Case { 12.7, "13" }, Case { -24.0, "-24" }, Case { 999.4, "999" },
                          // A hair off a whole number is that number; a few hundredths off is not.
                          Case { -9.999999999999998, "-10" }, Case { 2.0000000000000004, "2" },
                          Case { 0.04, "0.0" }, Case { -0.1, "-0.1" } })
        EXPECT_EQ(SliderLook::scaleText(c.value), juce::String(c.text)) << c.value;
}

TEST(SliderLook, KnobGeometry)
{
    struct Case
    {
        float x, y, w, h;
        float radius, cx, cy;
    };
    for (const auto c : {
             Case { 0, 0, 200, 200, 75.0f, 100.0f, 107.5f },  // width decides
             Case { 10, 5, 300, 125, 50.0f, 160.0f, 75.0f },  // height decides
             Case { 0, 0, 40, 20, 0.0f, 25.0f, 20.0f },       // collapsed: no spans
         })
    {
        const auto k = SliderLook::knobGeometry(c.x, c.y, c.w, c.h);
        EXPECT_FLOAT_EQ(k.radius, c.radius) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(k.centreX, c.cx);
        EXPECT_FLOAT_EQ(k.centreY, c.cy);
        EXPECT_FLOAT_EQ(k.arcRadius, c.radius - 5.0f);
    }
    EXPECT_FALSE(SliderLook::knobHasScale("masterLevel"));
    EXPECT_FALSE(SliderLook::knobHasScale("eqSlider"));
    EXPECT_TRUE(SliderLook::knobHasScale(""));
    EXPECT_TRUE(SliderLook::knobHasScale("panSlider"));
}

namespace
{
// How near a box comes to a point; 0 inside it.
float distanceToBox(juce::Rectangle<float> box, juce::Point<float> p)
{
    return std::hypot(juce::jmax(box.getX() - p.x, 0.0f, p.x - box.getRight()),
                      juce::jmax(box.getY() - p.y, 0.0f, p.y - box.getBottom()));
}

// The gap between two boxes; 0 where they meet or overlap.
float gapBetween(juce::Rectangle<float> a, juce::Rectangle<float> b)
{
    return std::hypot(juce::jmax(0.0f, a.getX() - b.getRight(), b.getX() - a.getRight()),
                      juce::jmax(0.0f, a.getY() - b.getBottom(), b.getY() - a.getBottom()));
}

// Between a number's box (a pixel wider than its text on each side) and any
// tick, and between the boxes of two knobs side by side.
constexpr float numberTickGap = 2.5f;
constexpr float knobGap = 3.0f;

// Every number of a face shows whole inside the area with half the gap
// between knobs to spare, on its own angle, 20 pixels beyond the knob or,
// where that would bring it nearer to the tick ring than its gap, just far
// enough out to keep it; and the knob is never larger than its own geometry
// makes it.
void expectWholeNumbersInside(const SliderLook::KnobFace& face, juce::Rectangle<float> area,
                              const std::array<double, SliderLook::numScaleNumbers>& values, float start, float end,
                              const juce::String& what)
{
    SCOPED_TRACE(what.toStdString());
    const auto own = SliderLook::knobGeometry(area.getX(), area.getY(), area.getWidth(), area.getHeight());
    ASSERT_TRUE(face.showsNumbers);
    EXPECT_GT(face.knob.radius, 0.0f);
    EXPECT_LE(face.knob.radius, own.radius);
    EXPECT_FLOAT_EQ(face.knob.centreX, own.centreX);
    EXPECT_FLOAT_EQ(face.knob.centreY, own.centreY);
    const juce::Point<float> centre(face.knob.centreX, face.knob.centreY);
    // The long ticks run from R + 1 to R + 11 and are 3 wide.
    const float ticksReach = std::hypot(face.knob.radius + 11.0f, 1.5f);
    const auto& font = getThemeFont(KnobScale);
    for (int k = 0; k < SliderLook::numScaleNumbers; ++k)
    {
        const auto& number = face.numbers[(size_t) k];
        EXPECT_EQ(number.text, SliderLook::scaleText(values[(size_t) k])) << k;
        EXPECT_LE(font.getStringWidthFloat(number.text), number.box.getWidth()) << number.text;
        EXPECT_TRUE(area.reduced(knobGap / 2.0f).contains(number.box))
            << number.text << " at " << number.box.toString() << " outside " << area.toString();

        const float angle = start + (float) k / 10.0f * (end - start);
        const juce::Point<float> direction(std::sin(angle), -std::cos(angle));
        const auto offset = number.box.getCentre() - centre;
        const float distance = offset.getDistanceFromOrigin();
        EXPECT_NEAR(offset.x, direction.x * distance, 0.01f) << number.text << " on its angle";
        EXPECT_NEAR(offset.y, direction.y * distance, 0.01f) << number.text << " on its angle";
        EXPECT_GE(distance, face.knob.radius + 20.0f - 0.01f) << number.text;
        const float tickGap = distanceToBox(number.box, centre) - ticksReach;
        EXPECT_GE(tickGap, numberTickGap - 0.01f) << number.text << " touches the ticks";
        // Two neighbours keep apart.
        const auto gapToNeighbour = [&](int j) {
            return j < 0 || j >= SliderLook::numScaleNumbers ? std::numeric_limits<float>::max()
                                                             : gapBetween(number.box, face.numbers[(size_t) j].box);
        };
        if (k > 0)
        {
            EXPECT_GE(gapToNeighbour(k - 1), knobGap - 0.01f)
                << number.text << " runs into " << face.numbers[(size_t) k - 1].text;
        }
        // Moved out no further than a gap asks.
        if (distance > face.knob.radius + 20.0f + 0.01f)
        {
            const bool keepsAGap = std::abs(tickGap - numberTickGap) < 0.01f
                                   || std::abs(gapToNeighbour(k - 1) - knobGap) < 0.01f
                                   || std::abs(gapToNeighbour(k + 1) - knobGap) < 0.01f;
            EXPECT_TRUE(keepsAGap) << number.text << " moved out further than its gaps ask";
        }
    }
}
} // namespace

TEST(SliderLook, ScaleNumbersShowWholeInsideTheKnobsArea)
{
    struct Case
    {
        const char* what;
        juce::NormalisableRange<double> range;
        juce::Rectangle<float> area;
    };
    // The gate page's knobs (130 x 131 rotary areas), the snapshot's gain and
    // skewed frequency knobs, and a slot page's 0 .. 10 knob.
    const Case cases[] = {
        { "threshold", { -100.0, 0.0 }, { 0, 0, 130, 131 } },
        { "ratio", { 1.0, 20.0, 0.01, 0.3755213 }, { 0, 0, 130, 131 } },
        { "knee", { 0.0, 30.0 }, { 0, 0, 130, 131 } },
        { "attack", { 0.1, 100.0 }, { 0, 0, 130, 131 } },
        { "release", { 1.0, 1000.0 }, { 0, 0, 130, 131 } },
        { "gain", { -24.0, 24.0 }, { 10, 30, 200, 180 } },
        { "frequency", { 20.0, 20000.0, 0.0, 0.25 }, { 10, 30, 200, 180 } },
        { "tone", { 0.0, 10.0 }, { 0, 0, 130, 131 } },
    };
    for (const auto& c : cases)
    {
        juce::Slider slider(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        slider.setNormalisableRange(c.range);
        const auto values = SliderLook::scaleValues(slider);
        const auto face = SliderLook::knobFace(slider, c.area);
        const auto rotary = slider.getRotaryParameters();
        expectWholeNumbersInside(face, c.area, values, rotary.startAngleRadians, rotary.endAngleRadians, c.what);
        // The knob's own radius leaves its side numbers no room to spare.
        const auto own = SliderLook::knobGeometry(c.area.getX(), c.area.getY(), c.area.getWidth(), c.area.getHeight());
        EXPECT_LT(face.knob.radius, own.radius) << c.what;
    }

    // The numbers that used to lose characters read whole.
    juce::Slider threshold;
    threshold.setRange(-100.0, 0.0);
    const auto face = SliderLook::knobFace(threshold, { 0, 0, 130, 131 });
    EXPECT_EQ(face.numbers[0].text, "-100");
    EXPECT_EQ(face.numbers[8].text, "-20");

    // An area too narrow for a number even beside the centre shows none and
    // keeps the knob's own radius.
    const juce::Rectangle<float> narrow(0, 0, 60, 200);
    const auto tiny = SliderLook::knobFace(threshold, narrow);
    EXPECT_FALSE(tiny.showsNumbers);
    EXPECT_FLOAT_EQ(tiny.knob.radius, SliderLook::knobGeometry(0, 0, 60, 200).radius);
}

TEST(SliderLook, BarsOfLinearSliders)
{
    struct Case
    {
        bool advanced;
        const char* id;
        float sliderPos;
        double value;
        float start, end;
    };
    // Track from x = 0, 220 wide; centre 110.
    for (const auto c : {
             Case { true, "panSlider", 0, -110.0, 0.0f, 110.0f },   // reaches the left edge
             Case { true, "panSlider", 0, 55.0, 110.0f, 165.0f },
             Case { true, "panSlider", 0, 0.0, 110.0f, 110.0f },    // no bar
             Case { true, "", 100.0f, 0.0, 2.0f, 92.0f },           // 0.9 of the way from x
             Case { false, "panSlider", 0, -100.0, 0.0f, 110.0f },  // the grey look's full scale is 100
             Case { false, "panSlider", 0, 50.0, 110.0f, 165.0f },
             Case { false, "", 100.0f, 0.0, 0.0f, 100.0f },
         })
    {
        const auto bar = c.advanced ? SliderLook::advancedBar(c.id, 0.0f, 220.0f, c.sliderPos, c.value)
                                    : SliderLook::greyBar(c.id, 0.0f, 220.0f, c.sliderPos, c.value);
        EXPECT_FLOAT_EQ(bar.getStart(), c.start) << c.advanced << " " << c.id << " " << c.value;
        EXPECT_FLOAT_EQ(bar.getEnd(), c.end) << c.advanced << " " << c.id << " " << c.value;
    }
}

TEST(SliderLook, AdvancedSliderLayout)
{
    struct Case
    {
        int w, h;
        bool left;
        juce::Rectangle<int> textBox, slider;
    };
    for (const auto& c : {
             Case { 100, 30, true, { 0, 0, 37, 30 }, { 35, 5, 65, 20 } },
             Case { 60, 30, true, { 0, 0, 32, 30 }, { 30, 5, 30, 20 } },  // at least 30 for the box
             Case { 20, 30, true, { 0, 0, 22, 30 }, { 20, 5, 0, 20 } },   // box takes everything
             Case { 100, 30, false, {}, { 0, 5, 100, 20 } },
             Case { 100, 8, false, {}, { 0, 5, 100, 0 } },
         })
    {
        const auto layout = SliderLook::advancedLayout(c.w, c.h, c.left);
        EXPECT_EQ(layout.textBoxBounds, c.textBox) << c.w << "x" << c.h << " " << c.left;
        EXPECT_EQ(layout.sliderBounds, c.slider) << c.w << "x" << c.h << " " << c.left;
    }

    SlidersLnF_tuner tuner;
    juce::Slider slider;
    slider.setSize(120, 40);
    const auto layout = tuner.getSliderLayout(slider);
    EXPECT_EQ(layout.textBoxBounds, juce::Rectangle<int>(0, 0, 120, 40));
    EXPECT_TRUE(layout.sliderBounds.isEmpty());
}

TEST(SliderLook, MainKnobTrackValueArcBodyAndPointer)
{
    SlidersLnF lnf;
    juce::Slider slider;
    slider.setRange(0.0, 10.0);
    slider.setRotaryParameters(startAngle, endAngle, true);

    // Centre (100, 107.5); the numbers leave the knob a radius R a little
    // under its own 75.
    const float cx = 100.0f, cy = 107.5f;
    const auto face = SliderLook::knobFace(slider, { 0.0f, 0.0f, 200.0f, 200.0f });
    const float r = face.knob.radius;
    ASSERT_GT(r, 70.0f);
    auto image = drawKnob(lnf, slider, 0.5f);
    const auto valueArc = onCircle(cx, cy, r - 5.0f, startAngle + 0.2f);
    const auto track = onCircle(cx, cy, r - 5.0f, endAngle - 0.2f);
    EXPECT_TRUE(pixelIs(image, valueArc.x, valueArc.y, Palette::accent));
    EXPECT_TRUE(pixelIs(image, track.x, track.y, Palette::inactive));
    EXPECT_TRUE(pixelIs(image, 130, 108, Palette::inactive)) << "body";
    EXPECT_TRUE(pixelIs(image, 100, 77, Palette::window)) << "pointer, straight up at the middle";

    // Ticks from radius R + 1 outward, and scale numbers around them.
    const auto tick = onCircle(cx, cy, r + 6.0f, startAngle);
    EXPECT_TRUE(anyPixelNear(image, juce::Rectangle<int>(tick.x - 1, tick.y - 1, 3, 3), Palette::inactive));
    const auto number = onCircle(cx, cy, r + 20.0f, startAngle + 0.5f * (endAngle - startAngle));
    EXPECT_TRUE(anyPixelNear(image, juce::Rectangle<int>(number.x - 12, number.y - 6, 24, 12), Palette::inactive, 40));

    // "masterLevel" and "eqSlider" knobs have neither.
    for (const char* id : { "masterLevel", "eqSlider" })
    {
        slider.setComponentID(id);
        image = drawKnob(lnf, slider, 0.5f);
        EXPECT_TRUE(allPixelsNear(image, juce::Rectangle<int>(tick.x - 2, tick.y - 2, 5, 5),
                                  juce::Colour(looktest::backdropArgb)))
            << id;
        EXPECT_TRUE(allPixelsNear(image, juce::Rectangle<int>(number.x - 12, number.y - 6, 24, 12),
                                  juce::Colour(looktest::backdropArgb)))
            << id;
        EXPECT_TRUE(pixelIs(image, valueArc.x, valueArc.y, Palette::accent)) << id;
    }
}

TEST(SliderLook, DisabledKnobIsDarkenedAndShowsNoValueArc)
{
    SlidersLnF lnf;
    juce::Slider slider;
    slider.setEnabled(false);
    const auto image = drawKnob(lnf, slider, 0.5f);
    const auto valueArc = onCircle(100.0f, 107.5f, 70.0f, startAngle + 0.2f);
    EXPECT_TRUE(pixelIs(image, valueArc.x, valueArc.y, Palette::inactive.darker(0.35f)));
    EXPECT_TRUE(pixelIs(image, 130, 108, Palette::inactive.darker(0.35f)));
    EXPECT_TRUE(pixelIs(image, 100, 77, Palette::window.brighter(0.035f)));
}

TEST(SliderLook, SmallKnobHasNoPointer)
{
    SlidersLnF lnf;
    juce::Slider slider;
    // 90 x 90: R = 20 (no numbers to make room for), body radius 14, too
    // small for a pointer.
    slider.setComponentID("masterLevel");
    const auto image = looktest::draw(90, 90, [&](juce::Graphics& g) {
        lnf.drawRotarySlider(g, 0, 0, 90, 90, 0.5f, startAngle, endAngle, slider);
    });
    // Centre (45, 52.5): straight up from it is body, not pointer.
    EXPECT_TRUE(pixelIs(image, 45, 42, Palette::inactive));
}

TEST(SliderLook, AdvancedBarAndDisabledBar)
{
    SlidersLnF_adv lnf;
    juce::Slider slider;
    slider.setRange(-110.0, 110.0);
    slider.setComponentID("panSlider");

    const auto drawBar = [&] {
        return looktest::draw(220, 20, [&](juce::Graphics& g) {
            lnf.drawLinearSlider(g, 0, 0, 220, 20, 0.0f, 0.0f, 220.0f, juce::Slider::LinearHorizontal, slider);
        });
    };
    slider.setValue(-110.0);
    auto image = drawBar();
    EXPECT_TRUE(pixelIs(image, 1, 10, Palette::accent));
    EXPECT_TRUE(pixelIs(image, 100, 10, Palette::accent));
    EXPECT_TRUE(pixelIs(image, 150, 10, Palette::inactive));
    EXPECT_TRUE(pixelIs(image, 100, 0, Palette::inactive)) << "the bar leaves 2 pixels above";

    slider.setValue(0.0);
    image = drawBar();
    EXPECT_FALSE(anyPixelNear(image, image.getBounds(), Palette::accent, 30));

    slider.setValue(55.0);
    slider.setEnabled(false);
    image = drawBar();
    EXPECT_TRUE(pixelIs(image, 140, 10, Palette::panel));

    // Any other style draws nothing.
    image = looktest::draw(40, 200, [&](juce::Graphics& g) {
        lnf.drawLinearSlider(g, 0, 0, 40, 200, 100.0f, 200.0f, 0.0f, juce::Slider::LinearVertical, slider);
    });
    EXPECT_TRUE(allPixelsNear(image, image.getBounds(), juce::Colour(looktest::backdropArgb), 0));
}

TEST(SliderLook, GreyBarAndGreyKnob)
{
    SlidersLnF_grey lnf;
    juce::Slider slider;
    slider.setRange(0.0, 1.0);

    auto image = looktest::draw(200, 20, [&](juce::Graphics& g) {
        lnf.drawLinearSlider(g, 0, 0, 200, 20, 80.0f, 0.0f, 200.0f, juce::Slider::LinearHorizontal, slider);
    });
    EXPECT_TRUE(pixelIs(image, 40, 10, Palette::greyControl));
    EXPECT_TRUE(pixelIs(image, 120, 10, juce::Colour(looktest::backdropArgb))) << "beyond the bar";
    EXPECT_TRUE(pixelIs(image, 120, 2, Palette::greyControl)) << "outline";

    // A vertical grey slider is drawn as a grey knob: a disc with a light pointer.
    image = looktest::draw(100, 104, [&](juce::Graphics& g) {
        lnf.drawLinearSlider(g, 0, 0, 100, 104, 50.0f, 100.0f, 0.0f, juce::Slider::LinearVertical, slider);
    });
    EXPECT_TRUE(pixelIs(image, 50, 80, Palette::greyControl));
    // Half way from 1.5 pi to 3.5 pi: the pointer points right of the disc's centre (50, 52).
    EXPECT_TRUE(pixelIs(image, 85, 52, Palette::text));

    slider.setEnabled(false);
    image = looktest::draw(100, 100, [&](juce::Graphics& g) {
        lnf.drawRotarySlider(g, 0, 0, 100, 100, 0.0f, startAngle, endAngle, slider);
    });
    EXPECT_TRUE(pixelIs(image, 50, 50, Palette::greyControl.darker(1.0f)));
}

TEST(SliderLook, AdvancedSwitchThumb)
{
    SlidersLnF_adv lnf;
    juce::TextButton button("Link");
    button.setSize(120, 30);
    // Track from x = 80, 37 wide; thumb 20.8 across.
    const auto drawSwitch = [&] {
        return looktest::draw(120, 30, [&](juce::Graphics& g) {
            lnf.drawButtonBackground(g, button, juce::Colours::black, false, false);
        });
    };
    auto image = drawSwitch();
    EXPECT_TRUE(pixelIs(image, 91, 15, Palette::inactive)) << "off: thumb at the left";
    EXPECT_TRUE(pixelIs(image, 106, 15, Palette::panel));
    EXPECT_TRUE(pixelIs(image, 20, 4, Palette::inactive)) << "caption side";

    button.setToggleState(true, juce::dontSendNotification);
    image = drawSwitch();
    EXPECT_TRUE(pixelIs(image, 106, 15, Palette::accent)) << "on: thumb at the right";
    EXPECT_TRUE(pixelIs(image, 91, 15, Palette::panel));

    button.setEnabled(false);
    image = drawSwitch();
    EXPECT_TRUE(pixelIs(image, 106, 15, Palette::inactive.darker(1.0f))) << "disabled keeps its place";
}

TEST(SliderLook, TextBoxesAndLabels)
{
    SlidersLnF lnf;
    juce::Slider knob(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
    knob.setLookAndFeel(&lnf);
    EXPECT_EQ(knob.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_EQ(knob.getTextBoxWidth(), 78);
    EXPECT_EQ(knob.getTextBoxHeight(), 23);
    EXPECT_TRUE(knob.isTextBoxEditable());
    knob.setLookAndFeel(nullptr);

    // Caption labels: light text, darkened by 0.45 when disabled.
    SliderLabelLnF captionLnF;
    looktest::Backdrop backdrop;
    backdrop.setSize(120, 30);
    juce::Label caption("caption", "GAIN");
    caption.setJustificationType(juce::Justification::centred);
    caption.setLookAndFeel(&captionLnF);
    caption.setBounds(0, 0, 120, 30);
    backdrop.addAndMakeVisible(caption);

    auto image = looktest::snapshot(backdrop);
    EXPECT_TRUE(anyPixelNear(image, image.getBounds(), Palette::text, 20));
    caption.setEnabled(false);
    image = looktest::snapshot(backdrop);
    EXPECT_FALSE(anyPixelNear(image, image.getBounds(), Palette::text, 40));
    EXPECT_TRUE(anyPixelNear(image, image.getBounds(), Palette::text.darker(0.45f), 20));
    caption.setLookAndFeel(nullptr);

    // The advanced value label: a grey band with dark text.
    SlidersLnF_adv advLnF;
    juce::Label value("value", "50");
    value.setLookAndFeel(&advLnF);
    value.setBounds(0, 0, 120, 30);
    backdrop.addAndMakeVisible(value);
    image = looktest::snapshot(backdrop);
    EXPECT_TRUE(pixelIs(image, 5, 15, Palette::inactive));
    EXPECT_TRUE(pixelIs(image, 5, 2, juce::Colour(looktest::backdropArgb))) << "band inset by 5";
    EXPECT_TRUE(anyPixelNear(image, image.getBounds(), Palette::panel, 20));
    value.setLookAndFeel(nullptr);
}

//==============================================================================
// Every knob of every page of the editor: the pages are laid out in design
// pixels and drawn through one scale transform, so what fits here fits at
// every scale, and a gap of 3 design pixels is 1.8 screen pixels at 60 % and
// 6 at 200 % (with a pixel beside each text inside its box).
namespace
{
struct ScaleNumberOnPage
{
    juce::String text;
    juce::Rectangle<float> box;
};

// The gap between a box and a tick, a rectangle 3 wide along the line from
// `inner` to `outer`, found by walking the tick's outline in steps of a
// twentieth of a pixel.
float gapToTick(juce::Rectangle<float> box, juce::Point<float> inner, juce::Point<float> outer)
{
    const auto along = outer - inner;
    const auto across = juce::Point<float>(-along.y, along.x) * (1.5f / along.getDistanceFromOrigin());
    const juce::Point<float> corners[] = { inner - across, outer - across, outer + across, inner + across };
    float nearest = std::numeric_limits<float>::max();
    for (int side = 0; side < 4; ++side)
    {
        const auto from = corners[side], to = corners[(side + 1) % 4];
        const int steps = juce::jmax(1, juce::roundToInt(from.getDistanceFrom(to) * 20.0f));
        for (int n = 0; n <= steps; ++n)
            nearest = juce::jmin(nearest, distanceToBox(box, from + (to - from) * ((float) n / (float) steps)));
    }
    return nearest;
}
} // namespace

class KnobScalesOnEveryPage : public editortest::OpenEditorTest
{
protected:
    void checkEveryKnob(int expectedKnobs);
};

TEST_F(KnobScalesOnEveryPage, EveryNumberShowsWholeInsideItsKnobAndApartFromTheOthers)
{
    // As shown, and with a capture that names all six tone knobs.
    checkEveryKnob(6 + 10 * 5);
    SlotPanel::ControlLabels six;
    six.bandVisible.fill(true);
    for (int module = 0; module < MainView::numSlotChannels; ++module)
        if (auto* page = dynamic_cast<NamComponent*>(view().getPage(module)))
            page->setControlLabels(six);
    checkEveryKnob(6 + 10 * 8);
}

void KnobScalesOnEveryPage::checkEveryKnob(int expectedKnobs)
{
    std::vector<juce::Slider*> knobs;
    const std::function<void(juce::Component&)> collect = [&](juce::Component& parent) {
        for (auto* child : parent.getChildren())
        {
            if (auto* slider = dynamic_cast<juce::Slider*>(child))
                if (slider->isRotary() && dynamic_cast<SlidersLnF*>(&slider->getLookAndFeel()) != nullptr)
                    knobs.push_back(slider);
            collect(*child);
        }
    };
    collect(*editor);

    // What a page draws of its knobs' scales, in the page's coordinates.
    struct Tick
    {
        juce::Point<float> inner, outer; // along its middle; 3 wide
    };
    struct Scale
    {
        juce::String knob;
        std::vector<ScaleNumberOnPage> numbers;
        std::vector<Tick> ticks;
    };
    std::map<juce::Component*, std::vector<Scale>> scales;

    int withScale = 0;
    std::map<juce::Component*, std::set<int>> radii;
    for (auto* knob : knobs)
    {
        const auto what = knob->getParentComponent()->getName() + "/" + knob->getName() + " "
                          + knob->getTextFromValue(knob->getMinimum()) + " .. "
                          + knob->getTextFromValue(knob->getMaximum());
        // A knob its page hides (a tone knob the capture does not use) draws nothing.
        if (! SliderLook::knobHasScale(knob->getComponentID()) || ! knob->isVisible())
            continue;
        ++withScale;
        const auto area = knob->getLookAndFeel().getSliderLayout(*knob).sliderBounds.toFloat();
        ASSERT_TRUE(knob->getLocalBounds().toFloat().contains(area)) << what;
        const auto rotary = knob->getRotaryParameters();
        // As drawn: with the radius its page lets its knobs share.
        const auto* look = dynamic_cast<SlidersLnF*>(&knob->getLookAndFeel());
        const auto face = SliderLook::knobFace(*knob, area, look->radiusLimit);
        expectWholeNumbersInside(face, area, SliderLook::scaleValues(*knob), rotary.startAngleRadians,
                                 rotary.endAngleRadians, what);
        radii[knob->getParentComponent()].insert(juce::roundToInt(face.knob.radius * 100.0f));

        auto* page = knob->getParentComponent();
        const auto toPage = [&](juce::Point<float> p) { return page->getLocalPoint(knob, p); };
        Scale scale { "knob " + juce::String((int) scales[page].size()) + " (" + what + ")", {}, {} };
        for (const auto& number : face.numbers)
            scale.numbers.push_back({ number.text, number.box + toPage({ 0.0f, 0.0f }) });
        const juce::Point<float> centre(face.knob.centreX, face.knob.centreY);
        for (int j = 0; j <= 20; ++j)
        {
            const float angle = rotary.startAngleRadians
                                + (float) j / 20.0f * (rotary.endAngleRadians - rotary.startAngleRadians);
            const juce::Point<float> direction(std::sin(angle), -std::cos(angle));
            const float from = face.knob.radius + 1.0f, to = from + (j % 2 == 0 ? 10.0f : 5.0f);
            scale.ticks.push_back({ toPage(centre + direction * from), toPage(centre + direction * to) });
        }
        scales[page].push_back(std::move(scale));
    }

    // No number touches a tick of any knob, nor a number of another knob.
    for (const auto& [page, knobsOfPage] : scales)
        for (size_t a = 0; a < knobsOfPage.size(); ++a)
            for (const auto& number : knobsOfPage[a].numbers)
                for (size_t b = 0; b < knobsOfPage.size(); ++b)
                {
                    for (const auto& tick : knobsOfPage[b].ticks)
                        EXPECT_GE(gapToTick(number.box, tick.inner, tick.outer), numberTickGap - 0.01f)
                            << knobsOfPage[a].knob << ": \"" << number.text << "\" at " << number.box.toString()
                            << " and a tick of " << knobsOfPage[b].knob;
                    if (b == a)
                        continue;
                    for (const auto& other : knobsOfPage[b].numbers)
                        EXPECT_GE(gapBetween(number.box, other.box), knobGap - 0.01f)
                            << knobsOfPage[a].knob << ": \"" << number.text << "\" and " << knobsOfPage[b].knob
                            << ": \"" << other.text << "\"";
                }
    // The knobs of one page match.
    for (const auto& [page, sizes] : radii)
        EXPECT_EQ(sizes.size(), 1u) << page->getName() << " has knobs of " << sizes.size() << " sizes";
    // The gate's six knobs and the input, output and tone knobs of the ten
    // slot pages.
    EXPECT_EQ(withScale, expectedKnobs);
}
