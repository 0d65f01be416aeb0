// The editor window: its scale, its size limits, its pages and page menu, the
// default widget colours, and repeated opening and closing.
#include <malloc.h>

#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "juce/editor_test_support.h"
#include "support/decimal_comma_locale.h"
#include "ui/look/ButtonLooks.h"
#include "ui/shell/DefaultColours.h"
#include "ui/shell/EditorScaling.h"

using editortest::openEditor;
using Page = KorvaneAudioProcessorEditor::Page;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace
{
// Bytes the program holds on the heap; under the sanitizers the allocator is
// theirs, and only it knows (mallinfo2 reads 0 there).
std::size_t heapInUse()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}
} // namespace

TEST(EditorScaling, StoredTextToAppliedScale)
{
    const struct
    {
        juce::String stored;
        float scale;
    } cases[] = {
        { "1.0", 1.0f }, { "0.6", 0.6f }, { "3.0", 2.0f }, { "0.1", 0.25f }, { " 1.25 ", 1.25f },
        { "", 1.0f },    { "abc", 1.0f }, { "1.5x", 1.0f }, { "nan", 1.0f },  { "inf", 1.0f },
        { "0,6", 1.0f }, { "1e9999999999", 1.0f }, { "6e-0000000001", 0.6f },
        { juce::String::repeatedString("9", 400), 1.0f }, { "0." + juce::String::repeatedString("7", 400), 0.7777778f },
    };
    testsupport::inEachLocale([&] {
        for (const auto& c : cases)
            EXPECT_FLOAT_EQ(EditorScaling::storedScaleFromText(c.stored), c.scale)
                << '"' << c.stored.substring(0, 40) << '"';
    });
}

TEST(EditorScaling, WindowSizesAreExact)
{
    const struct
    {
        float scale;
        int width, height;
    } cases[] = {
        { 1.0f, 1500, 1040 }, { 0.6f, 900, 624 },   { 2.0f, 3000, 2080 }, { 0.25f, 375, 260 },
        { 0.7f, 1050, 728 },  { 2.5f, 3750, 2600 }, { 1.3f, 1950, 1352 },
    };
    for (const auto& c : cases)
    {
        const auto bounds = EditorScaling::windowBoundsForScale(c.scale);
        EXPECT_EQ(bounds.getWidth(), c.width) << c.scale;
        EXPECT_EQ(bounds.getHeight(), c.height) << c.scale;
    }
    // Every height gives back itself through its scale.
    for (int height = EditorScaling::minHeight; height <= EditorScaling::maxHeight; ++height)
        ASSERT_EQ(EditorScaling::windowBoundsForScale(EditorScaling::scaleForHeight(height)).getHeight(), height);

    EXPECT_EQ(EditorScaling::scalePercent(1.5f), 150);
    EXPECT_EQ(EditorScaling::scalePercent(0.6f), 60);
    EXPECT_EQ(EditorScaling::scalePercent(2.5f), 250);
}

TEST(EditorScaling, TheWholeCanvasFitsTheWindow)
{
    const struct
    {
        int width, height;
        float scale;
    } cases[] = {
        { 2000, 1040, 1.0f },            // wide: the height decides
        { 900, 1100, 0.6f },             // tall, as a host sized it: the width decides
        { 1500, 1040, 1.0f },            // exact
        { 1499, 1040, 1499.0f / 1500.0f }, { 1501, 1040, 1.0f },
        { 1500, 1039, 1039.0f / 1040.0f }, { 1500, 1041, 1.0f },
        { 1500, 1084, 1.0f },            // a host's resize that scaled the height to 104 %
        { 375, 4160, 0.25f },
        { 6000, 173, 173.0f / 1040.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.width) + " x " + juce::String(c.height));
        const float scale = EditorScaling::scaleForWindow(c.width, c.height);
        EXPECT_FLOAT_EQ(scale, c.scale);
        // Inside the window, and as large as that allows: the canvas meets
        // the window's width or its height.
        const double canvasWidth = 1500.0 * scale, canvasHeight = 1040.0 * scale;
        EXPECT_LE(canvasWidth, c.width + 1e-3);
        EXPECT_LE(canvasHeight, c.height + 1e-3);
        EXPECT_TRUE(std::abs(canvasWidth - c.width) < 1e-3 || std::abs(canvasHeight - c.height) < 1e-3);
    }
}

TEST(EditorScaling, TheWindowLeavesRoomOnItsDisplayForTheHostsFrame)
{
    using R = juce::Rectangle<int>;
    // The window takes at most 90 % of the user area's width and height, and
    // a host's toolbar (40) less in height.
    const struct
    {
        float scale;
        R area;
        int width, height;
    } cases[] = {
        { 2.0f, { 0, 0, 1920, 1200 }, 1500, 1040 },     // the height decides
        { 2.0f, { 0, 0, 1920, 1196 }, 1494, 1036 },
        { 2.0f, { 0, 30, 1920, 1170 }, 1461, 1013 },    // a desktop panel takes 30
        { 4.0f, { 0, 0, 1600, 2560 }, 1440, 998 },      // a tall display: the width decides
        { 1.0f, { 0, 0, 1366, 740 }, 903, 626 },
        { 1.0f, { 0, 0, 1920, 1080 }, 1344, 932 },
        { 1.0f, { 0, 0, 2560, 1440 }, 1500, 1040 },     // fits as it is
        { 0.6f, { 1920, 0, 1280, 1024 }, 900, 624 },
        { 4.0f, { 0, 0, 3840, 2160 }, 2746, 1904 },
        { 2.0f, {}, 3000, 2080 },                       // no display known: no limit
        { 1.0f, { 0, 0, 200, 100 }, 250, 173 },         // never under the smallest window
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.scale) + " on " + c.area.toString());
        const float fitted = EditorScaling::scaleToFit(c.scale, c.area);
        EXPECT_LE(fitted, juce::jmax(c.scale, EditorScaling::scaleForHeight(EditorScaling::minHeight)));
        const auto window = EditorScaling::windowBoundsForScale(fitted);
        EXPECT_EQ(window.getWidth(), c.width);
        EXPECT_EQ(window.getHeight(), c.height);
    }
    // Every height of a display gives the largest window 90 % of it less the
    // toolbar.
    for (int height = 300; height <= 2400; height += 7)
    {
        const auto window = EditorScaling::windowBoundsForScale(EditorScaling::scaleToFit(4.0f, R(0, 0, 8000, height)));
        ASSERT_EQ(window.getHeight(), height * 9 / 10 - 40) << height;
    }

    EXPECT_EQ(EditorScaling::largestWindowFor({ 0, 0, 1920, 1200 }), R(0, 0, 1500, 1040));
    EXPECT_EQ(EditorScaling::largestWindowFor({}), R(0, 0, 6000, 4160));
}

