// Button, menu, alert and tree looks: the rules by tables, the drawing by pixel probes.
#include "look_test_support.h"
#include "ui/look/ButtonLooks.h"
#include "ui/look/SliderLooks.h"
#include "ui/look/Theme.h"

using looktest::allPixelsNear;
using looktest::anyPixelNear;
using looktest::pixelIs;

namespace
{
// The probes compare against this colour wherever a look is expected to paint nothing.
const juce::Colour backdrop { looktest::backdropArgb };

// Background first, then text, with the same hover and press flags. Black is passed as the base
// colour, so any palette colour found in the body comes from the look itself.
juce::Image drawButton(juce::LookAndFeel& lnf, juce::TextButton& button, bool over = false, bool down = false)
{
    return looktest::draw(button.getWidth(), button.getHeight(), [&](juce::Graphics& g) {
        lnf.drawButtonBackground(g, button, juce::Colours::black, over, down);
        lnf.drawButtonText(g, button, over, down);
    });
}

// A 300 by 40 item with no shortcut, icon, sub-menu or custom colour, filling the whole image.
juce::Image drawMenuItem(juce::LookAndFeel& lnf, bool separator, bool active, bool highlighted, bool ticked,
                         const juce::String& text)
{
    return looktest::draw(300, 40, [&](juce::Graphics& g) {
        lnf.drawPopupMenuItem(g, { 0, 0, 300, 40 }, separator, active, highlighted, ticked, false, text, {}, nullptr,
                              nullptr);
    });
}
} // namespace

TEST(ButtonLook, SwitchStatesAndCaptions)
{
    struct Case
    {
        const char* text;
        bool toggle;
        bool active;
        const char* caption;
    };
    // Each row checks both functions. For example, "NAM" toggled is inactive with caption "OFF",
    // while "MUTE" toggled is active and keeps its own text.
    for (const auto c : {
             Case { "NAM", false, true, "ON" },    // not bypassed
             Case { "NAM", true, false, "OFF" },   // bypassed
             Case { "", false, true, "ON" },
             Case { "EQ", true, false, "EQ" },
             Case { "BAND", false, true, "BAND" },
             Case { "MUTE", true, true, "MUTE" },  // muting
             Case { "MUTE", false, false, "MUTE" },
         })
    {
        EXPECT_EQ(ButtonLook::switchIsActive(c.text, c.toggle), c.active) << c.text << " " << c.toggle;
        EXPECT_EQ(ButtonLook::switchCaption(c.text, c.active), juce::String(c.caption)) << c.text;
    }

    // These component IDs take the accent when toggled; the ones after do not, including an empty
    // ID.
    for (const char* id : { "libraryButton", "advancedButton", "onlineButton", "infoButton" })
        EXPECT_TRUE(ButtonLook::togglesAccent(id)) << id;
    for (const char* id : { "openButton", "popupMenu", "" })
        EXPECT_FALSE(ButtonLook::togglesAccent(id)) << id;
}

TEST(ButtonLook, BypassSwitchOnAndOff)
{
    BypassButtonLnF lnf;
    // 80 x 60: band 39 high, thumb 27 across at y = 6; active at x = 47, inactive at x = 6.
    juce::TextButton bypass("NAM");
    bypass.setSize(80, 60);

    // Untoggled "NAM" is active, so the thumb sits right, x 47 to 74, covering the probe at x 60.
    // The probe at x 19 shows bare track.
    auto image = drawButton(lnf, bypass);
    EXPECT_TRUE(pixelIs(image, 60, 19, Palette::accent)) << "not bypassed: thumb right";
    EXPECT_TRUE(pixelIs(image, 19, 19, Palette::panel)) << "track";
    EXPECT_TRUE(pixelIs(image, 4, 19, Palette::inactive)) << "track outline";

    // Toggled "NAM" is bypassed, and the same two probes swap.
    bypass.setToggleState(true, juce::dontSendNotification);
    image = drawButton(lnf, bypass);
    EXPECT_TRUE(pixelIs(image, 19, 19, Palette::inactive)) << "bypassed: thumb left";
    EXPECT_TRUE(pixelIs(image, 60, 19, Palette::panel));

    juce::TextButton mute("MUTE");
    mute.setSize(80, 60);
    mute.setToggleState(true, juce::dontSendNotification);
    image = drawButton(lnf, mute);
    EXPECT_TRUE(pixelIs(image, 60, 19, Palette::accent)) << "muting: thumb right";

    // Disabled "MUTE" keeps its thumb at the right but darkened by 1.0.
    mute.setEnabled(false);
    image = drawButton(lnf, mute);
    EXPECT_TRUE(pixelIs(image, 60, 19, Palette::inactive.darker(1.0f))) << "disabled: darkened in place";

    // The caption sits under the band in the inactive grey.
    EXPECT_TRUE(anyPixelNear(image, { 0, 41, 80, 17 }, Palette::inactive, 20));
}

