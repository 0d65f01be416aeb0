/*
 * Computes the fixed geometry of a master level panel and the decibel scale beside its left meter,
 * each value worked out only from the arguments.
 */
#include "ui/panels/MasterLevelRules.h"

#include <cmath>

namespace MasterLevel
{
juce::Rectangle<int> leftMeterBounds(bool stereo) noexcept
{
    // In mono the single meter sits at x 60, centred on the 40 to 104 span that the stereo pair
    // covers.
    return { stereo ? 40 : 60, 64, 24, 200 };
}

juce::String knobTooltip(const juce::String& caption)
{
    return caption + " level control.";
}

juce::Rectangle<float> outlineBounds(int width, int height) noexcept
{
    return { 2.0f, 2.0f, static_cast<float>(juce::jmax(0, width - 4)), static_cast<float>(juce::jmax(0, height - 4)) };
}

std::array<ScaleMark, 6> scaleMarks(juce::Rectangle<int> meter, float fontHeight) noexcept
{
    const float mx = static_cast<float>(meter.getX());
    const float mw = static_cast<float>(meter.getWidth());
    const int columnX = static_cast<int>(mx - 2.2f * mw);
    const int columnWidth = juce::jmax(0, 2 * meter.getWidth());
    const float top = static_cast<float>(meter.getY()) + 2.0f;
    const float span =
        juce::jmax(0.0f, static_cast<float>(juce::jmax(meter.getHeight() - 4, 0)) - 0.5f * fontHeight);

    std::array<ScaleMark, 6> marks {};
    for (int k = 0; k < 6; ++k)
    {
        const int value = -12 * k;
        // Marks are spread linearly over 0 to 60 dB. With the meter {40, 64, 24, 200} and font 13,
        // columnX is -12, the width is 48, top is 66 and span is 189.5, so the 0 dB box lands at y
        // 60 and the -60 dB box at y 250.
        const float y = static_cast<float>(std::abs(value)) / 60.0f * span + top - 0.4f * fontHeight;
        marks[(size_t) k] = { value,
                              { columnX, static_cast<int>(y), columnWidth, static_cast<int>(fontHeight) } };
    }
    return marks;
}
} // namespace MasterLevel
