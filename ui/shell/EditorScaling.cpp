#include "ui/shell/EditorScaling.h"

#include <cmath>
#include <cstdlib>
#include <string>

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
    const auto trimmed = text.trim().toStdString();
    if (trimmed.empty())
        return fallbackScale;
    char* end = nullptr;
    const double value = std::strtod(trimmed.c_str(), &end);
    if (end == trimmed.c_str() || *end != '\0')
        return fallbackScale;
    return clampStoredScale(value);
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
} // namespace EditorScaling
