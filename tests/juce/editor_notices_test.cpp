// What the editor tells about files it could not use (a settings or library
// database file set aside, a settings file left unread, a capture a project
// names that does not load) reaches the user as a host really opens editors:
// Ardour builds one at session load and again before it opens the window,
// only to ask whether there is one, and destroys both unseen. A notice stays
// until an editor on screen showed it (or the user dismissed it), and the
// next editor shown does not say it again.
#include <gtest/gtest.h>

#include <thread>

#include "fixtures/linear_fixture.h"
#include "juce/editor_test_support.h"
#include "juce/read_faults.h"
#include "juce/settings_temp_home.h"
#include "state/PendingNotices.h"
#include "ui/library/FileManagerComponent.h"
#include "ui/look/Overlays.h"
#include "ui/look/Theme.h"
#include "ui/panels/NamComponent.h"
#include "ui/shell/EditorNotices.h"

namespace
{
juce::File settingsFolderIn(const juce::File& home)
{
    return home.getChildFile(".config/Ostrel/Korvane/Settings");
}

// A capture whose copy stopped half way: its JSON ends in the middle.
juce::File writeCutShortCapture(const juce::File& folder)
{
    const auto file = folder.getChildFile("Cut Short.nam");
    fixtures::linear(fixtures::LinearShape {}, 7).save(file.getFullPathName().toStdString());
    juce::MemoryBlock bytes;
    EXPECT_TRUE(file.loadFileAsData(bytes));
    EXPECT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize() / 2));
    return file;
}

// The host state of a project that names the file for slot A0.
void restoreProjectNaming(KorvaneAudioProcessor& processor, const juce::File& capture)
{
    juce::XmlElement state("Parameters");
    state.setAttribute("slot0_path", capture.getFullPathName());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(state, block);
    processor.setStateInformation(block.getData(), (int) block.getSize());
}

FileManagerComponent& slotA0Browser(KorvaneAudioProcessorEditor& editor)
{
    auto* page = dynamic_cast<NamComponent*>(editor.getMainView().getPage(0));
    EXPECT_NE(page, nullptr);
    return dynamic_cast<FileManagerComponent&>(page->getBrowser());
}

const juce::String cutShortReport = "Could not load Cut Short.nam: the file is damaged or cut short";

// Builds editors as Ardour does: one dropped at once, one kept a while
// unseen and dropped; then one on screen, which must say every expected text
// (the box's message and the slot page's status line); then, that one
// closed, another on screen that shows no box: only the channel's load
// failure, which stands until the channel is loaded, is said there again.
void expectToldOnceOnScreen(KorvaneAudioProcessor& processor, const juce::String& title,
                            const juce::StringArray& boxTexts, const juce::String& status)
{
    editortest::openEditor(processor).reset();
    {
        auto unseen = editortest::openEditor(processor);
        editortest::runUnseenFor(3 * 200);
    }
    editortest::pump();
    if (boxTexts.size() > 0)
    {
        EXPECT_FALSE(processor.getNotices().pending().empty()) << "taken by an unseen editor";
    }

    {
        auto shown = editortest::openEditor(processor);
        editortest::showOnScreen(*shown);
        auto& box = shown->getSettingsNotice();
        auto& browser = slotA0Browser(*shown);
        ASSERT_TRUE(editortest::pumpUntil([&] { return browser.statusLabel.getText() == status; }))
            << browser.statusLabel.getText();
        EXPECT_EQ(box.isVisible(), boxTexts.size() > 0);
        if (boxTexts.size() > 0)
        {
            EXPECT_EQ(box.titleLabel.getText(), title);
            for (const auto& text : boxTexts)
                EXPECT_TRUE(box.messageLabel.getText().contains(text)) << box.messageLabel.getText();
        }
        // Seen on screen: the board lets them go without a click.
        ASSERT_TRUE(editortest::pumpUntil([&] { return processor.getNotices().pending().empty(); }));
        EXPECT_TRUE(box.isVisible() == (boxTexts.size() > 0)) << "still shown until the user's OK";
    }
    editortest::pump();

    auto next = editortest::openEditor(processor);
    editortest::showOnScreen(*next);
    editortest::runUnseenFor(3 * 200);
    EXPECT_FALSE(next->getSettingsNotice().isVisible()) << next->getSettingsNotice().messageLabel.getText();
    EXPECT_EQ(slotA0Browser(*next).statusLabel.getText(), status);
}
} // namespace

TEST(EditorNotices, UnseenEditorsTakeNothingAndTheEditorOnScreenSaysItOnce)
{
    ScopedTempHome home;
    const auto settings = settingsFolderIn(home.folder());
    ASSERT_TRUE(settings.createDirectory().wasOk());
    ASSERT_TRUE(settings.getChildFile("Korvane.settings").replaceWithText("<PROPERTIES><VALUE name="));
    ASSERT_TRUE(settings.getChildFile("UserLibraryDatabase.xml").replaceWithText("<LibraryDB><Item relativePath="));
    testsupport::TempFolder captures;

    auto processor = editortest::makeProcessor();
    restoreProjectNaming(*processor, writeCutShortCapture(captures.folder));
    // The audio is right: the channel is empty.
    EXPECT_EQ(processor->getSlot(0).getContentType(0), NamDsp::contentNone);

    expectToldOnceOnScreen(*processor, "Settings",
                           { "The settings file could not be read", "\nKorvane.settings.unreadable\n",
                             "A library database file could not be read", "\nUserLibraryDatabase.xml.unreadable\n",
                             "\n" + settings.getFullPathName() + "\n" },
                           cutShortReport);
}

