#pragma once

// In-window modal boxes. An owner keeps each overlay as a hidden child that
// covers its whole area and shows it when needed; the overlay dims everything
// behind it, stays on top of its siblings and never deletes itself. Both draw
// with the look-and-feel they inherit (JUCE's default, the shared
// CustomAlertLnF while a slot panel exists) unless the owner sets another.
// Message thread only: work on other threads reports through a closure posted
// to the message thread, which alone touches the overlays.

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

// Where the parts of an overlay's box go. The box keeps its usual size while
// its texts fit; a longer title or message wraps at its words (a word wider
// than a line breaks before a dot or a slash, else where it must) and the box grows to hold every line,
// first taller, then wider when it would no longer fit the overlay. Texts are
// never shrunk; only a message longer than the whole overlay can hold is cut
// at its end, so the buttons stay within reach.
namespace OverlayLayout
{
// The text with a line break wherever an overlay of this width breaks it:
// at spaces, and a word wider than a line before a slash or a dot in it (a
// file name or a path), else where it must.
juce::String lineBroken(const juce::String& text, const juce::Font& font, float width);
// The lines a text takes wrapped to a width, as an overlay draws it; 0 for
// an empty text.
int wrappedLines(const juce::String& text, const juce::Font& font, float width);
// The height those lines take.
int wrappedHeight(const juce::String& text, const juce::Font& font, float width);

struct AlertBox
{
    juce::Rectangle<int> box, title, message, input, firstButton, secondButton;
};
// The alert box in an overlay of these bounds (box 380 x 220 at least, or
// 380 x 260 with the input).
AlertBox alertBox(juce::Rectangle<int> bounds, const juce::String& title, const juce::String& message,
                  const juce::Font& font, bool withInput, bool twoButtons);

struct ProgressBox
{
    juce::Rectangle<int> box, message, bar, cancel;
    juce::Point<float> spinnerCentre;
};
// The progress box in an overlay of these bounds (320 x 180 at least).
ProgressBox progressBox(juce::Rectangle<int> bounds, const juce::String& message, const juce::Font& font);
} // namespace OverlayLayout

// An overlay's title or message: its text wraps to the label's width and is
// centred in it, never squeezed or shortened; a change of text lays the
// overlay out again.
class OverlayText : public juce::Label
{
public:
    std::function<void()> onTextChange;
    void paint(juce::Graphics&) override;

protected:
    void textWasChanged() override;
};

// A title, a message, an optional one-line input and one or two buttons.
class AlertOverlay : public juce::Component
{
public:
    AlertOverlay();
    ~AlertOverlay() override;

    // Shows the box; an empty second button text shows the first button alone.
    // Either button hides the overlay and then runs its callback, so a callback
    // may show the overlay again (with a result, say) and it stays up.
    void show(const juce::String& title, const juce::String& message, const juce::String& firstButtonText,
              std::function<void()> firstCallback = {}, const juce::String& secondButtonText = {},
              std::function<void()> secondCallback = {});

    // Asks for one line of text; the first button (or Return) passes the text
    // to the callback, "Cancel" and Escape pass nothing.
    void showInput(const juce::String& title, const juce::String& message, const juce::String& initialText,
                   const juce::String& placeholder, const juce::String& buttonText,
                   std::function<void(juce::String)> onText);

    void paint(juce::Graphics&) override;
    void resized() override;

    // The box in the overlay's own coordinates.
    juce::Rectangle<int> getBoxBounds() const;

    OverlayText titleLabel;
    OverlayText messageLabel;
    juce::TextEditor inputEditor;
    juce::TextButton firstButton;
    juce::TextButton secondButton;

private:
    void press(const std::function<void()>& callback);
    OverlayLayout::AlertBox layout() const;

    std::function<void()> firstCallback;
    std::function<void()> secondCallback;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AlertOverlay)
};

// A message, a progress bar or a spinning arc, and a Cancel button. The owner
// drives it through its members: the message label's text, progress (below 0
// for the spinner, 0 to 1 for the bar), the bar's visibility, onCancel and the
// overlay's visibility. Cancel only runs onCancel; the owner hides the overlay.
class ProgressOverlay : public juce::Component, public juce::Timer
{
public:
    ProgressOverlay();
    ~ProgressOverlay() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    // The spinner's timer runs only while the overlay is shown.
    void visibilityChanged() override;

    juce::Rectangle<int> getBoxBounds() const;

    double progress = -1.0;
    OverlayText messageLabel;
    juce::ProgressBar progressBar { progress };
    juce::TextButton cancelButton { "Cancel" };
    std::function<void()> onCancel;
    float spinnerAngle = 0.0f; // radians

private:
    OverlayLayout::ProgressBox layout() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ProgressOverlay)
};
