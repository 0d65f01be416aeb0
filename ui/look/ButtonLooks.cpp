/*
 * Draws the app's custom JUCE look-and-feel classes for buttons, popup menus, menu bars, text
 * editors, alert windows, progress bars and file-tree widgets, each by overriding LookAndFeel
 * drawing callbacks. Helpers in the anonymous namespace build triangles, menu rows and menu
 * backgrounds, so menuLnF and fileManagerButtonsLnF draw the same rows and differ only in font.
 * Many buttons pick their drawing branch by component ID or button text, so renaming an ID or
 * caption changes how it is drawn. The ButtonLook namespace holds the drawing-free decisions the
 * methods call: switch state, captions, icon paths and boxes, and disabled colouring.
 * DefaultAlertLook reference-counts one shared CustomAlertLnF and installs it as JUCE's default
 * look while any holder lives.
 */
#include "ui/look/ButtonLooks.h"

#include "ui/look/Theme.h"

#include <cmath>
#include <memory>

namespace
{
// True when either side is zero or negative; the drawing methods below return early on it, so
// later insets such as w - 10 are never worked out for an area that cannot show anything.
bool isEmptyArea(float width, float height) noexcept
{
    return width <= 0.0f || height <= 0.0f;
}

// Equilateral triangles of the given altitude, centred on a point.
juce::Path triangleRight(juce::Point<float> c, float altitude)
{
    // An equilateral triangle's side follows from its altitude as 2a/√3. With altitude 6 the side
    // is about 6.93, so the vertical edge spans c.y ± 3.46 and the tip sits at c.x + 3; c is the
    // midpoint of the altitude, not the centroid.
    const float side = 2.0f * altitude / std::sqrt(3.0f);
    juce::Path p;
    p.addTriangle(c.x - altitude / 2.0f, c.y - side / 2.0f, c.x - altitude / 2.0f, c.y + side / 2.0f,
                  c.x + altitude / 2.0f, c.y);
    return p;
}

juce::Path triangleLeft(juce::Point<float> c, float altitude)
{
    const float side = 2.0f * altitude / std::sqrt(3.0f);
    juce::Path p;
    p.addTriangle(c.x + altitude / 2.0f, c.y - side / 2.0f, c.x + altitude / 2.0f, c.y + side / 2.0f,
                  c.x - altitude / 2.0f, c.y);
    return p;
}

// Same construction turned so the flat edge lies on top at c.y - altitude/2 and the tip points
// down to c.y + altitude/2.
juce::Path triangleDown(juce::Point<float> c, float altitude)
{
    const float side = 2.0f * altitude / std::sqrt(3.0f);
    juce::Path p;
    p.addTriangle(c.x - side / 2.0f, c.y - altitude / 2.0f, c.x + side / 2.0f, c.y - altitude / 2.0f, c.x,
                  c.y + altitude / 2.0f);
    return p;
}

// Width kept free at the right of a popup button for its arrow: the triangle's side plus a fifth
// of the height, floored and capped at the area width. Example: height 20 and altitude 6 give
// floor(4 + 6.93) = 10.
float arrowWidth(float areaWidth, float areaHeight, float altitude)
{
    const float side = 2.0f * altitude / std::sqrt(3.0f);
    return juce::jmin(areaWidth, std::floor(0.2f * areaHeight + side));
}

// Text with a down-pointing triangle at its right ("popupMenu" buttons).
void drawPopupMenuButtonText(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                             float altitude, const juce::Font& font, juce::Colour textColour,
                             juce::Colour arrowColour)
{
    // The text area loses the arrow strip so centred text never runs under the triangle; text that
    // still does not fit is cut with an ellipsis.
    const float arrow = arrowWidth(area.getWidth(), area.getHeight(), altitude);
    g.setColour(textColour);
    g.setFont(font);
    g.drawText(text, area.withTrimmedRight(arrow), juce::Justification::centred, true);
    g.setColour(arrowColour);
    // The triangle is centred in the reserved strip, then moved 5 px left. Example: area x 3,
    // width 100 and arrow 10 give 3 + 90 + 5 - 5 = 93.
    g.fillPath(triangleDown({ area.getX() + (area.getWidth() - arrow) + arrow / 2.0f - 5.0f, area.getCentreY() },
                            altitude));
}

// Menu rows of menuLnF and fileManagerButtonsLnF.
void drawThemedMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                        bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                        const juce::String& shortcut, const juce::Font& font)
{
    const auto r = area.toFloat();
    if (isEmptyArea(r.getWidth(), r.getHeight()))
        return;
    const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();

    // Only real rows light up: a highlighted separator keeps the outline colour, and lit rows
    // switch to the window colour with accent text.
    const bool lit = isHighlighted && ! isSeparator;
    const auto rowColour = lit ? Palette::window : Palette::outline;
    const auto litText = lit ? Palette::accent : Palette::text;

    g.setColour(rowColour);
    // Each row is a rounded pill inset 5 px at the sides and 1 px top and bottom, so neighbouring
    // rows show a 2 px gap; jmax stops the size going negative on rows under 10 px wide or 2 px
    // tall.
    g.fillRoundedRectangle(x + 5.0f, y + 1.0f, juce::jmax(0.0f, w - 10.0f), juce::jmax(0.0f, h - 2.0f), 5.0f);

    if (isSeparator)
    {
        g.setColour(Palette::inactive);
        // A separator is only a 1 px line across the middle of its row, and the return skips text,
        // tick and arrow.
        g.fillRect(x + 5.0f, y + h / 2.0f, juce::jmax(0.0f, w - 10.0f), 1.0f);
        return;
    }

    // Disabled rows use the inactive colour whatever their highlight; the tick dot and submenu
    // arrow below set no colour of their own, so they take this one too.
    const auto textColour = isActive ? litText : Palette::inactive;
    g.setColour(textColour);
    g.setFont(font);
    // Text starts 23 px in, leaving room for the tick dot at x + 8 to x + 14, and stops 5 px
    // before the right edge, or 30 px when a submenu arrow needs the space. Example: w 200 with a
    // submenu gives 200 - 23 - 30 = 147.
    const juce::Rectangle<float> textArea(x + 23.0f, y, juce::jmax(0.0f, (w - 23.0f) - (hasSubMenu ? 30.0f : 5.0f)), h);
    g.drawText(text, textArea, juce::Justification::centredLeft, true);
    if (shortcut.isNotEmpty())
    {
        // The shortcut is right-aligned in at most the last 50 px of the text area, sharing that
        // space with the item text rather than moving it.
        const float shortcutWidth = juce::jmin(textArea.getWidth(), 50.0f);
        g.drawText(shortcut, textArea.withLeft(textArea.getRight() - shortcutWidth), juce::Justification::centredRight,
                   true);
    }

    // The tick is a 6 px dot centred vertically on the row.
    if (isTicked)
        g.fillEllipse(x + 8.0f, y + h / 2.0f - 3.0f, 6.0f, 6.0f);

    if (hasSubMenu)
    {
        juce::Path arrow;
        // A 7 px triangle pointing right, placed 16 px in from the right edge and raised 4 px so
        // it sits about on the row's middle.
        arrow.addTriangle(0.0f, 0.0f, 7.0f, 4.0f, 0.0f, 7.0f);
        g.fillPath(arrow, juce::AffineTransform::translation(x + w - 16.0f, y + h / 2.0f - 4.0f));
    }
}