TEST(EditorNotices, ASettingsFileLeftUnreadIsSaidOnceOnScreen)
{
    ScopedTempHome home;
    const auto file = settingsFolderIn(home.folder()).getChildFile("Korvane.settings");
    ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(file.replaceWithText("<PROPERTIES><VALUE name=\"outputMode\" val=\"0\"/></PROPERTIES>"));

    testsupport::ReadFault failing(file, 0);
    ASSERT_TRUE(failing.valid());
    auto processor = editortest::makeProcessor();
    expectToldOnceOnScreen(*processor, "Settings", { "\nKorvane.settings\n", "left as it is" }, "");
    EXPECT_TRUE(file.existsAsFile()) << "left where it is";
}

// A notice posted while an editor is open (from any thread: a library save
// that failed on its writer thread) shows there at once, and waits on the
// board while no editor is on screen.
TEST(EditorNotices, ANoticePostedLaterShowsInTheOpenEditor)
{
    ScopedTempHome home;
    auto processor = editortest::makeProcessor();
    auto editor = editortest::openEditor(*processor);
    editortest::showOnScreen(*editor);
    auto& box = editor->getSettingsNotice();
    EXPECT_FALSE(box.isVisible());

    std::thread writer([] { juce::SharedResourcePointer<PendingNotices>()->post("test", "Library", "Not saved."); });
    writer.join();
    ASSERT_TRUE(editortest::pumpUntil([&] { return box.isVisible(); }));
    EXPECT_EQ(box.titleLabel.getText(), "Library");
    EXPECT_EQ(box.messageLabel.getText(), "Not saved.");
    ASSERT_TRUE(editortest::pumpUntil([&] { return processor->getNotices().pending().empty(); }));

    // Off screen the box shows it but the board keeps it, until the OK.
    editor->removeFromDesktop();
    processor->getNotices().post("later", "Settings", "Later.");
    ASSERT_TRUE(editortest::pumpUntil([&] { return box.messageLabel.getText().contains("Later."); }));
    EXPECT_EQ(box.titleLabel.getText(), "Library") << "one box: the first notice's title";
    EXPECT_EQ(box.messageLabel.getText(), "Not saved.\n\nLater.");
    editortest::runUnseenFor(3 * 200);
    ASSERT_EQ(processor->getNotices().pending().size(), 1u);
    box.firstButton.triggerClick();
    editortest::pump();
    EXPECT_FALSE(box.isVisible());
    EXPECT_TRUE(processor->getNotices().pending().empty()) << "the user dismissed it";
}

TEST(PendingNotices, KeepWhatWasPostedAgainSinceItWasShown)
{
    PendingNotices board;
    EXPECT_TRUE(board.pending().empty());
    board.post("settings", "Settings", "Left unread.");
    board.post("library a", "Library", "A set aside.");
    const auto shown = board.pending();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].key, "settings");
    EXPECT_EQ(shown[1].key, "library a");
    const auto revision = board.revision();

    // The settings were set aside meanwhile: the same key, a new text, in
    // its place.
    board.post("settings", "Settings", "Set aside.");
    EXPECT_GT(board.revision(), revision);
    board.markSeen({ shown[0].id, shown[1].id });
    const auto left = board.pending();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].text, "Set aside.");

    board.markSeen({ left[0].id });
    EXPECT_TRUE(board.pending().empty());

    const auto box = EditorNotices::boxFor({ { 1, "library a", "Library", "One." }, { 2, "s", "Settings", "Two." } });
    EXPECT_EQ(box.title, "Library");
    EXPECT_EQ(box.message, "One.\n\nTwo.");
}

// A file name or a folder too wide for the box's line breaks before a dot or
// a slash, never inside a word, and is shown whole.
TEST(OverlayText, ALongFileNameBreaksAtADotOrASlash)
{
    const ThemeUserScope theme;
    AlertOverlay alert;
    alert.setBounds(0, 0, 1500, 1040);
    alert.show("Library", "A library database file could not be read.", "OK");
    const auto font = alert.messageLabel.getFont();
    const float width = (float) alert.messageLabel.getWidth(); // a box of the usual width
    ASSERT_EQ(width, 330.0f);
    const struct
    {
        const char* text;
        juce::StringArray lines;
    } cases[] = {
        { "UserLibraryDatabase.xml.unreadable", { "UserLibraryDatabase.xml", ".unreadable" } },
        { "A library database file could not be read.", { "A library database file could not", "be read." } },
        { "/home/guitarist/.config/Ostrel/Korvane/Settings", { "/home/guitarist/.config/Ostrel", "/Korvane/Settings" } },
        { "kept as\nKorvane.settings.unreadable\nin the folder",
          { "kept as", "Korvane.settings.unreadable", "in the folder" } },
        { "kept as\nUserLibraryDatabase.xml.unreadable\nin the folder",
          { "kept as", "UserLibraryDatabase.xml", ".unreadable", "in the folder" } },
        { "Fits.", { "Fits." } },
        { "Ends with a break.\n", { "Ends with a break.", "" } },
        // No dot or slash: cut where it must, every character kept.
        { "Supercalifragilisticexpialidocious", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const auto broken = OverlayLayout::lineBroken(c.text, font, width);
        const auto lines = juce::StringArray::fromTokens(broken, "\n", "");
        if (! c.lines.isEmpty())
        {
            EXPECT_EQ(lines.joinIntoString("|"), c.lines.joinIntoString("|"));
        }
        // Only a space a line ends at goes.
        EXPECT_EQ(broken.removeCharacters("\n "), juce::String(c.text).removeCharacters("\n ")) << "nothing lost";
        for (const auto& line : lines)
            EXPECT_LE(font.getStringWidthFloat(line), width) << line;
        EXPECT_EQ(OverlayLayout::wrappedLines(c.text, font, width), lines.size() - (broken.endsWith("\n") ? 1 : 0));
    }
}