TEST(ButtonLook, ModuleTilesRingsAndCrosses)
{
    ModuleButtons_LnF lnf;
    juce::TextButton tile("A0");
    tile.setSize(100, 60);

    auto image = drawButton(lnf, tile);
    EXPECT_TRUE(pixelIs(image, 50, 30, Palette::panel));
    EXPECT_TRUE(pixelIs(image, 2, 30, Palette::outline));

    // Drawn hovered but not pressed: the toggle affects the outline and the hover affects the
    // body.
    tile.setToggleState(true, juce::dontSendNotification);
    image = drawButton(lnf, tile, true, false);
    EXPECT_TRUE(pixelIs(image, 2, 30, Palette::accent)) << "toggled: accent outline";
    EXPECT_TRUE(pixelIs(image, 50, 30, Palette::panel.brighter(0.15f))) << "hovered: brightened body";

    // Pressed adds darker(0.1) on top of the hover brightening.
    image = drawButton(lnf, tile, true, true);
    EXPECT_TRUE(pixelIs(image, 50, 30, Palette::panel.brighter(0.15f).darker(0.1f)));

    // "o": a dark disc in a grey ring, no tile.
    juce::TextButton ring("o");
    ring.setSize(30, 30);
    image = drawButton(lnf, ring);
    EXPECT_TRUE(pixelIs(image, 15, 15, Palette::panel));
    EXPECT_TRUE(pixelIs(image, 1, 15, Palette::inactive));
    EXPECT_TRUE(pixelIs(image, 1, 1, backdrop));

    // "x": the bare letter.
    juce::TextButton cross("x");
    cross.setSize(30, 30);
    image = drawButton(lnf, cross);
    EXPECT_TRUE(pixelIs(image, 2, 2, backdrop));
    EXPECT_TRUE(anyPixelNear(image, { 8, 8, 14, 14 }, Palette::inactive, 40));

    // "popupMenuButton" draws its text over the tile.
    juce::TextButton menuButton("Stereo");
    menuButton.setComponentID("popupMenuButton");
    menuButton.setSize(160, 50);
    image = drawButton(lnf, menuButton);
    EXPECT_TRUE(anyPixelNear(image, { 20, 5, 120, 40 }, Palette::inactive, 20));
}

TEST(ButtonLook, FileManagerButtons)
{
    fileManagerButtonsLnF lnf;

    juce::TextButton library("anything");
    library.setComponentID("libraryButton");
    library.setSize(160, 40);
    auto image = drawButton(lnf, library);
    EXPECT_TRUE(pixelIs(image, 5, 20, Palette::outline));
    library.setToggleState(true, juce::dontSendNotification);
    image = drawButton(lnf, library);
    EXPECT_TRUE(pixelIs(image, 5, 20, Palette::accent)) << "toggled: accent background";

    // The caption is "Library" whatever the button's text: compare with a button named so.
    juce::TextButton named("Library");
    named.setComponentID("libraryButton");
    named.setSize(160, 40);
    named.setToggleState(true, juce::dontSendNotification);
    const auto reference = drawButton(lnf, named);
    // ASSERT_EQ stops at the first differing pixel and reports its coordinates.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 160; ++x)
            ASSERT_EQ(image.getPixelAt(x, y), reference.getPixelAt(x, y)) << x << ", " << y;

    juce::TextButton next("next");
    next.setComponentID("nextButton");
    next.setSize(40, 40);
    image = drawButton(lnf, next);
    EXPECT_TRUE(pixelIs(image, 20, 20, Palette::panel)) << "a dark triangle instead of text";
    EXPECT_TRUE(pixelIs(image, 20, 8, Palette::outline));

    // Icons: the clear button's X leaves the middle of its left edge free; the plus fills it.
    juce::TextButton clear("clear");
    clear.setComponentID("clearButton");
    clear.setSize(40, 40);
    image = drawButton(lnf, clear);
    EXPECT_TRUE(pixelIs(image, 20, 20, Palette::panel));
    // (11, 20) lies in the gap the X leaves, so it shows the outline background; the plus below
    // fills it.
    EXPECT_TRUE(pixelIs(image, 11, 20, Palette::outline));

    juce::TextButton add("add");
    add.setComponentID("addToLibButton");
    add.setSize(40, 40);
    image = drawButton(lnf, add);
    EXPECT_TRUE(pixelIs(image, 20, 20, Palette::panel));
    EXPECT_TRUE(pixelIs(image, 11, 20, Palette::panel));
    EXPECT_TRUE(pixelIs(image, 12, 12, Palette::outline));

    // Each icon ID must draw some panel-coloured stroke inside the middle 24 by 24.
    for (const char* id : { "openButton", "revealButton", "infoButton" })
    {
        juce::TextButton icon("icon");
        icon.setComponentID(id);
        icon.setSize(40, 40);
        image = drawButton(lnf, icon);
        EXPECT_TRUE(anyPixelNear(image, { 8, 8, 24, 24 }, Palette::panel, 4)) << id;
    }
}