// Fills the whole component as one rounded rectangle; a zero or negative size, as on a component
// not yet laid out, draws nothing.
void fillMenuBackground(juce::Graphics& g, int width, int height, float corner, juce::Colour colour)
{
    if (width <= 0 || height <= 0)
        return;
    g.setColour(colour);
    g.fillRoundedRectangle(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), corner);
}

// A menu counts as opaque only when it gets its own top-level window, with no parent component in
// its options, and the desktop cannot show semi-transparent windows.
bool isOpaqueMenu(const juce::PopupMenu::Options& options)
{
    return ButtonLook::menuWindowIsOpaque(options.getParentComponent() != nullptr,
                                          juce::Desktop::canUseSemiTransparentWindows());
}

// The rounded background of a menu, square in an opaque window.
void fillMenuWindow(juce::Graphics& g, int width, int height, float corner, juce::Colour colour,
                    const juce::PopupMenu::Options& options)
{
    fillMenuBackground(g, width, height, isOpaqueMenu(options) ? 0.0f : corner, colour);
}

// A menu inside a parent component is drawn over it: its window need not be
// opaque, so nothing (JUCE's white) fills the corners its rounded rows leave.
void letParentShowThrough(juce::Component& window)
{
    // Menus in a window of their own keep the opacity JUCE gave them.
    if (window.getParentComponent() != nullptr)
        window.setOpaque(false);
}

void outlineMenuBar(juce::Graphics& g, int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    g.setColour(Palette::outline);
    // A 2 px border in the outline colour inside the bar's bounds; the bar itself is not filled.
    g.drawRect(0, 0, width, height, 2);
}
} // namespace

