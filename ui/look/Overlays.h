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

    juce::Label titleLabel;
    juce::Label messageLabel;
    juce::TextEditor inputEditor;
    juce::TextButton firstButton;
    juce::TextButton secondButton;

private:
    void press(const std::function<void()>& callback);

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
    juce::Label messageLabel;
    juce::ProgressBar progressBar { progress };
    juce::TextButton cancelButton { "Cancel" };
    std::function<void()> onCancel;
    float spinnerAngle = 0.0f; // radians

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ProgressOverlay)
};
