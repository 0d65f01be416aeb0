// In-window modal overlays: layout, buttons and callbacks, keys, stacking and the spinner.
#include "look_test_support.h"
#include "ui/look/Overlays.h"
#include "ui/look/Theme.h"

#include <cmath>

using looktest::pixelIs;

namespace
{
// An owner page of 1000 x 800 holding both overlays over its whole area.
struct Owner : looktest::Backdrop
{
    // Both overlays are added hidden; setSize then runs resized, which stretches each over the
    // whole 1000 x 800 page.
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
    // Calls keyPressed directly instead of going through keyboard focus, so the key reaches the
    // editor without a window on screen.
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
    // A lone button is centred: 310 + (380 - 120) / 2 = 440. Title and message are inset 25 from
    // each side, 380 - 50 = 330 wide.
    EXPECT_EQ(alert.firstButton.getBounds(), juce::Rectangle<int>(440, 459, 120, 32));
    EXPECT_EQ(alert.titleLabel.getBounds(), juce::Rectangle<int>(335, 310, 330, 30));
    EXPECT_EQ(alert.messageLabel.getBounds(), juce::Rectangle<int>(335, 350, 330, 90));
    EXPECT_EQ(alert.firstButton.getButtonText(), "OK");

    alert.show("Add to Library", "Copy 'x.nam' to your User Library?", "Add", {}, "Cancel", {});
    EXPECT_TRUE(alert.secondButton.isVisible());
    // Two buttons sit at the inner edges: 310 + 25 = 335 on the left and 690 - 25 - 120 = 545 on
    // the right.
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
    // onClick is called directly, the same handler a click runs; the overlay must be hidden
    // afterwards.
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
    // The first callback from the earlier show must not run again.
    EXPECT_EQ(first, 1);
}

TEST(AlertOverlay, CallbackMayShowTheNextMessage)
{
    // "Add" copies the file and reports the outcome in the same overlay.
    Owner owner;
    auto& alert = owner.alert;
    alert.show("Add to Library", "Copy?", "Add", [&] { alert.show("Success", "Added.", "OK"); }, "Cancel", {});
    // This passes only if the click hides the overlay before running the callback, or leaves it
    // shown when the callback shows again; hiding after the callback would close the new message.
    alert.firstButton.onClick();
    EXPECT_TRUE(alert.isVisible());
    EXPECT_EQ(alert.titleLabel.getText(), "Success");
    // The new message has no second button, so the earlier "Cancel" is not kept.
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
    // The input box is 40 taller, 260 high, so its top is (800 - 260) / 2 = 270, with the editor
    // between the message and the buttons.
    EXPECT_EQ(alert.getBoxBounds(), juce::Rectangle<int>(310, 270, 380, 260));
    EXPECT_EQ(alert.inputEditor.getBounds(), juce::Rectangle<int>(335, 380, 330, 30));
    EXPECT_EQ(alert.messageLabel.getBounds(), juce::Rectangle<int>(335, 330, 330, 40));
    EXPECT_EQ(alert.firstButton.getBounds(), juce::Rectangle<int>(335, 430, 120, 32));
    // showInput supplies the "Cancel" second button itself.
    EXPECT_EQ(alert.secondButton.getButtonText(), "Cancel");
    EXPECT_EQ(alert.inputEditor.getText(), "Crunch");
    EXPECT_EQ(alert.inputEditor.getTextToShowWhenEmpty(), "Tag Name");
    // The initial text is fully selected, 0 to 6 for the six letters of "Crunch", so typing
    // replaces it.
    EXPECT_EQ(alert.inputEditor.getHighlightedRegion(), juce::Range<int>(0, 6)) << "all selected";

    alert.inputEditor.setText("Drive");
    // Return passes the edited text, not the initial one, and hides the overlay.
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
    // show after showInput must hide the editor and return to the 220-high box and the centred
    // lone button.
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
    // Outside the box the page is expected 65% of the way to black; inside the box, at (330, 450),
    // the box's own fill.
    const auto veiled = juce::Colour(looktest::backdropArgb).interpolatedWith(juce::Colours::black, 0.65f);
    EXPECT_TRUE(pixelIs(image, 50, 50, veiled, 3));
    EXPECT_TRUE(pixelIs(image, 330, 450, juce::Colour(0xff2b2b2b), 3)) << "box";
}

TEST(Overlays, StackOnTopOfThePage)
{
    Owner owner;
    // A sibling added after the overlays and brought to front must still end up behind them.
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

    // Bringing the ordinary child forward again still leaves it behind the overlays, so they keep
    // themselves in front.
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
    // The 320 x 180 box leaves 25 on each side for a 270-wide message and bar; the 100-wide cancel
    // button is centred at 340 + (320 - 100) / 2 = 450.
    EXPECT_EQ(progress.messageLabel.getBounds(), juce::Rectangle<int>(365, 330, 270, 30));
    EXPECT_EQ(progress.progressBar.getBounds(), juce::Rectangle<int>(365, 375, 270, 24));
    EXPECT_EQ(progress.cancelButton.getBounds(), juce::Rectangle<int>(450, 449, 100, 32));
    EXPECT_EQ(progress.cancelButton.getButtonText(), "Cancel");

    int cancelled = 0;
    progress.onCancel = [&] { ++cancelled; };
    progress.setVisible(true);
    // Cancel only runs onCancel; the overlay stays visible.
    progress.cancelButton.onClick();
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(progress.isVisible()) << "the owner decides when to hide";

    // With a known progress there is no spinner: the box behind the spinner's place stays plain.
    progress.progress = 0.4;
    // Progress 0.4 is a known value; the bar is hidden because the sampled pixel falls within its
    // area, so the pixel shows only what the box paints there.
    progress.progressBar.setVisible(false);
    auto image = looktest::snapshot(owner);
    // (cx, cy) is near the box's centre, and cx + 18 lies where the spinner's arc is drawn.
    const int cx = 340 + 160, cy = 310 + 85;
    EXPECT_TRUE(pixelIs(image, cx + 18, cy, juce::Colour(0xff2b2b2b), 3));
    // A negative progress is an unknown one, which draws the spinner.
    progress.progress = -1.0;
    image = looktest::snapshot(owner);
    EXPECT_FALSE(pixelIs(image, cx + 18, cy, juce::Colour(0xff2b2b2b), 3)) << "the spinner's arc";
}

TEST(ProgressOverlay, SpinnerTurnsOnlyWhileShown)
{
    Owner owner;
    auto& progress = owner.progress;
    EXPECT_FALSE(progress.isTimerRunning());

    // timerCallback is called directly; while hidden it must leave the angle at 0.
    progress.timerCallback();
    EXPECT_FLOAT_EQ(progress.spinnerAngle, 0.0f) << "hidden";

    progress.setVisible(true);
    // Showing starts the timer, and each tick adds 0.15 radians.
    EXPECT_TRUE(progress.isTimerRunning());
    progress.timerCallback();
    EXPECT_FLOAT_EQ(progress.spinnerAngle, 0.15f);

    progress.progress = 0.5;
    // With a known progress a tick leaves the angle alone.
    progress.timerCallback();
    EXPECT_FLOAT_EQ(progress.spinnerAngle, 0.15f) << "a bar, no spinner";

    progress.progress = -1.0;
    progress.spinnerAngle = 6.2f;
    // 6.2 + 0.15 = 6.35 is past 2π, so one full turn is taken off, leaving about 0.067.
    progress.timerCallback();
    EXPECT_NEAR(progress.spinnerAngle, 6.35f - juce::MathConstants<float>::twoPi, 1e-5f) << "wraps past a turn";

    // Hiding stops the timer again.
    progress.setVisible(false);
    EXPECT_FALSE(progress.isTimerRunning());
}

//==============================================================================
// Every message fits its box: it wraps, and the box grows to hold it.
namespace
{
// Every line of the text fits the label, which lies inside the box, which
// lies inside the overlay; the parts follow one another without overlapping.
void expectTextFits(const juce::String& text, juce::Rectangle<int> label, juce::Rectangle<int> box,
                    juce::Rectangle<int> bounds, const juce::Font& font)
{
    // The wrapped text must be no taller than its label, so nothing is clipped at the bottom.
    EXPECT_LE(OverlayLayout::wrappedHeight(text, font, (float) label.getWidth()), label.getHeight()) << text;
    EXPECT_TRUE(box.contains(label)) << label.toString() << " outside " << box.toString();
    EXPECT_TRUE(bounds.contains(box)) << box.toString() << " outside " << bounds.toString();
    // Each line, wrapped as drawn, is no wider than the label.
    juce::GlyphArrangement glyphs;
    // Lays out the text as it is drawn, centred within the label width; -1 takes the bounding box
    // over every glyph, and half a pixel is allowed for rounding.
    glyphs.addJustifiedText(font, text, 0.0f, 0.0f, (float) label.getWidth(), juce::Justification::centred);
    EXPECT_LE(glyphs.getBoundingBox(0, -1, false).getRight(), (float) label.getWidth() + 0.5f) << text;
}

// A long path with spaces, so it wraps at word breaks.
const juce::String presetsFolder = "/home/guitarist-with-a-long-name/Documents/Ostrel/Korvane/User Library/Presets";
// One run of six copies of an 18-letter name with no space in it, so wrapping must break inside a
// word.
const juce::String unbroken = "/home/guitarist/" + juce::String::repeatedString("VeryLongFolderName", 6) + "/x.nam";
} // namespace

TEST(OverlayLayout, WrapsAndCountsLines)
{
    const auto& font = getThemeFont(Body);
    // An empty text has no lines and each newline starts one; the height is the line count times
    // the font height, rounded up.
    EXPECT_EQ(OverlayLayout::wrappedLines({}, font, 330.0f), 0);
    EXPECT_EQ(OverlayLayout::wrappedLines("OK", font, 330.0f), 1);
    EXPECT_EQ(OverlayLayout::wrappedLines("one\ntwo\nthree", font, 330.0f), 3);
    EXPECT_GT(OverlayLayout::wrappedLines(unbroken, font, 330.0f), 2) << "a word wider than a line breaks";
    EXPECT_EQ(OverlayLayout::wrappedHeight("one\ntwo", font, 330.0f), (int) std::ceil(2.0f * font.getHeight()));
}

TEST(OverlayLayout, EveryAlertMessageFitsItsBox)
{
    const auto& font = getThemeFont(Body);
    // Each case says whether the box has an input editor and two buttons, which changes what the
    // buttons must sit below.
    struct Case
    {
        const char* what;
        juce::String title, message;
        bool input, twoButtons;
    };
    const Case cases[] = {
        { "short", "Export Complete", "Successfully exported 3 model(s).\n", false, false },
        { "presets folder", "Folder not opened", "The presets folder could not be opened:\n" + presetsFolder, false,
          false },
        { "unbroken path", "File not found", unbroken, false, true },
        { "long title", "The library database could not be written to its folder", "Nothing was changed.", false,
          false },
        { "input", "Rename tag", "Enter a new name for the tag 'Live' in every file of the library that has it:",
          true, true },
        { "lines", "Files not deleted", juce::String::repeatedString("A file that could not be moved.\n", 4),
          false, true },
    };
    // The overlays' owners: the main view, the preferences page, a library browser.
    for (const auto bounds : { juce::Rectangle<int>(0, 0, 1500, 1040), juce::Rectangle<int>(0, 0, 1500, 962),
                               juce::Rectangle<int>(0, 0, 842, 380) })
        for (const auto& c : cases)
        {
            SCOPED_TRACE(juce::String(c.what) + " in " + bounds.toString());
            // alertBox computes the layout the alert uses, without any components, for the given
            // owner bounds.
            const auto a = OverlayLayout::alertBox(bounds, c.title, c.message, font, c.input, c.twoButtons);
            expectTextFits(c.title, a.title, a.box, bounds, font);
            expectTextFits(c.message, a.message, a.box, bounds, font);
            EXPECT_GE(a.message.getY(), a.title.getBottom());
            // The buttons must sit below the editor when there is one, else below the message.
            const auto above = c.input ? a.input : a.message;
            if (c.input)
            {
                EXPECT_GE(a.input.getY(), a.message.getBottom());
                EXPECT_TRUE(a.box.contains(a.input));
            }
            // With one button the list holds the first button twice, so a second button is only
            // checked when it is shown.
            for (const auto& button : { a.firstButton, c.twoButtons ? a.secondButton : a.firstButton })
            {
                EXPECT_GE(button.getY(), above.getBottom());
                EXPECT_TRUE(a.box.contains(button)) << button.toString();
            }
        }

    // A message that fits keeps the usual box.
    const auto usual = OverlayLayout::alertBox({ 0, 0, 1000, 800 }, "Export Complete", "Done.", font, false, false);
    // A short message keeps the standard 380 x 220 box centred in 1000 x 800.
    EXPECT_EQ(usual.box, juce::Rectangle<int>(310, 290, 380, 220));

    // One longer than the whole overlay holds keeps the box and its button inside.
    const juce::Rectangle<int> small(0, 0, 842, 380);
    // Forty lines cannot fit a 380-high overlay; here only containment and order are required, not
    // that the text fits.
    const auto endless = OverlayLayout::alertBox(
        small, "Files not deleted", juce::String::repeatedString("A file that could not be moved.\n", 40), font, false,
        false);
    EXPECT_TRUE(small.contains(endless.box)) << endless.box.toString();
    EXPECT_TRUE(endless.box.contains(endless.firstButton));
    EXPECT_GE(endless.firstButton.getY(), endless.message.getBottom());
}

TEST(OverlayLayout, EveryProgressMessageFitsItsBox)
{
    const auto& font = getThemeFont(Body);
    // Checked in two owner sizes, down to 688 x 380, with short, long and path-like messages.
    for (const auto bounds : { juce::Rectangle<int>(0, 0, 1500, 962), juce::Rectangle<int>(0, 0, 688, 380) })
        for (const auto& message : juce::StringArray { "Exporting instance data...",
                                                              "Downloading: Plexi Super Lead 1959 - Bright Switch On (2 of 4)",
                                                              "Searching " + presetsFolder })
        {
            SCOPED_TRACE(message + " in " + bounds.toString());
            // The message, then the bar, then the cancel button, each below the one before and all
            // inside the box.
            const auto p = OverlayLayout::progressBox(bounds, message, font);
            expectTextFits(message, p.message, p.box, bounds, font);
            EXPECT_GE(p.bar.getY(), p.message.getBottom());
            EXPECT_GE(p.cancel.getY(), p.bar.getBottom());
            EXPECT_TRUE(p.box.contains(p.cancel));
            EXPECT_TRUE(p.box.contains(p.bar));
        }
    const auto usual = OverlayLayout::progressBox({ 0, 0, 1000, 800 }, "Exporting instance data...", font);
    // A short message keeps the standard 320 x 180 box.
    EXPECT_EQ(usual.box, juce::Rectangle<int>(340, 310, 320, 180));
}

TEST(AlertOverlay, ALongMessageGrowsTheBoxAndAChangedMessageFollows)
{
    Owner owner;
    auto& alert = owner.alert;
    const juce::String message = "The presets folder could not be opened:\n" + presetsFolder;
    alert.show("Folder not opened", message, "OK");
    // The label's own font is used, so the check matches how the label draws.
    const auto& font = alert.messageLabel.getFont();
    // The long path wraps onto extra lines, so the box grows past its usual 220 and the button
    // stays below the message.
    EXPECT_GT(alert.getBoxBounds().getHeight(), 220);
    EXPECT_LE(OverlayLayout::wrappedHeight(message, font, (float) alert.messageLabel.getWidth()),
              alert.messageLabel.getHeight());
    EXPECT_GE(alert.firstButton.getY(), alert.messageLabel.getBottom());

    // The progress overlay follows a message its owner changes while it shows.
    auto& progress = owner.progress;
    progress.setVisible(true);
    // The text is set while the overlay shows, without notification, and the box's height is read
    // straight after: 180 for the short message, more for the long path.
    progress.messageLabel.setText("Exporting instance data...", juce::dontSendNotification);
    EXPECT_EQ(progress.getBoxBounds().getHeight(), 180);
    progress.messageLabel.setText("Searching " + presetsFolder, juce::dontSendNotification);
    EXPECT_GT(progress.getBoxBounds().getHeight(), 180);
    // The label's bounds must equal the layout computed from the overlay's local bounds and its
    // current text, so what is drawn matches the layout.
    EXPECT_EQ(progress.messageLabel.getBounds(), OverlayLayout::progressBox(progress.getLocalBounds(),
                                                                            progress.messageLabel.getText(), font)
                                                     .message);
}
