// The model information view: the catalogue's folder information and a
// capture's own metadata, read off the message thread; links only to web
// addresses, opened through the desktop helper.

#include "juce/desktop_helper_support.h"
#include "juce/browser_test_support.h"

#include <cstdlib>

#include "ui/library/BrowserRules.h"
#include "ui/look/Theme.h"
#include "ui/panels/ModelInfoComponent.h"

using namespace browsertest;

namespace
{
void writeCaptureWithMetadata(const juce::File& file, const nlohmann::json& metadata,
                              const std::string& architecture = "Linear")
{
    auto doc = capturetest::filterCapture(48000.0, 5);
    doc.metadata = metadata;
    doc.architecture = architecture;
    file.getParentDirectory().createDirectory();
    doc.save(file.getFullPathName().toStdString());
}

void writeFolderInfo(const juce::File& file, const juce::String& links)
{
    slottest::writeText(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<TONE_INFO title=\"Crunch Pack\" creator=\"Ada\" date=\"\" gear=\"amp\">"
                              "<DESCRIPTION>Three amps, one cab.</DESCRIPTION><LINKS>"
                                  + links + "</LINKS></TONE_INFO>");
}

bool settle(ModelInfoComponent& view)
{
    return pumpUntil([&] { return ! view.isReadingMetadata(); }, 10000);
}

struct InfoView
{
    InfoView()
    {
        view.setSize(300, 400);
    }
    ModelInfoComponent view;
};
} // namespace