//==============================================================================
namespace ButtonLook
{
bool switchIsActive(const juce::String& buttonText, bool toggleState)
{
    // MUTE reads straight: toggled on is active. Every other caption is inverted, so toggled on
    // means inactive and an untoggled switch shows active.
    const bool inactive = buttonText == "MUTE" ? ! toggleState : toggleState;
    return ! inactive;
}

juce::String switchCaption(const juce::String& buttonText, bool active)
{
    // These three captions stay as labels; any other text is replaced by ON or OFF from the active
    // state.
    if (buttonText == "EQ" || buttonText == "MUTE" || buttonText == "BAND")
        return buttonText;
    return active ? "ON" : "OFF";
}

bool menuWindowIsOpaque(bool insideParentComponent, bool desktopCanBeTransparent) noexcept
{
    // A menu inside a parent is never opaque; a free-standing one is opaque only when the desktop
    // lacks semi-transparent windows.
    return ! insideParentComponent && ! desktopCanBeTransparent;
}

juce::Colour stateColour(juce::Colour colour, bool enabled) noexcept
{
    // Disabled components get the same hue darkened by disabledButtonDarkening, so every colour
    // routed through here dims the same way when isEnabled() is false.
    return enabled ? colour : colour.darker(disabledButtonDarkening);
}

bool togglesAccent(const juce::String& componentId)
{
    // Only these four IDs turn a file-manager button to the accent colour when toggled; all others
    // keep the outline colour whatever their toggle state.
    return componentId == "libraryButton" || componentId == "advancedButton" || componentId == "onlineButton"
           || componentId == "infoButton";
}

Icon iconFor(const juce::String& id)
{
    // Each icon is built in its own small unit space given by icon.size and later scaled into a
    // box, so the numbers below are proportions, not pixels. An id not listed leaves the path
    // empty.
    Icon icon;
    auto& p = icon.path;
    if (id == "openButton")
    {
        // An upward arrow with a short shaft standing in an open tray.
        icon.size = { 3.0f, 2.7f };
        // Arrow head from y 0 to 0.9, shaft 0.6 wide centred on x 1.5 down to y 1.9, then two tray
        // walls and a floor reaching the bottom edge at 2.7.
        p.addTriangle(1.5f, 0.0f, 2.4f, 0.9f, 0.6f, 0.9f);
        p.addRectangle(1.2f, 0.9f, 0.6f, 1.0f);
        p.addRectangle(0.0f, 1.5f, 0.4f, 1.2f);
        p.addRectangle(2.6f, 1.5f, 0.4f, 1.2f);
        p.addRectangle(0.0f, 2.3f, 3.0f, 0.4f);
    }
    else if (id == "revealButton")
    {
        // An eye: almond outline with a round pupil.
        icon.size = { 4.2f, 3.0f };
        juce::Path almond;
        // Two quadratic curves through the same end points bow up and down to form the almond
        // outline.
        almond.startNewSubPath(0.2f, 1.5f);
        almond.quadraticTo(2.1f, -0.3f, 4.0f, 1.5f);
        almond.quadraticTo(2.1f, 3.3f, 0.2f, 1.5f);
        almond.closeSubPath();
        // createStrokedPath writes the 0.35-wide outline into p as a filled shape, so the pupil
        // added next joins the same path.
        juce::PathStrokeType(0.35f, juce::PathStrokeType::curved).createStrokedPath(p, almond);
        p.addEllipse(1.5f, 0.9f, 1.2f, 1.2f);
    }
    else if (id == "infoButton")
    {
        // A ring with a dot and a vertical bar inside.
        icon.size = { 3.8f, 3.8f };
        juce::Path circle;
        circle.addEllipse(0.25f, 0.25f, 3.3f, 3.3f);
        // The ring is a 0.4-wide stroke of a circle centred in the 3.8 box (0.25 + 3.3 + 0.25).
        juce::PathStrokeType(0.4f).createStrokedPath(p, circle);
        // Dot and bar share x 1.65 and width 0.5, so both are centred on x 1.9, the middle of the
        // icon.
        p.addEllipse(1.65f, 0.75f, 0.5f, 0.5f);
        p.addRectangle(1.65f, 1.5f, 0.5f, 1.5f);
    }
    else if (id == "clearButton" || id == "addToLibButton")
    {
        // Two crossing bars 0.6 thick: a plus, or turned by 45 degrees an X.
        icon.size = { 2.8f, 2.8f };
        const bool cross = id == "clearButton";
        // The X gets longer bars because, turned 45 degrees, each spans only about 3.3 × 0.707 ≈
        // 2.33 on each axis, staying inside the 2.8 box; the plus uses the full 2.8.
        const float length = cross ? 3.3f : 2.8f;
        for (const float angle : { 0.0f, juce::MathConstants<float>::halfPi })
        {
            juce::Path bar;
            bar.addRectangle(-length / 2.0f, -0.3f, length, 0.6f);
            const float turn = angle + (cross ? juce::MathConstants<float>::pi / 4.0f : 0.0f);
            // Each bar is built around the origin, rotated there, then moved to the icon centre
            // (1.4, 1.4), so the two bars cross in the middle.
            p.addPath(bar, juce::AffineTransform::rotation(turn).translated(1.4f, 1.4f));
        }
    }
    // Non-zero winding fills overlapping parts, such as where the two bars cross, instead of
    // cutting holes there.
    p.setUsingNonZeroWinding(true);
    return icon;
}

juce::Rectangle<float> iconBox(const juce::String& id, float width, float height)
{
    // The button is first shrunk by 6 px on each axis, then each icon kind takes its own margin.
    // Example: 40 × 30 gives wi 34 and hi 24, and an openButton box of (8, 8, 24, 14).
    const float wi = juce::jmax(0.0f, width - 6.0f);
    const float hi = juce::jmax(0.0f, height - 6.0f);
    juce::Rectangle<float> box;
    if (id == "openButton")
        box = { 8.0f, 8.0f, wi - 10.0f, hi - 10.0f };
    else if (id == "revealButton" || id == "infoButton")
        box = { 6.0f, 6.0f, wi - 6.0f, hi - 6.0f };
    else if (id == "clearButton" || id == "addToLibButton")
        box = { 10.0f, 10.0f, wi - 14.0f, hi - 14.0f };
    // A box with no positive size, including the empty box left for an id not listed, comes back
    // as an empty rectangle, which callers take as "draw nothing".
    return box.getWidth() > 0.0f && box.getHeight() > 0.0f ? box : juce::Rectangle<float>();
}
} // namespace ButtonLook

//==============================================================================
void menuLnF::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    // Used when JUCE draws a menu without options: 7 px corners in the outline colour.
    fillMenuBackground(g, width, height, 7.0f, Palette::outline);
}

void menuLnF::drawPopupMenuBackgroundWithOptions(juce::Graphics& g, int width, int height,
                                                 const juce::PopupMenu::Options& options)
{
    // Same fill, but square-cornered when the menu window is opaque.
    fillMenuWindow(g, width, height, 7.0f, Palette::outline, options);
}

void menuLnF::preparePopupMenuWindow(juce::Component& window)
{
    letParentShowThrough(window);
}

void menuLnF::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                                bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                                const juce::String& shortcutKeyText, const juce::Drawable*, const juce::Colour*)
{
    // Rows come from the shared helper in the MenuItem theme font; the icon and text-colour
    // arguments are ignored.
    drawThemedMenuItem(g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu, text, shortcutKeyText,
                       getThemeFont(MenuItem));
}

