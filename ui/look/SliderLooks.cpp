/*
 * Draws sliders, their value boxes and caption labels for five JUCE looks, using drawing helpers
 * in an unnamed namespace and layout maths in SliderLook. For the main look's rotary knob,
 * knobFace fits eleven scale numbers around the knob inside the given area. It does this by
 * shrinking the radius, then pushing numbers clear of the tick ring and apart from their
 * neighbours. drawRotarySlider recomputes that face on every call and draws the ticks, numbers,
 * arcs and body from it. sharedKnobRadius runs the same fitting over several sliders, so a look's
 * radiusLimit can make a row of knobs match. Colours come from Palette and fonts from
 * getThemeFont; the only state kept between calls is each look's font, darkening and radius-limit
 * fields.
 */
#include "ui/look/SliderLooks.h"

#include "ui/look/Theme.h"

#include <cmath>
#include <limits>

namespace
{
// A zero or negative side on either axis counts as empty, so each routine below returns before
// deriving sizes from it.
bool isEmptyArea(int width, int height) noexcept
{
    return width <= 0 || height <= 0;
}

// The caption-label routine shared by the main knob's value box and the caption labels.
void drawFittedLabel(juce::Graphics& g, juce::LookAndFeel& lnf, juce::Label& label, juce::Colour colour,
                     const juce::Font& font, float darkening)
{
    if (isEmptyArea(label.getWidth(), label.getHeight()))
        return;

    // The background goes down first, so an edited label still gets its fill under the outline.
    g.fillAll(label.findColour(juce::Label::backgroundColourId));

    // While the label is being edited, its editor draws the text itself, so only the editing
    // outline is drawn here.
    if (label.isBeingEdited())
    {
        g.setColour(label.findColour(juce::Label::outlineWhenEditingColourId));
        g.drawRect(label.getLocalBounds());
        return;
    }

    g.setColour(label.isEnabled() ? colour : colour.darker(darkening));
    g.setFont(font);
    const auto area = lnf.getLabelBorderSize(label).subtractedFrom(label.getLocalBounds());
    // This is how many lines of text fit the bordered area, but never fewer than one: an area 30
    // high with a 12-high font allows 2 lines, and an area 8 high still gets 1.
    const int lines = juce::jmax(1, static_cast<int>(static_cast<float>(area.getHeight()) / font.getHeight()));
    g.drawFittedText(label.getText(), area, label.getJustificationType(), lines, label.getMinimumHorizontalScale());
}

// The value label of the advanced and tuner sliders: a grey band with dark text.
void drawBandLabel(juce::Graphics& g, juce::Label& label, const juce::Font& font)
{
    if (isEmptyArea(label.getWidth(), label.getHeight()))
        return;

    const auto bounds = label.getLocalBounds();
    g.setColour(Palette::inactive);
    // The band is inset 5 pixels at top and bottom and clamped at zero height, so a label 10 or
    // fewer high gets no visible band.
    g.fillRect(bounds.getX(), bounds.getY() + 5, bounds.getWidth(), juce::jmax(0, bounds.getHeight() - 10));

    // The text is centred over the full bounds rather than the band; while editing, only the band
    // is drawn.
    if (! label.isBeingEdited())
    {
        g.setColour(label.isEnabled() ? Palette::panel : Palette::panel.darker(Palette::disabledDarkening));
        g.setFont(font);
        g.drawFittedText(label.getText(), bounds, juce::Justification::centred, 1);
    }
}

// These colours are set on the look itself, so any label or text editor drawn by it uses them
// unless it sets its own colour.
void setFourTextColours(juce::LookAndFeel& lnf)
{
    lnf.setColour(juce::Label::textColourId, juce::Colours::white);
    lnf.setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    lnf.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::red);
    lnf.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
}

// A value box that shows no frame of its own and edits centred.
juce::Label* makePlainTextBox(const juce::Font& font, juce::Colour textColour)
{
    // The returned label is owned by the slider that asked for it (JUCE's createSliderTextBox
    // contract). Every frame and outline colour is transparent, so only the text shows.
    auto* label = new juce::Label();
    label->setFont(font);
    label->setColour(juce::Label::textColourId, textColour);
    label->setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label->setColour(juce::Label::outlineColourId, juce::Colours::transparentBlack);
    label->setColour(juce::Label::outlineWhenEditingColourId, juce::Colours::transparentBlack);
    label->setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    label->setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    label->setJustificationType(juce::Justification::horizontallyCentred);
    // The lambda is stored in the label it captures, so the pointer is valid whenever it runs. It
    // centres the editor's text and removes its indents, so editing text sits where the shown
    // value did.
    label->onEditorShow = [label] {
        if (auto* editor = label->getCurrentTextEditor())
        {
            editor->setJustification(juce::Justification::centred);
            editor->setIndents(0, 0);
        }
    };
    return label;
}