TEST(ButtonLook, PresetAndPreferenceButtons)
{
    presetButtonsLnF preset;
    juce::TextButton save("Save");
    save.setSize(80, 30);
    // Drawn hovered and pressed, yet the probe still expects the plain outline colour.
    auto image = drawButton(preset, save, true, true);
    EXPECT_TRUE(pixelIs(image, 5, 5, Palette::outline)) << "the same whatever the state";
    EXPECT_TRUE(pixelIs(image, 0, 0, backdrop));

    preferencesComponentsLnF prefs;
    juce::TextButton close("Close");
    close.setSize(120, 40);
    image = drawButton(prefs, close);
    EXPECT_TRUE(pixelIs(image, 3, 20, Palette::outline));
    EXPECT_TRUE(anyPixelNear(image, image.getBounds(), Palette::text, 20));
    // Hover turns the background to inactive grey, and no text-coloured pixels remain.
    image = drawButton(prefs, close, true, false);
    EXPECT_TRUE(pixelIs(image, 3, 20, Palette::inactive));
    EXPECT_FALSE(anyPixelNear(image, image.getBounds(), Palette::text, 40));
}

TEST(ButtonLook, DisabledColours)
{
    // Enabled returns the colour unchanged. Disabled darkens it by disabledButtonDarkening, and
    // the result must be strictly dimmer.
    for (const auto colour : { Palette::outline, Palette::text, Palette::panel, Palette::accent, Palette::inactive })
    {
        EXPECT_EQ(ButtonLook::stateColour(colour, true), colour);
        const auto disabled = ButtonLook::stateColour(colour, false);
        EXPECT_EQ(disabled, colour.darker(ButtonLook::disabledButtonDarkening));
        EXPECT_LT(disabled.getBrightness(), colour.getBrightness());
    }
}

