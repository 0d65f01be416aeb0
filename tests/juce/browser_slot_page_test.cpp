// The library browser in its slot page and in the editor: a double-click in
// the tree loads the capture into the slot channel, brings a bypassed channel
// back, the processor plays it, and the page takes its knobs' captions and
// visibility from the file's control configuration. A file the channel
// cannot load is reported, and the page names what the channel holds.

#include <map>

#include "juce/browser_test_support.h"
#include "juce/editor_test_support.h"

#include "ui/panels/NamComponent.h"
#include "ui/panels/SlotBrowser.h"
#include "ui/panels/SlotControlConfig.h"
#include "ui/shell/PluginEditor.h"
#include "ui/shell/RootComponent.h"

using namespace browsertest;

namespace
{
DBTreeItem* findFileRow(FileManagerComponent& browser, const juce::String& section, const juce::String& pack,
                        const juce::String& relativePath)
{
    auto* packRow = open(child(open(browsertest::section(browser, section)), pack));
    return dynamic_cast<DBTreeItem*>(child(packRow, relativePath));
}

void expectKnobs(NamComponent& page, const juce::StringArray& visibleCaptions, bool inputVisible,
                 const juce::String& outputCaption)
{
    juce::StringArray shown;
    for (size_t band = 0; band < page.toneKnobs.size(); ++band)
        if (page.toneKnobs[band].isVisible())
            shown.add(page.toneLabels[band].getText());
    EXPECT_EQ(shown, visibleCaptions);
    EXPECT_EQ(page.inputKnob.isVisible(), inputVisible);
    EXPECT_EQ(page.inputLabel.isVisible(), inputVisible);
    EXPECT_EQ(page.outputLabel.getText(), outputCaption);
    EXPECT_EQ(page.toneBypassButton.isVisible(), ! visibleCaptions.isEmpty());
}

// Broken.nam in the user library's "My Pack": a capture whose weights do not
// match its layers.
juce::File writeBrokenCapture(const juce::File& userLibrary)
{
    auto damaged = capturetest::filterCapture(48000.0, 3);
    damaged.weights.push_back(0.5f);
    const auto broken = userLibrary.getChildFile("My Pack/Broken.nam");
    damaged.save(broken.getFullPathName().toStdString());
    return broken;
}

const juce::String brokenCaptureReport = "Could not load Broken.nam: the model's weights do not match its layers";

// Restores a host state that names these files for these slot channels.
void restoreSlotFiles(KorvaneAudioProcessor& processor, const std::map<int, juce::File>& files)
{
    juce::XmlElement state("Parameters");
    for (const auto& [slotChannel, file] : files)
        state.setAttribute("slot" + juce::String(slotChannel) + "_path", file.getFullPathName());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(state, block);
    processor.setStateInformation(block.getData(), (int) block.getSize());
}

// Shows the page on screen as the main view of an editor on screen does;
// its browser.
FileManagerComponent* showPage(NamComponent& page)
{
    page.setBounds(0, 0, 1144, 680);
    page.addToDesktop(0);
    page.setVisible(true);
    page.setShowing(true);
    pumpPending();
    return dynamic_cast<FileManagerComponent*>(&page.getBrowser());
}
} // namespace

TEST_F(BrowserTest, DoubleClickInTheSlotPageLoadsBringsTheChannelBackAndRenamesTheKnobs)
{
    NamComponent page(0, 0, 0, 1, processor().getValueTreeState(), processor(), {});
    auto* browser = showPage(page);
    ASSERT_NE(browser, nullptr);
    expectKnobs(page, { "Bass", "Mid", "Treble" }, true, "Output");

    rig->set("nam0_bypass_ch0", 1.0f);
    auto* lead = findFileRow(*browser, "USER_ROOT", "PACK_My Pack", "My Pack/Lead.nam");
    ASSERT_NE(lead, nullptr);
    lead->itemDoubleClicked(clickEvent(browser->tree));
    EXPECT_LT(processor().getValueTreeState().getRawParameterValue("nam0_bypass_ch0")->load(), 0.5f);
    pumpPending();
    playBlocks();
    const auto path = user.getChildFile("My Pack/Lead.nam");
    ASSERT_EQ(processor().getPathForSlot(0), path.getFullPathName());
    EXPECT_EQ(processor().getSlot(0).getContentType(0), NamDsp::contentCapture);

    // What the main view does when the path changes.
    page.setLastFile(path);
    pumpPending();
    expectKnobs(page, { "Gain", "Presence" }, false, "Volume");
    EXPECT_EQ(browser->currentFile, path);
    EXPECT_TRUE(pumpUntil([browser] { return browser->isFolderImageShown(); }));

    // A configuration that names only bands keeps the input knob hidden, but
    // its captions are its own: Lead's "Presence" and "Volume" do not stay. A
    // file without any configuration brings the defaults back.
    slottest::writeText(user.getChildFile("Rigs/metadata/Solo.xml"),
                        "<EQConfig><ControlsConfig><Band0Slider><Visible>true</Visible><LabelName>Drive"
                        "</LabelName></Band0Slider></ControlsConfig></EQConfig>");
    auto* rigs = open(child(section(*browser, "USER_ROOT"), "Rigs"));
    auto* solo = dynamic_cast<DBTreeItem*>(child(rigs, "Rigs/Solo.nam"));
    ASSERT_NE(solo, nullptr);
    solo->itemDoubleClicked(clickEvent(browser->tree));
    pumpPending();
    playBlocks();
    page.setLastFile(user.getChildFile("Rigs/Solo.nam"));
    pumpPending();
    expectKnobs(page, { "Drive", "Treble" }, false, "Output");

    auto* loose = dynamic_cast<DBTreeItem*>(child(section(*browser, "USER_ROOT"), "Loose.nam"));
    ASSERT_NE(loose, nullptr);
    loose->itemDoubleClicked(clickEvent(browser->tree));
    pumpPending();
    playBlocks();
    page.setLastFile(user.getChildFile("Loose.nam"));
    pumpPending();
    expectKnobs(page, { "Bass", "Mid", "Treble" }, true, "Output");
}