void menuLnF::drawMenuBarBackground(juce::Graphics& g, int width, int height, bool, juce::MenuBarComponent&)
{
    // The menu bar is only outlined; its highlight flag is ignored.
    outlineMenuBar(g, width, height);
}

//==============================================================================
presetButtonsLnF::presetButtonsLnF()
{
    // Menus shown from these buttons draw their own rounded rows on a clear window.
    setColour(juce::PopupMenu::backgroundColourId, juce::Colours::transparentWhite);
}

void presetButtonsLnF::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&, bool, bool)
{
    // The button is inset 2 px, then stroked and filled in one colour, so the 2 px stroke widens
    // the filled shape by 1 px on each side; hover and press states change nothing.
    const auto r = button.getLocalBounds().toFloat().reduced(2.0f);
    if (isEmptyArea(r.getWidth(), r.getHeight()))
        return;
    g.setColour(ButtonLook::stateColour(Palette::outline, button.isEnabled()));
    g.drawRoundedRectangle(r, 3.0f, 2.0f);
    g.fillRoundedRectangle(r, 3.0f);
    g.drawRoundedRectangle(r, 3.0f, 2.0f);
}

void presetButtonsLnF::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto area = button.getLocalBounds().toFloat().reduced(3.0f);
    if (isEmptyArea(area.getWidth(), area.getHeight()))
        return;
    // Arrow altitude is 30% of the inner height, e.g. 6 px in a 20 px area.
    const float altitude = 0.3f * area.getHeight();
    const auto id = button.getComponentID();
    // One state-aware colour serves text and arrows alike.
    const auto text = ButtonLook::stateColour(Palette::text, button.isEnabled());
    g.setColour(text);

    // Next and previous buttons show only a triangle; their button text is not drawn.
    if (id == "nextButton")
        g.fillPath(triangleRight(area.getCentre(), altitude));
    else if (id == "prevButton")
        g.fillPath(triangleLeft(area.getCentre(), altitude));
    else if (id == "popupMenu")
        drawPopupMenuButtonText(g, button.getButtonText(), area, altitude, getThemeFont(MenuItem), text, text);
    else
    {
        // Any other ID gets its text centred at a fixed 12 px height.
        g.setFont(getThemeFont(MenuItem).withHeight(12.0f));
        g.drawText(button.getButtonText(), area, juce::Justification::centred, true);
    }
}

void presetButtonsLnF::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    // Filled in transparent black, so with the background colour made transparent in the
    // constructor the menu shows no ground of its own, only its translucent rows.
    fillMenuBackground(g, width, height, 6.0f, juce::Colours::transparentBlack);
}

void presetButtonsLnF::drawPopupMenuBackgroundWithOptions(juce::Graphics& g, int width, int height,
                                                          const juce::PopupMenu::Options& options)
{
    // The rows are see-through: an opaque window of its own gets a dark ground
    // under them instead of JUCE's white.
    if (isOpaqueMenu(options))
        fillMenuBackground(g, width, height, 0.0f, Palette::panel);
    // The rounded pass runs in both cases, after the optional panel ground.
    drawPopupMenuBackground(g, width, height);
}

void presetButtonsLnF::preparePopupMenuWindow(juce::Component& window)
{
    // A menu inside a parent is made non-opaque so the parent shows through the translucent rows.
    letParentShowThrough(window);
}

void presetButtonsLnF::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                         bool isActive, bool isHighlighted, bool, bool hasSubMenu,
                                         const juce::String& text, const juce::String& shortcutKeyText,
                                         const juce::Drawable*, const juce::Colour*)
{
    const auto r = area.toFloat();
    if (isEmptyArea(r.getWidth(), r.getHeight()))
        return;
    const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();

    // Every row, separators included, gets a translucent rounded fill, darker blue and more opaque
    // when highlighted.
    g.setColour(isHighlighted ? juce::Colours::darkblue.withAlpha(0.8f) : juce::Colours::darkslateblue.withAlpha(0.5f));
    g.fillRoundedRectangle(r, 3.0f);

    if (isSeparator)
    {
        g.setColour(juce::Colours::grey);
        g.fillRoundedRectangle(x + 5.0f, y + h / 2.0f, juce::jmax(0.0f, w - 10.0f), 1.0f, 3.0f);
        return;
    }

    // The tick flag is an unnamed parameter here, so ticked items show no mark; disabled items are
    // grey.
    g.setColour(isActive ? juce::Colours::ivory : juce::Colours::grey);
    g.setFont(getThemeFont(MenuItem));
    // Text is inset 10 px from both sides of the row.
    const juce::Rectangle<float> textArea(x + 10.0f, y, juce::jmax(0.0f, w - 20.0f), h);
    g.drawText(text, textArea, juce::Justification::centredLeft, true);
    if (shortcutKeyText.isNotEmpty())
    {
        const float shortcutWidth = juce::jmin(textArea.getWidth(), 50.0f);
        g.drawText(shortcutKeyText, textArea.withLeft(textArea.getRight() - shortcutWidth),
                   juce::Justification::centredRight, true);
    }

    if (hasSubMenu)
    {
        juce::Path arrow;
        arrow.addTriangle(0.0f, 0.0f, 6.0f, 3.0f, 0.0f, 6.0f);
        g.setColour(juce::Colours::ivory);
        // The 6 px submenu arrow ends 4 px from the right edge and is always ivory, even on
        // inactive rows.
        g.fillPath(arrow, juce::AffineTransform::translation(x + w - 10.0f, y + h / 2.0f - 3.0f));
    }
}