TEST(EditorScaling, OnlyTheUsersResizeSetsTheScale)
{
    using R = juce::Rectangle<int>;
    using Answers = std::vector<float>;
    const R laptop(0, 0, 1920, 1200); // room for 1500 x 1040: 1.0 drawn
    const R desk(0, 0, 3840, 2400);
    const float fitted = 1.0f;
    const float pixel = 1.0f / 1040.0f;
    const Answers none;
    // Saved 100 % in a window drawn at 183 %: the host answers with either.
    const Answers refused { 1904.0f / 1040.0f, 1.0f };
    const struct
    {
        const char* name;
        float drawn;
        Answers answers;
        float stored;
        R area;
        bool sets;
    } cases[] = {
        { "the host answers the editor's request", fitted, { fitted }, 2.0f, laptop, false },
        { "the host answers a pixel off", fitted - pixel, { fitted }, 2.0f, laptop, false },
        { "the host answers a request the stored scale no longer gives", 1.0f, { 1.0f }, 1.5f, desk, false },
        { "the host keeps the size the window had before the request", 1904.0f / 1040.0f, refused, 1.0f, desk,
          false },
        { "the same a pixel off", 1903.0f / 1040.0f, refused, 1.0f, desk, false },
        { "the host takes the size asked for", 1.0f, refused, 1.0f, desk, false },
        { "a window fitted to the display", fitted, none, 2.0f, laptop, false },
        { "a pixel under the room", fitted - pixel, none, 2.0f, laptop, false },
        { "a remembered window larger than the display", 1.5f, none, 2.0f, laptop, false },
        { "what the stored scale draws", 1.0f, none, 1.0f, desk, false },
        { "a stored 4.0 drawn at 2.0", 2.0f, none, 2.0f, desk, false },
        { "the user shrinks it", 0.8f, none, 2.0f, laptop, true },
        { "the user shrinks it while a request waits", 0.8f, { fitted }, 2.0f, laptop, true },
        { "the user resizes it after a refused request", 1.3333f, refused, 1.0f, desk, true },
        { "the user grows it to the room", fitted, none, 0.8f, laptop, true },
        { "the user grows it", 1.5f, none, 1.0f, desk, true },
        { "the user takes a pixel off", 1.0f - pixel, none, 1.0f, desk, true },
        { "no display known", 2.5f, none, 2.0f, R(), true },
        { "the smallest scale stored", 0.25f, none, 1.0f, desk, true },
        { "the largest window", 4.0f, none, 2.0f, R(), true },
        // Sizes no scale from 25 to 400 % gives: a host's passing moment.
        { "a host's 1-pixel-wide moment", 1.0f / 1500.0f, none, 2.0f, laptop, false },
        { "a 1-pixel-wide moment, no display known", 1.0f / 1500.0f, none, 2.0f, R(), false },
        { "the smallest window", 173.0f / 1040.0f, none, 1.0f, desk, false },
        { "beyond the largest window", 4.5f, none, 2.0f, R(), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(EditorScaling::resizeSetsScale(c.drawn, c.answers, c.stored, c.area), c.sets) << c.name;

    // Judged once resizes from outside rest, from the size the window had,
    // and whether the user made them (a pointer button held).
    const struct
    {
        const char* name;
        R before, after;
        Answers answers;
        float stored;
        R area;
        bool byUser, sets;
    } settled[] = {
        { "the host sent the old size back", R(1500, 1040), R(1500, 1040), none, 2.0f, laptop, true, false },
        { "the host sent back a size the user chose", R(1200, 832), R(1200, 832), none, 2.0f, laptop, true, false },
        { "a corner drag the host kept", R(1500, 1040), R(1200, 832), none, 2.0f, laptop, true, true },
        { "the user's resize of a host's window of other proportions", R(1500, 1040), R(1200, 700), none, 1.0f, desk,
          true, true },
        { "a host's 1-pixel moment that lasted", R(1500, 1040), R(1, 1040), none, 2.0f, laptop, true, false },
        { "back from it to the fitted window", R(1, 1040), R(1500, 1040), none, 2.0f, laptop, true, false },
        { "the host's answer to the editor's size", R(1500, 1040), R(1499, 1040), { fitted }, 2.0f, laptop, true,
          false },
        { "a refused request", R(1500, 1040), R(2746, 1904), refused, 1.0f, desk, true, false },
        // Sizes the host gives by itself, nothing held.
        { "the geometry a project restores", R(1500, 1040), R(2746, 1904), none, 1.0f, desk, false, false },
        { "a host's window of other proportions", R(1500, 1040), R(1200, 700), none, 1.0f, desk, false, false },
        { "a host shrinking the window", R(1500, 1040), R(1200, 832), none, 2.0f, laptop, false, false },
    };
    for (const auto& c : settled)
        EXPECT_EQ(EditorScaling::settledResizeSetsScale(c.before, c.after, c.answers, c.stored, c.area, c.byUser),
                  c.sets)
            << c.name;

    EXPECT_TRUE(EditorScaling::answersRequest(2.0f + pixel, { 1.0f, 2.0f }));
    EXPECT_FALSE(EditorScaling::answersRequest(2.0f + 2.0f * pixel, { 1.0f, 2.0f }));
    EXPECT_FALSE(EditorScaling::answersRequest(1.0f, {}));

    EXPECT_FLOAT_EQ(EditorScaling::drawnScaleFor(2.0f, laptop), fitted);
    EXPECT_FLOAT_EQ(EditorScaling::drawnScaleFor(0.6f, laptop), 0.6f);
}

// What the display says of the pointer's buttons, in order, then whether
// the last answer came with a resize the user made: a held button counts
// once the buttons were seen up since the editor opened.
TEST(EditorScaling, APointerButtonHeldSinceTheButtonsWereSeenUpMakesAResizeTheUsers)
{
    using Answer = EditorScaling::PointerWatch::Answer;
    const Answer down = true, up = false, unknown = std::nullopt;
    const struct
    {
        const char* name;
        std::vector<Answer> before;
        Answer atResize;
        bool users;
    } cases[] = {
        { "nothing held", { up }, up, false },
        { "a drag after the buttons were seen up", { up }, down, true },
        { "a drag, the display asked for the first time at it", {}, down, false },
        { "the click that opened the editor, still held", { down }, down, false },
        { "that click let go, then a drag", { down, up, down }, down, true },
        { "a window on no display", { up }, unknown, false },
        { "no display asked before, then a drag", { unknown, unknown }, down, false },
        { "seen up before the window left the display", { up, unknown }, down, true },
    };
    for (const auto& c : cases)
    {
        EditorScaling::PointerWatch watch;
        for (const auto& answer : c.before)
            watch.observe(answer);
        EXPECT_EQ(watch.resizeIsUsers(c.atResize), c.users) << c.name;
    }

    // A resize with nothing held also shows the buttons up.
    EditorScaling::PointerWatch watch;
    EXPECT_FALSE(watch.resizeIsUsers(up));
    EXPECT_TRUE(watch.resizeIsUsers(down));
}

class EditorWindow : public ::testing::Test
{
protected:
    void SetUp() override { processor = editortest::makeProcessor(); }
    void TearDown() override
    {
        editortest::pump();
        processor.reset();
    }

    double stored() { return processor->getSettings().getDoubleValue("scaleFactor", -1.0); }

    // Waits until resizes from outside have rested and been judged.
    static void settle(const KorvaneAudioProcessorEditor& editor)
    {
        ASSERT_TRUE(editortest::pumpUntil([&] { return ! editor.isResizeSettling(); }));
    }

    // A desktop large enough for every scale the settings allow, with room
    // for a host's frame.
    editortest::ScopedDisplay display { { 0, 0, 3840, 2400 } };
    std::unique_ptr<KorvaneAudioProcessor> processor;
};

TEST_F(EditorWindow, CreateEditorReturnsKorvanesOwnEditor)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditor());
    EXPECT_NE(dynamic_cast<KorvaneAudioProcessorEditor*>(editor.get()), nullptr);
    EXPECT_TRUE(processor->hasEditor());
}

