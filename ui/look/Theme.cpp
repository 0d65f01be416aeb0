/*
 * Turns each text style into a font drawn in one of three embedded typefaces. Each face's typeface
 * is made once, on first request. A fixed table maps every FontStyle to one of nine
 * face-and-height groups, and each group owns one long-lived Font that every style in it shares.
 * ThemeUserScope counts open holders in one process-wide atomic, and JUCE's typeface cache is
 * cleared when that count drops to zero.
 */
#include "ui/look/Theme.h"

#include <BinaryData.h>

#include <array>
#include <atomic>

namespace
{
enum class Face
{
    Regular,
    SemiBold,
    Bold
};

// One typeface per embedded face, built on first use and kept for the process.
const juce::Typeface::Ptr& typefaceFor(Face face)
{
    // An out-of-range Face falls to the default label and gets Bold, so a typeface is still
    // returned.
    switch (face)
    {
        case Face::Regular:
        {
            // Each case has its own function-local static, so a face is built only on its first
            // request; the Ptr holds a reference, so clearing JUCE's cache does not free a
            // typeface already built here.
            static const juce::Typeface::Ptr regular = juce::Typeface::createSystemTypefaceFor(
                BinaryData::OpenSansRegular_ttf, static_cast<size_t>(BinaryData::OpenSansRegular_ttfSize));
            return regular;
        }
        case Face::SemiBold:
        {
            static const juce::Typeface::Ptr semiBold = juce::Typeface::createSystemTypefaceFor(
                BinaryData::OpenSansSemiBold_ttf, static_cast<size_t>(BinaryData::OpenSansSemiBold_ttfSize));
            return semiBold;
        }
        case Face::Bold:
        default:
        {
            static const juce::Typeface::Ptr bold = juce::Typeface::createSystemTypefaceFor(
                BinaryData::OpenSansBold_ttf, static_cast<size_t>(BinaryData::OpenSansBold_ttfSize));
            return bold;
        }
    }
}

// Styles of one face and height share a font object.
enum Group
{
    Bold48,
    Bold36,
    // SemiBold28a and SemiBold28b have the same face and height but are separate Font objects:
    // only Body uses 28a.
    SemiBold28a,
    SemiBold28b,
    SemiBold20,
    Regular28,
    Regular24,
    Regular20,
    Regular18,
    groupCount
};

struct GroupSpec
{
    Face face;
    float height;
};

// Indexed by Group, so the rows must stay in the enum's order.
constexpr std::array<GroupSpec, groupCount> groups { {
    { Face::Bold, 48.0f },
    { Face::Bold, 36.0f },
    { Face::SemiBold, 28.0f },
    { Face::SemiBold, 28.0f },
    { Face::SemiBold, 20.0f },
    { Face::Regular, 28.0f },
    { Face::Regular, 24.0f },
    { Face::Regular, 20.0f },
    { Face::Regular, 18.0f },
} };

// Indexed by FontStyle.
constexpr std::array<Group, 15> groupOfStyle { {
    Bold48,       // PageTitle
    SemiBold28a,  // Body
    SemiBold28b,  // Tooltip
    SemiBold28b,  // FileName
    SemiBold28b,  // TreeItem
    SemiBold28b,  // ModuleLabel
    Regular24,    // SliderCaption
    Regular18,    // KnobScale
    Regular24,    // SliderValue
    Regular28,    // MenuItem
    SemiBold28b,  // BrowserButton
    Regular24,    // SwitchLabel
    Regular20,    // Detail
    SemiBold20,   // ControlLabel
    Bold36,       // SectionTitle
} };

// An index outside the table falls back to SemiBold28a: KnobScale (7) gives Regular18, while 15 or
// -1 gives SemiBold 28.
Group groupOf(FontStyle style) noexcept
{
    const auto index = static_cast<int>(style);
    return index >= 0 && index < static_cast<int>(groupOfStyle.size()) ? groupOfStyle[static_cast<size_t>(index)]
                                                                       : SemiBold28a;
}

// Each instantiation has its own static Font, so every group gets its own object.
template <int G>
juce::Font& groupFont()
{
    // Function-local: built once, also when two threads ask first.
    static juce::Font font { typefaceFor(groups[G].face) };
    return font;
}

juce::Font& fontOfGroup(Group group)
{
    using Getter = juce::Font& (*)();
    // Maps a runtime Group to its compile-time getter; the entries must follow the Group enum's
    // order.
    static constexpr std::array<Getter, groupCount> getters { {
        groupFont<Bold48>, groupFont<Bold36>, groupFont<SemiBold28a>, groupFont<SemiBold28b>, groupFont<SemiBold20>,
        groupFont<Regular28>, groupFont<Regular24>, groupFont<Regular20>, groupFont<Regular18>,
    } };
    return getters[static_cast<size_t>(group)]();
}

std::atomic<int> themeUsers { 0 };
} // namespace

float getThemeFontHeight(FontStyle style) noexcept
{
    return groups[static_cast<size_t>(groupOf(style))].height;
}

juce::Font& getThemeFont(FontStyle style)
{
    const auto group = groupOf(style);
    auto& font = fontOfGroup(group);
    // The height is set again on every call, so a caller that changed the shared font does not
    // leave a wrong size for the next caller.
    font.setHeight(groups[static_cast<size_t>(group)].height);
    return font;
}

juce::Font getThemeBoldFont(FontStyle style)
{
    // A separate Bold font whose height never changes; withHeight returns a copy, so callers never
    // alter it.
    static juce::Font bold { typefaceFor(Face::Bold) };
    return bold.withHeight(getThemeFontHeight(style));
}

ThemeUserScope::ThemeUserScope() noexcept
{
    ++themeUsers;
}

ThemeUserScope::~ThemeUserScope()
{
    // Pre-decrement yields the new count, so only the scope that brings the count to zero clears
    // the cache.
    if (--themeUsers == 0)
        juce::Typeface::clearTypefaceCache();
}

int ThemeUserScope::activeCount() noexcept
{
    return themeUsers.load();
}

void ThemeUserScope::clearTypefaceCacheIfUnused()
{
    if (themeUsers.load() == 0)
        juce::Typeface::clearTypefaceCache();
}