TEST_F(BrowserTest, TheEditorShowsTheLoadedCaptureAndItsKnobs)
{
    processor().getSettings().setValue("scaleFactor", 1.0);
    auto editor = std::make_unique<KorvaneAudioProcessorEditor>(processor(), processor().getValueTreeState());
    auto* page = dynamic_cast<NamComponent*>(editor->getMainView().getPage(0));
    ASSERT_NE(page, nullptr);
    auto* browser = dynamic_cast<FileManagerComponent*>(&page->getBrowser());
    ASSERT_NE(browser, nullptr);
    ASSERT_TRUE(browser->browserVisible);
    pumpPending();
    // Only the page in view has built its tree; the others build theirs when shown.
    EXPECT_NE(browser->rootItem, nullptr);
    auto* other = dynamic_cast<FileManagerComponent*>(
        &dynamic_cast<NamComponent*>(editor->getMainView().getPage(3))->getBrowser());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->rootItem, nullptr);
    EXPECT_TRUE(other->isTreeStale());

    auto* lead = findFileRow(*browser, "USER_ROOT", "PACK_My Pack", "My Pack/Lead.nam");
    ASSERT_NE(lead, nullptr);
    lead->itemDoubleClicked(clickEvent(browser->tree));
    pumpPending();
    playBlocks();

    // The main view's timer sees the new path and hands it to the page.
    const auto path = user.getChildFile("My Pack/Lead.nam");
    ASSERT_TRUE(pumpUntil([&] { return page->getCurrentFile() == path; }, 20000));
    EXPECT_EQ(browser->fileMenuButton.getButtonText(), "Lead.nam");
    EXPECT_EQ(browser->folderFiles, juce::StringArray({ "Lead.nam", "Rhythm.nam", "Room.wav" }));
    expectKnobs(*page, { "Gain", "Presence" }, false, "Volume");
    pumpPending();
    auto* selected = browser->tree.getSelectedItem(0);
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->getUniqueName(), "My Pack/Lead.nam");

    // The tile's clear button empties the channel through the browser.
    page->clearFile();
    playBlocks();
    ASSERT_TRUE(pumpUntil([&] { return processor().getPathForSlot(0).isEmpty(); }, 20000));
    EXPECT_EQ(processor().getSlot(0).getContentType(0), NamDsp::contentNone);
    editor.reset();
    pumpPending();
}