TEST_F(EditorWindow, OpensAtTheStoredScale)
{
    const struct
    {
        double stored;
        int width, height;
        double storedAfter;
    } cases[] = {
        // Opening sizes the window from the stored scale and keeps it as stored.
        { 1.0, 1500, 1040, 1.0 }, { 0.6, 900, 624, 0.6 }, { 3.0, 3000, 2080, 3.0 }, { 0.1, 375, 260, 0.1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        editortest::storeScale(*processor, c.stored);
        auto editor = openEditor(*processor);
        EXPECT_EQ(editor->getWidth(), c.width);
        EXPECT_EQ(editor->getHeight(), c.height);
        EXPECT_NEAR(stored(), c.storedAfter, 1e-6);
        // The pages keep their design size and are scaled as a whole.
        EXPECT_EQ(editor->getMainView().getBounds(), juce::Rectangle<int>(0, 0, 1500, 1040));
        EXPECT_EQ(editor->getMainView().getTransform().mat00, editor->getAppliedScale());
    }

    processor->getSettings().removeValue("scaleFactor");
    auto editor = openEditor(*processor);
    EXPECT_EQ(editor->getHeight(), 1040) << "no stored scale opens at 1.0";
}

// The user resizes the host's window (a pointer button held); the host
// passes the size on and keeps it.
TEST_F(EditorWindow, TheUsersHeightSetsTheScaleAndStoresItClamped)
{
    editortest::storeScale(*processor, 1.0);
    {
        auto editor = openEditor(*processor);
        editortest::PointerHand hand(*editor);
        hand.drag([&] { editor->setSize(3750, 2600); });
        settle(*editor);
        EXPECT_FLOAT_EQ(editor->getAppliedScale(), 2.5f);
        EXPECT_EQ(editor->getWidth(), 3750);
        EXPECT_EQ(editor->getHeight(), 2600);
        EXPECT_FLOAT_EQ(editor->getMainView().getTransform().mat11, 2.5f);
        EXPECT_FLOAT_EQ(editor->getAboutPage().getTransform().mat11, 2.5f);
        EXPECT_EQ(editor->getPreferencesPage().getScalePercentText(), "250");
        EXPECT_NEAR(stored(), 2.0, 1e-6);

        hand.drag([&] { editor->setSize(2250, 1560); });
        settle(*editor);
        EXPECT_EQ(editor->getPreferencesPage().getScalePercentText(), "150");
        EXPECT_NEAR(stored(), 1.5, 1e-6);
        hand.drag([&] { editor->setSize(3750, 2600); });
        settle(*editor);
    }
    auto next = openEditor(*processor);
    EXPECT_EQ(next->getWidth(), 3000);
    EXPECT_EQ(next->getHeight(), 2080);
}

TEST_F(EditorWindow, LeavesRoomOnTheDisplayForTheHostsFrame)
{
    // A 1920 x 1200 display whose panel leaves 1920 x 1170; a host's title
    // bar and frame take up to a tenth of it around the editor, and its
    // toolbar 40 more above it.
    const juce::Rectangle<int> userArea(0, 30, 1920, 1170);
    editortest::ScopedDisplay laptop(userArea);
    const auto fits = [&](const juce::Component& editor) {
        return editor.getWidth() <= 1728 && editor.getHeight() <= 1013;
    };

    editortest::storeScale(*processor, 2.0);
    auto editor = openEditor(*processor);
    EXPECT_TRUE(fits(*editor)) << editor->getBounds().toString();
    EXPECT_EQ(editor->getHeight(), 1013);
    EXPECT_EQ(editor->getWidth(), 1461);
    EXPECT_NEAR(editor->getAppliedScale(), 1013.0 / 1040.0, 1e-4);
    EXPECT_FLOAT_EQ(editor->getMainView().getTransform().mat00, editor->getAppliedScale());
    EXPECT_NEAR(stored(), 2.0, 1e-6) << "the setting stays as entered";
    EXPECT_EQ(editor->getPreferencesPage().getScalePercentText(),
              juce::String(EditorScaling::scalePercent(editor->getAppliedScale())));

    // The corner cannot drag it past the display either.
    editor->setBoundsConstrained({ 0, 0, 4000, 3000 });
    EXPECT_TRUE(fits(*editor)) << editor->getBounds().toString();
    settle(*editor);

    // 400 % saved on the preferences page, by Save and by Return in the field.
    auto& prefs = editor->getPreferencesPage();
    editor->showPage(KorvaneAudioProcessorEditor::Page::preferences);
    for (const bool byReturn : { false, true })
    {
        SCOPED_TRACE(byReturn ? "Return" : "Save");
        editor->setSize(750, 520);
        ASSERT_EQ(editor->getHeight(), 520);
        prefs.scaleEditor.setText("400");
        if (byReturn)
            prefs.scaleEditor.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        else
            prefs.saveButton.triggerClick();
        editortest::pump();
        EXPECT_FALSE(editor->isResizeSettling()) << "the saved scale replaces the resize";
        EXPECT_NEAR(stored(), 4.0, 1e-6);
        EXPECT_TRUE(fits(*editor)) << editor->getBounds().toString();
        EXPECT_EQ(editor->getHeight(), 1013);
        EXPECT_EQ(prefs.getScalePercentText(), "97") << "the field shows the scale applied";
    }

    // The next editor opens within the display too.
    editor.reset();
    auto next = openEditor(*processor);
    EXPECT_TRUE(fits(*next)) << next->getBounds().toString();
}

// A smaller display fits the window but leaves the user's scale as it was,
// whatever the host does with the window it fitted; the field shows the
// window's scale. Back on a larger display the window opens at that scale.
// Only a resize by the user stores a new one.
TEST_F(EditorWindow, AWindowFittedToASmallerDisplayKeepsTheStoredScale)
{
    editortest::storeScale(*processor, 2.0);
    {
        editortest::ScopedDisplay laptop({ 0, 0, 1920, 1200 });
        auto editor = openEditor(*processor);
        auto& prefs = editor->getPreferencesPage();
        EXPECT_EQ(editor->getWidth(), 1500);
        EXPECT_EQ(editor->getHeight(), 1040);
        EXPECT_NEAR(stored(), 2.0, 1e-6);
        EXPECT_EQ(prefs.getScalePercentText(), "100");

        // The host answers with that size, in its own proportions or a pixel
        // off; then restores a window it remembers larger than this display.
        // Even while a button is held (a drag the host refuses) none of it
        // is the user's choice.
        editortest::PointerHand hand(*editor);
        const struct
        {
            int width, height;
            const char* percent;
        } sizes[] = { { 1500, 1060, "100" }, { 1499, 1039, "100" }, { 1502, 1040, "100" }, { 2250, 1560, "150" } };
        for (const auto& size : sizes)
        {
            SCOPED_TRACE(juce::String(size.width) + " x " + juce::String(size.height));
            hand.drag([&] { editor->setSize(size.width, size.height); });
            ASSERT_EQ(editor->getHeight(), size.height);
            EXPECT_EQ(prefs.getScalePercentText(), size.percent) << "the field shows the window's scale";
            settle(*editor);
            EXPECT_NEAR(stored(), 2.0, 1e-6);
        }

        // A Save that leaves the field as it is keeps the stored scale too.
        editor->setSize(1500, 1040);
        prefs.saveButton.onClick();
        editortest::pump();
        EXPECT_NEAR(stored(), 2.0, 1e-6);
        EXPECT_EQ(editor->getHeight(), 1040);
    }

    auto editor = openEditor(*processor);
    EXPECT_EQ(editor->getWidth(), 3000);
    EXPECT_EQ(editor->getHeight(), 2080);

    // The corner, or the host's window resized by the user.
    editortest::PointerHand hand(*editor);
    hand.drag([&] { editor->setBoundsConstrained({ 0, 0, 1200, 832 }); });
    settle(*editor);
    EXPECT_NEAR(stored(), 0.8, 1e-6);
    EXPECT_EQ(editor->getPreferencesPage().getScalePercentText(), "80");
}

// What hosts do with the window on their own, on a 1920 x 1200 display with
// 200 % saved (the window opens fitted, 1500 x 1040): none of it is the
// user's choice, and 2.0 stays stored, even with a pointer button held
// throughout (a drag the host answers its own way). A drag on the corner
// that the host keeps stores its scale once it rests.
TEST_F(EditorWindow, HostsResizingOnTheirOwnLeaveTheStoredScale)
{
    using R = juce::Rectangle<int>;
    editortest::ScopedDisplay laptop({ 0, 0, 1920, 1200 });
    const R dragSteps[] = { { 1455, 1009 }, { 1440, 998 }, { 1350, 936 } }; // 97, 96 and 90 %
    const struct
    {
        const char* name;
        std::function<void(KorvaneAudioProcessorEditor&)> host;
    } hosts[] = {
        { "sized 1 pixel wide for a moment, then back",
          [](KorvaneAudioProcessorEditor& e) {
              e.setSize(1, 1040);
              editortest::pump();
              e.setSize(1500, 1040);
          } },
        { "sized 1 pixel wide long enough to settle, then back",
          [](KorvaneAudioProcessorEditor& e) {
              e.setSize(1, 1040);
              settle(e);
              e.setSize(1500, 1040);
          } },
        { "each of three steps of a drag on the corner answered with the old size",
          [&](KorvaneAudioProcessorEditor& e) {
              for (const auto& step : dragSteps)
              {
                  e.setBoundsConstrained(e.getBounds().withSize(step.getWidth(), step.getHeight()));
                  ASSERT_EQ(e.getHeight(), step.getHeight());
                  editortest::pump();
                  e.setSize(1500, 1040);
              }
          } },
        { "only fitted to the display", [](KorvaneAudioProcessorEditor&) {} },
        { "fitted, and that size answered a pixel off", [](KorvaneAudioProcessorEditor& e) { e.setSize(1499, 1039); } },
    };
    for (const auto& h : hosts)
    {
        SCOPED_TRACE(h.name);
        editortest::storeScale(*processor, 2.0);
        auto editor = openEditor(*processor);
        ASSERT_EQ(editor->getHeight(), 1040);
        editortest::PointerHand hand(*editor);
        hand.press();
        h.host(*editor);
        settle(*editor);
        EXPECT_NEAR(stored(), 2.0, 1e-6);
        h.host(*editor);
        editor.reset();
        EXPECT_NEAR(stored(), 2.0, 1e-6) << "nor when the window closes before resizing rests";
    }

    // The drag's steps, then the host leaves the window as the user made it.
    for (const bool closedAtOnce : { false, true })
    {
        SCOPED_TRACE(closedAtOnce ? "closed at once" : "left open");
        editortest::storeScale(*processor, 2.0);
        auto editor = openEditor(*processor);
        editortest::PointerHand hand(*editor);
        hand.drag([&] {
            for (const auto& step : dragSteps)
                editor->setBoundsConstrained(editor->getBounds().withSize(step.getWidth(), step.getHeight()));
            editor->setBoundsConstrained(editor->getBounds().withSize(1200, 832));
        });
        ASSERT_EQ(editor->getHeight(), 832);
        EXPECT_TRUE(editor->isResizeSettling()) << "nothing is stored while the drag may go on";
        EXPECT_NEAR(stored(), 2.0, 1e-6);
        if (closedAtOnce)
            editor.reset();
        else
            settle(*editor);
        EXPECT_NEAR(stored(), 0.8, 1e-6);
    }
}

// 200 % saved on a 3840 x 2160 display: the window opens fitted, 2746 x 1904
// (183 %), or the user made it 2000 x 1387 (133 %). The user saves 100 %; a
// host that never makes a window smaller answers with the size the window
// had, late, and more than once, even while a pointer button is held. 1.0
// stays stored, the window shows the whole canvas at the scale that fits it,
// and the next window opens at 100 %. A resize the user makes afterwards is
// stored.
TEST_F(EditorWindow, ASavedScaleStaysWhateverSizeTheHostAnswers)
{
    using R = juce::Rectangle<int>;
    editortest::ScopedDisplay uhd({ 0, 0, 3840, 2160 });
    const R old(2746, 1904), asked(1500, 1040);
    const auto answer = [](KorvaneAudioProcessorEditor& e, R size) {
        e.setSize(size.getWidth(), size.getHeight());
        ASSERT_EQ(e.getLocalBounds(), size);
    };
    const struct
    {
        const char* name;
        std::function<void(KorvaneAudioProcessorEditor&, R)> host;
    } hosts[] = {
        { "the old size sent back once", [&](KorvaneAudioProcessorEditor& e, R had) { answer(e, had); } },
        { "the old size sent back, and again 600 ms later",
          [&](KorvaneAudioProcessorEditor& e, R had) {
              answer(e, had);
              editortest::runUnseenFor(600);
              answer(e, had);
          } },
        { "the size asked for a pixel off, then the old size 600 ms later",
          [&](KorvaneAudioProcessorEditor& e, R had) {
              answer(e, R(1499, 1039));
              editortest::runUnseenFor(600);
              answer(e, had);
          } },
        { "the old size, a 1-pixel moment that lasts, then the old size",
          [&](KorvaneAudioProcessorEditor& e, R had) {
              answer(e, had);
              answer(e, R(1, had.getHeight()));
              settle(e);
              answer(e, had);
          } },
    };
    for (const R had : { old, R(2000, 1387) })
        for (const bool closedAtOnce : { false, true })
            for (const auto& h : hosts)
            {
                SCOPED_TRACE(juce::String(h.name) + " to " + had.toString() + (closedAtOnce ? ", closed at once" : ""));
                editortest::storeScale(*processor, 2.0);
                auto editor = openEditor(*processor);
                ASSERT_EQ(editor->getLocalBounds(), old);
                editortest::PointerHand hand(*editor);
                if (had != old)
                {
                    hand.drag([&] { editor->setBoundsConstrained(had); });
                    ASSERT_EQ(editor->getLocalBounds(), had);
                    settle(*editor);
                    ASSERT_NEAR(stored(), EditorScaling::scaleForWindow(had.getWidth(), had.getHeight()), 1e-6);
                }
                auto& prefs = editor->getPreferencesPage();
                editor->showPage(Page::preferences);
                prefs.scaleEditor.setText("100");
                prefs.saveButton.triggerClick();
                editortest::pump();
                ASSERT_EQ(editor->getLocalBounds(), asked);
                EXPECT_NEAR(stored(), 1.0, 1e-6);

                hand.drag([&] { h.host(*editor, had); });
                if (closedAtOnce)
                {
                    editor.reset();
                    EXPECT_NEAR(stored(), 1.0, 1e-6);
                    continue;
                }
                settle(*editor);
                EXPECT_NEAR(stored(), 1.0, 1e-6);
                EXPECT_FLOAT_EQ(editor->getAppliedScale(), EditorScaling::scaleForWindow(had.getWidth(), had.getHeight()))
                    << "the whole canvas in the host's window";
                EXPECT_EQ(editor->getMainView().getBounds(), asked);
                editor.reset();
                EXPECT_NEAR(stored(), 1.0, 1e-6);
                EXPECT_EQ(openEditor(*processor)->getLocalBounds(), asked);
            }

    // The user's own resize after the refusal, the host keeping it.
    editortest::storeScale(*processor, 2.0);
    auto editor = openEditor(*processor);
    editortest::PointerHand hand(*editor);
    editor->getPreferencesPage().scaleEditor.setText("100");
    editor->getPreferencesPage().saveButton.triggerClick();
    editortest::pump();
    answer(*editor, old);
    settle(*editor);
    hand.drag([&] { editor->setBoundsConstrained(editor->getBounds().withSize(2000, 1387)); });
    ASSERT_EQ(editor->getLocalBounds(), R(2000, 1387));
    settle(*editor);
    EXPECT_NEAR(stored(), EditorScaling::scaleForWindow(2000, 1387), 1e-6);
    // Once the user has taken the window over, the size they left is theirs too.
    hand.drag([&] { editor->setBoundsConstrained(editor->getBounds().withSize(old.getWidth(), old.getHeight())); });
    ASSERT_EQ(editor->getLocalBounds(), old);
    settle(*editor);
    EXPECT_NEAR(stored(), EditorScaling::scaleForWindow(2746, 1904), 1e-6);
}

// 1.0 stored on a 3840 x 2160 display; the host sizes the new window to the
// geometry a project remembered, 2746 x 1904, at once, and keeps it. No
// pointer button is held (the display asked for real, or the hand standing
// in), or the one that opened the editor still is: the window shows the
// whole canvas at the scale that fits it, 1.0 stays stored, also when the
// window closes before resizing rests, and the next window opens at 100 %.
TEST_F(EditorWindow, ASizeTheHostGivesByItselfIsShownNotStored)
{
    using R = juce::Rectangle<int>;
    editortest::ScopedDisplay uhd({ 0, 0, 3840, 2160 });
    const R remembered(2746, 1904), asked(1500, 1040);
    enum class Pointer
    {
        askedOnScreen,
        nothingHeld,
        heldSinceOpening
    };
    for (const auto pointer : { Pointer::askedOnScreen, Pointer::nothingHeld, Pointer::heldSinceOpening })
        for (const bool closedAtOnce : { false, true })
        {
            SCOPED_TRACE(juce::String(static_cast<int>(pointer)) + (closedAtOnce ? ", closed at once" : ""));
            editortest::storeScale(*processor, 1.0);
            auto editor = openEditor(*processor);
            ASSERT_EQ(editor->getLocalBounds(), asked);
            std::optional<editortest::PointerHand> hand;
            if (pointer == Pointer::askedOnScreen)
            {
                editortest::showOnScreen(*editor);
                ASSERT_TRUE(editortest::pumpUntil([&] { return editor->hasSeenPointerButtonsUp(); }));
            }
            else
            {
                hand.emplace(*editor, pointer == Pointer::heldSinceOpening);
            }

            editor->setSize(remembered.getWidth(), remembered.getHeight());
            ASSERT_EQ(editor->getLocalBounds(), remembered);
            EXPECT_FLOAT_EQ(editor->getAppliedScale(), EditorScaling::scaleForWindow(2746, 1904))
                << "the whole canvas in the host's window";
            if (! closedAtOnce)
            {
                settle(*editor);
                EXPECT_NEAR(stored(), 1.0, 1e-6);
                EXPECT_EQ(editor->getLocalBounds(), remembered) << "the window stays as the host keeps it";
            }
            editor.reset();
            EXPECT_NEAR(stored(), 1.0, 1e-6);
            EXPECT_EQ(openEditor(*processor)->getLocalBounds(), asked);
        }
}

// 1.0 stored; 3 s after the window opened the user grows it in steps with a
// pointer button held (the corner, or the host window's frame) and the host
// keeps it: the new scale is stored, also when the window closes before
// resizing rests. A button held since the editor opened counts once let go.
TEST_F(EditorWindow, TheUsersDragAfterOpeningIsStored)
{
    editortest::ScopedDisplay uhd({ 0, 0, 3840, 2160 });
    const auto widthFor = [](int height) { return juce::roundToInt(height * EditorScaling::aspectRatio); };
    const double dragged = EditorScaling::scaleForWindow(widthFor(1400), 1400);
    const auto drag = [&](KorvaneAudioProcessorEditor& editor, editortest::PointerHand& hand) {
        hand.drag([&] {
            for (const int height : { 1100, 1250, 1400 })
            {
                editor.setSize(widthFor(height), height);
                editortest::runUnseenFor(50);
            }
        });
        ASSERT_EQ(editor.getHeight(), 1400);
    };
    for (const bool closedAtOnce : { false, true })
    {
        SCOPED_TRACE(closedAtOnce ? "closed at once" : "left open");
        editortest::storeScale(*processor, 1.0);
        auto editor = openEditor(*processor);
        editortest::PointerHand hand(*editor);
        editortest::runUnseenFor(3000);
        drag(*editor, hand);
        if (! closedAtOnce)
            settle(*editor);
        editor.reset();
        EXPECT_NEAR(stored(), dragged, 1e-6);
        EXPECT_EQ(openEditor(*processor)->getHeight(), 1400);
    }

    // The click that opened the editor is let go, then the user drags.
    editortest::storeScale(*processor, 1.0);
    auto editor = openEditor(*processor);
    editortest::PointerHand hand(*editor, true);
    editortest::runUnseenFor(300);
    EXPECT_FALSE(editor->hasSeenPointerButtonsUp());
    hand.release();
    ASSERT_TRUE(editortest::pumpUntil([&] { return editor->hasSeenPointerButtonsUp(); }));
    drag(*editor, hand);
    settle(*editor);
    EXPECT_NEAR(stored(), dragged, 1e-6);
}

// Save resizes the window only when the scale field changed: a host's window
// the user made 1918 x 1175 stays as it is when only the output mode is saved.
TEST_F(EditorWindow, ASaveOfOtherFieldsLeavesTheWindowAsItIs)
{
    editortest::ScopedDisplay laptop({ 0, 0, 1920, 1200 });
    editortest::storeScale(*processor, 2.0);
    auto editor = openEditor(*processor);
    editortest::PointerHand hand(*editor);
    hand.drag([&] { editor->setSize(1918, 1175); });
    settle(*editor);
    const auto scale = editor->getAppliedScale();
    const auto storedBefore = stored();

    auto& prefs = editor->getPreferencesPage();
    editor->showPage(Page::preferences);
    prefs.normalizedToggle.setToggleState(true, juce::dontSendNotification);
    prefs.saveButton.triggerClick();
    editortest::pump();
    EXPECT_EQ(processor->getSettings().getIntValue("outputMode", -1), 1);
    EXPECT_EQ(editor->getLocalBounds(), juce::Rectangle<int>(1918, 1175));
    EXPECT_FLOAT_EQ(editor->getAppliedScale(), scale);
    EXPECT_DOUBLE_EQ(stored(), storedBefore);

    // The scale field changed: the window takes it.
    prefs.scaleEditor.setText("80");
    prefs.saveButton.triggerClick();
    editortest::pump();
    EXPECT_EQ(editor->getLocalBounds(), juce::Rectangle<int>(1200, 832));
}

TEST_F(EditorWindow, AHostWindowOfOtherProportionsShowsTheWholeCanvas)
{
    // The user sizes the host's window, which passes its own proportions on
    // and keeps them.
    const struct
    {
        int width, height;
        float scale;
    } cases[] = {
        { 1200, 700, 700.0f / 1040.0f }, // wide
        { 900, 1100, 0.6f },             // tall
        { 1500, 1084, 1.0f },            // tall by a little
        { 1500, 1040, 1.0f },            // exact
        { 1499, 1040, 1499.0f / 1500.0f }, { 1501, 1040, 1.0f },
        { 1500, 1039, 1039.0f / 1040.0f }, { 1500, 1041, 1.0f },
        { 3750, 3000, 2.5f },            // drawn at 2.5, stored as 2.0
    };
    editortest::storeScale(*processor, 1.0);
    auto editor = openEditor(*processor);
    editortest::PointerHand hand(*editor);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.width) + " x " + juce::String(c.height));
        hand.drag([&] { editor->setSize(c.width, c.height); });
        settle(*editor);
        EXPECT_EQ(editor->getWidth(), c.width) << "the editor keeps the host's size";
        EXPECT_EQ(editor->getHeight(), c.height);
        EXPECT_FLOAT_EQ(editor->getAppliedScale(), c.scale);
        EXPECT_NEAR(stored(), juce::jmin(2.0f, c.scale), 1e-6) << "the stored scale is the one drawn";
        EXPECT_EQ(editor->getPreferencesPage().getScalePercentText(),
                  juce::String(EditorScaling::scalePercent(c.scale)));

        // The canvas and the page-menu button on it lie inside the window.
        const auto window = editor->getLocalBounds().toFloat().expanded(1e-3f);
        for (juce::Component* part : { (juce::Component*) &editor->getMainView(),
                                       (juce::Component*) &editor->getPageMenuButton() })
        {
            const auto drawn = part->getBounds().toFloat().transformedBy(part->getTransform());
            EXPECT_TRUE(window.contains(drawn)) << drawn.toString();
        }
    }

    // Beyond the scaled main view the window colour, not black: right of it
    // in a wide window (1010 wide there), below it in a tall one (624 high).
    const struct
    {
        int width, height;
        std::vector<juce::Point<int>> beyond;
    } windows[] = {
        { 1200, 700, { { 1015, 0 }, { 1100, 350 }, { 1199, 660 } } }, // the corner resizer sits below 660
        { 900, 1100, { { 0, 630 }, { 450, 900 }, { 860, 1099 } } },   // left of the corner resizer
    };
    for (const auto& w : windows)
    {
        editor->setSize(w.width, w.height);
        const auto image = editor->createComponentSnapshot(editor->getLocalBounds());
        for (auto p : w.beyond)
            EXPECT_EQ(image.getPixelAt(p.x, p.y), Palette::window) << w.width << " x " << w.height << " at " << p.toString();
    }
    EXPECT_TRUE(editor->isOpaque());
}

