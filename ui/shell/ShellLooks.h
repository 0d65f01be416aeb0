#pragma once

// The looks the editor shell gives its own controls.

#include <juce_gui_basics/juce_gui_basics.h>

namespace ShellLooks
{
using PageMenuButtonLook = juce::LookAndFeel_V4;
using MenuLook = juce::LookAndFeel_V4;
using ModuleTileLook = juce::LookAndFeel_V4;
using PageControlsLook = juce::LookAndFeel_V4;

// Height of one popup-menu row for the theme's menu font.
int menuItemHeight();

// A menu look whose own background stays transparent, so only the rows draw.
void makeMenuBackgroundTransparent(juce::LookAndFeel& look);
} // namespace ShellLooks
