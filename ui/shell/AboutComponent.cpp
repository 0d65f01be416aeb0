/*
 * Builds the about page: captions and three links in one column, a version label at the lower
 * right and a Close button at the bottom centre. Link clicks go through the page's openLink and
 * the button calls onClose, so an owner or a test can replace either. The version text is put
 * together once in the constructor from the plug-in's version string and the compiler's build
 * date.
 */
#include "ui/shell/AboutComponent.h"

#include "ui/look/Theme.h"
#include "ui/shell/DesktopHelper.h"

namespace AboutPage
{
const char* const makerAddress = "https://www.ostrel.com";
const char* const modelFormatAddress = "https://www.neuralampmodeler.com";
const char* const catalogueAddress = "https://www.tone3000.com";

juce::String buildDateText(const char* compilerDate)
{
    // The compiler pads a one-digit day with a second space.
    juce::StringArray parts;
    parts.addTokens(juce::String(compilerDate), " ", {});
    // Dropping the empty tokens that a double space leaves, then joining with single spaces, gives
    // one space before a one-digit day. A two-digit day comes back unchanged.
    parts.removeEmptyStrings();
    return parts.joinIntoString(" ");
}

juce::String versionText()
{
    // __DATE__ is fixed when this file compiles, so the build shown is the date this file was last
    // compiled.
    return "Version: " + juce::String(JucePlugin_VersionString) + "\nBuild: " + buildDateText(__DATE__);
}
} // namespace AboutPage

AboutComponent::Link::Link(AboutComponent& owner, const juce::String& linkText, const char* address)
    : juce::HyperlinkButton(linkText, juce::URL(address)), page(owner)
{
}

void AboutComponent::Link::clicked()
{
    // Replaces the hyperlink's own opening of its URL, so the page's openLink decides what
    // happens; with openLink empty, a click does nothing.
    if (page.openLink)
        page.openLink(getURL());
}

void AboutComponent::Link::clicked(const juce::ModifierKeys&)
{
    // Routes modified clicks to the same place, so they cannot skip openLink.
    clicked();
}

AboutComponent::AboutComponent()
    : makerLink(*this, "Ostrel", AboutPage::makerAddress),
      modelFormatLink(*this, "NAM", AboutPage::modelFormatAddress),
      catalogueLink(*this, "Tone 3000", AboutPage::catalogueAddress)
{
    // Set before any link can be clicked; an owner or a test may replace it afterwards.
    openLink = [](const juce::URL& url) { DesktopHelper::openWebLink(url); };

    const auto setUpCaption = [this](juce::Label& label, const juce::String& text, const juce::Font& font) {
        label.setText(text, juce::dontSendNotification);
        label.setFont(font);
        label.setColour(juce::Label::textColourId, Palette::text);
        label.setJustificationType(juce::Justification::centred);
        addAndMakeVisible(label);
    };
    setUpCaption(creditsCaption, "Credits", getThemeFont(PageTitle));
    setUpCaption(developmentCaption, "Idea and development:", getThemeFont(Body));
    addAndMakeVisible(makerLink);
    setUpCaption(poweredByCaption, "Powered by:", getThemeFont(Body));
    addAndMakeVisible(modelFormatLink);
    addAndMakeVisible(catalogueLink);

    for (auto* link : { &makerLink, &modelFormatLink, &catalogueLink })
    {
        link->setFont(getThemeFont(Body), false, juce::Justification::centred);
        link->setColour(juce::HyperlinkButton::textColourId, Palette::accent);
    }

    versionLabel.setText(AboutPage::versionText(), juce::dontSendNotification);
    versionLabel.setFont(getThemeFont(Body));
    versionLabel.setColour(juce::Label::textColourId, Palette::text.darker(0.25f));
    versionLabel.setJustificationType(juce::Justification::topRight);
    addAndMakeVisible(versionLabel);

    closeButton.setLookAndFeel(&look);
    closeButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    addAndMakeVisible(closeButton);
}

AboutComponent::~AboutComponent()
{
    // Detached so the button no longer refers to the look while the members are destroyed.
    closeButton.setLookAndFeel(nullptr);
}

void AboutComponent::paint(juce::Graphics& g)
{
    g.fillAll(Palette::window);
}

void AboutComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    auto column = juce::Rectangle<int>(40, 60, juce::jmax(0, w - 80), juce::jmax(0, h - 60));

    // Each row takes at most the height that remains, so on a short page the later rows get height
    // 0.
    const auto take = [&column](int height) { return column.removeFromTop(juce::jmin(height, column.getHeight())); };
    creditsCaption.setBounds(take(static_cast<int>(getThemeFontHeight(PageTitle))));
    // Takes whose result is not used leave gaps between the rows.
    take(30);
    developmentCaption.setBounds(take(30));
    take(8);
    makerLink.setBounds(take(30));
    take(8);
    poweredByCaption.setBounds(take(30));
    take(8);
    modelFormatLink.setBounds(take(30));
    take(8);
    catalogueLink.setBounds(take(30));

    versionLabel.setBounds(40, h - 110, juce::jmax(0, w - 80), 100);
    closeButton.setBounds(w / 2 - 40, h - 40, 80, 40);
}