void presetButtonsLnF::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                    juce::ComboBox&)
{
    // Only the rounded translucent body is drawn here; the arrow and the button's states are not.
    fillMenuBackground(g, width, height, 3.0f, juce::Colours::darkslateblue.withAlpha(0.5f));
    g.setColour(juce::Colours::white);
    g.setFont(getThemeFont(MenuItem));
}

void presetButtonsLnF::drawCallOutBoxBackground(juce::CallOutBox&, juce::Graphics& g, const juce::Path&, juce::Image&)
{
    // The outline path and image are ignored, so no box or arrow is painted for the call-out.
    g.fillAll(juce::Colours::transparentBlack);
}

//==============================================================================
preferencesComponentsLnF::preferencesComponentsLnF()
    : textFont(getThemeFont(Body))
{
}

void preferencesComponentsLnF::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                    bool highlighted, bool down)
{
    // Fills the full bounds with 6 px corners; hover or press swaps the outline colour for the
    // inactive one.
    const auto r = button.getLocalBounds().toFloat();
    if (isEmptyArea(r.getWidth(), r.getHeight()))
        return;
    g.setColour(ButtonLook::stateColour(highlighted || down ? Palette::inactive : Palette::outline,
                                        button.isEnabled()));
    g.fillRoundedRectangle(r, 6.0f);
}

void preferencesComponentsLnF::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    if (isEmptyArea(static_cast<float>(button.getWidth()), static_cast<float>(button.getHeight())))
        return;
    // Text turns to the panel colour when hovered or pressed, the same states in which
    // drawButtonBackground switches to the inactive fill.
    g.setColour(ButtonLook::stateColour(highlighted || down ? Palette::panel : Palette::text, button.isEnabled()));
    g.setFont(textFont);
    g.drawText(button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, true);
}

void preferencesComponentsLnF::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted,
                                                bool down)
{
    const float w = static_cast<float>(button.getWidth());
    const float h = static_cast<float>(button.getHeight());
    if (isEmptyArea(w, h))
        return;

    // The tick box side is 85% of the font height, centred vertically 4 px from the left. Example:
    // font height 15 gives 12.75, so the text starts at roundToInt(22.75) = 23.
    const float box = 0.85f * textFont.getHeight();
    drawTickBox(g, button, 4.0f, (h - box) / 2.0f, box, box, button.getToggleState(), button.isEnabled(), highlighted,
                down);

    // Text colour comes from the button's ToggleButton::textColourId, dimmed when disabled.
    g.setColour(ButtonLook::stateColour(button.findColour(juce::ToggleButton::textColourId), button.isEnabled()));
    g.setFont(textFont);
    const int textX = juce::roundToInt(box + 10.0f);
    // Text may wrap onto up to 10 lines in the area right of the box.
    g.drawFittedText(button.getButtonText(),
                     juce::Rectangle<int>(textX, 0, juce::jmax(0, button.getWidth() - textX), button.getHeight()),
                     juce::Justification::centredLeft, 10);
}

void preferencesComponentsLnF::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor&)
{
    // A 2 px stroke inset 1 px stays inside the bounds; sizes of 2 or less would leave a zero or
    // negative rectangle, so nothing is drawn.
    if (width <= 2 || height <= 2)
        return;
    g.setColour(Palette::outline);
    g.drawRoundedRectangle(1.0f, 1.0f, static_cast<float>(width) - 2.0f, static_cast<float>(height) - 2.0f, 6.0f, 2.0f);
}

//==============================================================================
void BypassButtonLnF::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&, bool, bool)
{
    const auto bounds = button.getLocalBounds().toFloat();
    const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    if (isEmptyArea(w, h))
        return;

    // The top 65% of the height holds the switch and the rest the caption; for a positive height
    // the jmin never changes the result.
    const float band = juce::jmin(0.65f * h, h);
    // The track is inset 4 px. Example: h 60 gives band 39 and a track from y + 4 with height 31,
    // ending at y + 35.
    const juce::Rectangle<float> track(x + 4.0f, y + 4.0f, juce::jmax(0.0f, w - 8.0f), juce::jmax(0.0f, band - 8.0f));
    g.setColour(Palette::panel);
    g.fillRoundedRectangle(track, 8.5f);
    g.setColour(Palette::inactive);
    g.drawRoundedRectangle(track, 8.5f, 3.0f);

    const auto text = button.getButtonText();
    // One active flag drives both thumb position and caption, so MUTE and the other switches read
    // the toggle state in opposite ways.
    const bool active = ButtonLook::switchIsActive(text, button.getToggleState());

    // The thumb diameter leaves 6 px above and below within the band: band 39 gives d 27, spanning
    // y + 6 to y + 33, 2 px inside the track's bottom.
    const float d = band - 12.0f;
    if (d > 0.0f)
    {
        auto thumbColour = active ? Palette::accent : Palette::inactive;
        // A disabled thumb is the darkened inactive colour in either state, darkened by
        // Palette::disabledDarkening rather than through stateColour.
        if (! button.isEnabled())
            thumbColour = Palette::inactive.darker(Palette::disabledDarkening);
        g.setColour(thumbColour);
        // An active thumb's right edge lands at x + w - 6 and an inactive thumb's left edge at x +
        // 6, each 2 px inside the track edge.
        const float thumbX = active ? x + 4.0f + (w - 8.0f) - d - 2.0f : x + 6.0f;
        g.fillEllipse(thumbX, y + 6.0f, d, d);
    }

    // The caption sits below the band with 2 px margins; h 60 gives a strip from y + 41 that is 17
    // px tall. It is skipped when the strip has no positive size.
    const auto captionArea = juce::Rectangle<float>(x + 2.0f, y + band + 2.0f, w - 4.0f, h - band - 4.0f);
    if (captionArea.getWidth() > 0.0f && captionArea.getHeight() > 0.0f)
    {
        g.setColour(Palette::inactive);
        g.setFont(getThemeFont(SwitchLabel).withHeight(20.0f));
        g.drawFittedText(ButtonLook::switchCaption(text, active), captionArea.toNearestIntEdges(),
                         juce::Justification::centred, 1);
    }
}

