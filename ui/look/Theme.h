#pragma once

// The interface's text styles and colours. Every style draws in one of the
// three embedded Open Sans faces; sizes are design pixels of the 1500 x 1040
// canvas, which the editor scales as a whole.

#include <juce_graphics/juce_graphics.h>

enum FontStyle
{
    PageTitle,      // Bold 48
    Body,           // SemiBold 28
    Tooltip,        // SemiBold 28
    FileName,       // SemiBold 28
    TreeItem,       // SemiBold 28
    ModuleLabel,    // SemiBold 28
    SliderCaption,  // Regular 24
    KnobScale,      // Regular 18
    SliderValue,    // Regular 24
    MenuItem,       // Regular 28
    BrowserButton,  // SemiBold 28
    SwitchLabel,    // Regular 24
    Detail,         // Regular 20
    ControlLabel,   // SemiBold 20
    SectionTitle    // Bold 36
};

// The shared font of the style's face and height. Styles of one face and
// height share one object whose height is set again on every call, so use the
// reference at once or copy it; never change it (take withHeight for another
// height). Any value outside the enumeration gives SemiBold 28.
// Message thread only, like all painting.
juce::Font& getThemeFont(FontStyle style);

// The bold form of a style: a copy in the Bold face at the style's height.
// Font::boldened() cannot be used on an embedded face: JUCE would look the
// bold variant up by name among the system's fonts.
juce::Font getThemeBoldFont(FontStyle style);

// The height of a style in design pixels.
float getThemeFontHeight(FontStyle style) noexcept;

// Held by every open editor. The theme's fonts live for the whole process; JUCE's
// typeface cache is cleared only when the last holder goes, so closing one
// editor never empties the cache under another instance's open editor.
class ThemeUserScope
{
public:
    ThemeUserScope() noexcept;
    ~ThemeUserScope();

    ThemeUserScope(const ThemeUserScope&) = delete;
    ThemeUserScope& operator=(const ThemeUserScope&) = delete;

    static int activeCount() noexcept;

    // Clears JUCE's typeface cache unless an editor is open (for teardown
    // outside an editor, such as a processor's destructor).
    static void clearTypefaceCacheIfUnused();
};

// The palette, as ARGB.
namespace Palette
{
inline const juce::Colour window { 0xff383838 };       // page background, highlighted menu row, knob pointer
inline const juce::Colour panel { 0xff2b2b2b };        // dark fills: panels, switch tracks, overlay boxes
inline const juce::Colour outline { 0xff585858 };      // menus, button fills and outlines
inline const juce::Colour inactive { 0xff6d6d6d };     // arcs, ticks, captions, switch thumbs when off
inline const juce::Colour text { 0xffe3e3e3 };         // primary text
inline const juce::Colour accent { 0xfff88432 };       // value arcs, toggled buttons, thumbs when on, selection
inline const juce::Colour greyControl { 0xff444444 };  // grey knobs and bars
inline const juce::Colour progressTrack { 0xff333333 };
inline const juce::Colour alertButton { 0xff2a2a2a };
inline const juce::Colour alertButtonOn { 0xffec2027 };

// How far a disabled control's colour is darkened (Colour::darker).
constexpr float disabledDarkening = 1.0f;
} // namespace Palette
