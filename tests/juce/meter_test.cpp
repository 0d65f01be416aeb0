// The level meter: bar, scale lines and the latching clip lamp, by pixel probes.
#include "look_test_support.h"
#include "ui/look/Meters.h"

using looktest::pixelIs;

namespace
{
const juce::Colour well { 0xff6d6d6d }, bar { 0xfff88432 }, scale { 0xff2b2b2b }, lampLit { 0xfff88432 },
    lampUnlit { 0xff383838 };

// A 20 x 200 meter: the well runs from y = 10 (0 dB) to y = 190 (-60 dB),
// 3 dB per pixel; the bar is inset by 3 on each side.
juce::Image paintMeter(Gui::VerticalMeter& meter, float level)
{
    meter.level = level;
    return looktest::snapshot(meter);
}

void click(Gui::VerticalMeter& meter)
{
    const juce::ModifierKeys mods;
    const auto now = juce::Time::getCurrentTime();
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    meter.mouseDown(juce::MouseEvent(source, { 5.0f, 50.0f }, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &meter, &meter, now,
                                     { 5.0f, 50.0f }, now, 1, false));
}
} // namespace

TEST(VerticalMeter, LevelToYMapsTheWell)
{
    struct Case
    {
        float db, y;
    };
    for (const auto c : { Case { -60.0f, 190.0f }, Case { 0.0f, 10.0f }, Case { -12.0f, 46.0f },
                          Case { -30.0f, 100.0f }, Case { 3.0f, 1.0f } })
        EXPECT_FLOAT_EQ(Gui::VerticalMeter::levelToY(c.db, 10.0f, 190.0f), c.y) << c.db;
}

TEST(VerticalMeter, NewMeterShowsAnEmptyWellAndUnlitLamp)
{
    Gui::VerticalMeter meter;
    meter.setSize(20, 200);
    EXPECT_FLOAT_EQ(meter.level, -60.0f);
    const auto image = looktest::snapshot(meter);
    EXPECT_TRUE(pixelIs(image, 10, 185, well));
    EXPECT_TRUE(pixelIs(image, 10, 4, lampUnlit));
    EXPECT_FALSE(meter.clipLatch);
}

TEST(VerticalMeter, BarRisesToTheLevel)
{
    Gui::VerticalMeter meter;
    meter.setSize(20, 200);

    // -12 dB reaches y = 46.
    auto image = paintMeter(meter, -12.0f);
    EXPECT_TRUE(pixelIs(image, 10, 50, bar));
    EXPECT_TRUE(pixelIs(image, 10, 120, bar));
    EXPECT_TRUE(pixelIs(image, 10, 42, well));
    EXPECT_TRUE(pixelIs(image, 1, 120, well)) << "the bar is inset";
    EXPECT_TRUE(pixelIs(image, 18, 120, well));
    // Scale lines at -24 (y = 82) and -48 dB (y = 154) cross the whole width, over the bar too.
    EXPECT_TRUE(pixelIs(image, 1, 82, scale));
    EXPECT_TRUE(pixelIs(image, 10, 154, scale));
    EXPECT_TRUE(pixelIs(image, 10, 4, lampUnlit));

    // Silence (-100 dB, the processor's floor) leaves the well empty.
    image = paintMeter(meter, -100.0f);
    EXPECT_TRUE(pixelIs(image, 10, 188, well));
    EXPECT_TRUE(pixelIs(image, 10, 4, lampUnlit));

    // 0 dB fills the well and lights the lamp.
    image = paintMeter(meter, 0.0f);
    EXPECT_TRUE(pixelIs(image, 10, 12, bar));
    EXPECT_TRUE(pixelIs(image, 10, 4, lampLit));
}

TEST(VerticalMeter, ClipLampLatchesUntilClicked)
{
    Gui::VerticalMeter meter;
    meter.setSize(20, 200);

    paintMeter(meter, -0.02f);
    EXPECT_FALSE(meter.clipLatch);
    paintMeter(meter, -0.005f);
    EXPECT_TRUE(meter.clipLatch);

    auto image = paintMeter(meter, -30.0f);
    EXPECT_TRUE(pixelIs(image, 10, 4, lampLit)) << "stays lit after the level falls";

    click(meter);
    EXPECT_FALSE(meter.clipLatch);
    image = paintMeter(meter, -30.0f);
    EXPECT_TRUE(pixelIs(image, 10, 4, lampUnlit));

    // A level above full scale fills the well and latches again.
    image = paintMeter(meter, 3.0f);
    EXPECT_TRUE(pixelIs(image, 10, 11, bar));
    EXPECT_TRUE(meter.clipLatch);

    // Clicking an unlit meter changes nothing.
    meter.clipLatch = false;
    click(meter);
    EXPECT_FALSE(meter.clipLatch);
}

TEST(VerticalMeter, NarrowMetersDrawTheBarAtFullWidth)
{
    struct Case
    {
        int width, firstBarColumn;
    };
    for (const auto c : { Case { 10, 0 }, Case { 11, 1 }, Case { 20, 3 } })
    {
        Gui::VerticalMeter meter;
        meter.setSize(c.width, 200);
        const auto image = paintMeter(meter, -30.0f);
        EXPECT_TRUE(pixelIs(image, c.firstBarColumn, 150, bar)) << c.width;
        if (c.firstBarColumn > 0)
        {
            EXPECT_TRUE(pixelIs(image, c.firstBarColumn - 1, 150, well)) << c.width;
        }
    }
}

TEST(VerticalMeter, OwnersColoursAreUsed)
{
    Gui::VerticalMeter meter;
    meter.setSize(20, 200);
    meter.backgroundColour = juce::Colour(0xff2b2b2b);
    meter.levelColour = juce::Colour(0xff585858);
    meter.lampUnlitColour = juce::Colour(0xff2b2b2b);
    const auto image = paintMeter(meter, -30.0f);
    EXPECT_TRUE(pixelIs(image, 10, 150, juce::Colour(0xff585858)));
    EXPECT_TRUE(pixelIs(image, 1, 150, juce::Colour(0xff2b2b2b)));
    EXPECT_TRUE(pixelIs(image, 10, 4, juce::Colour(0xff2b2b2b)));
}
