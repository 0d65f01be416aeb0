// In-window modal overlays: layout, buttons and callbacks, keys, stacking and the spinner.
#include "look_test_support.h"
#include "ui/look/Overlays.h"

using looktest::pixelIs;

namespace
{
// An owner page of 1000 x 800 holding both overlays over its whole area.
struct Owner : looktest::Backdrop
{
    Owner()
    {
        addChildComponent(progress);
        addChildComponent(alert);
        setSize(1000, 800);
    }
    void resized() override
    {
        progress.setBounds(getLocalBounds());
        alert.setBounds(getLocalBounds());
    }

    ProgressOverlay progress;
    AlertOverlay alert;
};

void press(juce::TextEditor& editor, int keyCode)
{
    editor.keyPressed(juce::KeyPress(keyCode));
    looktest::pumpMessages(); // the editor reports Return and Escape asynchronously
}
} // namespace

TEST(AlertOverlay, OneOrTwoButtonsLaidOutInTheBox)
{
    Owner owner;
    auto& alert = owner.alert;
    // The 380 x 220 box centred in 1000 x 800: top-left (310, 290).
    alert.show("Export Complete", "Successfully exported 3 model(s).\n", "OK");
    EXPECT_TRUE(alert.isVisible());
    EXPECT_EQ(alert.getBoxBounds(), juce::Rectangle<int>(310, 290, 380, 220));
    EXPECT_FALSE(alert.secondButton.isVisible());
    EXPECT_FALSE(alert.inputEditor.isVisible());
    EXPECT_EQ(alert.firstButton.getBounds(), juce::Rectangle<int>(440, 459, 120, 32));
    EXPECT_EQ(alert.titleLabel.getBounds(), juce::Rectangle<int>(335, 310, 330, 30));
    EXPECT_EQ(alert.messageLabel.getBounds(), juce::Rectangle<int>(335, 350, 330, 90));
    EXPECT_EQ(alert.firstButton.getButtonText(), "OK");

    alert.show("Add to Library", "Copy 'x.nam' to your User Library?", "Add", {}, "Cancel", {});
    EXPECT_TRUE(alert.secondButton.isVisible());
    EXPECT_EQ(alert.firstButton.getBounds(), juce::Rectangle<int>(335, 460, 120, 30));
    EXPECT_EQ(alert.secondButton.getBounds(), juce::Rectangle<int>(545, 460, 120, 30));
    EXPECT_EQ(alert.secondButton.getButtonText(), "Cancel");
}

TEST(AlertOverlay, ButtonsRunTheirCallbacksAndHide)
{
    Owner owner;
    auto& alert = owner.alert;
    int first = 0, second = 0;

    alert.show("Title", "Message", "Yes", [&] { ++first; }, "No", [&] { ++second; });
    alert.firstButton.onClick();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_FALSE(alert.isVisible());

    alert.show("Title", "Message", "Yes", [&] { ++first; }, "No", [&] { ++second; });
    alert.secondButton.onClick();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(alert.isVisible());

    // Without a callback a button still closes the overlay; a shown second button
    // with no text is not kept from the last time.
    alert.show("Title", "Message", "OK");
    EXPECT_FALSE(alert.secondButton.isVisible());
    alert.firstButton.onClick();
    EXPECT_FALSE(alert.isVisible());
    EXPECT_EQ(first, 1);
}

TEST(AlertOverlay, CallbackMayShowTheNextMessage)
{
    // "Add" copies the file and reports the outcome in the same overlay.
    Owner owner;
    auto& alert = owner.alert;
    alert.show("Add to Library", "Copy?", "Add", [&] { alert.show("Success", "Added.", "OK"); }, "Cancel", {});
    alert.firstButton.onClick();
    EXPECT_TRUE(alert.isVisible());
    EXPECT_EQ(alert.titleLabel.getText(), "Success");
    EXPECT_FALSE(alert.secondButton.isVisible());
    alert.firstButton.onClick();
    EXPECT_FALSE(alert.isVisible());
}

TEST(AlertOverlay, TextInputReturnEscapeAndCancel)
{
    Owner owner;
    auto& alert = owner.alert;
    juce::StringArray received;
    const auto ask = [&](const juce::String& initial) {
        alert.showInput("Rename Tag", "Rename 'Crunch' to:", initial, "Tag Name", "Rename",
                        [&](juce::String text) { received.add(text); });
    };

    ask("Crunch");
    EXPECT_TRUE(alert.inputEditor.isVisible());
    EXPECT_EQ(alert.getBoxBounds(), juce::Rectangle<int>(310, 270, 380, 260));
    EXPECT_EQ(alert.inputEditor.getBounds(), juce::Rectangle<int>(335, 380, 330, 30));
    EXPECT_EQ(alert.messageLabel.getBounds(), juce::Rectangle<int>(335, 330, 330, 40));
    EXPECT_EQ(alert.firstButton.getBounds(), juce::Rectangle<int>(335, 430, 120, 32));
    EXPECT_EQ(alert.secondButton.getButtonText(), "Cancel");
    EXPECT_EQ(alert.inputEditor.getText(), "Crunch");
    EXPECT_EQ(alert.inputEditor.getTextToShowWhenEmpty(), "Tag Name");
    EXPECT_EQ(alert.inputEditor.getHighlightedRegion(), juce::Range<int>(0, 6)) << "all selected";

    alert.inputEditor.setText("Drive");
    press(alert.inputEditor, juce::KeyPress::returnKey);
    EXPECT_EQ(received, juce::StringArray("Drive"));
    EXPECT_FALSE(alert.isVisible());

    ask("Crunch");
    press(alert.inputEditor, juce::KeyPress::escapeKey);
    EXPECT_FALSE(alert.isVisible());
    EXPECT_EQ(received.size(), 1) << "Escape passes nothing";

    ask("Crunch");
    alert.secondButton.onClick();
    EXPECT_FALSE(alert.isVisible());
    EXPECT_EQ(received.size(), 1) << "Cancel passes nothing";

    // A message after an input has no editor and the shorter box.
    ask("Crunch");
    alert.show("Error", "Tag exists.", "OK");
    EXPECT_FALSE(alert.inputEditor.isVisible());
    EXPECT_EQ(alert.getBoxBounds().getHeight(), 220);
    EXPECT_EQ(alert.firstButton.getBounds(), juce::Rectangle<int>(440, 459, 120, 32));
}