// The grey knob: a disc with a light pointer, no track.
void drawGreyKnob(juce::Graphics& g, float x, float y, float w, float h, float proportion, float startAngle,
                  float endAngle, bool enabled)
{
    if (w <= 0.0f || h <= 0.0f)
        return;

    // The disc fits the smaller side with a 4-pixel margin all round, and is centred in the w×h
    // box along the longer side: w 60, h 40 gives a 32 disc at x + 14, y + 4.
    const float side = juce::jmin(w, h);
    const float diameter = juce::jmax(0.0f, side - 8.0f);
    if (diameter <= 0.0f)
        return;

    const juce::Rectangle<float> disc(x + 4.0f + (w - side) / 2.0f, y + 4.0f + (h - side) / 2.0f, diameter,
                                      diameter);
    g.setColour(enabled ? Palette::greyControl : Palette::greyControl.darker(Palette::disabledDarkening));
    g.fillEllipse(disc);

    juce::Path pointer;
    // The pointer is 2.5 wide and runs from the rim inward for 0.4 of the diameter. It is drawn
    // pointing up (negative y) before rotation, so angle 0 is the top.
    pointer.addRectangle(-1.25f, -diameter / 2.0f, 2.5f, 0.4f * diameter);
    // The proportion 0..1 maps linearly onto the sweep; 0.5 between 0 and π gives π/2.
    const float angle = startAngle + proportion * (endAngle - startAngle);
    g.setColour(enabled ? Palette::text : Palette::text.darker(Palette::disabledDarkening));
    g.fillPath(pointer, juce::AffineTransform::rotation(angle).translated(disc.getCentreX(), disc.getCentreY()));
}

void fillBar(juce::Graphics& g, juce::Range<float> bar, float top, float height)
{
    // An empty bar or a non-positive height draws nothing, so a zero value leaves no sliver.
    if (bar.getLength() > 0.0f && height > 0.0f)
        g.fillRect(bar.getStart(), top, bar.getLength(), height);
}
} // namespace

