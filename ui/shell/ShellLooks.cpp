/*
 * Sizes popup-menu rows from the theme's menu-item font and makes a look's popup-menu background
 * transparent.
 */
#include "ui/shell/ShellLooks.h"

#include "ui/look/Theme.h"

namespace ShellLooks
{
int menuItemHeight()
{
    // 1.35 times the font height, truncated toward zero: a 20-pixel font gives 27.
    return static_cast<int>(getThemeFont(MenuItem).getHeight() * 1.35f);
}

void makeMenuBackgroundTransparent(juce::LookAndFeel& look)
{
    look.setColour(juce::PopupMenu::backgroundColourId, juce::Colours::transparentBlack);
}
} // namespace ShellLooks
