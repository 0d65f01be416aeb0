/*
 * Splits the equaliser page and one band editor into fixed rectangles from their local bounds. The
 * page has a top strip with the switch at the left and the clear and copy buttons at the right,
 * the display filling the middle, and the band editor anchored 150 pixels high at the bottom.
 */
#include "ui/panels/EqualiserLayout.h"

namespace EqualiserLayout
{
Page pageLayout(juce::Rectangle<int> bounds) noexcept
{
    Page page;
    auto strip = bounds.reduced(5).removeFromTop(40);
    page.eqSwitch = strip.reduced(20, 0).removeFromLeft(40);

    // The right-hand 245 pixels less a 5-pixel edge: clear takes the outer 80, and copy sits 5
    // pixels left of it in what remains.
    auto buttons = strip.removeFromRight(245).withTrimmedRight(5);
    page.clearButton = buttons.removeFromRight(80);
    page.copyButton = buttons.withTrimmedRight(5).removeFromRight(160);

    page.display = bounds.withTrimmedTop(30).withTrimmedBottom(30).reduced(10);
    page.bandEditor = bounds.reduced(20).removeFromBottom(150);
    return page;
}

BandEditor bandEditorLayout(juce::Rectangle<int> bounds) noexcept
{
    BandEditor editor;
    const auto inner = bounds.reduced(10);
    // b is the left edge of the 588-pixel content: switch at b, type at b+56, then three 128-pixel
    // knobs from b+204 to b+588. d is the vertical middle.
    const int b = inner.getX() + (inner.getWidth() - 588) / 2;
    const int d = inner.getY() + inner.getHeight() / 2;
    editor.bandSwitch = { b, d - 25, 40, 40 };
    editor.typeButton = { b + 56, d - 20, 140, 30 };
    for (int k = 0; k < 3; ++k)
    {
        editor.knobs[k] = { b + 204 + 128 * k, d - 79, 128, 122 };
        editor.captions[k] = { b + 204 + 128 * k, d + 43, 128, 26 };
    }
    editor.panel = bounds.withTrimmedLeft(250).withTrimmedRight(250);
    return editor;
}
} // namespace EqualiserLayout