//==============================================================================
namespace SliderLook
{
juce::String scaleText(double value)
{
    // A range's arithmetic can land a hair off a whole number (-100 + 100 x 0.9
    // gives -9.999999999999998 where the compiler fuses the multiply-add);
    // that is the whole number, not "-10.0".
    const double whole = std::round(value);
    // The snap tolerance is relative to the value's size, and absolute (1e-9) below 1: 1e6 may be
    // off by up to 1e-3 and still snap.
    if (std::abs(value - whole) <= 1.0e-9 * juce::jmax(1.0, std::abs(value)))
        value = whole;
    const double magnitude = std::abs(value);
    // Values of a thousand or more get one decimal and a "k": -1234 gives "-1.2k".
    if (magnitude >= 1000.0)
        return juce::String(value / 1000.0, 1) + "k";
    // Only fractional values under 10 in size keep a decimal; whole ones, like 7, fall through to
    // the integer text "7".
    if (magnitude < 10.0 && value != std::floor(value))
        return juce::String(value, 1);
    // Everything else is rounded, so 999.6 gives "1000" and not "1.0k", since the thousands test
    // ran on the unrounded value.
    return juce::String(juce::roundToInt(value));
}

// The bounds lose 25 pixels on each side and 20 above and 5 below. Width 200 and height 125 leave
// a 150×100 box, so R 50, centre (x + 100, y + 70) and arc radius 45.
KnobGeometry knobGeometry(float x, float y, float width, float height) noexcept
{
    const float boxWidth = width - 50.0f;
    const float boxHeight = height - 25.0f;
    const float halfHeight = boxHeight > 0.0f ? boxHeight / 2.0f : 0.0f;
    const float halfWidth = boxWidth > 0.0f ? boxWidth / 2.0f : 0.0f;

    KnobGeometry knob;
    // R is half the box's smaller side, and it is 0 whenever either side is zero or negative,
    // since both halves are clamped at 0.
    knob.radius = boxHeight < boxWidth ? halfHeight : halfWidth;
    knob.centreX = x + 25.0f + halfWidth;
    knob.centreY = y + 20.0f + halfHeight;
    knob.arcRadius = knob.radius - 5.0f;
    return knob;
}

// Any other ID, including an empty one, gets ticks and numbers.
bool knobHasScale(const juce::String& componentId)
{
    return componentId != "masterLevel" && componentId != "eqSlider";
}

namespace
{
constexpr float numberHeight = 12.0f;
// numberDistance spaces the scale ring: each number's centre starts at R + 20.
constexpr float numberDistance = 20.0f; // from the knob's radius to a number's centre
// A pixel to spare on each side of a number's text, so no glyph touches its box.
constexpr float numberPadding = 1.0f;
// The ticks: 3 wide, running out from R + 1, 10 long on even steps, 5 on odd.
constexpr float tickStart = 1.0f;
constexpr float longTick = 10.0f;
constexpr float shortTick = 5.0f;
constexpr float tickWidth = 3.0f;

// The furthest from the centre `c` along `direction` that a box of these half
// sizes may sit and stay inside `area`; negative when it cannot even sit on
// the centre.
float furthestReach(juce::Rectangle<float> area, juce::Point<float> c, juce::Point<float> direction, float halfWidth,
                    float halfHeight)
{
    const auto limit = [](float low, float high, float centre, float d, float half) {
        // If the box already crosses a bound while sitting on the centre, this axis allows no
        // distance at all. Otherwise the distance is where the leading edge meets the bound: area
        // 0..100, centre 50, half 10 and d 0.5 give (100 - 10 - 50) / 0.5 = 80.
        if (centre - half < low || centre + half > high)
            return -1.0f;
        if (d > 1.0e-6f)
            return (high - half - centre) / d;
        if (d < -1.0e-6f)
            return (centre - half - low) / -d;
        // A direction with no part along this axis never moves the box along it, so this axis sets
        // no limit.
        return std::numeric_limits<float>::max();
    };
    // The nearer of the two axis limits binds; if either axis returned -1, the result is negative.
    return juce::jmin(limit(area.getX(), area.getRight(), c.x, direction.x, halfWidth),
                      limit(area.getY(), area.getBottom(), c.y, direction.y, halfHeight));
}

// The gap between two boxes; 0 where they meet or overlap.
float gapBetween(juce::Rectangle<float> a, juce::Rectangle<float> b)
{
    // This is the distance between the boxes' nearest points: boxes 3 apart across and 4 apart
    // down give 5.
    return std::hypot(juce::jmax(0.0f, a.getX() - b.getRight(), b.getX() - a.getRight()),
                      juce::jmax(0.0f, a.getY() - b.getBottom(), b.getY() - a.getBottom()));
}

// How near to the knob's centre a box of these half sizes comes when its
// centre lies `distance` out along `direction` (a unit vector).
float nearestToCentre(juce::Point<float> direction, float distance, float halfWidth, float halfHeight)
{
    // This is the distance from the centre to the box's nearest point, taking the centre as
    // origin. Direction (1, 0), distance 30 and half sizes 12 and 6 give 18.
    return std::hypot(juce::jmax(0.0f, std::abs(direction.x) * distance - halfWidth),
                      juce::jmax(0.0f, std::abs(direction.y) * distance - halfHeight));
}

// The least distance out along `direction` at which such a box keeps
// `clearance` from the centre.
float distanceToClear(juce::Point<float> direction, float clearance, float halfWidth, float halfHeight)
{
    // Beyond this, the larger of the direction's two parts alone clears it.
    float low = 0.0f, high = (clearance + juce::jmax(halfWidth, halfHeight)) * juce::MathConstants<float>::sqrt2;
    // The nearness only grows with the distance: halve the interval.
    for (int step = 0; step < 40 && high - low > 1.0e-4f; ++step)
    {
        // At `high` the box always clears, and at `low` it does not (or is at 0), so returning
        // `high` errs outward by at most 1e-4.
        const float middle = (low + high) / 2.0f;
        (nearestToCentre(direction, middle, halfWidth, halfHeight) >= clearance ? high : low) = middle;
    }
    return high;
}

// The largest radius whose tick ring keeps the tick gap from a box that comes
// `nearest` to the centre; negative when none does.
float largestRadiusBeside(float nearest)
{
    // This inverts tickReach: the radius whose outermost tick corner lies exactly tickGap short of
    // `nearest`. For nearest 40, ring 37.5 gives sqrt(37.5² - 1.5²) - 11 ≈ 26.47.
    const float ring = nearest - tickGap;
    const float halfTick = tickWidth / 2.0f;
    if (ring <= halfTick)
        return -1.0f;
    return std::sqrt(ring * ring - halfTick * halfTick) - tickStart - longTick;
}

// How far the ticks of a knob of this radius reach from its centre.
float tickReach(float radius) noexcept
{
    // This is the distance to a long tick's outer corner, not its centreline: R 30 gives hypot(41,
    // 1.5) ≈ 41.03.
    return std::hypot(radius + tickStart + longTick, tickWidth / 2.0f);
}
} // namespace

KnobFace knobFace(juce::Rectangle<float> area, float startAngle, float endAngle,
                  const std::array<double, numScaleNumbers>& values, const juce::Font& font, float radiusLimit)
{
    KnobFace face;
    face.knob = knobGeometry(area.getX(), area.getY(), area.getWidth(), area.getHeight());
    // With no room for the knob itself, the face is returned with showsNumbers false and blank
    // numbers.
    if (face.knob.radius <= 0.0f)
        return face;

    // Boxes must stay areaGap inside the area, so they are fitted against the reduced rectangle.
    const auto inside = area.reduced(areaGap);
    const juce::Point<float> centre(face.knob.centreX, face.knob.centreY);
    std::array<juce::Point<float>, numScaleNumbers> directions;
    std::array<float, numScaleNumbers> reaches {};
    // The first pass only lowers this radius; it starts from the geometry's own R or the cap,
    // whichever is smaller.
    float radius = juce::jmin(face.knob.radius, radiusLimit);
    for (int k = 0; k < numScaleNumbers; ++k)
    {
        auto& number = face.numbers[(size_t) k];
        number.text = scaleText(values[(size_t) k]);
        const float width = font.getStringWidthFloat(number.text) + 2.0f * numberPadding;
        number.box = { width, numberHeight };

        // Number k sits at k/10 of the sweep. Angle 0 points straight up and the angle grows
        // clockwise, matching the direction (sin, -cos).
        const float angle = startAngle + (static_cast<float>(k) / 10.0f) * (endAngle - startAngle);
        const juce::Point<float> direction(std::sin(angle), -std::cos(angle));
        directions[(size_t) k] = direction;
        // A hair inside, so rounding never puts an edge a fraction outside.
        const float reach = furthestReach(inside, centre, direction, width / 2.0f, numberHeight / 2.0f) - 0.01f;
        // The reach is kept per number, for keepApart's upper bound in the later pass.
        reaches[(size_t) k] = reach;
        // One number that cannot fit even on the centre rules out the whole scale.
        if (reach < 0.0f)
        {
            radius = -1.0f;
            break;
        }
        // At its own distance within reach, and clear of the ticks at the
        // furthest it may sit.
        radius = juce::jmin(radius, reach - numberDistance,
                            largestRadiusBeside(nearestToCentre(direction, reach, width / 2.0f, numberHeight / 2.0f)));
    }

    // Shrinking may also drive the radius to zero or below without any negative reach. Either way
    // the numbers are cleared, and the knob keeps its geometry radius without a scale.
    if (radius <= 0.0f)
    {
        for (auto& number : face.numbers)
            number = {};
        return face;
    }

    face.showsNumbers = true;
    face.knob.radius = radius;
    face.knob.arcRadius = radius - 5.0f;
    // Because the radius was capped by largestRadiusBeside at each number's reach, this clearance
    // is met no further out than that reach. So the moved box still fits the area, helped by the
    // 0.01 margin.
    const float clearance = tickReach(radius) + tickGap;
    for (int k = 0; k < numScaleNumbers; ++k)
    {
        auto& number = face.numbers[(size_t) k];
        const auto direction = directions[(size_t) k];
        const float halfWidth = number.box.getWidth() / 2.0f, halfHeight = numberHeight / 2.0f;
        float distance = radius + numberDistance;
        // Numbers above and below the knob usually clear at R + 20. Wide ones beside it come
        // nearer through their width and are pushed out.
        if (nearestToCentre(direction, distance, halfWidth, halfHeight) < clearance)
            distance = distanceToClear(direction, clearance, halfWidth, halfHeight);
        number.box = number.box.withCentre(centre + direction * distance);
    }

    // On a small knob the numbers side by side at its top can run together:
    // of two neighbours, the one nearer the middle of the scale moves out
    // along its angle (where there is height to spare) until they keep the
    // gap, as far as the area lets it.
    const auto keepApart = [&](int moving, int fixed) {
        auto& box = face.numbers[(size_t) moving].box;
        const auto other = face.numbers[(size_t) fixed].box;
        if (gapBetween(box, other) >= numberGap)
            return;
        const auto direction = directions[(size_t) moving];
        const auto at = [&](float distance) { return box.withCentre(centre + direction * distance); };
        // The search runs from the box's present distance to its reach, so a number only ever
        // moves outward and never past where the area allows.
        float low = (box.getCentre() - centre).getDistanceFromOrigin(), high = reaches[(size_t) moving];
        // If the reach is no further out, or even the reach leaves too small a gap, the box goes
        // to the further of the two and the search is skipped.
        if (high <= low || gapBetween(at(high), other) < numberGap)
        {
            box = at(juce::jmax(low, high));
            return;
        }
        for (int step = 0; step < 40 && high - low > 1.0e-4f; ++step)
        {
            const float middle = (low + high) / 2.0f;
            (gapBetween(at(middle), other) >= numberGap ? high : low) = middle;
        }
        // `high` is the least distance found that keeps numberGap from the fixed neighbour.
        box = at(high);
    };
    constexpr int middleNumber = numScaleNumbers / 2;
    // Working inward from each end, each number is checked against its already-settled outer
    // neighbour. The middle number is checked against both sides, and its second move can only
    // carry it further out.
    for (int k = 1; k <= middleNumber; ++k)
        keepApart(k, k - 1);
    for (int k = numScaleNumbers - 2; k >= middleNumber; --k)
        keepApart(k, k + 1);
    return face;
}

std::array<double, numScaleNumbers> scaleValues(juce::Slider& slider)
{
    std::array<double, numScaleNumbers> values {};
    for (int k = 0; k < numScaleNumbers; ++k)
        values[(size_t) k] = slider.proportionOfLengthToValue(k / 10.0);
    return values;
}

KnobFace knobFace(juce::Slider& slider, juce::Rectangle<float> area, float radiusLimit)
{
    // The slider's rotary angles and the KnobScale font are what drawRotarySlider passes to
    // knobFace for the main look.
    const auto rotary = slider.getRotaryParameters();
    return knobFace(area, rotary.startAngleRadians, rotary.endAngleRadians, scaleValues(slider),
                    getThemeFont(KnobScale), radiusLimit);
}

float sharedKnobRadius(const std::vector<juce::Slider*>& knobs)
{
    // With no sliders, or none that can show numbers, this stays at the float maximum, which as a
    // radiusLimit caps nothing.
    float radius = std::numeric_limits<float>::max();
    for (auto* knob : knobs)
    {
        // Each slider's area comes from its own look's layout, and the face is computed without
        // any cap, so a limit already set does not feed back.
        const auto area = knob->getLookAndFeel().getSliderLayout(*knob).sliderBounds.toFloat();
        const auto face = knobFace(*knob, area);
        // Sliders whose faces show no numbers keep their own radius and do not shrink the row.
        if (face.showsNumbers)
            radius = juce::jmin(radius, face.knob.radius);
    }
    return radius;
}

namespace
{
juce::Range<float> centredBar(float x, float width, double value, double fullScale)
{
    const float centre = x + width / 2.0f;
    // The bar grows from the centre, and a value equal to fullScale spans half the width. For
    // width 200 and fullScale 110, a value of 55 gives length 50 and the range (centre, centre +
    // 50); -55 gives (centre - 50, centre).
    const float length = static_cast<float>(value / fullScale) * width / 2.0f;
    return length >= 0.0f ? juce::Range<float>(centre, centre + length) : juce::Range<float>(centre + length, centre);
}
} // namespace

juce::Range<float> advancedBar(const juce::String& componentId, float x, float width, float sliderPos, double value)
{
    if (componentId == "panSlider")
        return centredBar(x, width, value, 110.0);
    // Other bars start 2 pixels in and take 0.9 of the thumb's offset: sliderPos x + 100 gives a
    // bar 90 long from x + 2. A thumb left of x gives zero length.
    return juce::Range<float>::withStartAndLength(x + 2.0f, juce::jmax(0.0f, 0.9f * (sliderPos - x)));
}

juce::Range<float> greyBar(const juce::String& componentId, float x, float width, float sliderPos, double value)
{
    if (componentId == "panSlider")
        return centredBar(x, width, value, 100.0);
    // The grey bar runs from x to the thumb, clamped at zero length.
    return juce::Range<float>::withStartAndLength(x, juce::jmax(0.0f, sliderPos - x));
}

juce::Slider::SliderLayout advancedLayout(int width, int height, bool textBoxOnLeft)
{
    // The text box is 35 % of the width but at least 30: width 200 gives 70, and width 60 gives
    // 30.
    const int boxWidth = juce::jmax(30, static_cast<int>(0.35 * width));
    juce::Slider::SliderLayout layout;
    int sliderX = 0;
    int sliderWidth = width;
    if (textBoxOnLeft)
    {
        const int taken = juce::jmin(boxWidth, width);
        // The text box is two pixels wider than the space taken from the slider, so it overlaps
        // the slider's first two pixels. Without TextBoxLeft, textBoxBounds stays empty and the
        // slider keeps the full width.
        layout.textBoxBounds = { 0, 0, taken + 2, height };
        sliderX += taken;
        sliderWidth -= taken;
    }
    // The slider area is inset 5 top and bottom: width 200, height 30 with the box on the left
    // gives a slider at (70, 5, 130, 20).
    layout.sliderBounds = { sliderX, 5, juce::jmax(0, sliderWidth), juce::jmax(0, height - 10) };
    return layout;
}
} // namespace SliderLook