//==============================================================================
void ModuleButtons_LnF::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                             bool highlighted, bool down)
{
    const auto bounds = button.getLocalBounds().toFloat();
    if (isEmptyArea(bounds.getWidth(), bounds.getHeight()))
        return;

    const auto text = button.getButtonText();
    const bool enabled = button.isEnabled();
    // The button text picks the shape: "x" draws only that glyph in the context's current font,
    // "o" a ring, anything else a tile.
    if (text == "x")
    {
        g.setColour(ButtonLook::stateColour(Palette::inactive, enabled));
        g.drawText("x", bounds, juce::Justification::centred, false);
    }
    else if (text == "o")
    {
        const auto ring = bounds.reduced(2.0f);
        g.setColour(ButtonLook::stateColour(Palette::inactive, enabled));
        // The ring is stroked and then filled with the same ellipse, so the fill covers the inner
        // half of the 2 px stroke and 1 px of ring stays visible.
        g.drawEllipse(ring, 2.0f);
        g.setColour(ButtonLook::stateColour(Palette::panel, enabled));
        g.fillEllipse(ring);
    }
    else
    {
        // Hover brightens by 0.15 and press darkens by 0.1, both applying when hovered and pressed
        // at once; the border turns accent while toggled.
        auto body = Palette::panel;
        if (highlighted)
            body = body.brighter(0.15f);
        if (down)
            body = body.darker(0.1f);
        const auto tile = bounds.reduced(2.0f);
        g.setColour(ButtonLook::stateColour(body, enabled));
        g.fillRoundedRectangle(tile, 5.0f);
        g.setColour(ButtonLook::stateColour(button.getToggleState() ? Palette::accent : Palette::outline, enabled));
        g.drawRoundedRectangle(tile, 5.0f, 2.0f);
    }

    // popupMenuButton draws its text over whichever shape was chosen above, inset 5 px from both
    // sides.
    if (button.getComponentID() == "popupMenuButton")
    {
        g.setColour(ButtonLook::stateColour(Palette::inactive, enabled));
        g.setFont(getThemeFont(ModuleLabel));
        g.drawText(text, bounds.withTrimmedLeft(5.0f).withTrimmedRight(5.0f), juce::Justification::centred, true);
    }
}

//==============================================================================
fileManagerButtonsLnF::fileManagerButtonsLnF()
{
    // Menus shown from these buttons draw their own rounded rows on a clear window.
    setColour(juce::PopupMenu::backgroundColourId, juce::Colours::transparentWhite);
}

void fileManagerButtonsLnF::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&, bool,
                                                 bool)
{
    const auto r = button.getLocalBounds().toFloat().reduced(2.0f);
    if (isEmptyArea(r.getWidth(), r.getHeight()))
        return;
    // Accent applies only while toggled on and only for the IDs togglesAccent lists; the outline
    // is stroked then filled in the same colour.
    const bool accent = ButtonLook::togglesAccent(button.getComponentID()) && button.getToggleState();
    g.setColour(ButtonLook::stateColour(accent ? Palette::accent : Palette::outline, button.isEnabled()));
    g.drawRoundedRectangle(r, 3.0f, 2.0f);
    g.fillRoundedRectangle(r, 3.0f);
}