TEST(ButtonLook, EveryButtonLookShowsItsDisabledState)
{
    presetButtonsLnF preset;
    preferencesComponentsLnF preferences;
    ModuleButtons_LnF tiles;
    fileManagerButtonsLnF browser;
    BypassButtonLnF bypass;
    SlidersLnF_adv advanced;
    CustomAlertLnF alert;

    struct Case
    {
        const char* what;
        juce::LookAndFeel& look;
        const char* text;
        const char* id;
        bool toggleButton;
    };
    // The IDs and texts are chosen so that each ID-dependent and text-dependent branch of every
    // look is drawn.
    const Case cases[] = {
        { "preset bar step", preset, "next", "nextButton", false },
        { "preset bar menu", preset, "Lead", "popupMenu", false },
        { "page menu button", preset, ". . .", "", false },
        { "preferences button", preferences, "Save", "", false },
        { "preferences toggle", preferences, "Show tooltips", "", true },
        { "module tile", tiles, "A0", "", false },
        { "channel mode", tiles, "Stereo", "popupMenuButton", false },
        { "tile clear", tiles, "x", "", false },
        { "tile ring", tiles, "o", "", false },
        { "browser previous page", browser, "<", "prevButton", false },
        { "browser next page", browser, ">", "nextButton", false },
        { "browser filter", browser, "All Tags", "popupMenu", false },
        { "browser library", browser, "Library", "libraryButton", false },
        { "browser online", browser, "Online", "onlineButton", false },
        { "browser icon", browser, "open", "openButton", false },
        { "browser text", browser, "Search", "", false },
        { "bypass switch", bypass, "NAM", "", false },
        { "advanced switch", advanced, "Link", "", false },
        { "alert button", alert, "OK", "", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::unique_ptr<juce::Button> button;
        // Toggle cases use a real ToggleButton, so the dynamic_cast below routes them to
        // drawToggleButton.
        if (c.toggleButton)
            button = std::make_unique<juce::ToggleButton>(c.text);
        else
            button = std::make_unique<juce::TextButton>(c.text);
        button->setComponentID(c.id);
        button->setSize(120, 40);
        const auto draw = [&] {
            return looktest::draw(120, 40, [&](juce::Graphics& g) {
                if (auto* toggle = dynamic_cast<juce::ToggleButton*>(button.get()))
                    c.look.drawToggleButton(g, *toggle, false, false);
                else
                {
                    auto& text = static_cast<juce::TextButton&>(*button);
                    // The background colour is looked up with inheritance, as a button on a
                    // component would resolve it.
                    c.look.drawButtonBackground(g, text, text.findColour(juce::TextButton::buttonColourId, true),
                                                false, false);
                    c.look.drawButtonText(g, text, false, false);
                }
            });
        };
        // Attached so the button's own colour lookups go through this look for both draws.
        button->setLookAndFeel(&c.look);
        const auto enabled = draw();
        button->setEnabled(false);
        const auto disabled = draw();
        button->setLookAndFeel(nullptr);

        // Disabled, the button is drawn darker where it draws anything, and
        // somewhere it draws something it is visibly darker.
        int darker = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 120; ++x)
            {
                const auto on = enabled.getPixelAt(x, y), off = disabled.getPixelAt(x, y);
                EXPECT_LE(off.getBrightness(), on.getBrightness() + 0.02f) << x << ", " << y;
                if (on.getBrightness() - off.getBrightness() > 0.1f)
                    ++darker;
            }
        EXPECT_GT(darker, 5);
    }
}

TEST(ButtonLook, OpaqueMenuWindows)
{
    // Only a menu in a window of its own on a desktop without compositing.
    EXPECT_TRUE(ButtonLook::menuWindowIsOpaque(false, false));
    EXPECT_FALSE(ButtonLook::menuWindowIsOpaque(false, true));
    EXPECT_FALSE(ButtonLook::menuWindowIsOpaque(true, false));
    EXPECT_FALSE(ButtonLook::menuWindowIsOpaque(true, true));
}

// Xvfb runs no compositing manager, like a bare X desktop: JUCE makes menu
// windows opaque and fills them white before the look draws.
TEST(ButtonLook, MenusShowNoWhiteCornersWithoutACompositor)
{
    // The test only has meaning where menu windows cannot be semi-transparent.
    if (juce::Desktop::canUseSemiTransparentWindows())
        GTEST_SKIP() << "this desktop composites windows";

    menuLnF menus;
    presetButtonsLnF presetMenus;
    fileManagerButtonsLnF browserMenus;
    // Near-white means every channel is above 0xe8.
    const auto white = [](juce::Colour c) { return c.getRed() > 0xe8 && c.getGreen() > 0xe8 && c.getBlue() > 0xe8; };
    // Shows the menu asynchronously, then pumps for up to 20 seconds until a modal component
    // appears. It returns that component, or nullptr, which the callers reject with ASSERT_NE.
    const auto openMenu = [](juce::LookAndFeel& look, juce::PopupMenu::Options options) -> juce::Component* {
        juce::PopupMenu menu;
        menu.setLookAndFeel(&look);
        menu.addItem(1, "Home");
        menu.addItem(2, "Preferences");
        menu.showMenuAsync(options.withMinimumWidth(120));
        testsupport::pumpUntil([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }, 20000);
        return juce::Component::getCurrentlyModalComponent();
    };

    for (juce::LookAndFeel* look : { static_cast<juce::LookAndFeel*>(&menus), static_cast<juce::LookAndFeel*>(&presetMenus),
                                     static_cast<juce::LookAndFeel*>(&browserMenus) })
    {
        // Inside a parent component: the parent shows at the corners.
        looktest::Backdrop parent;
        parent.setSize(400, 300);
        juce::Component target;
        parent.addAndMakeVisible(target);
        target.setBounds(20, 20, 100, 30);
        auto* inside = openMenu(*look, juce::PopupMenu::Options().withParentComponent(&parent).withTargetComponent(&target));
        ASSERT_NE(inside, nullptr);
        EXPECT_FALSE(inside->isOpaque());
        // The snapshot of the parent includes the menu drawn over it, so its corners show what
        // lies beneath.
        const auto drawn = parent.createComponentSnapshot(parent.getLocalBounds());
        const auto corner = inside->getBounds().getTopLeft();
        EXPECT_TRUE(looktest::pixelIs(drawn, corner.x, corner.y, backdrop, 40));
        // Probes one pixel in from the menu's bottom-left corner.
        EXPECT_FALSE(white(drawn.getPixelAt(corner.x + 1, inside->getBottom() - 2)));
        // Waiting until no modal component remains means the next openMenu returns the new menu,
        // not this one.
        juce::PopupMenu::dismissAllActiveMenus();
        testsupport::pumpUntil([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }, 20000);

        // A window of its own: opaque and filled to its corners.
        auto* own = openMenu(*look, juce::PopupMenu::Options().withTargetScreenArea({ 200, 200, 100, 30 }));
        ASSERT_NE(own, nullptr);
        EXPECT_TRUE(own->isOpaque());
        const auto window = own->createComponentSnapshot(own->getLocalBounds());
        // All four corner pixels of the menu's own window must be painted, not white.
        for (const auto p : { juce::Point<int>(0, 0), juce::Point<int>(own->getWidth() - 1, 0),
                              juce::Point<int>(0, own->getHeight() - 1),
                              juce::Point<int>(own->getWidth() - 1, own->getHeight() - 1) })
            EXPECT_FALSE(white(window.getPixelAt(p.x, p.y))) << p.toString();
        juce::PopupMenu::dismissAllActiveMenus();
        testsupport::pumpUntil([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }, 20000);
    }
}