//==============================================================================
void SlidersLnF::drawLabel(juce::Graphics& g, juce::Label& label)
{
    // Value boxes of this look use the inactive colour, darkened by this look's own
    // disabledDarkening when disabled.
    drawFittedLabel(g, *this, label, Palette::inactive, getThemeFont(SliderValue), disabledDarkening);
}

juce::Font SlidersLnF::getLabelFont(juce::Label&)
{
    return getThemeFont(SliderValue);
}

juce::Label* SlidersLnF::createSliderTextBox(juce::Slider& slider)
{
    auto* label = new juce::Label();
    label->setJustificationType(juce::Justification::centred);
    label->setColour(juce::Label::textColourId, Palette::inactive);
    label->setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label->setFont(getThemeFont(SliderValue));
    // Unchanged settings make this a no-op, so the slider's rebuild does not recurse.
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 78, 23);
    return label;
}

void SlidersLnF::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                  float startAngle, float endAngle, juce::Slider& slider)
{
    if (isEmptyArea(width, height))
        return;

    const juce::Rectangle<float> area(static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                                      static_cast<float>(height));
    // Knobs without a scale skip knobFace entirely, so radiusLimit does not apply to them and they
    // keep the geometry's radius.
    const bool withScale = SliderLook::knobHasScale(slider.getComponentID());
    SliderLook::KnobFace face;
    if (withScale)
        face = SliderLook::knobFace(area, startAngle, endAngle, SliderLook::scaleValues(slider),
                                    getThemeFont(KnobScale), radiusLimit);
    else
        face.knob = SliderLook::knobGeometry(area.getX(), area.getY(), area.getWidth(), area.getHeight());
    const auto& knob = face.knob;
    const float r = knob.radius;
    // Only an empty geometry box (width 50 or less, or height 25 or less) reaches here. A face
    // without numbers still carries the geometry radius and draws a plain knob.
    if (r <= 0.0f)
        return;

    const bool enabled = slider.isEnabled();
    const auto grey = enabled ? Palette::inactive : Palette::inactive.darker(disabledDarkening);
    const float cx = knob.centreX, cy = knob.centreY;

    if (face.showsNumbers)
    {
        g.setColour(grey);
        // There are 21 ticks at half steps of the scale. Each even tick j lines up with number
        // j/2, and those are the long ones.
        for (int j = 0; j <= 20; ++j)
        {
            const float angle = startAngle + (static_cast<float>(j) / 20.0f) * (endAngle - startAngle);
            const float length = j % 2 == 0 ? SliderLook::longTick : SliderLook::shortTick;
            juce::Path tick;
            // The tick rectangle runs outward from R + tickStart for its length, matching what
            // tickReach and largestRadiusBeside assume.
            tick.addRectangle(-SliderLook::tickWidth / 2.0f, -(r + SliderLook::tickStart) - length,
                              SliderLook::tickWidth, length);
            g.fillPath(tick, juce::AffineTransform::rotation(angle).translated(cx, cy));
        }

        g.setFont(getThemeFont(KnobScale));
        for (const auto& number : face.numbers)
            g.drawText(number.text, number.box, juce::Justification::centred, false);
    }

    const juce::PathStrokeType stroke(6.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    // The arc radius is R - 5, so knobs with R up to 5 get no track or value arc.
    if (knob.arcRadius > 0.0f)
    {
        juce::Path track;
        track.addCentredArc(cx, cy, knob.arcRadius, knob.arcRadius, 0.0f, startAngle, endAngle, true);
        g.setColour(grey);
        g.strokePath(track, stroke);

        // A disabled knob shows only the grey track, with no accent arc for its value.
        if (enabled)
        {
            juce::Path value;
            value.addCentredArc(cx, cy, knob.arcRadius, knob.arcRadius, 0.0f, startAngle,
                                startAngle + sliderPos * (endAngle - startAngle), true);
            g.setColour(Palette::accent);
            g.strokePath(value, stroke);
        }
    }

    // The body disc is 0.7 R across its radius and is drawn over the inner edge of the 6-wide arc
    // stroke.
    const float bodyRadius = 0.7f * r;
    g.setColour(grey);
    g.fillEllipse(cx - bodyRadius, cy - bodyRadius, 2.0f * bodyRadius, 2.0f * bodyRadius);

    // The pointer runs from 9 out to bodyRadius - 5, so it needs a body over 14 (R over 20) to
    // have any length.
    if (bodyRadius > 14.0f)
    {
        juce::Path pointer;
        const float outer = bodyRadius - 5.0f;
        pointer.addRectangle(-2.0f, -outer, 4.0f, outer - 9.0f);
        g.setColour(enabled ? Palette::window : Palette::window.brighter(0.035f));
        g.fillPath(pointer, juce::AffineTransform::rotation(startAngle + sliderPos * (endAngle - startAngle))
                                .translated(cx, cy));
    }
}

//==============================================================================
SlidersLnF_adv::SlidersLnF_adv()
    : labelFont(getThemeFont(ControlLabel))
{
    setFourTextColours(*this);
}

void SlidersLnF_adv::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                          bool highlighted, bool down)
{
    // Only text buttons are drawn as switches; other buttons keep the stock background.
    if (dynamic_cast<juce::TextButton*>(&button) == nullptr)
    {
        LookAndFeel_V4::drawButtonBackground(g, button, background, highlighted, down);
        return;
    }
    if (isEmptyArea(button.getWidth(), button.getHeight()))
        return;

    const auto bounds = button.getLocalBounds().toFloat();
    const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    const bool enabled = button.isEnabled();

    g.setColour(Palette::inactive);
    g.fillRoundedRectangle(bounds, h / 2.0f);

    g.setColour(enabled ? Palette::panel : Palette::panel.darker(Palette::disabledDarkening));
    g.setFont(getThemeFont(ControlLabel));
    // The left two-thirds hold the caption. drawButtonText is empty in this look, so this is the
    // only place the text is drawn.
    g.drawText(button.getButtonText(), juce::Rectangle<float>(x, y, 2.0f * w / 3.0f, h), juce::Justification::centred,
               true);

    // The right third holds the switch track, inset 2 at top and bottom and 1 at the right. Both
    // sizes are clamped at zero for tiny buttons.
    const juce::Rectangle<float> track(x + 2.0f * w / 3.0f, y + 2.0f, juce::jmax(0.0f, w / 3.0f - 3.0f),
                                       juce::jmax(0.0f, h - 4.0f));
    g.setColour(Palette::panel);
    g.fillRoundedRectangle(track, track.getHeight() / 2.0f);

    // The thumb is 0.8 of the track height across, so a flat track has no thumb.
    const float d = 0.8f * track.getHeight();
    if (d <= 0.0f)
        return;
    const bool on = button.getToggleState();
    // The thumb sits 1 pixel in from the track's right end when on, and from its left end when
    // off.
    const float thumbX = on ? track.getRight() - d - 1.0f : track.getX() + 1.0f;
    auto thumbColour = on ? Palette::accent : Palette::inactive;
    // A disabled thumb is darkened grey whatever its state, so on and off look alike.
    if (! enabled)
        thumbColour = Palette::inactive.darker(Palette::disabledDarkening);
    g.setColour(thumbColour);
    g.fillEllipse(thumbX, track.getCentreY() - d / 2.0f, d, d);
}