void fileManagerButtonsLnF::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto area = button.getLocalBounds().toFloat().reduced(3.0f);
    if (isEmptyArea(area.getWidth(), area.getHeight()))
        return;
    // Arrow altitude is 35% of the inner height, a little larger than the preset buttons' 30%.
    const float altitude = 0.35f * area.getHeight();
    const auto id = button.getComponentID();
    const bool toggled = button.getToggleState();
    const bool enabled = button.isEnabled();
    // Arrows and icons use the panel colour and captions the text colour; toggled caption buttons
    // switch their text to the panel colour to stand out on the accent fill.
    const auto dark = ButtonLook::stateColour(Palette::panel, enabled);
    const auto light = ButtonLook::stateColour(Palette::text, enabled);

    if (id == "nextButton" || id == "prevButton")
    {
        g.setColour(dark);
        g.fillPath(id == "nextButton" ? triangleRight(area.getCentre(), altitude)
                                      : triangleLeft(area.getCentre(), altitude));
    }
    else if (id == "popupMenu")
    {
        drawPopupMenuButtonText(g, button.getButtonText(), area, altitude, getThemeFont(BrowserButton), light, dark);
    }
    else if (id == "libraryButton" || id == "advancedButton")
    {
        g.setColour(toggled ? dark : light);
        g.setFont(getThemeFont(BrowserButton));
        // Left alone, without a vertical flag: the caption sits at the top of the area.
        g.drawText(id == "libraryButton" ? "Library" : "Advanced",
                   area.withTrimmedLeft(juce::jmin(area.getWidth(), 10.0f)), juce::Justification::left, true);
        // The arrow uses the same reserved-width rule as drawPopupMenuButtonText, centred arrow/2
        // + 5 px in from the right; the caption here is trimmed only on the left.
        const float arrow = arrowWidth(area.getWidth(), area.getHeight(), altitude);
        g.setColour(dark);
        g.fillPath(triangleDown({ area.getX() + area.getWidth() - arrow / 2.0f - 5.0f, area.getCentreY() }, altitude));
    }
    else if (id == "openButton" || id == "revealButton" || id == "infoButton" || id == "clearButton"
             || id == "addToLibButton")
    {
        // The icon box is worked out from the full button size, not the 3 px inset area, and an
        // empty box skips drawing.
        const auto box = ButtonLook::iconBox(id, static_cast<float>(button.getWidth()),
                                             static_cast<float>(button.getHeight()));
        if (box.isEmpty())
            return;
        const auto icon = ButtonLook::iconFor(id);
        g.setColour(dark);
        // Centred placement scales the icon evenly to the largest size that fits the box, keeping
        // its proportions, and centres it there.
        g.fillPath(icon.path, juce::RectanglePlacement(juce::RectanglePlacement::centred).getTransformToFit(icon.size, box));
    }
    else if (id == "onlineButton")
    {
        g.setColour(toggled ? dark : light);
        g.setFont(getThemeFont(BrowserButton));
        // The online button keeps its own button text, coloured like the Library and Advanced
        // captions.
        g.drawText(button.getButtonText(), area, juce::Justification::centred, true);
    }
    else
    {
        // Any other ID draws its text centred in the MenuItem font.
        g.setColour(light);
        g.setFont(getThemeFont(MenuItem));
        g.drawText(button.getButtonText(), area, juce::Justification::centred, true);
    }
}

void fileManagerButtonsLnF::fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor&)
{
    // The editor body is a rounded 4 px fill in the window colour, reusing the menu fill helper.
    fillMenuBackground(g, width, height, 4.0f, Palette::window);
}

void fileManagerButtonsLnF::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (width <= 1 || height <= 1)
        return;
    // The 0.5 px inset puts a 1 px stroke on whole pixels; sizes of 1 or less draw nothing.
    const juce::Rectangle<float> r(0.5f, 0.5f, static_cast<float>(width) - 1.0f, static_cast<float>(height) - 1.0f);
    // hasKeyboardFocus(true) also counts focus held by a child component; focus shows as a 2 px
    // accent ring, otherwise a 1 px inactive line.
    if (editor.hasKeyboardFocus(true))
    {
        g.setColour(Palette::accent);
        g.drawRoundedRectangle(r, 4.0f, 2.0f);
    }
    else
    {
        g.setColour(Palette::inactive);
        g.drawRoundedRectangle(r, 4.0f, 1.0f);
    }
}

void fileManagerButtonsLnF::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    // Menus without options get 7 px corners in the outline colour, as in menuLnF.
    fillMenuBackground(g, width, height, 7.0f, Palette::outline);
}

void fileManagerButtonsLnF::drawPopupMenuBackgroundWithOptions(juce::Graphics& g, int width, int height,
                                                               const juce::PopupMenu::Options& options)
{
    // Square-cornered when the menu window is opaque.
    fillMenuWindow(g, width, height, 7.0f, Palette::outline, options);
}

void fileManagerButtonsLnF::preparePopupMenuWindow(juce::Component& window)
{
    // A menu inside a parent is made non-opaque so the parent fills the corners the rounded rows
    // leave.
    letParentShowThrough(window);
}

void fileManagerButtonsLnF::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                              bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                              const juce::String& text, const juce::String& shortcutKeyText,
                                              const juce::Drawable*, const juce::Colour*)
{
    // Same rows as menuLnF, but in the ModuleLabel font.
    drawThemedMenuItem(g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu, text, shortcutKeyText,
                       getThemeFont(ModuleLabel));
}

void fileManagerButtonsLnF::drawMenuBarBackground(juce::Graphics& g, int width, int height, bool,
                                                  juce::MenuBarComponent&)
{
    // Only outlines the bar.
    outlineMenuBar(g, width, height);
}

//==============================================================================
CustomAlertLnF::CustomAlertLnF()
{
    // These colours are set on the look itself; drawAlertBox and drawProgressBar read them back
    // through the component's findColour, which falls back to this look unless the component sets
    // its own.
    setColour(juce::AlertWindow::backgroundColourId, Palette::panel);
    setColour(juce::AlertWindow::textColourId, Palette::text);
    setColour(juce::AlertWindow::outlineColourId, Palette::outline);
    setColour(juce::TextButton::buttonColourId, Palette::alertButton);
    setColour(juce::TextButton::buttonOnColourId, Palette::alertButtonOn);
    setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    setColour(juce::TextButton::textColourOnId, juce::Colours::white);
    setColour(juce::ProgressBar::foregroundColourId, Palette::accent);
    setColour(juce::ProgressBar::backgroundColourId, Palette::progressTrack);
}

