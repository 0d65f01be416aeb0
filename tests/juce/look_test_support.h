#pragma once
// Pixel probes for the look tests: components are rendered offscreen with
// createComponentSnapshot (no window) and single pixels compared with palette
// colours, with a small tolerance for anti-aliasing.
#include <functional>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include "juce/message_loop_support.h"

namespace looktest
{
// An opaque backdrop of a colour no look uses, so untouched pixels are known.
constexpr juce::uint32 backdropArgb = 0xff102030;

struct Backdrop : juce::Component
{
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(backdropArgb)); }
};

inline juce::Image snapshot(juce::Component& c, float scale = 1.0f)
{
    return c.createComponentSnapshot(c.getLocalBounds(), true, scale);
}

// Draws with a look routine into an image filled with the backdrop colour.
inline juce::Image draw(int width, int height, const std::function<void(juce::Graphics&)>& routine)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    g.fillAll(juce::Colour(backdropArgb));
    routine(g);
    return image;
}

inline bool near(juce::Colour a, juce::Colour b, int tolerance = 8)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance
           && std::abs(a.getBlue() - b.getBlue()) <= tolerance && std::abs(a.getAlpha() - b.getAlpha()) <= tolerance;
}

inline ::testing::AssertionResult pixelIs(const juce::Image& image, int x, int y, juce::Colour expected,
                                          int tolerance = 8)
{
    const auto actual = image.getPixelAt(x, y);
    if (near(actual, expected, tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << actual.toDisplayString(true)
                                         << ", expected " << expected.toDisplayString(true);
}

// Whether any pixel of the area is close to a colour.
inline bool anyPixelNear(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 8)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (near(image.getPixelAt(x, y), colour, tolerance))
                return true;
    return false;
}

// Whether every pixel of the area is close to a colour.
inline bool allPixelsNear(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 8)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (! near(image.getPixelAt(x, y), colour, tolerance))
                return false;
    return true;
}

inline void pumpMessages()
{
    testsupport::deliverPosted();
}
} // namespace looktest
