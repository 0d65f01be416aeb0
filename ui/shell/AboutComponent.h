#pragma once

// The about page: credits with three links, the version and the build date,
// and a Close button.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include "ui/shell/ShellLooks.h"

namespace AboutPage
{
// Web addresses of the three links.
extern const char* const makerAddress;
extern const char* const modelFormatAddress;
extern const char* const catalogueAddress;

// "Jun 23 2026" from a compiler date ("Jun 23 2026" or "Jun  3 2026").
juce::String buildDateText(const char* compilerDate);
// "Version: <the module's version>\nBuild: <build date>".
juce::String versionText();
} // namespace AboutPage

class AboutComponent : public juce::Component
{
public:
    AboutComponent();
    ~AboutComponent() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    // Set by the owner: the Close button calls it.
    std::function<void()> onClose;
    // How the links open their address; the desktop's handler by default.
    std::function<void(const juce::URL&)> openLink;

    // A link whose click goes through the page's openLink.
    class Link : public juce::HyperlinkButton
    {
    public:
        Link(AboutComponent& page, const juce::String& linkText, const char* address);
        void clicked() override;
        void clicked(const juce::ModifierKeys&) override;

    private:
        AboutComponent& page;
    };

    const juce::Label& getVersionLabel() const noexcept { return versionLabel; }
    juce::Button& getCloseButton() noexcept { return closeButton; }
    Link& getMakerLink() noexcept { return makerLink; }
    Link& getModelFormatLink() noexcept { return modelFormatLink; }
    Link& getCatalogueLink() noexcept { return catalogueLink; }

private:
    ShellLooks::PageControlsLook look;
    juce::Label creditsCaption;
    juce::Label developmentCaption;
    Link makerLink;
    juce::Label poweredByCaption;
    Link modelFormatLink;
    Link catalogueLink;
    juce::Label versionLabel;
    juce::TextButton closeButton { "Close" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AboutComponent)
};
