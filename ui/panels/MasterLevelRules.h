#pragma once

// The numbers of the master level panels: their layout in mono and stereo and
// the decibel scale beside the meters. Pure functions; MasterLevelComponent
// wires them up.

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace MasterLevel
{
inline const juce::Rectangle<int> captionBounds { 28, 16, 88, 26 };
inline const juce::Rectangle<int> knobBounds { 8, 252, 128, 122 };
inline const juce::Rectangle<int> rightMeterBounds { 80, 64, 24, 200 };
// One meter in mono, centred; two side by side in stereo.
juce::Rectangle<int> leftMeterBounds(bool stereo) noexcept;

// `channelMode`'s normalised value: its second choice is stereo.
inline bool isStereo(float normalisedChannelMode) noexcept { return normalisedChannelMode >= 0.5f; }

// The knob's tooltip: "Input level control.".
juce::String knobTooltip(const juce::String& caption);

constexpr float scaleFontHeight = 13.0f;
constexpr float outlineCornerRadius = 7.0f;
constexpr float outlineThickness = 2.0f;

// The outline of a panel of this size: inset by 2, never negative.
juce::Rectangle<float> outlineBounds(int width, int height) noexcept;

// One number of the scale beside the left meter, right-aligned in its box.
struct ScaleMark
{
    int value = 0; // dB: 0, -12, -24, -36, -48, -60
    juce::Rectangle<int> box;
};
std::array<ScaleMark, 6> scaleMarks(juce::Rectangle<int> leftMeter, float fontHeight = scaleFontHeight) noexcept;
} // namespace MasterLevel