TEST(ButtonLook, PopupMenuItems)
{
    menuLnF lnf;
    // The text column starts at x 23 and leaves room on the left for the tick.
    const juce::Rectangle<int> textArea { 23, 2, 272, 36 };

    auto image = drawMenuItem(lnf, false, true, false, false, "Load Preset");
    EXPECT_TRUE(pixelIs(image, 10, 20, Palette::outline));
    EXPECT_TRUE(pixelIs(image, 2, 20, backdrop)) << "rows are inset by 5";
    EXPECT_TRUE(anyPixelNear(image, textArea, Palette::text, 20));

    image = drawMenuItem(lnf, false, true, true, true, "Load Preset");
    // A highlighted, ticked row draws its body in the window colour and its text in the accent.
    EXPECT_TRUE(pixelIs(image, 10, 26, Palette::window)) << "highlighted row";
    EXPECT_TRUE(anyPixelNear(image, textArea, Palette::accent, 20));
    EXPECT_TRUE(pixelIs(image, 11, 20, Palette::accent)) << "tick dot in the text colour";

    // A disabled item stays grey even when highlighted.
    image = drawMenuItem(lnf, false, false, true, false, "Load Preset");
    EXPECT_FALSE(anyPixelNear(image, textArea, Palette::accent, 40));
    EXPECT_TRUE(anyPixelNear(image, textArea, Palette::inactive, 12));

    // A separator draws its bar and never its text.
    image = drawMenuItem(lnf, true, true, true, false, "Hidden");
    // The bar crosses the middle row at y 20. The bands above and below hold exactly the outline
    // colour, so no text was drawn.
    EXPECT_TRUE(pixelIs(image, 100, 20, Palette::inactive));
    EXPECT_TRUE(allPixelsNear(image, { 23, 2, 262, 17 }, Palette::outline, 0));
    EXPECT_TRUE(allPixelsNear(image, { 23, 21, 262, 17 }, Palette::outline, 0));

    // Menu backgrounds: rounded, in the outline grey.
    image = looktest::draw(100, 100, [&](juce::Graphics& g) { lnf.drawPopupMenuBackground(g, 100, 100); });
    EXPECT_TRUE(pixelIs(image, 50, 50, Palette::outline));
    EXPECT_TRUE(pixelIs(image, 0, 0, backdrop));
}

