#include "ui/look/Overlays.h"

#include "ui/look/Theme.h"

namespace
{
const juce::Colour boxColour { 0xff2b2b2b };

void paintVeilAndBox(juce::Graphics& g, juce::Rectangle<int> box)
{
    g.fillAll(juce::Colours::black.withAlpha(0.65f));
    g.setColour(boxColour);
    g.fillRoundedRectangle(box.toFloat(), 12.0f);
    g.setColour(juce::Colours::white.withAlpha(0.15f));
    g.drawRoundedRectangle(box.toFloat(), 12.0f, 1.5f);
}

void setUpLabel(juce::Label& label, juce::Colour colour)
{
    label.setJustificationType(juce::Justification::centred);
    label.setColour(juce::Label::textColourId, colour);
    label.setFont(getThemeFont(Body));
}
} // namespace

//==============================================================================
AlertOverlay::AlertOverlay()
{
    setOpaque(false);
    setAlwaysOnTop(true);
    setWantsKeyboardFocus(true);

    setUpLabel(titleLabel, juce::Colours::white);
    setUpLabel(messageLabel, juce::Colours::white.withAlpha(0.9f));
    addAndMakeVisible(titleLabel);
    addAndMakeVisible(messageLabel);

    inputEditor.setJustification(juce::Justification::centred);
    inputEditor.setFont(getThemeFont(Body));
    inputEditor.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0xff1a1a1a));
    inputEditor.setColour(juce::TextEditor::outlineColourId, juce::Colour(0xff444444));
    inputEditor.setColour(juce::TextEditor::textColourId, juce::Colours::white);
    inputEditor.onReturnKey = [this] {
        if (firstButton.isVisible())
            press(firstCallback);
    };
    inputEditor.onEscapeKey = [this] { setVisible(false); };
    addChildComponent(inputEditor);

    firstButton.onClick = [this] { press(firstCallback); };
    secondButton.onClick = [this] { press(secondCallback); };
    addAndMakeVisible(firstButton);
    addChildComponent(secondButton);
}

AlertOverlay::~AlertOverlay() = default;

void AlertOverlay::press(const std::function<void()>& callback)
{
    // A copy: the callback may show the overlay again and replace the stored one.
    const auto run = callback;
    setVisible(false);
    if (run)
        run();
}

void AlertOverlay::show(const juce::String& title, const juce::String& message, const juce::String& firstButtonText,
                        std::function<void()> first, const juce::String& secondButtonText,
                        std::function<void()> second)
{
    titleLabel.setText(title, juce::dontSendNotification);
    messageLabel.setText(message, juce::dontSendNotification);
    firstButton.setButtonText(firstButtonText);
    firstCallback = std::move(first);

    if (secondButtonText.isNotEmpty())
    {
        secondButton.setButtonText(secondButtonText);
        secondCallback = std::move(second);
        secondButton.setVisible(true);
    }
    else
    {
        secondButton.setVisible(false);
        secondCallback = nullptr;
    }

    setVisible(true);
    toFront(false);
    inputEditor.setVisible(false);
    resized();
    grabKeyboardFocus();
}

void AlertOverlay::showInput(const juce::String& title, const juce::String& message, const juce::String& initialText,
                             const juce::String& placeholder, const juce::String& buttonText,
                             std::function<void(juce::String)> onText)
{
    auto first = [this, onText = std::move(onText)] {
        if (onText)
            onText(inputEditor.getText());
    };
    show(title, message, buttonText, std::move(first), "Cancel", nullptr);

    inputEditor.setText(initialText, true);
    inputEditor.setTextToShowWhenEmpty(placeholder, juce::Colours::grey);
    inputEditor.setVisible(true);
    resized();
    inputEditor.grabKeyboardFocus();
    inputEditor.selectAll();
}

juce::Rectangle<int> AlertOverlay::getBoxBounds() const
{
    return getLocalBounds().withSizeKeepingCentre(380, inputEditor.isVisible() ? 260 : 220);
}

void AlertOverlay::paint(juce::Graphics& g)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    paintVeilAndBox(g, getBoxBounds());
}

void AlertOverlay::resized()
{
    const auto box = getBoxBounds();
    const int bx = box.getX(), by = box.getY();
    const bool withInput = inputEditor.isVisible();

    titleLabel.setBounds(bx + 25, by + 20, 330, 30);
    messageLabel.setBounds(bx + 25, by + 60, 330, withInput ? 40 : 90);
    if (withInput)
        inputEditor.setBounds(bx + 25, by + 110, 330, 30);

    const int rowTop = withInput ? by + 160 : by + 170;
    const int rowHeight = withInput ? 32 : 30;
    if (secondButton.isVisible())
    {
        firstButton.setBounds(bx + 25, rowTop, 120, rowHeight);
        secondButton.setBounds(bx + 235, rowTop, 120, rowHeight);
    }
    else
    {
        firstButton.setBounds(bx + 130, rowTop + (rowHeight - 32) / 2, 120, 32);
    }
}

//==============================================================================
ProgressOverlay::ProgressOverlay()
{
    setOpaque(false);
    setAlwaysOnTop(true);
    setWantsKeyboardFocus(true);

    setUpLabel(messageLabel, juce::Colours::white);
    addAndMakeVisible(messageLabel);

    progressBar.setPercentageDisplay(true);
    addAndMakeVisible(progressBar);

    cancelButton.onClick = [this] {
        const auto run = onCancel;
        if (run)
            run();
    };
    addAndMakeVisible(cancelButton);
}

ProgressOverlay::~ProgressOverlay()
{
    stopTimer();
}

juce::Rectangle<int> ProgressOverlay::getBoxBounds() const
{
    return getLocalBounds().withSizeKeepingCentre(320, 180);
}

void ProgressOverlay::paint(juce::Graphics& g)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    const auto box = getBoxBounds();
    paintVeilAndBox(g, box);

    if (progress < 0.0)
    {
        const float cx = static_cast<float>(box.getX()) + 160.0f;
        const float cy = static_cast<float>(box.getY()) + 85.0f;
        juce::Path arc;
        arc.addCentredArc(cx, cy, 18.0f, 18.0f, 0.0f, spinnerAngle,
                          spinnerAngle + 1.5f * juce::MathConstants<float>::pi, true);
        g.setColour(juce::Colours::white.withAlpha(0.9f));
        g.strokePath(arc, juce::PathStrokeType(4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

void ProgressOverlay::resized()
{
    const auto box = getBoxBounds();
    const int bx = box.getX(), by = box.getY();
    messageLabel.setBounds(bx + 25, by + 20, 270, 30);
    progressBar.setBounds(bx + 25, by + 65, 270, 24);
    cancelButton.setBounds(bx + 110, by + 139, 100, 32);
}

void ProgressOverlay::timerCallback()
{
    if (! isVisible() || progress >= 0.0)
        return;
    spinnerAngle += 0.15f;
    if (spinnerAngle > juce::MathConstants<float>::twoPi)
        spinnerAngle -= juce::MathConstants<float>::twoPi;
    repaint();
}

void ProgressOverlay::visibilityChanged()
{
    if (isVisible())
        startTimerHz(60);
    else
        stopTimer();
}