TEST_F(EditorWindow, ResizedHeightsStayExact)
{
    // Truncating 1040 x (h / 1040) shrank some windows by a pixel on every
    // resize; each height must stay as the host set it.
    editortest::storeScale(*processor, 1.0);
    auto editor = openEditor(*processor);
    for (int height : { 173, 260, 623, 624, 625, 727, 728, 999, 1041, 1353, 2599, 4160 })
    {
        const int width = juce::roundToInt(height * EditorScaling::aspectRatio);
        editor->setSize(width, height);
        EXPECT_EQ(editor->getHeight(), height);
        EXPECT_EQ(editor->getWidth(), width) << height;
    }
}

TEST_F(EditorWindow, ResizingKeepsProportionsAndLimits)
{
    editortest::storeScale(*processor, 1.0);
    auto editor = openEditor(*processor);
    ASSERT_NE(editor->getConstrainer(), nullptr);
    EXPECT_DOUBLE_EQ(editor->getConstrainer()->getFixedAspectRatio(), 1500.0 / 1040.0);
    EXPECT_TRUE(editor->isResizable());

    // Dragged by the corner.
    editortest::PointerHand hand(*editor);
    hand.drag([&] { editor->setBoundsConstrained({ 0, 0, 100, 60 }); });
    EXPECT_EQ(editor->getWidth(), 250);
    EXPECT_EQ(editor->getHeight(), 173);

    settle(*editor);
    EXPECT_NEAR(stored(), 1.0, 1e-6) << "no scale from 25 to 400 % gives that window";

    hand.drag([&] { editor->setBoundsConstrained({ 0, 0, 9000, 9000 }); });
    EXPECT_LE(editor->getWidth(), 6000);
    EXPECT_LE(editor->getHeight(), 4160);
    EXPECT_NEAR(editor->getWidth() / (double) editor->getHeight(), 1500.0 / 1040.0, 0.002);
    settle(*editor);
    EXPECT_NEAR(stored(), 2.0, 1e-6);
}

