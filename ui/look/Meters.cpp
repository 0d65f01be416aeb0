/*
 * Paints a level meter from the level its owner writes: a well across the middle 90% of the
 * height, a bar from the well's bottom up to the level, four scale lines and a clip lamp in the
 * top 5%. A paint that sees a clipping level latches the lamp, and a click clears it.
 */
#include "ui/look/Meters.h"

namespace Gui
{
VerticalMeter::VerticalMeter() = default;
VerticalMeter::~VerticalMeter() = default;

float VerticalMeter::levelToY(float levelDb, float top, float bottom) noexcept
{
    // -60 dB maps to bottom and 0 dB to top, so -12 dB lands 48/60 of the way up; levels above 0
    // dB go past top until paint clamps them.
    return bottom + (levelDb + 60.0f) * (top - bottom) / 60.0f;
}

void VerticalMeter::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    if (w <= 0.0f || h <= 0.0f)
        return;

    const float top = y + 0.05f * h;
    const float bottom = y + 0.95f * h;
    g.setColour(backgroundColour);
    g.fillRect(x, top, w, bottom - top);

    // Above 0 dB fills the well, below -60 dB leaves it empty.
    const float barTop = juce::jlimit(top, bottom, levelToY(level, top, bottom));
    const float inset = w > 10.0f ? std::floor(0.15f * w) : 0.0f;
    g.setColour(levelColour);
    g.fillRect(x + inset, barTop, w - 2.0f * inset, bottom - barTop);

    g.setColour(scaleColour);
    for (const float db : { -12.0f, -24.0f, -36.0f, -48.0f })
    {
        const float lineY = levelToY(db, top, bottom);
        g.drawLine(x, lineY, x + w, lineY, 2.0f);
    }

    if (isClipping(level))
        clipLatch = true;
    g.setColour(clipLatch ? lampLitColour : lampUnlitColour);
    g.fillRect(x, y, w, 0.05f * h);
}

void VerticalMeter::mouseDown(const juce::MouseEvent&)
{
    if (clipLatch)
    {
        clipLatch = false;
        repaint();
    }
}
} // namespace Gui