void SlidersLnF_adv::drawLabel(juce::Graphics& g, juce::Label& label)
{
    drawBandLabel(g, label, labelFont);
}

juce::Font SlidersLnF_adv::getLabelFont(juce::Label&)
{
    return labelFont;
}

void SlidersLnF_adv::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                      float, float, juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // This look draws only horizontal linear sliders; any other style leaves the area blank.
    if (style != juce::Slider::LinearHorizontal || isEmptyArea(width, height))
        return;

    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    const float w = static_cast<float>(width), h = static_cast<float>(height);

    g.setColour(Palette::inactive);
    g.fillRect(fx, fy, w, h);

    g.setColour(Palette::outline);
    for (int k = 0; k < 4; ++k)
    {
        // The four divider lines sit 3 pixels right of each quarter mark.
        const float lineX = fx + 3.0f + static_cast<float>(k) * w / 4.0f;
        g.drawLine(lineX, fy + 1.0f, lineX, fy + h - 1.0f, 1.0f);
    }

    g.setColour(slider.isEnabled() ? Palette::accent : Palette::panel);
    // The bar is inset 2 pixels at top and bottom; when disabled it is drawn in the panel colour
    // instead of the accent.
    fillBar(g, SliderLook::advancedBar(slider.getComponentID(), fx, w, sliderPos, slider.getValue()), fy + 2.0f,
            h - 4.0f);
}