TEST(AlertOverlay, DimsThePageAndDrawsTheBox)
{
    Owner owner;
    owner.alert.show("Title", "Message", "OK");
    const auto image = looktest::snapshot(owner);
    const auto veiled = juce::Colour(looktest::backdropArgb).interpolatedWith(juce::Colours::black, 0.65f);
    EXPECT_TRUE(pixelIs(image, 50, 50, veiled, 3));
    EXPECT_TRUE(pixelIs(image, 330, 450, juce::Colour(0xff2b2b2b), 3)) << "box";
}

TEST(Overlays, StackOnTopOfThePage)
{
    Owner owner;
    juce::Component laterSibling;
    owner.addAndMakeVisible(laterSibling);
    laterSibling.toFront(false);

    owner.progress.setVisible(true);
    owner.progress.toFront(false);
    owner.alert.show("Not Found", "Could not find file in selected folder.", "OK");

    const int sibling = owner.getIndexOfChildComponent(&laterSibling);
    const int progress = owner.getIndexOfChildComponent(&owner.progress);
    const int alert = owner.getIndexOfChildComponent(&owner.alert);
    EXPECT_LT(sibling, progress);
    EXPECT_LT(progress, alert) << "the last shown is in front";

    laterSibling.toFront(false);
    EXPECT_LT(owner.getIndexOfChildComponent(&laterSibling), owner.getIndexOfChildComponent(&owner.progress))
        << "ordinary children stay behind the overlays";

    owner.alert.firstButton.onClick();
    EXPECT_TRUE(owner.progress.isVisible()) << "closing the alert leaves the progress box";
}

TEST(ProgressOverlay, LayoutCancelAndBar)
{
    Owner owner;
    auto& progress = owner.progress;
    // The 320 x 180 box centred: top-left (340, 310).
    EXPECT_EQ(progress.getBoxBounds(), juce::Rectangle<int>(340, 310, 320, 180));
    EXPECT_EQ(progress.messageLabel.getBounds(), juce::Rectangle<int>(365, 330, 270, 30));
    EXPECT_EQ(progress.progressBar.getBounds(), juce::Rectangle<int>(365, 375, 270, 24));
    EXPECT_EQ(progress.cancelButton.getBounds(), juce::Rectangle<int>(450, 449, 100, 32));
    EXPECT_EQ(progress.cancelButton.getButtonText(), "Cancel");

    int cancelled = 0;
    progress.onCancel = [&] { ++cancelled; };
    progress.setVisible(true);
    progress.cancelButton.onClick();
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(progress.isVisible()) << "the owner decides when to hide";

    // With a known progress there is no spinner: the box behind the spinner's place stays plain.
    progress.progress = 0.4;
    progress.progressBar.setVisible(false);
    auto image = looktest::snapshot(owner);
    const int cx = 340 + 160, cy = 310 + 85;
    EXPECT_TRUE(pixelIs(image, cx + 18, cy, juce::Colour(0xff2b2b2b), 3));
    progress.progress = -1.0;
    image = looktest::snapshot(owner);
    EXPECT_FALSE(pixelIs(image, cx + 18, cy, juce::Colour(0xff2b2b2b), 3)) << "the spinner's arc";
}

TEST(ProgressOverlay, SpinnerTurnsOnlyWhileShown)
{
    Owner owner;
    auto& progress = owner.progress;
    EXPECT_FALSE(progress.isTimerRunning());

    progress.timerCallback();
    EXPECT_FLOAT_EQ(progress.spinnerAngle, 0.0f) << "hidden";

    progress.setVisible(true);
    EXPECT_TRUE(progress.isTimerRunning());
    progress.timerCallback();
    EXPECT_FLOAT_EQ(progress.spinnerAngle, 0.15f);

    progress.progress = 0.5;
    progress.timerCallback();
    EXPECT_FLOAT_EQ(progress.spinnerAngle, 0.15f) << "a bar, no spinner";

    progress.progress = -1.0;
    progress.spinnerAngle = 6.2f;
    progress.timerCallback();
    EXPECT_NEAR(progress.spinnerAngle, 6.35f - juce::MathConstants<float>::twoPi, 1e-5f) << "wraps past a turn";

    progress.setVisible(false);
    EXPECT_FALSE(progress.isTimerRunning());
}
