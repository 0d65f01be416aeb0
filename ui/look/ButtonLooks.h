#pragma once

// Looks of buttons, switches, popup menus, text editors, alert windows,
// progress bars and the library tree. Many decisions follow the button's
// component ID or its text, which the owners set:
//   IDs   "nextButton", "prevButton", "popupMenu", "popupMenuButton", "libraryButton",
//         "advancedButton", "onlineButton", "infoButton", "openButton", "revealButton",
//         "clearButton", "addToLibButton"
//   texts "x", "o" (module buttons), "MUTE", "EQ", "BAND" (switches)
// A zero or negative size draws nothing.

#include <juce_gui_basics/juce_gui_basics.h>

namespace ButtonLook
{
// On/off switch: whether it shows its active state (thumb right, accent), and
// its caption. A bypass switch is active while not bypassed; "MUTE" while it mutes.
bool switchIsActive(const juce::String& buttonText, bool toggleState);
juce::String switchCaption(const juce::String& buttonText, bool active);

// Library-browser buttons that turn the accent colour while toggled on.
bool togglesAccent(const juce::String& componentId);

// Whether a popup menu is drawn into an opaque window. A menu inside a parent
// component is drawn over that component and may leave its corners clear
// (its looks make the menu's window see-through); a menu in a window of its
// own can only when the desktop composites windows. An opaque menu, which
// JUCE fills white first, gets a square background filled whole.
bool menuWindowIsOpaque(bool insideParentComponent, bool desktopCanBeTransparent) noexcept;

// A button's colour as drawn: itself while the button is enabled, darkened
// while it is disabled, so every button look shows that it cannot be pressed.
constexpr float disabledButtonDarkening = 0.6f;
juce::Colour stateColour(juce::Colour colour, bool enabled) noexcept;

// The icon a library-browser button shows instead of text, in its own
// coordinates (0, 0) to size; an empty path for IDs without an icon.
struct Icon
{
    juce::Path path;
    juce::Rectangle<float> size;
};
Icon iconFor(const juce::String& componentId);
// Where the icon of that ID goes in a button of the given size.
juce::Rectangle<float> iconBox(const juce::String& componentId, float width, float height);
} // namespace ButtonLook

class menuLnF : public juce::LookAndFeel_V4
{
public:
    menuLnF() = default;

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override {}
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool, bool) override {}
    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    void drawPopupMenuBackgroundWithOptions(juce::Graphics&, int width, int height,
                                            const juce::PopupMenu::Options&) override;
    void drawPopupMenuItem(juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    void drawMenuBarBackground(juce::Graphics&, int width, int height, bool isMouseOverBar,
                               juce::MenuBarComponent&) override;
    int getPopupMenuBorderSize() override { return 0; }
    void preparePopupMenuWindow(juce::Component& window) override;
};

class presetButtonsLnF : public juce::LookAndFeel_V4
{
public:
    presetButtonsLnF();

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                        bool shouldDrawButtonAsDown) override;
    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    void drawPopupMenuBackgroundWithOptions(juce::Graphics&, int width, int height,
                                            const juce::PopupMenu::Options&) override;
    void drawPopupMenuItem(juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    void drawMenuBarBackground(juce::Graphics&, int, int, bool, juce::MenuBarComponent&) override {}
    int getPopupMenuBorderSize() override { return 0; }
    void preparePopupMenuWindow(juce::Component& window) override;
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;
    void drawCallOutBoxBackground(juce::CallOutBox&, juce::Graphics&, const juce::Path&, juce::Image&) override;
};

class preferencesComponentsLnF : public juce::LookAndFeel_V4
{
public:
    preferencesComponentsLnF();

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                        bool shouldDrawButtonAsDown) override;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                          bool shouldDrawButtonAsDown) override;
    // Whatever lies behind the editor shows through.
    void fillTextEditorBackground(juce::Graphics&, int, int, juce::TextEditor&) override {}
    void drawTextEditorOutline(juce::Graphics&, int width, int height, juce::TextEditor&) override;

    juce::Font textFont;
};

class BypassButtonLnF : public juce::LookAndFeel_V4
{
public:
    BypassButtonLnF() = default;

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool, bool) override {}
};

class ModuleButtons_LnF : public juce::LookAndFeel_V4
{
public:
    ModuleButtons_LnF() = default;

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool, bool) override {}
};

class fileManagerButtonsLnF : public juce::LookAndFeel_V4
{
public:
    fileManagerButtonsLnF();

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                        bool shouldDrawButtonAsDown) override;
    void fillTextEditorBackground(juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline(juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    void drawPopupMenuBackgroundWithOptions(juce::Graphics&, int width, int height,
                                            const juce::PopupMenu::Options&) override;
    void drawPopupMenuItem(juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    void drawMenuBarBackground(juce::Graphics&, int width, int height, bool isMouseOverBar,
                               juce::MenuBarComponent&) override;
    int getPopupMenuBorderSize() override { return 0; }
    void preparePopupMenuWindow(juce::Component& window) override;
};

class CustomAlertLnF : public juce::LookAndFeel_V4
{
public:
    CustomAlertLnF();

    void drawAlertBox(juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                      juce::TextLayout&) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    void drawProgressBar(juce::Graphics&, juce::ProgressBar&, int width, int height, double progress,
                         const juce::String& textToShow) override;
};

// Makes one process-wide CustomAlertLnF JUCE's default look-and-feel while at
// least one holder exists; every slot panel holds one, so alert windows and
// overlays without a look of their own draw with it. When the last holder
// goes, JUCE's own default comes back and the shared look is deleted: a
// default look-and-feel left pointing into an unloaded plug-in crashes the host.
// Message thread only.
class DefaultAlertLook
{
public:
    DefaultAlertLook();
    ~DefaultAlertLook();

    DefaultAlertLook(const DefaultAlertLook&) = delete;
    DefaultAlertLook& operator=(const DefaultAlertLook&) = delete;

    // The shared look while anyone holds it, else nullptr.
    static CustomAlertLnF* shared() noexcept;
    static int holderCount() noexcept;
};

class FileTreeLnF : public juce::LookAndFeel_V4
{
public:
    FileTreeLnF() = default;

    void drawScrollbar(juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height,
                       bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                       bool isMouseDown) override;
    void drawTreeviewPlusMinusBox(juce::Graphics&, const juce::Rectangle<float>& area,
                                  juce::Colour backgroundColour, bool isOpen, bool isMouseOver) override;
};