juce::Label* SlidersLnF_adv::createSliderTextBox(juce::Slider&)
{
    return makePlainTextBox(labelFont, Palette::panel);
}

juce::Slider::SliderLayout SlidersLnF_adv::getSliderLayout(juce::Slider& slider)
{
    // Only TextBoxLeft reserves room for the text box; any other position gives the slider the
    // full width.
    return SliderLook::advancedLayout(slider.getWidth(), slider.getHeight(),
                                      slider.getTextBoxPosition() == juce::Slider::TextBoxLeft);
}

//==============================================================================
SlidersLnF_grey::SlidersLnF_grey()
    : labelFont(12.0f, juce::Font::plain)
{
    setFourTextColours(*this);
}

void SlidersLnF_grey::drawLabel(juce::Graphics& g, juce::Label& label)
{
    // While editing, the label draws nothing and leaves the editor to show the text.
    if (isEmptyArea(label.getWidth(), label.getHeight()) || label.isBeingEdited())
        return;
    g.setColour(label.isEnabled() ? Palette::text : Palette::text.darker(Palette::disabledDarkening));
    g.setFont(labelFont);
    g.drawFittedText(label.getText(), label.getLocalBounds(), juce::Justification::centred, 1);
}

juce::Font SlidersLnF_grey::getLabelFont(juce::Label&)
{
    return labelFont;
}

