#pragma once

// Sizes of the editor window. Everything is laid out on a fixed design canvas
// and drawn through one scale transform; the window decides the scale (the
// whole canvas fits it), and the scale decides the next window's size.

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

namespace EditorScaling
{
constexpr int designWidth = 1500;
constexpr int designHeight = 1040;

// The pages over the main view leave its tooltip bar visible below them.
constexpr int pageHeight = designHeight - 78;

// What the settings may hold, and where an unreadable value lands.
constexpr float minStoredScale = 0.25f;
constexpr float maxStoredScale = 2.0f;
constexpr float fallbackScale = 1.0f;

// Window limits: a sixth to four times the canvas.
constexpr int minWidth = designWidth / 6;   // 250
constexpr int minHeight = designHeight / 6; // 173
constexpr int maxWidth = designWidth * 4;   // 6000
constexpr int maxHeight = designHeight * 4; // 4160

constexpr double aspectRatio = static_cast<double>(designWidth) / static_cast<double>(designHeight);

// The text of a stored "scaleFactor" as the editor applies it: a missing or
// unreadable value gives 1.0, anything else is clamped to the stored range.
float storedScaleFromText(const juce::String& text) noexcept;

// A stored "scaleFactor" as the editor applies it: clamped to the stored
// range; a value that is not a finite number counts as missing (1.0).
float clampStoredScale(double stored) noexcept;

// The window size for a scale, rounded to the nearest pixel so that the
// canvas sizes stay exact (0.6 gives 900 x 624, not 899 x 623) and a window
// resized to a height h keeps h.
juce::Rectangle<int> windowBoundsForScale(float scale) noexcept;

// The scale that a window height draws at.
float scaleForHeight(int height) noexcept;

// The scale a window of this size draws at: the largest at which the whole
// canvas fits both its width and its height. What the window has beyond the
// canvas (right of it or below it) the editor paints.
float scaleForWindow(int width, int height) noexcept;

// The scale as the preferences page shows it: a whole percentage.
int scalePercent(float scale) noexcept;

// The scales a window of the user's choosing draws: what the settings hold, up
// to the largest window. A window drawn at a scale outside these is a host's
// passing size, not a choice.
constexpr float minChosenScale = minStoredScale;
constexpr float maxChosenScale = static_cast<float>(maxHeight) / static_cast<float>(designHeight);

// A host puts its own frame and controls around the editor, so the editor's
// window takes at most 90 % of the user area's width and height, and in
// height a host's toolbar less (Ardour puts one of about 40 pixels above a
// plug-in's editor): a window the host reopens where it last was keeps its
// tooltip bar and corner on the display.
constexpr int roomPercent = 90;
constexpr int hostToolbarHeight = 40;
// The part of a user area the editor's window may take.
juce::Rectangle<int> roomFor(juce::Rectangle<int> userArea) noexcept;

// The scale a window opens at on a display of this user area: `scale`, or
// the largest scale below it whose window fits the room the area leaves the
// editor, never under the window's minimum size. An empty area (no display
// known) limits nothing.
float scaleToFit(float scale, juce::Rectangle<int> userArea) noexcept;

// The largest window, at the canvas's proportions and within the window
// limits, that fits the room the area leaves the editor (the window limits
// alone for an empty area).
juce::Rectangle<int> largestWindowFor(juce::Rectangle<int> userArea) noexcept;

// The scale the window drawn for `scale` on a display of this user area
// shows (fitted to the room, then rounded to whole pixels).
float drawnScaleFor(float scale, juce::Rectangle<int> userArea) noexcept;

// Whether a window drawn at `drawn` is a host's answer to the editor's own
// size requests: it draws, within a pixel of height, one of `answers` (the
// scales of the sizes asked for and of the sizes the window had before them:
// a host that refuses a size answers with the one the window had).
bool answersRequest(float drawn, const std::vector<float>& answers) noexcept;

// Whether a resize of the window, to one drawn at `drawn`, is the user's
// choice of scale, to be stored. It is not when it draws a scale outside the
// chosen range (a host's 1-pixel moment), nor when it answers the editor's
// own requests (`answers`), nor when it draws what the stored scale `stored`
// gives on this display, nor when it fills (within a pixel) the room the
// display leaves while the stored scale is larger: the display decided that
// size, not the user.
bool resizeSetsScale(float drawn, const std::vector<float>& answers, float stored,
                     juce::Rectangle<int> userArea) noexcept;

// Whether resizes from outside that came to rest on a window of size `after`,
// starting from one of size `before`, chose the scale `after` draws. Only
// when the user made them (`byUser`, see PointerWatch): a size a host gives
// by itself, such as the geometry it restores with a project, is not a
// choice. Not when the host put back the size the window had (its answer to
// each step of a drag); otherwise as resizeSetsScale.
bool settledResizeSetsScale(juce::Rectangle<int> before, juce::Rectangle<int> after,
                            const std::vector<float>& answers, float stored,
                            juce::Rectangle<int> userArea, bool byUser) noexcept;

// Tells the user's resizes from a host's. The user resizes with a pointer
// button held (the editor's corner, the frame of the host's window, which
// the window manager drags while no window of ours sees the mouse); a host
// sizes the window by itself with none. A button already down when the
// editor opened (the double-click that opened it) drags none of its windows:
// a held button counts once the buttons have been seen up.
class PointerWatch
{
public:
    // What the display answers: whether a button is down, or nothing when
    // it cannot be asked (the window is on no display).
    using Answer = std::optional<bool>;

    // Takes in an answer got at any time.
    void observe(Answer buttonDown) noexcept;
    // Whether a resize that came with this answer is the user's; takes the
    // answer in too.
    bool resizeIsUsers(Answer buttonDown) noexcept;
    bool hasSeenButtonsUp() const noexcept { return seenUp; }

private:
    bool seenUp = false;
};
} // namespace EditorScaling