TEST_F(EditorWindow, PageMenuSwitchesPages)
{
    auto editor = openEditor(*processor);
    auto& prefs = editor->getPreferencesPage();
    auto& about = editor->getAboutPage();
    auto& button = editor->getPageMenuButton();

    EXPECT_EQ(editor->getPage(), Page::home);
    EXPECT_TRUE(editor->getMainView().isVisible());
    EXPECT_FALSE(prefs.isVisible());
    EXPECT_FALSE(about.isVisible());
    EXPECT_TRUE(button.isVisible());
    EXPECT_EQ(button.getButtonText(), ". . .");

    auto menu = editor->createPageMenu();
    std::map<juce::String, std::function<void()>> actions;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        actions[it.getItem().text] = it.getItem().action;
    ASSERT_EQ(menu.getNumItems(), 3);
    ASSERT_EQ(actions.size(), 3u);

    const struct
    {
        const char* entry;
        Page page;
        bool prefsShown, aboutShown, buttonShown;
    } states[] = {
        { "Preferences", Page::preferences, true, false, false },
        { "Home", Page::home, false, false, true },
        { "About", Page::about, false, true, false },
        { "Home", Page::home, false, false, true },
    };
    for (const auto& s : states)
    {
        SCOPED_TRACE(s.entry);
        ASSERT_TRUE(actions[s.entry]);
        actions[s.entry]();
        EXPECT_EQ(editor->getPage(), s.page);
        EXPECT_TRUE(editor->getMainView().isVisible()) << "the main view stays beneath";
        EXPECT_EQ(prefs.isVisible(), s.prefsShown);
        EXPECT_EQ(about.isVisible(), s.aboutShown);
        EXPECT_EQ(button.isVisible(), s.buttonShown);
    }

    // Each page's Close returns to Home.
    actions["About"]();
    about.getCloseButton().triggerClick();
    editortest::pump();
    EXPECT_EQ(editor->getPage(), Page::home);
    EXPECT_TRUE(button.isVisible());

    actions["Preferences"]();
    prefs.getCloseButton().triggerClick();
    editortest::pump();
    EXPECT_EQ(editor->getPage(), Page::home);
}