void SlidersLnF_grey::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                       float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                       juce::Slider& slider)
{
    if (isEmptyArea(width, height))
        return;

    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    const float w = static_cast<float>(width), h = static_cast<float>(height);

    if (style != juce::Slider::LinearHorizontal)
    {
        // For non-horizontal styles the thumb position becomes a 0..1 proportion; equal end
        // positions give 0 instead of dividing by zero.
        const float span = maxSliderPos - minSliderPos;
        const float proportion = span != 0.0f ? (sliderPos - minSliderPos) / span : 0.0f;
        // The fixed angles span exactly 2π, a full turn, and the disc is inset 2 pixels at top and
        // bottom like the bar.
        drawGreyKnob(g, fx, fy + 2.0f, w, h - 4.0f, proportion, 1.5f * juce::MathConstants<float>::pi,
                     3.5f * juce::MathConstants<float>::pi, slider.isEnabled());
        return;
    }

    g.setColour(slider.isEnabled() ? Palette::greyControl : Palette::greyControl.darker(Palette::disabledDarkening));
    fillBar(g, SliderLook::greyBar(slider.getComponentID(), fx, w, sliderPos, slider.getValue()), fy + 2.0f, h - 4.0f);
    // The outline uses the bar's colour and frames the full track, so the unfilled part still
    // shows its extent.
    if (h > 4.0f)
        g.drawRect(fx, fy + 2.0f, w, h - 4.0f, 1.0f);
}

