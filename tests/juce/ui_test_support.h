#pragma once
// Mouse events for driving components directly, without a window.

#include <juce_gui_basics/juce_gui_basics.h>

namespace uitest
{
// An event that `component` reports, at `position` in its own coordinates.
inline juce::MouseEvent mouseEvent(juce::Component& component, juce::Point<float> position = {},
                                   juce::ModifierKeys modifiers = {}, juce::Point<float> downPosition = {},
                                   bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, modifiers, 1.0f, 0.0f, 0.0f,
                            0.0f, 0.0f, &component, &component, now, downPosition, now, 1, dragged);
}
} // namespace uitest
