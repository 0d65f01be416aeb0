// The library browser in its slot page and in the editor: a double-click in
// the tree loads the capture into the slot channel, brings a bypassed channel
// back, the processor plays it, and the page takes its knobs' captions and
// visibility from the file's control configuration.

#include "juce/browser_test_support.h"

#include "ui/panels/NamComponent.h"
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

// Shows the page as the main view does; its browser.
FileManagerComponent* showPage(NamComponent& page)
{
    page.setBounds(0, 0, 1144, 680);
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
    auto damaged = capturetest::filterCapture(48000.0, 3);
    damaged.weights.push_back(0.5f);
    const auto broken = user.getChildFile("My Pack/Broken.nam");
    damaged.save(broken.getFullPathName().toStdString());
    const auto cracked = user.getChildFile("My Pack/Cracked.wav");
    slottest::writeText(cracked, "RIFF but not really");
    rescan();
    const juce::String capturePhrase = "Could not load Broken.nam: the model's weights do not match its layers";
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
    juce::XmlElement state("Parameters");
    state.setAttribute("slot0_path", broken.getFullPathName());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(state, block);
    processor().setStateInformation(block.getData(), (int) block.getSize());
    pumpPending();
    EXPECT_EQ(browser->statusLabel.getText(), impulsePhrase);
    page.setShowing(true);
    EXPECT_EQ(browser->statusLabel.getText(), capturePhrase);
    EXPECT_FALSE(processor().takeLoadFailure(0).has_value());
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