void SlidersLnF_grey::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                       float startAngle, float endAngle, juce::Slider& slider)
{
    // Rotary grey sliders take the slider's own angles and position, with no inset.
    drawGreyKnob(g, static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                 static_cast<float>(height), sliderPos, startAngle, endAngle, slider.isEnabled());
}

juce::Label* SlidersLnF_grey::createSliderTextBox(juce::Slider&)
{
    return makePlainTextBox(labelFont, Palette::text);
}

//==============================================================================
SlidersLnF_tuner::SlidersLnF_tuner()
    : labelFont(getThemeFont(ControlLabel))
{
    setFourTextColours(*this);
}

void SlidersLnF_tuner::drawLabel(juce::Graphics& g, juce::Label& label)
{
    drawBandLabel(g, label, labelFont);
}

juce::Font SlidersLnF_tuner::getLabelFont(juce::Label&)
{
    return labelFont;
}

juce::Label* SlidersLnF_tuner::createSliderTextBox(juce::Slider&)
{
    return makePlainTextBox(labelFont, Palette::panel);
}

juce::Slider::SliderLayout SlidersLnF_tuner::getSliderLayout(juce::Slider& slider)
{
    juce::Slider::SliderLayout layout;
    // The whole slider is its text box; sliderBounds stays empty, and this look's drawLinearSlider
    // draws nothing.
    layout.textBoxBounds = slider.getLocalBounds();
    return layout;
}

//==============================================================================
void SliderLabelLnF::drawLabel(juce::Graphics& g, juce::Label& label)
{
    // Caption labels use the text colour and SliderCaption font, darkened by this look's own 0.45
    // when disabled.
    drawFittedLabel(g, *this, label, Palette::text, getThemeFont(SliderCaption), disabledDarkening);
}