TEST_F(EditorWindow, PagesLeaveTheTooltipBarVisible)
{
    auto editor = openEditor(*processor);
    EXPECT_EQ(editor->getPreferencesPage().getBounds(), juce::Rectangle<int>(0, 0, 1500, 962));
    EXPECT_EQ(editor->getAboutPage().getBounds(), juce::Rectangle<int>(0, 0, 1500, 962));
    EXPECT_EQ(editor->getPageMenuButton().getBounds(), juce::Rectangle<int>(1450, 10, 40, 40));
    EXPECT_GE(editor->getMainView().getTooltipBar().getY(), 962);

    // Hovering on the preferences page fills the main view's bar.
    ASSERT_TRUE(editor->getPreferencesPage().tooltipCallback);
    editor->getPreferencesPage().tooltipCallback("Sets the UI size percentage. ");
    EXPECT_EQ(editor->getMainView().getTooltipBar().getText(), "Sets the UI size percentage. ");
}

TEST_F(EditorWindow, SavedPreferencesApplyTooltipsAndScaleAtOnce)
{
    editortest::storeScale(*processor, 1.0);
    auto editor = openEditor(*processor);
    EXPECT_TRUE(editor->getMainView().areTooltipsShown());

    processor->getSettings().setValue("showTooltip", false);
    processor->getSettings().setValue("scaleFactor", 3.0);
    ASSERT_TRUE(editor->getPreferencesPage().settingsSavedCallback);
    editor->getPreferencesPage().settingsSavedCallback(true);

    EXPECT_FALSE(editor->getMainView().areTooltipsShown());
    EXPECT_FALSE(editor->getMainView().getTooltipBar().isVisible());
    EXPECT_EQ(editor->getHeight(), 2080);
    EXPECT_FLOAT_EQ(editor->getAppliedScale(), 2.0f);
    processor->getSettings().setValue("showTooltip", true);
}

