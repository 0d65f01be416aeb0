#pragma once

// The looks the editor shell gives its own controls.

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/look/ButtonLooks.h"

namespace ShellLooks
{
using PageMenuButtonLook = presetButtonsLnF;
using MenuLook = menuLnF;
using ModuleTileLook = ModuleButtons_LnF;
using PageControlsLook = preferencesComponentsLnF;

// Height of one popup-menu row for the theme's menu font.
int menuItemHeight();

// A menu look whose own background stays transparent, so only the rows draw.
void makeMenuBackgroundTransparent(juce::LookAndFeel& look);
} // namespace ShellLooks