//==============================================================================
TEST(ModelInfoRules, ArchitectureMetadataBlockAndLayout)
{
    using namespace ModelInfoRules;
    const std::pair<const char*, const char*> architectures[] = {
        { "WaveNet", "A1" }, { "wavenet", "A1" }, { "SlimmableContainer", "A2" },
        { "slimmablecontainer", "A2" }, { "LSTM", "Other" }, { "", "Other" },
    };
    for (const auto& [given, shown] : architectures)
        EXPECT_EQ(architectureLabel(given), shown) << given;

    CaptureFields f { "Plexi", "Ada", "Marshall", "1959", "amp", "crunch", "12.5", "", "WaveNet" };
    EXPECT_EQ(metadataBlock(f), "\n\n--------------------------\nMODEL METADATA:\n\n"
                                "Name: Plexi\nCreator: Ada\nGear Make: Marshall\nGear Model: 1959\n"
                                "Gear Type: amp\nTone Type: crunch\n"
                                "Input Level:  12.5 dBu\nOutput Level: N/A\nArchitecture: A1\n");
    EXPECT_EQ(creatorLine("Ada"), "by Ada");
    EXPECT_EQ(creatorLine(""), "");

    // 300 x 400: 10 in on every side; title 36, creator 28, gap 10.
    auto l = layout({ 0, 0, 300, 400 }, 36.0f, 28.0f, 6);
    EXPECT_EQ(l.title, juce::Rectangle<int>(10, 10, 280, 36));
    EXPECT_EQ(l.creator, juce::Rectangle<int>(10, 46, 280, 28));
    ASSERT_EQ(l.links.size(), 6u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(l.links[(size_t) i], juce::Rectangle<int>(10, 290 + 20 * i, 280, 20)) << i;
    EXPECT_EQ(l.links[5].getHeight(), 0);
    EXPECT_EQ(l.description, juce::Rectangle<int>(10, 84, 280, 206));

    l = layout({ 0, 0, 300, 400 }, 36.0f, 28.0f, 2);
    EXPECT_EQ(l.links[0], juce::Rectangle<int>(10, 340, 280, 20));
    EXPECT_EQ(l.links[1], juce::Rectangle<int>(10, 360, 280, 20));
    EXPECT_EQ(l.description.getBottom(), 340);

    // Too small: everything clamps at 0.
    l = layout({ 0, 0, 15, 50 }, 36.0f, 28.0f, 1);
    EXPECT_EQ(l.title.getHeight(), 30);
    EXPECT_EQ(l.creator.getHeight(), 0);
    EXPECT_EQ(l.title.getWidth(), 0);
    EXPECT_EQ(l.links[0].getHeight(), 0);
    EXPECT_EQ(l.description.getHeight(), 0);
}

TEST(ModelInfoView, ImpulseResponseShowsTheFolderInformationWithWebLinksOnly)
{
    slottest::TempFolder t;
    const auto ir = t["Cabs/Room.wav"];
    writeImpulse(ir);
    writeFolderInfo(t["Cabs/metadata/folder info.xml"],
                    "<LINK>https://example.com/pack</LINK><LINK> </LINK><LINK>javascript:alert(1)</LINK>"
                    "<LINK>file:///etc/passwd</LINK><LINK>http://example.org/a</LINK>");

    InfoView v;
    v.view.loadInfo(ir);
    EXPECT_FALSE(v.view.isReadingMetadata()); // nothing to read in an impulse response
    EXPECT_EQ(v.view.title.getText(), "Crunch Pack");
    EXPECT_EQ(v.view.creator.getText(), "by Ada");
    EXPECT_EQ(v.view.description.getText(), "Three amps, one cab.");
    EXPECT_EQ(v.view.getLinks(), juce::StringArray({ "https://example.com/pack", "http://example.org/a" }));
    ASSERT_EQ(v.view.links.size(), 2);
    EXPECT_TRUE(v.view.links[0]->isVisible());
    EXPECT_EQ(v.view.links[0]->findColour(juce::HyperlinkButton::textColourId), juce::Colours::orange);
    EXPECT_EQ(v.view.links[1]->getBounds(), juce::Rectangle<int>(10, 360, 280, 20));

    // A "metadata" folder without folder information hides the file's own folder's.
    writeFolderInfo(t["Other/folder info.xml"], "");
    writeImpulse(t["Other/Hall.wav"]);
    t["Other/metadata"].createDirectory();
    v.view.loadInfo(t["Other/Hall.wav"]);
    EXPECT_EQ(v.view.title.getText(), "Hall");
    EXPECT_EQ(v.view.creator.getText(), "");
    EXPECT_TRUE(v.view.links.isEmpty());

    // Without a "metadata" folder the file's own folder is read.
    t["Other/metadata"].deleteRecursively();
    v.view.loadInfo(t["Other/Hall.wav"]);
    EXPECT_EQ(v.view.title.getText(), "Crunch Pack");

    // Entities are refused: the file name stands.
    slottest::writeText(t["Other/folder info.xml"],
                        "<!DOCTYPE x [<!ENTITY e \"boom\">]><TONE_INFO title=\"&e;\"/>");
    v.view.loadInfo(t["Other/Hall.wav"]);
    EXPECT_EQ(v.view.title.getText(), "Hall");

    v.view.loadInfo(t["Nowhere.wav"]);
    EXPECT_EQ(v.view.title.getText(), "No File Selected");
    EXPECT_EQ(v.view.description.getText(), "No active file selected.");
    EXPECT_TRUE(v.view.links.isEmpty());
}

TEST(ModelInfoView, CaptureMetadataIsReadOffTheMessageThread)
{
    slottest::TempFolder t;
    const auto capture = t["Amps/Plexi.nam"];
    writeCaptureWithMetadata(capture,
                             { { "name", "Plexi Lead" }, { "modeled_by", "Ada" }, { "gear_make", "Marshall" },
                               { "gear_type", "amp" }, { "output_level_dbu", 6 } },
                             "wavenet");
    writeFolderInfo(t["Amps/metadata/folder info.xml"], "");

    InfoView v;
    v.view.loadInfo(capture);
    EXPECT_TRUE(v.view.isReadingMetadata());
    EXPECT_EQ(v.view.title.getText(), "Crunch Pack"); // the folder information at once
    ASSERT_TRUE(settle(v.view));
    EXPECT_EQ(v.view.title.getText(), "Plexi Lead"); // the capture's own name wins
    EXPECT_EQ(v.view.creator.getText(), "by Ada");
    EXPECT_EQ(v.view.description.getText(),
              "Three amps, one cab.\n\n--------------------------\nMODEL METADATA:\n\n"
              "Name: Plexi Lead\nCreator: Ada\nGear Make: Marshall\nGear Model: N/A\nGear Type: amp\n"
              "Tone Type: N/A\nInput Level:  N/A\nOutput Level: 6 dBu\nArchitecture: A1\n");

    // No metadata, or no JSON at all: no block, the file's name.
    const auto plain = t["Plain/Bare.nam"];
    writeCaptureWithMetadata(plain, nullptr);
    v.view.loadInfo(plain);
    ASSERT_TRUE(settle(v.view));
    EXPECT_EQ(v.view.title.getText(), "Bare");
    EXPECT_EQ(v.view.description.getText(), "");
    slottest::writeText(t["Plain/Broken.nam"], "{\"metadata\": {\"name\": \"x\"");
    v.view.loadInfo(t["Plain/Broken.nam"]);
    ASSERT_TRUE(settle(v.view));
    EXPECT_EQ(v.view.title.getText(), "Broken");

    // A newer file wins over a read still on its way.
    v.view.loadInfo(capture);
    v.view.loadInfo(plain);
    ASSERT_TRUE(settle(v.view));
    pumpPending();
    EXPECT_EQ(v.view.title.getText(), "Bare");

    // A view that is gone before its read ends hears nothing of it, and its
    // result reaches no other view, not even one made in its place. Reads
    // run and post in order, so the gone view's result is in before the
    // next view's.
    {
        InfoView gone;
        gone.view.loadInfo(capture);
    }
    InfoView next;
    next.view.loadInfo(plain);
    ASSERT_TRUE(settle(next.view));
    pumpPending();
    EXPECT_EQ(next.view.title.getText(), "Bare");
    EXPECT_EQ(next.view.description.getText(), "");
    EXPECT_EQ(v.view.title.getText(), "Bare");
    EXPECT_EQ(v.view.description.getText(), "");
}

TEST(ModelInfoView, LinksOpenThroughTheDesktopHelperAsOneArgument)
{
    testsupport::RecordingDesktopHelper helper;
    helper.putOnPath();
    // Adopts the program launched, so the second check counts only its own.
    testsupport::AdoptedPrograms launched;

    slottest::TempFolder t;
    writeImpulse(t["Cab.wav"]);
    writeFolderInfo(t["metadata/folder info.xml"], "<LINK>https://example.com/a?b=1&amp;c=$(id)</LINK>");
    InfoView v;
    v.view.loadInfo(t["Cab.wav"]);
    ASSERT_EQ(v.view.links.size(), 1);
    v.view.links[0]->triggerClick();
    helper.waitForCall();
    EXPECT_EQ(launched.waitForAll(), 1);
    helper.takeOffPath();

    const auto arguments = helper.lines();
    ASSERT_EQ(arguments.size(), 2);
    EXPECT_EQ(arguments[0], "1");
    EXPECT_EQ(arguments[1], "https://example.com/a?b=1&c=$(id)");

    // A link that is no web address is refused even when asked directly.
    ModelInfoComponent::LinkButton bad("javascript:alert(1)");
    helper.record.deleteFile();
    helper.putOnPath();
    bad.triggerClick();
    pumpPending();
    EXPECT_EQ(launched.waitForAll(), 0);
    helper.takeOffPath();
    EXPECT_FALSE(helper.record.exists());
}

//==============================================================================
TEST_F(BrowserTest, InformationButtonShowsTheViewOverThePicture)
{
    auto& panel = makePanel();
    applyFile(panel, user.getChildFile("My Pack/Lead.nam"));
    EXPECT_FALSE(panel.modelInfo.isVisible());
    EXPECT_TRUE(panel.infoButton.isEnabled());

    panel.infoButton.triggerClick();
    pumpPending();
    EXPECT_TRUE(panel.infoVisible);
    EXPECT_TRUE(panel.modelInfo.isVisible());
    EXPECT_EQ(panel.modelInfo.getBounds(), BrowserRules::infoArea(panel.labelArea));
    ASSERT_TRUE(settle(panel.modelInfo));
    EXPECT_EQ(panel.modelInfo.title.getText(), "My Pack");
    EXPECT_EQ(panel.modelInfo.creator.getText(), "by me");
    EXPECT_TRUE(panel.modelInfo.description.getText().startsWith("Two amps\n\n------"));
    EXPECT_TRUE(panel.modelInfo.description.getText().contains("Gear Type: amp\n"));

    // A new file is read while the view shows; a missing one shows nothing.
    applyFile(panel, user.getChildFile("Loose.nam"));
    ASSERT_TRUE(settle(panel.modelInfo));
    EXPECT_EQ(panel.modelInfo.title.getText(), "Loose");
    applyFile(panel, user.getChildFile("Gone.nam"));
    EXPECT_EQ(panel.modelInfo.title.getText(), "No File Selected");

    panel.infoButton.triggerClick();
    pumpPending();
    EXPECT_FALSE(panel.infoVisible);
    EXPECT_FALSE(panel.modelInfo.isVisible());
}
