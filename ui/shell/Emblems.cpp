#include "ui/shell/Emblems.h"

#include <cmath>

namespace Emblems
{
namespace
{
juce::Path makeProductMark()
{
    // Drawn on a 140 x 80 grid; the even-odd rule cuts the eye out.
    juce::Path p;
    p.setUsingNonZeroWinding(false);

    // Head and neck.
    p.startNewSubPath(18.0f, 76.0f);
    p.cubicTo(14.0f, 52.0f, 20.0f, 24.0f, 44.0f, 12.0f);
    p.cubicTo(60.0f, 4.0f, 80.0f, 6.0f, 92.0f, 18.0f);
    // Upper edge of the beak, curving down to its tip.
    p.cubicTo(106.0f, 24.0f, 122.0f, 30.0f, 136.0f, 42.0f);
    p.cubicTo(124.0f, 42.0f, 108.0f, 43.0f, 94.0f, 46.0f);
    // Lower beak back to the throat.
    p.cubicTo(104.0f, 48.0f, 114.0f, 50.0f, 122.0f, 54.0f);
    p.cubicTo(106.0f, 58.0f, 92.0f, 58.0f, 80.0f, 56.0f);
    // Throat feathers down to the neck.
    p.lineTo(74.0f, 62.0f);
    p.lineTo(68.0f, 58.0f);
    p.lineTo(62.0f, 66.0f);
    p.lineTo(56.0f, 62.0f);
    p.cubicTo(50.0f, 68.0f, 46.0f, 72.0f, 44.0f, 76.0f);
    p.closeSubPath();

    // Eye.
    p.addEllipse(66.0f, 22.0f, 11.0f, 11.0f);
    return p;
}

juce::Path makeSignalMark()
{
    juce::Path p;
    p.setUsingNonZeroWinding(false);

    // Cabinet outline: a rounded frame.
    p.addRoundedRectangle(2.0f, 2.0f, 136.0f, 76.0f, 12.0f);
    p.addRoundedRectangle(9.0f, 9.0f, 122.0f, 62.0f, 7.0f);

    // One and a half periods of a decaying wave through the middle.
    juce::Path wave;
    constexpr int steps = 96;
    for (int i = 0; i <= steps; ++i)
    {
        const float t = static_cast<float>(i) / static_cast<float>(steps);
        const float x = 18.0f + 104.0f * t;
        const float y = 40.0f - 22.0f * std::exp(-1.6f * t) * std::sin(t * 3.0f * juce::MathConstants<float>::twoPi);
        if (i == 0)
            wave.startNewSubPath(x, y);
        else
            wave.lineTo(x, y);
    }
    juce::Path stroked;
    juce::PathStrokeType(5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded).createStrokedPath(stroked, wave);
    p.addPath(stroked);
    return p;
}
} // namespace

const juce::Path& productMark()
{
    static const juce::Path path = makeProductMark();
    return path;
}

const juce::Path& signalMark()
{
    static const juce::Path path = makeSignalMark();
    return path;
}

void draw(juce::Graphics& g, const juce::Path& outline, juce::Rectangle<int> area, juce::Colour colour)
{
    if (area.isEmpty() || outline.isEmpty())
        return;
    g.setColour(colour);
    g.fillPath(outline, outline.getTransformToScaleToFit(area.toFloat(), true, juce::Justification::centred));
}
} // namespace Emblems
