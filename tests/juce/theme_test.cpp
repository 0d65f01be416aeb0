// Theme fonts and the embedded resources they are built from.
#include <gtest/gtest.h>

#include <BinaryData.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/look/Theme.h"

namespace
{
// Pairs a font style with the typeface style name and height that getThemeFont must give it, so
// one table drives the per-style checks below.
struct StyleCase
{
    FontStyle style;
    const char* face; // the typeface's own style name
    float height;
};

// Debian's Open Sans names its semi-bold face "Semibold".
constexpr StyleCase styleCases[] = {
    { PageTitle, "Bold", 48.0f },      { Body, "Semibold", 28.0f },        { Tooltip, "Semibold", 28.0f },
    { FileName, "Semibold", 28.0f },   { TreeItem, "Semibold", 28.0f },    { ModuleLabel, "Semibold", 28.0f },
    { SliderCaption, "Regular", 24.0f }, { KnobScale, "Regular", 18.0f }, { SliderValue, "Regular", 24.0f },
    { MenuItem, "Regular", 28.0f },    { BrowserButton, "Semibold", 28.0f }, { SwitchLabel, "Regular", 24.0f },
    { Detail, "Regular", 20.0f },      { ControlLabel, "Semibold", 20.0f }, { SectionTitle, "Bold", 36.0f },
};

// Reads the style from the typeface the font actually resolved to, so a fallback face shows up as
// a wrong name instead of passing.
juce::String styleOf(const juce::Font& font)
{
    return font.getTypefacePtr()->getStyle();
}
} // namespace

// SCOPED_TRACE prints the style's integer value, which tells a failing row of the table apart. The
// free getThemeFontHeight is checked against the same height as the font object, so the two cannot
// drift apart.
TEST(ThemeFonts, EveryStyleHasItsFaceAndHeight)
{
    for (const auto& c : styleCases)
    {
        SCOPED_TRACE(static_cast<int>(c.style));
        const auto& font = getThemeFont(c.style);
        EXPECT_EQ(font.getTypefacePtr()->getName(), "Open Sans");
        EXPECT_EQ(styleOf(font), c.face);
        EXPECT_FLOAT_EQ(font.getHeight(), c.height);
        EXPECT_FLOAT_EQ(getThemeFontHeight(c.style), c.height);
        // The embedded face really draws: glyphs have width.
        EXPECT_GT(font.getStringWidthFloat("Korvane"), 0.0f);
    }
}

// The table holds fifteen styles, and 15 is used here as the first value past its end. Each
// out-of-range value must return Body's own object, compared by address, not merely an equal font.
TEST(ThemeFonts, OutOfRangeGivesTheBodyFont)
{
    for (int value : { -1, 15, 99 })
    {
        auto& font = getThemeFont(static_cast<FontStyle>(value));
        EXPECT_EQ(&font, &getThemeFont(Body)) << value;
        EXPECT_EQ(styleOf(font), "Semibold");
        EXPECT_FLOAT_EQ(font.getHeight(), 28.0f);
    }
}

// Styles with one face and height come back as one shared object, compared by address. Body is the
// one exception the test requires, so a change to Body's object cannot reach Tooltip's.
TEST(ThemeFonts, StylesOfOneFaceAndHeightShareOneObject)
{
    auto& treeItem = getThemeFont(TreeItem);
    auto& tooltip = getThemeFont(Tooltip);
    EXPECT_EQ(&treeItem, &tooltip);
    EXPECT_FLOAT_EQ(tooltip.getHeight(), 28.0f);

    auto& switchLabel = getThemeFont(SwitchLabel);
    auto& caption = getThemeFont(SliderCaption);
    EXPECT_EQ(&switchLabel, &caption);
    EXPECT_EQ(styleOf(caption), "Regular");
    EXPECT_FLOAT_EQ(caption.getHeight(), 24.0f);

    // Body keeps an object of its own although Tooltip has the same face and height.
    EXPECT_NE(&getThemeFont(Body), &getThemeFont(Tooltip));
}

// The copy is taken before fonts for other styles are requested. Its height and style must stay as
// they were, so building later fonts must not alter one already handed out.
TEST(ThemeFonts, CopyKeepsItsHeightAfterLaterCalls)
{
    const juce::Font copy = getThemeFont(MenuItem);
    getThemeFont(KnobScale);
    getThemeFont(PageTitle);
    EXPECT_FLOAT_EQ(copy.getHeight(), 28.0f);
    EXPECT_EQ(styleOf(copy), "Regular");
}