TEST(ButtonLook, ProgressBars)
{
    CustomAlertLnF lnf;
    // The bar keeps a reference to progress; drawProgressBar takes its value as an argument
    // instead.
    double progress = 0.0;
    juce::ProgressBar bar(progress);
    bar.setLookAndFeel(&lnf);
    bar.setSize(200, 20);

    const auto drawBar = [&](double value) {
        return looktest::draw(200, 20, [&](juce::Graphics& g) { lnf.drawProgressBar(g, bar, 200, 20, value, {}); });
    };
    // A value of -1 is indeterminate: the inner area 4..196 by 4..16 holds only the track colour.
    auto image = drawBar(-1.0);
    EXPECT_TRUE(allPixelsNear(image, { 4, 4, 192, 12 }, Palette::progressTrack, 0)) << "indeterminate: track only";

    // The track is 192 wide from x 4, so half is 96 and the fill ends at x 100: x 96 is accent and
    // x 104 is track.
    image = drawBar(0.5);
    EXPECT_TRUE(pixelIs(image, 50, 10, Palette::accent));
    EXPECT_TRUE(pixelIs(image, 96, 10, Palette::accent));
    EXPECT_TRUE(pixelIs(image, 104, 10, Palette::progressTrack));
    // The look is detached before the bar is destroyed.
    bar.setLookAndFeel(nullptr);
}

TEST(ButtonLook, TreeArrowsAndScrollbar)
{
    FileTreeLnF lnf;
    const auto arrow = Palette::window.brighter(0.5f);
    const auto drawArrow = [&](bool open) {
        return looktest::draw(20, 20, [&](juce::Graphics& g) {
            // A 20 by 20 box; open picks the down-pointing triangle.
            lnf.drawTreeviewPlusMinusBox(g, { 0.0f, 0.0f, 20.0f, 20.0f }, juce::Colours::black, open, false);
        });
    };
    // (7, 15) lies inside the right-pointing (closed) triangle only.
    auto image = drawArrow(true);
    EXPECT_TRUE(pixelIs(image, 10, 8, arrow));
    EXPECT_TRUE(pixelIs(image, 7, 15, backdrop));
    image = drawArrow(false);
    EXPECT_TRUE(pixelIs(image, 7, 15, arrow));
    EXPECT_TRUE(pixelIs(image, 16, 4, backdrop));

    juce::ScrollBar scrollbar(true);
    image = looktest::draw(12, 200, [&](juce::Graphics& g) {
        // A vertical bar with the thumb starting at 50 and 40 high, so it covers y 50 to 90. y 70
        // is thumb and y 10 is track, blended 80% toward the window colour.
        lnf.drawScrollbar(g, scrollbar, 0, 0, 12, 200, true, 50, 40, false, false);
    });
    EXPECT_TRUE(pixelIs(image, 6, 70, arrow));
    EXPECT_TRUE(pixelIs(image, 6, 10, backdrop.interpolatedWith(Palette::window, 0.8f), 3));
}

TEST(ButtonLook, ProcessWideAlertLookIsResetWhenTheLastHolderGoes)
{
    // Requires that no earlier test left a holder alive.
    ASSERT_EQ(DefaultAlertLook::holderCount(), 0);
    const auto* juceDefault = &juce::LookAndFeel::getDefaultLookAndFeel();
    {
        // The first holder creates the shared look and installs it as JUCE's default look.
        DefaultAlertLook first;
        auto* shared = DefaultAlertLook::shared();
        ASSERT_NE(shared, nullptr);
        EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), shared);
        {
            // A second holder shares the same instance and raises the count to 2.
            DefaultAlertLook second;
            EXPECT_EQ(DefaultAlertLook::shared(), shared) << "one instance for the process";
            EXPECT_EQ(DefaultAlertLook::holderCount(), 2);
        }
        EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), shared) << "a holder remains";

        // Components without a look of their own draw with it.
        double progress = 0.5;
        juce::ProgressBar bar(progress);
        // A bare progress bar resolves its colours through the default look, so it gets the
        // palette's accent and track colours.
        EXPECT_EQ(bar.findColour(juce::ProgressBar::foregroundColourId), Palette::accent);
        EXPECT_EQ(bar.findColour(juce::ProgressBar::backgroundColourId), Palette::progressTrack);
    }
    // With the last holder gone, the shared look is destroyed and JUCE's own default comes back.
    EXPECT_EQ(DefaultAlertLook::shared(), nullptr);
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), juceDefault);
    EXPECT_EQ(dynamic_cast<CustomAlertLnF*>(&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);

    // A later slot panel makes a fresh one.
    DefaultAlertLook again;
    EXPECT_NE(dynamic_cast<CustomAlertLnF*>(&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}
