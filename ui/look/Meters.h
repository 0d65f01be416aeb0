#pragma once

// The small vertical level meter: -60 dB at the bottom of its well, 0 dB at the
// top, four scale lines and a clip lamp that stays lit until the meter is
// clicked. Its owner writes the level from its own timer and repaints; the
// meter computes nothing by itself. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

namespace Gui
{
class VerticalMeter : public juce::Component
{
public:
    VerticalMeter();
    ~VerticalMeter() override;

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;

    // Where a level in dB falls between the well's bottom (-60 dB) and top
    // (0 dB), not clamped.
    static float levelToY(float levelDb, float top, float bottom) noexcept;
    // A level at or above this lights the clip lamp.
    static bool isClipping(float levelDb) noexcept { return levelDb > -0.01f; }

    float level = -60.0f;   // dB, written by the owner
    bool clipLatch = false; // set by a paint of a clipping level, cleared by a click

    juce::Colour backgroundColour { 0xff6d6d6d };
    juce::Colour levelColour { 0xfff88432 };
    juce::Colour scaleColour { 0xff2b2b2b };
    juce::Colour lampLitColour { 0xfff88432 };
    juce::Colour lampUnlitColour { 0xff383838 };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VerticalMeter)
};
} // namespace Gui