// After JUCE's typeface cache is cleared, the theme must still return the same object, the same
// typeface pointer and the same measured width. The font therefore has to keep its typeface itself
// rather than look it up again.
TEST(ThemeFonts, SurviveClearingTheTypefaceCache)
{
    auto* before = &getThemeFont(SliderValue);
    auto* typefaceBefore = before->getTypefacePtr().get();
    const float width = before->getStringWidthFloat("-12.5 dB");

    juce::Typeface::clearTypefaceCache();

    auto& after = getThemeFont(SliderValue);
    EXPECT_EQ(&after, before);
    EXPECT_EQ(after.getTypefacePtr().get(), typefaceBefore);
    EXPECT_FLOAT_EQ(after.getStringWidthFloat("-12.5 dB"), width);
}

// The bold form keeps the tree row's height but takes the Bold typeface, the same one PageTitle
// uses.
TEST(ThemeFonts, BoldFormUsesTheEmbeddedBoldFace)
{
    const auto bold = getThemeBoldFont(TreeItem);
    EXPECT_EQ(bold.getTypefacePtr()->getName(), "Open Sans");
    EXPECT_EQ(styleOf(bold), "Bold");
    EXPECT_FLOAT_EQ(bold.getHeight(), 28.0f);
    EXPECT_EQ(bold.getTypefacePtr().get(), getThemeFont(PageTitle).getTypefacePtr().get());
    // The shared tree-row font is left as it was.
    EXPECT_EQ(styleOf(getThemeFont(TreeItem)), "Semibold");
}

// The test assumes no ThemeUserScope is left over from earlier tests. While editorA lives,
// clearTypefaceCacheIfUnused must leave the cache alone, so the default sans font resolves to the
// same typeface. Once the last scope ends, a new lookup gives a different typeface, which shows
// the cache was cleared.
TEST(ThemeFonts, TypefaceCacheIsClearedOnlyWhenTheLastEditorGoes)
{
    // A fresh font asks JUCE's cache; the same typeface back means it was kept.
    const auto systemTypeface = [] {
        return juce::Font(juce::Font::getDefaultSansSerifFontName(), 13.0f, juce::Font::plain).getTypefacePtr();
    };
    ASSERT_EQ(ThemeUserScope::activeCount(), 0);
    const auto first = systemTypeface();

    juce::Typeface::Ptr second;
    {
        ThemeUserScope editorA;
        {
            ThemeUserScope editorB;
            EXPECT_EQ(ThemeUserScope::activeCount(), 2);
        }
        // One editor went; the other still shows, and a processor going away leaves the cache too.
        ThemeUserScope::clearTypefaceCacheIfUnused();
        second = systemTypeface();
        EXPECT_EQ(second.get(), first.get());
    }
    EXPECT_EQ(ThemeUserScope::activeCount(), 0);
    EXPECT_NE(systemTypeface().get(), second.get());
}

TEST(Resources, FontsLicenceAndIconsAreEmbedded)
{
    struct Face
    {
        const char* data;
        int size;
    };
    for (const auto& face : { Face { BinaryData::OpenSansRegular_ttf, BinaryData::OpenSansRegular_ttfSize },
                              Face { BinaryData::OpenSansSemiBold_ttf, BinaryData::OpenSansSemiBold_ttfSize },
                              Face { BinaryData::OpenSansBold_ttf, BinaryData::OpenSansBold_ttfSize } })
    {
        // ASSERT_GT ends the test on failure, so the four-byte header read below never runs on an
        // empty or truncated resource.
        ASSERT_GT(face.size, 100000);
        // TrueType outlines: sfnt version 1.0.
        EXPECT_EQ(juce::ByteOrder::bigEndianInt(face.data), 0x00010000u);
    }

    const juce::String licence(BinaryData::OpenSansLICENSE_txt,
                               static_cast<size_t>(BinaryData::OpenSansLICENSE_txtSize));
    EXPECT_TRUE(licence.contains("Open Sans"));
    EXPECT_TRUE(licence.contains("Apache License"));
    EXPECT_TRUE(licence.contains("TERMS AND CONDITIONS"));

    const auto large = juce::ImageCache::getFromMemory(BinaryData::icon_large_png, BinaryData::icon_large_pngSize);
    const auto small = juce::ImageCache::getFromMemory(BinaryData::icon_small_png, BinaryData::icon_small_pngSize);
    // A Rectangle built from only a width and height sits at the origin, which matches the bounds
    // of a decoded image.
    EXPECT_EQ(large.getBounds(), juce::Rectangle<int>(128, 128));
    EXPECT_EQ(small.getBounds(), juce::Rectangle<int>(24, 24));
}