TEST_F(EditorWindow, PageActionsDoNothingOnceTheEditorIsGone)
{
    editortest::storeScale(*processor, 1.0);
    auto editor = openEditor(*processor);
    auto menu = editor->createPageMenu();
    auto close = editor->getPreferencesPage().closeCallback;
    auto saved = editor->getPreferencesPage().settingsSavedCallback;
    auto tooltip = editor->getPreferencesPage().tooltipCallback;
    auto aboutClose = editor->getAboutPage().onClose;
    editor.reset();

    // The instance's next editor must not hear the old one's callbacks: not
    // its pages, its tooltip text, nor settings it has not been told of.
    auto next = openEditor(*processor);
    const auto size = next->getBounds();
    next->getMainView().setTooltipText("next");
    processor->getSettings().setValue("showTooltip", false);
    processor->getSettings().setValue("scaleFactor", 2.0);

    std::vector<juce::String> entries;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        entries.push_back(it.getItem().text);
        it.getItem().action();
        EXPECT_EQ(next->getPage(), Page::home) << it.getItem().text;
    }
    EXPECT_EQ(entries, (std::vector<juce::String> { "Home", "Preferences", "About" }));
    close();
    saved(true);
    tooltip("gone");
    aboutClose();
    editortest::pump();

    EXPECT_EQ(next->getPage(), Page::home);
    EXPECT_FALSE(next->getPreferencesPage().isVisible());
    EXPECT_FALSE(next->getAboutPage().isVisible());
    EXPECT_TRUE(next->getMainView().areTooltipsShown());
    EXPECT_EQ(next->getMainView().getTooltipBar().getText(), "next");
    EXPECT_FLOAT_EQ(next->getAppliedScale(), 1.0f);
    EXPECT_EQ(next->getBounds(), size);
    processor->getSettings().setValue("showTooltip", true);
}

