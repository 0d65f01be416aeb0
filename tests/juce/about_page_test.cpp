// The about page: its texts, layout, Close and links.
#include <gtest/gtest.h>

#include "juce/editor_test_support.h"
#include "ui/shell/AboutComponent.h"
#include "ui/shell/DesktopHelper.h"

TEST(AboutPage, VersionIsTheModulesVersion)
{
    AboutComponent about;
    const auto lines = juce::StringArray::fromLines(about.getVersionLabel().getText());
    ASSERT_EQ(lines.size(), 2);
    // The first line must match the version the build defines; the second literal pins the exact
    // text as well, so it needs changing with each version.
    EXPECT_EQ(lines[0], "Version: " JucePlugin_VersionString);
    EXPECT_EQ(lines[0], "Version: 0.0.62");
    EXPECT_TRUE(lines[1].startsWith("Build: "));
    // The build line ends in the compiler's date split on spaces: a three-letter month, a day of
    // digits and a four-character year.
    const auto date = juce::StringArray::fromTokens(lines[1].fromFirstOccurrenceOf("Build: ", false, false), " ", {});
    ASSERT_EQ(date.size(), 3) << lines[1];
    EXPECT_EQ(date[0].length(), 3);
    EXPECT_TRUE(date[1].containsOnly("0123456789"));
    EXPECT_EQ(date[2].length(), 4);

    EXPECT_EQ(AboutPage::buildDateText("Jun 23 2026"), "Jun 23 2026");
    // buildDateText collapses the double space the compiler puts before a one-digit day, so the
    // split above still yields three parts.
    EXPECT_EQ(AboutPage::buildDateText("Jul  3 2026"), "Jul 3 2026");
}

TEST(AboutPage, LayoutOnTheEditorsPage)
{
    AboutComponent about;
    // At this size the children are expected in creation order: a 48-high row, five 30-high rows
    // 38 apart, a 100-high block, and an 80-wide button centred at x 710 (1500 / 2 - 80 / 2).
    about.setBounds(0, 0, 1500, 962);
    std::vector<juce::Rectangle<int>> bounds;
    for (auto* child : about.getChildren())
        bounds.push_back(child->getBounds());
    const std::vector<juce::Rectangle<int>> expected {
        { 40, 60, 1420, 48 },  { 40, 138, 1420, 30 }, { 40, 176, 1420, 30 },  { 40, 214, 1420, 30 },
        { 40, 252, 1420, 30 }, { 40, 290, 1420, 30 }, { 40, 852, 1420, 100 }, { 710, 922, 80, 40 },
    };
    EXPECT_EQ(bounds, expected);
}

TEST(AboutPage, CloseAndLinks)
{
    AboutComponent about;
    about.getCloseButton().triggerClick();
    editortest::pump(); // nothing set: nothing happens

    int closes = 0;
    about.onClose = [&] { ++closes; };
    about.getCloseButton().triggerClick();
    editortest::pump();
    EXPECT_EQ(closes, 1);

    std::vector<juce::URL> opened;
    about.openLink = [&](const juce::URL& url) { opened.push_back(url); };
    // Each link hands its address to openLink instead of opening it, so the three are recorded in
    // click order.
    for (auto* link : { &about.getMakerLink(), &about.getModelFormatLink(), &about.getCatalogueLink() })
        link->triggerClick();
    editortest::pump();
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0].toString(false), AboutPage::makerAddress);
    EXPECT_EQ(opened[1].toString(false), AboutPage::modelFormatAddress);
    EXPECT_EQ(opened[2].toString(false), AboutPage::catalogueAddress);
    for (const auto& url : opened)
        EXPECT_TRUE(DesktopHelper::isWebLink(url)) << url.toString(false);
    EXPECT_EQ(about.getMakerLink().getButtonText(), "Ostrel");
    EXPECT_EQ(about.getModelFormatLink().getButtonText(), "NAM");
    EXPECT_EQ(about.getCatalogueLink().getButtonText(), "Tone 3000");
}

TEST(DesktopHelper, OnlyWebLinksOpen)
{
    const struct
    {
        const char* address;
        bool web;
    } cases[] = {
        { "https://www.tone3000.com", true }, { "http://example.org/a?b=c", true }, { "HTTPS://EXAMPLE.ORG", true },
        { "file:///etc/passwd", false },      { "javascript:alert(1)", false },     { "ftp://example.org", false },
        { "https://", false },                { "", false },                        { "$(reboot)", false },
    };
    // Only http and https addresses with a host, in either case, count as web links; other
    // schemes, an empty host, an empty string and text that is no address are refused.
    for (const auto& c : cases)
        EXPECT_EQ(DesktopHelper::isWebLink(juce::URL(c.address)), c.web) << c.address;
    // openWebLink refuses what isWebLink refuses and reports it by returning false.
    EXPECT_FALSE(DesktopHelper::openWebLink(juce::URL("file:///etc/passwd")));
}