// A file the channel cannot load is said in the browser's status line, with
// its name and the reason, whether it came from the tree or, with the browser
// hidden, from the open dialog or a drop; the channel keeps what it had. A
// refusal while the page is hidden (a host's project) is said when it shows.
TEST_F(BrowserTest, AFileThatDoesNotLoadIsSaidInTheStatusLine)
{
    const auto broken = writeBrokenCapture(user);
    const auto cracked = user.getChildFile("My Pack/Cracked.wav");
    slottest::writeText(cracked, "RIFF but not really");
    rescan();
    const juce::String capturePhrase = brokenCaptureReport;
    const juce::String impulsePhrase = "Could not load Cracked.wav: it is not a WAV file";

    NamComponent page(0, 0, 0, 1, processor().getValueTreeState(), processor(), {});
    auto* browser = showPage(page);
    ASSERT_NE(browser, nullptr);

    auto* row = findFileRow(*browser, "USER_ROOT", "PACK_My Pack", "My Pack/Broken.nam");
    ASSERT_NE(row, nullptr);
    row->itemDoubleClicked(clickEvent(browser->tree));
    pumpPending();
    playBlocks();
    ASSERT_TRUE(pumpUntil([browser] { return browser->statusLabel.getText().isNotEmpty(); }));
    EXPECT_EQ(browser->statusLabel.getText(), capturePhrase);
    EXPECT_TRUE(browser->statusLabel.isVisible());
    EXPECT_EQ(processor().getSlot(0).getContentType(0), NamDsp::contentNone);
    EXPECT_EQ(processor().getPathForSlot(0), "");
    EXPECT_EQ(browser->fileMenuButton.getButtonText(), "(empty)");

    // The browser hidden: the line stands over the foot of the picture area.
    processor().getLibraryBrowserVisibleValue() = false;
    pumpPending();
    ASSERT_FALSE(browser->browserVisible);
    browser->loadPath(cracked);
    playBlocks();
    ASSERT_TRUE(pumpUntil([browser, &impulsePhrase] { return browser->statusLabel.getText() == impulsePhrase; }));
    EXPECT_TRUE(browser->statusLabel.isVisible());
    EXPECT_TRUE(browser->labelArea.contains(browser->statusLabel.getBounds()));
    EXPECT_GE(browser->statusLabel.getWidth(),
              juce::roundToInt(browser->statusLabel.getFont().getStringWidthFloat(impulsePhrase)));
    EXPECT_EQ(processor().getSlot(0).getContentType(0), NamDsp::contentNone);

    // A state naming the broken capture, restored while the page is hidden.
    page.setShowing(false);
    restoreSlotFiles(processor(), { { 0, broken } });
    pumpPending();
    EXPECT_EQ(browser->statusLabel.getText(), impulsePhrase);
    page.setShowing(true);
    EXPECT_EQ(browser->statusLabel.getText(), capturePhrase);
    EXPECT_FALSE(processor().takeLoadFailure(0).has_value());
}