TEST_F(EditorWindow, ClosingWithTheMenuOpenIsClean)
{
    auto editor = openEditor(*processor);
    auto& mainView = editor->getMainView();
    const int children = mainView.getNumChildComponents();

    editor->getPageMenuButton().onClick();
    ASSERT_EQ(mainView.getNumChildComponents(), children + 1) << "the page menu opens inside the main view";
    juce::Component::SafePointer<juce::Component> menuWindow(mainView.getChildComponent(children));

    editor.reset();
    // The menu notices its button is gone and closes itself, choosing nothing.
    EXPECT_TRUE(editortest::pumpUntil([&] { return menuWindow == nullptr; }));
    EXPECT_FALSE(juce::PopupMenu::dismissAllActiveMenus()) << "no menu is left open";

    // The instance's next editor opens on its home page, free of the old menu.
    auto next = openEditor(*processor);
    EXPECT_EQ(next->getPage(), Page::home);
    EXPECT_EQ(next->getMainView().getNumChildComponents(), children);
}

TEST_F(EditorWindow, DefaultColoursWhileOpenAndRestoredAfter)
{
    auto& look = juce::LookAndFeel::getDefaultLookAndFeel();
    std::vector<juce::Colour> before;
    for (const auto& entry : DefaultColours::table())
        before.push_back(look.findColour(entry.colourId));

    ASSERT_EQ(DefaultColours::table().size(), 24u);
    EXPECT_EQ(DefaultColours::table().front().colour, juce::Colours::orange.darker(1.2f));

    // While editors are open the default is the slot pages' alert look.
    auto first = openEditor(*processor);
    auto second = openEditor(*processor);
    auto& openLook = juce::LookAndFeel::getDefaultLookAndFeel();
    EXPECT_EQ(&openLook, DefaultAlertLook::shared());
    for (const auto& entry : DefaultColours::table())
        EXPECT_EQ(openLook.findColour(entry.colourId), entry.colour) << std::hex << entry.colourId;
    EXPECT_EQ(openLook.findColour(juce::PopupMenu::backgroundColourId), juce::Colour(0xff1a1a1a));

    first.reset();
    for (const auto& entry : DefaultColours::table())
        EXPECT_EQ(juce::LookAndFeel::getDefaultLookAndFeel().findColour(entry.colourId), entry.colour)
            << "another editor is still open";

    second.reset();
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), &look);
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(look.findColour(DefaultColours::table()[i].colourId), before[i]);
}

TEST_F(EditorWindow, FiftyOpenAndCloseCyclesLeakNothing)
{
    auto* defaultLook = &juce::LookAndFeel::getDefaultLookAndFeel();
    std::vector<juce::Colour> colours;
    for (const auto& entry : DefaultColours::table())
        colours.push_back(defaultLook->findColour(entry.colourId));
    const int desktopComponents = juce::Desktop::getInstance().getNumComponents();

    const auto cycle = [this](int n) {
        auto editor = openEditor(*processor);
        editor->setSize(1200 + n % 7, 832);
        editor->getMainView().showEditorForModule(n % 13);
        editortest::pump();
        editor.reset();
        editortest::pump();
    };

    // Caches (fonts, the parameter tree's undo history, the allocator's own
    // per-thread caches) fill during the first rounds and then stay.
    for (int n = 0; n < 100; ++n)
        cycle(n);
    const auto inUseBefore = heapInUse();

    auto probe = openEditor(*processor);
    const auto editorFootprint = heapInUse() - inUseBefore;
    probe.reset();
    editortest::pump();

    for (int n = 0; n < 50; ++n)
        cycle(n);
    const auto inUseAfter = heapInUse();

    const auto growth = inUseAfter > inUseBefore ? inUseAfter - inUseBefore : 0;

    // Changes after the closes reach no listener of any closed editor.
    for (const char* id : { "nam0_bypass_ch0", "eq_band_2_gain", "channelMode", "nam1_channelLink" })
        editortest::setParameterFromAnotherThread(*processor, id, 1.0f);
    processor->setNamOrder(juce::StringArray { "B", "A", "C", "D", "E" });
    editortest::pump();
    std::printf("editor footprint %zu bytes, growth over 50 cycles %zu bytes\n", (size_t) editorFootprint, (size_t) growth);
    EXPECT_GT(editorFootprint, 0u);
    // Fifty cycles keep less than a quarter of one editor: not a page, not a
    // tile, not a panel per cycle.
    EXPECT_LT(growth, editorFootprint / 4);

    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), defaultLook);
    for (size_t i = 0; i < colours.size(); ++i)
        EXPECT_EQ(defaultLook->findColour(DefaultColours::table()[i].colourId), colours[i]);
    EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), desktopComponents);
    EXPECT_EQ(ThemeUserScope::activeCount(), 0);
    EXPECT_EQ(DefaultColours::Scope::activeCount(), 0);
}