void CustomAlertLnF::drawAlertBox(juce::Graphics& g, juce::AlertWindow& window, const juce::Rectangle<int>& textArea,
                                  juce::TextLayout& layout)
{
    const float w = static_cast<float>(window.getWidth());
    const float h = static_cast<float>(window.getHeight());
    if (isEmptyArea(w, h))
        return;
    // fillAll covers the whole window, corners included, and the 2 px outline is inset 1 px so it
    // stays inside.
    g.fillAll(window.findColour(juce::AlertWindow::backgroundColourId));
    g.setColour(window.findColour(juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle(1.0f, 1.0f, w - 2.0f, h - 2.0f, 7.0f, 2.0f);
    // Only the text layout is drawn, into textArea; no icon is painted.
    layout.draw(g, textArea.toFloat());
}

juce::Font CustomAlertLnF::getAlertWindowTitleFont()
{
    // Fixed family, size and weight, apart from the theme fonts used elsewhere in this file.
    return juce::Font("Arial Black", 18.0f, juce::Font::bold);
}

juce::Font CustomAlertLnF::getAlertWindowMessageFont()
{
    return juce::Font("Arial", 16.0f, juce::Font::bold);
}

void CustomAlertLnF::drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                     double progress, const juce::String& textToShow)
{
    if (width <= 0 || height <= 0)
        return;
    // The bar is drawn from the origin at the given size.
    const auto bounds = juce::Rectangle<float>(static_cast<float>(width), static_cast<float>(height));
    g.setColour(bar.findColour(juce::ProgressBar::backgroundColourId));
    g.fillRoundedRectangle(bounds, 4.0f);

    // A negative progress draws only the track; otherwise width × progress is filled, capped at
    // the full width. Example: width 200 with 0.4 fills 80, and 1.5 fills 200.
    if (progress >= 0.0)
    {
        const float filled = juce::jmin(bounds.getWidth(), static_cast<float>(width * progress));
        g.setColour(bar.findColour(juce::ProgressBar::foregroundColourId));
        g.fillRoundedRectangle(bounds.withWidth(filled), 4.0f);
    }

    // Any text is centred in white at 14 px over both track and fill.
    if (textToShow.isNotEmpty())
    {
        g.setColour(juce::Colours::white);
        g.setFont(getThemeFont(Body).withHeight(14.0f));
        g.drawText(textToShow, bounds, juce::Justification::centred, false);
    }
}

//==============================================================================
namespace
{
// The one look shared by all DefaultAlertLook objects, created by the first and destroyed by the
// last.
std::unique_ptr<CustomAlertLnF> sharedAlertLook;
// Number of live DefaultAlertLook objects; each constructor adds one and each destructor takes one
// away.
int alertLookHolders = 0;
} // namespace

DefaultAlertLook::DefaultAlertLook()
{
    // Only the first holder creates the look; each later one reuses it but still reinstalls it as
    // the default, replacing any default set in between.
    if (sharedAlertLook == nullptr)
        sharedAlertLook = std::make_unique<CustomAlertLnF>();
    ++alertLookHolders;
    juce::LookAndFeel::setDefaultLookAndFeel(sharedAlertLook.get());
}

DefaultAlertLook::~DefaultAlertLook()
{
    // Holders other than the last leave the look in place.
    if (--alertLookHolders > 0)
        return;
    // The default is cleared only while it still points at this look, so a default set elsewhere
    // meanwhile is kept; clearing it before reset means JUCE is not left pointing at the destroyed
    // object.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == sharedAlertLook.get())
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    sharedAlertLook.reset();
}

CustomAlertLnF* DefaultAlertLook::shared() noexcept
{
    // Null while no DefaultAlertLook exists.
    return sharedAlertLook.get();
}

int DefaultAlertLook::holderCount() noexcept
{
    // Reads the live holder count kept by the constructor and destructor.
    return alertLookHolders;
}

//==============================================================================
void FileTreeLnF::drawScrollbar(juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool, bool)
{
    if (width <= 0 || height <= 0)
        return;
    // The whole area gets a translucent window-colour ground before the thumb is drawn.
    g.fillAll(Palette::window.withAlpha(0.8f));
    // On a vertical bar the thumb takes the bar's full width and runs along y from
    // thumbStartPosition; on a horizontal bar the roles swap.
    const auto thumb = isScrollbarVertical ? juce::Rectangle<int>(x, thumbStartPosition, width, thumbSize)
                                           : juce::Rectangle<int>(thumbStartPosition, y, thumbSize, height);
    // A zero-size thumb leaves just the ground.
    if (thumb.isEmpty())
        return;
    g.setColour(Palette::window.brighter(0.5f));
    g.fillRoundedRectangle(thumb.toFloat(), 4.0f);
}

void FileTreeLnF::drawTreeviewPlusMinusBox(juce::Graphics& g, const juce::Rectangle<float>& area, juce::Colour,
                                           bool isOpen, bool)
{
    if (isEmptyArea(area.getWidth(), area.getHeight()))
        return;
    // The arrow's side is 75% of the smaller dimension; a 16 × 12 area gives s 9. Open rows point
    // down to c.y + 4.5, closed rows point right to c.x + 4.5, with the back edge 2.7 before the
    // centre. The colour argument is ignored.
    const float s = 0.75f * juce::jmin(area.getWidth(), area.getHeight());
    const auto c = area.getCentre();
    juce::Path arrow;
    if (isOpen)
        arrow.addTriangle(c.x - s / 2.0f, c.y - 0.3f * s, c.x + s / 2.0f, c.y - 0.3f * s, c.x, c.y + s / 2.0f);
    else
        arrow.addTriangle(c.x - 0.3f * s, c.y - s / 2.0f, c.x - 0.3f * s, c.y + s / 2.0f, c.x + s / 2.0f, c.y);
    g.setColour(Palette::window.brighter(0.5f));
    g.fillPath(arrow);
}
