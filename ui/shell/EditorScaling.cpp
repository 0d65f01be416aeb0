#include "ui/shell/EditorScaling.h"

#include <cmath>

#include "state/NumberText.h"

namespace EditorScaling
{
float clampStoredScale(double stored) noexcept
{
    if (! std::isfinite(stored))
        return fallbackScale;
    return juce::jlimit(minStoredScale, maxStoredScale, static_cast<float>(stored));
}

float storedScaleFromText(const juce::String& text) noexcept
{
    // Read as "0.6" in every locale; strtod follows the host's setlocale and
    // stops at the '.' under a decimal-comma locale.
    const auto value = NumberText::parseDouble(text);
    return value ? clampStoredScale(*value) : fallbackScale;
}

juce::Rectangle<int> windowBoundsForScale(float scale) noexcept
{
    const auto s = static_cast<double>(scale);
    return { 0, 0, juce::roundToInt(designWidth * s), juce::roundToInt(designHeight * s) };
}

float scaleForHeight(int height) noexcept
{
    return static_cast<float>(height) / static_cast<float>(designHeight);
}

int scalePercent(float scale) noexcept
{
    return juce::roundToInt(static_cast<double>(scale) * 100.0);
}

float scaleToFit(float scale, juce::Rectangle<int> userArea) noexcept
{
    if (userArea.isEmpty())
        return scale;
    const float smallest = scaleForHeight(minHeight);
    float fitted = juce::jmin(scale, static_cast<float>(juce::jmin(
                                         static_cast<double>(userArea.getWidth()) / designWidth,
                                         static_cast<double>(userArea.getHeight()) / designHeight)));
    // The window's size is rounded: step down past any rounding up.
    for (auto window = windowBoundsForScale(fitted);
         fitted > smallest && (window.getWidth() > userArea.getWidth() || window.getHeight() > userArea.getHeight());
         window = windowBoundsForScale(fitted))
        fitted = std::nextafter(fitted, 0.0f);
    return juce::jmax(smallest, fitted);
}

juce::Rectangle<int> largestWindowFor(juce::Rectangle<int> userArea) noexcept
{
    return windowBoundsForScale(scaleToFit(scaleForHeight(maxHeight), userArea));
}
} // namespace EditorScaling