TEST(SlotFiles, ThePageNamesWhatTheChannelHolds)
{
    slottest::TempFolder folder;
    const auto amp = folder["amp.nam"].getFullPathName();
    const auto gone = folder["gone.nam"].getFullPathName();
    slottest::writeText(folder["amp.nam"], "x");
    const struct
    {
        const char* name;
        juce::String recorded;
        bool held;
        juce::String shown;
    } cases[] = {
        { "nothing", "", false, "" },
        { "a file that plays", amp, true, amp },
        { "a file the channel could not load", amp, false, "" },
        // Named still, so that it can be found again.
        { "a file that has gone", gone, false, gone },
        { "no path", "relative/amp.nam", false, "relative/amp.nam" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(slotPathToShow(c.recorded, c.held), c.shown) << c.name;
}

// A project or preset that names a file the channel cannot load leaves the
// channel empty: its page and tile show it empty and the status line says
// why, while a file that has gone is named with its recovery buttons. The
// state keeps naming both.
TEST_F(BrowserTest, AProjectNamingADamagedFileShowsTheChannelEmpty)
{
    const auto broken = writeBrokenCapture(user);
    const auto gone = user.getChildFile("My Pack/Gone.nam");
    const auto lead = user.getChildFile("My Pack/Lead.nam");

    processor().getSettings().setValue("scaleFactor", 1.0);
    auto editor = std::make_unique<KorvaneAudioProcessorEditor>(processor(), processor().getValueTreeState());
    editortest::showOnScreen(*editor);
    auto& mainView = editor->getMainView();
    auto* page = dynamic_cast<NamComponent*>(mainView.getPage(0));
    auto* other = dynamic_cast<NamComponent*>(mainView.getPage(2));
    ASSERT_TRUE(page != nullptr && other != nullptr);
    auto& browser = dynamic_cast<FileManagerComponent&>(page->getBrowser());
    auto& otherBrowser = dynamic_cast<FileManagerComponent&>(other->getBrowser());

    // Something plays first, so the page has something to lose.
    processor().setModelForSlot(0, lead.getFullPathName());
    playBlocks();
    ASSERT_TRUE(pumpUntil([&] { return page->getCurrentFile() == lead; }));

    restoreSlotFiles(processor(), { { 0, broken }, { 2, gone } });
    ASSERT_TRUE(pumpUntil([&] { return page->getCurrentFile() == juce::File() && other->getCurrentFile() == gone; }));

    EXPECT_EQ(processor().getSlot(0).getContentType(0), NamDsp::contentNone);
    EXPECT_EQ(processor().getPathForSlot(0), broken.getFullPathName());
    EXPECT_EQ(browser.fileMenuButton.getButtonText(), "(empty)");
    EXPECT_FALSE(browser.missingFile);
    EXPECT_FALSE(browser.searchMissingButton.isVisible());
    EXPECT_FALSE(mainView.getTile(0)->clearButton.isVisible());
    ASSERT_TRUE(pumpUntil([&] { return browser.statusLabel.getText().isNotEmpty(); }));
    EXPECT_EQ(browser.statusLabel.getText(), brokenCaptureReport);

    EXPECT_EQ(processor().getPathForSlot(2), gone.getFullPathName());
    EXPECT_TRUE(otherBrowser.missingFile);
    EXPECT_EQ(otherBrowser.fileMenuButton.getButtonText(), "ALERT: Missing file");
    mainView.showEditorForModule(2);
    ASSERT_TRUE(pumpUntil([&] { return otherBrowser.searchMissingButton.isVisible(); }));
    EXPECT_TRUE(otherBrowser.locateMissingButton.isVisible());
    EXPECT_TRUE(otherBrowser.searchAllButton.isVisible());

    editor.reset();
    pumpPending();
}

// The failure belongs to the instance: it stays in the status line of the
// channel's page beyond a report's 4 s, in the next editor too, with other
// reports showing over it for their while, until a file loads into the
// channel.
TEST_F(BrowserTest, AProjectsLoadFailureStaysUntilTheChannelIsLoaded)
{
    const auto broken = writeBrokenCapture(user);
    const auto lead = user.getChildFile("My Pack/Lead.nam");
    processor().getSettings().setValue("scaleFactor", 1.0);
    restoreSlotFiles(processor(), { { 0, broken } });
    pumpPending();

    auto openPage = [this](std::unique_ptr<KorvaneAudioProcessorEditor>& editor) -> FileManagerComponent& {
        editor = std::make_unique<KorvaneAudioProcessorEditor>(processor(), processor().getValueTreeState());
        editortest::showOnScreen(*editor);
        editor->getMainView().showEditorForModule(0);
        auto* page = dynamic_cast<NamComponent*>(editor->getMainView().getPage(0));
        return dynamic_cast<FileManagerComponent&>(page->getBrowser());
    };
    std::unique_ptr<KorvaneAudioProcessorEditor> editor;
    auto* browser = &openPage(editor);
    ASSERT_TRUE(pumpUntil([&] { return browser->statusLabel.getText() == brokenCaptureReport; }));
    testsupport::pumpFor(4500);
    EXPECT_EQ(browser->statusLabel.getText(), brokenCaptureReport) << "past a report's 4 s";

    editor.reset();
    pumpPending();
    browser = &openPage(editor);
    ASSERT_TRUE(pumpUntil([&] { return browser->statusLabel.getText() == brokenCaptureReport; }))
        << "the next editor says it too";

    // Another report shows over it for its while, then the failure again.
    browser->showLoadFailure("Other.wav", "it is not a WAV file");
    EXPECT_EQ(browser->statusLabel.getText(), "Could not load Other.wav: it is not a WAV file");
    ASSERT_TRUE(pumpUntil([&] { return browser->statusLabel.getText() == brokenCaptureReport; }));

    // A file loaded into the channel ends it.
    processor().setModelForSlot(0, lead.getFullPathName());
    playBlocks();
    ASSERT_TRUE(pumpUntil([&] { return browser->statusLabel.getText().isEmpty(); }));
    EXPECT_FALSE(processor().getStandingLoadFailure(0).has_value());

    editor.reset();
    pumpPending();
}

TEST(SlotControlConfig, KnobsFollowTheEngineCopy)
{
    EXPECT_FALSE(SlotPanel::isConfigFromFile(""));
    EXPECT_FALSE(SlotPanel::isConfigFromFile("DEFAULT_NAM"));
    EXPECT_FALSE(SlotPanel::isConfigFromFile("DEFAULT_IR"));
    EXPECT_TRUE(SlotPanel::isConfigFromFile("/lib/metadata/Lead.xml"));

    ControlConfig config;
    config.bandConfig[1].visible = false;
    config.bandConfig[4].enabled = true;
    config.bandConfig[4].labelName = "Air";
    config.inputControl.visible = false;
    config.inputControl.labelName = "Drive";
    config.outputControl.labelName = "";
    const auto labels = SlotPanel::controlLabelsFor(config);
    const std::array<bool, 6> visible { true, false, true, false, true, false };
    EXPECT_EQ(labels.bandVisible, visible);
    EXPECT_EQ(labels.bandCaption[0], "Bass"); // no caption in the file: the default
    EXPECT_EQ(labels.bandCaption[4], "Air");
    EXPECT_FALSE(labels.inputVisible);
    EXPECT_EQ(labels.inputCaption, "Drive");
    EXPECT_EQ(labels.outputCaption, "Output");
}
