/*
 * Pure arithmetic between a stored scale, the window size it draws and the display's user area,
 * plus the rules that tell a user's resize from a host's. Going one way, a stored scale is
 * clamped, fitted to the room the display leaves and rounded to a window. Going the other way, a
 * window's size gives back the scale it draws. PointerWatch holds the only state: whether the
 * pointer buttons have been seen up.
 */
#include "ui/shell/EditorScaling.h"

#include <algorithm>
#include <cmath>

#include "state/NumberText.h"

namespace EditorScaling
{
float clampStoredScale(double stored) noexcept
{
    // NaN and infinities give 1.0; finite values are clamped, e.g. 3.0 gives 2.0 and 0.1 gives
    // 0.25.
    if (! std::isfinite(stored))
        return fallbackScale;
    return juce::jlimit(minStoredScale, maxStoredScale, static_cast<float>(stored));
}

float storedScaleFromText(const juce::String& text) noexcept
{
    // Read as "0.6" in every locale; strtod follows the host's setlocale and
    // stops at the '.' under a decimal-comma locale.
    const auto value = NumberText::parseDouble(text);
    // Empty or unparsable text gives 1.0.
    return value ? clampStoredScale(*value) : fallbackScale;
}

juce::Rectangle<int> windowBoundsForScale(float scale) noexcept
{
    const auto s = static_cast<double>(scale);
    // e.g. 1.5 gives 2250 x 1560.
    return { 0, 0, juce::roundToInt(designWidth * s), juce::roundToInt(designHeight * s) };
}

float scaleForHeight(int height) noexcept
{
    return static_cast<float>(height) / static_cast<float>(designHeight);
}

float scaleForWindow(int width, int height) noexcept
{
    // The smaller ratio wins: a 1500 x 520 window gives min(1.0, 0.5) = 0.5.
    return juce::jmin(static_cast<float>(width) / static_cast<float>(designWidth), scaleForHeight(height));
}

int scalePercent(float scale) noexcept
{
    return juce::roundToInt(static_cast<double>(scale) * 100.0);
}

juce::Rectangle<int> roomFor(juce::Rectangle<int> userArea) noexcept
{
    // e.g. a 1920 x 1080 area leaves 1728 x (972 - 40) = 1728 x 932, centred in it; jmax keeps the
    // height from going negative on a tiny area.
    return userArea.withSizeKeepingCentre(
        userArea.getWidth() * roomPercent / 100,
        juce::jmax(0, userArea.getHeight() * roomPercent / 100 - hostToolbarHeight));
}

float scaleToFit(float scale, juce::Rectangle<int> userArea) noexcept
{
    if (userArea.isEmpty())
        return scale;
    const auto room = roomFor(userArea);
    const float smallest = scaleForHeight(minHeight);
    // For that 1728 x 932 room, width allows 1.152 and height about 0.896, so a stored 2.0 fits to
    // about 0.896.
    float fitted = juce::jmin(scale, static_cast<float>(juce::jmin(
                                         static_cast<double>(room.getWidth()) / designWidth,
                                         static_cast<double>(room.getHeight()) / designHeight)));
    // The window's size is rounded: step down past any rounding up.
    for (auto window = windowBoundsForScale(fitted);
         fitted > smallest && (window.getWidth() > room.getWidth() || window.getHeight() > room.getHeight());
         window = windowBoundsForScale(fitted))
        fitted = std::nextafter(fitted, 0.0f);
    // On a room smaller than the minimum window, the result is the minimum scale, and the window
    // is then larger than the room.
    return juce::jmax(smallest, fitted);
}

juce::Rectangle<int> largestWindowFor(juce::Rectangle<int> userArea) noexcept
{
    // Starts from the largest allowed scale (4.0) and lets the room cut it down.
    return windowBoundsForScale(scaleToFit(scaleForHeight(maxHeight), userArea));
}

float drawnScaleFor(float scale, juce::Rectangle<int> userArea) noexcept
{
    const auto window = windowBoundsForScale(scaleToFit(scale, userArea));
    // Goes through the rounded window, so the result is what the editor really draws: 0.6 gives
    // 900 x 624, which draws 0.6.
    return scaleForWindow(window.getWidth(), window.getHeight());
}

namespace
{
// A pixel of the window's height either way: hosts round sizes of their own.
bool sameScale(float a, float b) noexcept
{
    // 1.001 / 1040 is about 0.00096: one pixel of height, plus a little slack for float error.
    return std::abs(a - b) <= 1.001f / static_cast<float>(designHeight);
}
} // namespace

bool answersRequest(float drawn, const std::vector<float>& answers) noexcept
{
    return std::any_of(answers.begin(), answers.end(), [drawn](float answer) { return sameScale(drawn, answer); });
}

bool resizeSetsScale(float drawn, const std::vector<float>& answers, float stored,
                     juce::Rectangle<int> userArea) noexcept
{
    // Written as a negation so that a NaN scale is rejected too.
    if (! (drawn >= minChosenScale && drawn <= maxChosenScale))
        return false;
    if (answersRequest(drawn, answers))
        return false;
    // Storing what the stored scale draws would change nothing, or clamp a
    // larger value the preferences page stored (up to 4.0) to 2.0.
    if (drawn == drawnScaleFor(stored, userArea))
        return false;
    const float largest = drawnScaleFor(scaleForHeight(maxHeight), userArea);
    // e.g. stored 2.0 on a 1920 x 1080 area: the largest window draws about 0.896, and a resize
    // landing there (or above it) is the display's limit, not a choice.
    return ! (drawn < stored && (drawn > largest || sameScale(drawn, largest)));
}

bool settledResizeSetsScale(juce::Rectangle<int> before, juce::Rectangle<int> after,
                            const std::vector<float>& answers, float stored,
                            juce::Rectangle<int> userArea, bool byUser) noexcept
{
    if (! byUser)
        return false;
    // Only the size is compared; a move alone chooses nothing.
    if (after.getWidth() == before.getWidth() && after.getHeight() == before.getHeight())
        return false;
    return resizeSetsScale(scaleForWindow(after.getWidth(), after.getHeight()), answers, stored, userArea);
}

void PointerWatch::observe(Answer buttonDown) noexcept
{
    // Only a definite "up" sets the flag; "down" or no answer leaves it, and nothing clears it.
    if (buttonDown.has_value() && ! *buttonDown)
        seenUp = true;
}

bool PointerWatch::resizeIsUsers(Answer buttonDown) noexcept
{
    // No answer counts as no button held.
    const bool users = seenUp && buttonDown.value_or(false);
    observe(buttonDown);
    return users;
}
} // namespace EditorScaling
